/*
 * Negotiates one compositor screen cast over the D-Bus session bus, on a thread and GLib main
 * context of its own. Each reply callback stores a proxy and sets the next wanted state, and the
 * 100 ms timer turns that state into the next request: create the session, record the source,
 * start. The PipeWire node id arrives separately, by a signal of the stream. The owner's thread
 * reads progress through atomics and one mutex-guarded copy of the target. The cast ends in the
 * destructor, which hands Teardown to the loop thread and joins it; a count of unanswered requests
 * keeps the loop alive until the last reply was handled.
 */
#include "linux/wayland/mutter_screen_cast_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include "dexmo/platform/thread.h"
#include "foundation/glib_ptr.h"
#include "foundation/share_trace.h"

namespace {

constexpr const char* kServiceName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScreenCastInterface = "org.gnome.Mutter.ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* kNodeSignal = "PipeWireStreamAdded";
constexpr const char* kClosedSignal = "Closed";

// A state set by a reply waits at most about one tick. Three requests are sent from the timer, so
// the ticks add up to roughly 300 ms to a negotiation, on top of the reply times.
constexpr std::chrono::milliseconds kTickInterval{100};
/// Every request of the negotiation is bounded, so that a compositor that hangs cannot hold a Stop
/// that waits for the session request's reply. The whole end of a cast is bounded the same: whatever
/// it waits for (the session request's reply, then the session's Stop) shares one bound.
constexpr std::chrono::milliseconds kCallTimeout{5000};
/// Stopping the session is bounded more tightly: it runs while the owner waits.
constexpr std::chrono::milliseconds kStopTimeout{2000};
/// The least a Stop call is given once the end's bound is nearly spent: the call still goes out, so the
/// compositor still hears of it.
constexpr std::chrono::milliseconds kLeastStopTimeout{1};
/// The "cursor-mode" a monitor is recorded with: the cursor is painted into the pictures.
constexpr uint32_t kCursorModeEmbedded = 1;

// GDBus takes its timeouts as an int of milliseconds, where -1 selects its default; the bounds
// passed here are all positive.
int TimeoutMs(std::chrono::milliseconds timeout) {
    return static_cast<int>(timeout.count());
}

// A missing error counts as not cancelled, so a reply that is merely of the wrong type is still
// reported as a failure.
bool IsCancelled(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The fallback covers a call that succeeded but whose reply held no object path: GLib then sets no
// error to quote.
const char* MessageOf(const GError* error) {
    return error ? error->message : "no object path";
}

/// The a{sv} of one entry, as the requests take it.
GVariant* OneEntryDictionary(const char* key, GVariant* value) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    // The builder takes over a floating value, and the finished dictionary is itself floating, so
    // the g_variant_new call that receives it through "@a{sv}" takes it over in turn. Callers
    // unref neither.
    g_variant_builder_add(&builder, "{sv}", key, value);
    return g_variant_builder_end(&builder);
}

/// The object path of a "(o)" reply; null for any other reply.
const char* ObjectPathOf(GVariant* reply) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(o)"))) return nullptr;
    const char* path = nullptr;
    // The "&" borrows the string from the reply instead of copying it, so the path is valid only
    // while the caller still holds the reply.
    g_variant_get(reply, "(&o)", &path);
    return path;
}

struct GSourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};

}  // namespace

MutterScreenCastSession::MutterScreenCastSession(TargetReader readTarget)
    : m_readTarget(std::move(readTarget)) {}

// A fixed target becomes a reader that returns a copy of it, so the negotiation knows just one way
// to ask what to record.
MutterScreenCastSession::MutterScreenCastSession(ScreenCastTarget target)
    : MutterScreenCastSession([target = std::move(target)] { return target; }) {}

std::optional<ScreenCastTarget> MutterScreenCastSession::Recorded() const {
    // Returns a copy made under the lock, because the loop thread may be storing the target at the
    // same moment.
    std::lock_guard lock(m_mtxRecorded);
    return m_recorded;
}

// Context, loop and cancellable are made before the thread, which uses them without a lock. True
// means that the thread runs, not that the compositor agreed to anything; that shows later in
// GetState, Failed and Ended.
bool MutterScreenCastSession::Start() {
    m_pContext.reset(g_main_context_new());
    m_pLoop.reset(g_main_loop_new(m_pContext.get(), FALSE));
    m_pCancellable.reset(g_cancellable_new());
    try {
        m_thread = std::thread(&MutterScreenCastSession::RunLoop, this);
    } catch (const std::system_error& error) {
        SHARE_TRACE_ERROR("[MutterScreenCastSession::Start]>>no loop thread: "
                          << error.what() << " [this=" << static_cast<const void*>(this) << "]");
        // m_thread stays unjoinable here, so the destructor skips the teardown and just frees the
        // three objects.
        return false;
    }
    return true;
}

MutterScreenCastSession::~MutterScreenCastSession() {
    // Without a running thread, because Start was not called or failed, there is no cast to end
    // and nobody who could run Teardown.
    if (m_thread.joinable()) {
        // Stored before the cancel and the hand-over, so that any StopSession that runs because of
        // them already finds the deadline.
        m_endDeadline.store(std::chrono::steady_clock::now() + kCallTimeout);
        // Cancelling first releases a request that the loop thread may be blocked in.
        g_cancellable_cancel(m_pCancellable.get());
        // The calling thread does not own this context, so GLib queues the function for the loop
        // thread. That thread alone touches the proxies and the session path, which therefore need
        // no lock. If the loop has not started yet, the function waits in the context until it
        // does.
        g_main_context_invoke_full(
            m_pContext.get(), G_PRIORITY_DEFAULT,
            [](gpointer self) -> gboolean {
                static_cast<MutterScreenCastSession*>(self)->Teardown();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // Can block while CreateSession is still unanswered, since that call ignores the
        // cancellable; its timeout and the deadline limit the wait. `this` must stay valid until
        // the join, as the queued function and the callbacks hold it as a raw pointer.
        m_thread.join();
    }
    // The loop thread is gone: what it ran on goes, the loop before its context.
    m_pCancellable.reset();
    m_pLoop.reset();
    m_pContext.reset();
}

void MutterScreenCastSession::RunLoop() {
    try {
        kro_set_thread_name(
            (std::to_string(reinterpret_cast<uintptr_t>(this)) + "_wayland_capturer").c_str());
        // Must come before the first request: GDBus delivers replies and proxy signals to the
        // context that was the thread's default when the call or proxy was made.
        g_main_context_push_thread_default(m_pContext.get());
        SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::init, in loopFunc");
        RequestScreenCastProxy();
        // The new source carries a reference of ours besides the one the context takes on
        // attaching. Teardown gives both up, by destroying the source and then unreferencing it.
        m_pTimer = g_timeout_source_new(static_cast<guint>(kTickInterval.count()));
        g_source_set_callback(
            m_pTimer,
            [](gpointer self) -> gboolean {
                static_cast<MutterScreenCastSession*>(self)->OnTimer();
                // The timer goes on through streaming and after a failure; Teardown is what
                // removes it.
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        g_source_attach(m_pTimer, m_pContext.get());
        // Returns once MaybeQuit finds the cast ending with no reply outstanding. Quit is called
        // from callbacks that this loop dispatches, so it cannot come before the loop runs and get
        // lost.
        g_main_loop_run(m_pLoop.get());
        // Releasing the proxies leaves GDBus clean-ups queued on this context; they run here, so that
        // nothing of ours stays attached to it.
        while (g_main_context_iteration(m_pContext.get(), FALSE)) {
        }
        // Held until here because a late CreateSession reply stops its session over this
        // connection, after Teardown has released the proxies.
        m_pConnection.reset();
        g_main_context_pop_thread_default(m_pContext.get());
        SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::init, leave loopFunc");
    } catch (const std::exception& error) {
        // An exception that left a thread's function would terminate the whole process, so it ends
        // in a trace here.
        SHARE_TRACE_ERROR("[MutterScreenCastSession::RunLoop]>>" << error.what());
    } catch (...) {
        SHARE_TRACE_ERROR("[MutterScreenCastSession::RunLoop]>>unknown exception");
    }
}

void MutterScreenCastSession::RequestScreenCastProxy() {
    SHARE_TRACE_INFO("start CShareScreenCapturerWaylandMutter::InitMutter");
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_NONE, nullptr, kServiceName,
                             kScreenCastPath, kScreenCastInterface, m_pCancellable.get(), &OnInitMutter,
                             this);
    // Counting after the call is sound: the reply is dispatched by this same thread, so its
    // callback cannot run before the increment.
    RequestSent();
    SHARE_TRACE_INFO("finished CShareScreenCapturerWaylandMutter::InitMutter");
}

/// Marks a reply handled when the callback returns, whichever way it returns.
struct MutterScreenCastSession::ReplyScope {
    MutterScreenCastSession* session;
    ~ReplyScope() { session->RequestDone(); }
};

void MutterScreenCastSession::RequestDone() {
    --m_nInFlight;
    MaybeQuit();
}

void MutterScreenCastSession::MaybeQuit() {
    // Both conditions are needed. If the cast ends while CreateSession is unanswered, the count is
    // 1 and Teardown's call does nothing; the reply stops the new session, brings the count to 0
    // and quits the loop.
    if (m_bEnding && m_nInFlight == 0) g_main_loop_quit(m_pLoop.get());
}

void MutterScreenCastSession::Fail() {
    // Keeps the session path and the proxies: a session that was already made stays open until
    // Teardown stops it.
    m_bFailed = true;
    m_state = MUTTER_STATE_IDLE;
}

void MutterScreenCastSession::OnInitMutter(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    ReplyScope done{self};
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::OnInitMutter start");
    GError* raw = nullptr;
    GObjectPtr<GDBusProxy> proxy(g_dbus_proxy_new_for_bus_finish(result, &raw));
    GErrorPtr error(raw);
    if (!proxy) {
        // The cancellable is cancelled by the destructor alone, so a cancelled request is the cast
        // ending and not a failure.
        if (!IsCancelled(error.get())) {
            SHARE_TRACE_ERROR(
                "CShareScreenCapturerWaylandMutter::OnInitMutter, Failed to create a proxy for the screen "
                "cast mutter: "
                << MessageOf(error.get()));
            self->Fail();
        }
        return;
    }
    // A proxy that comes while the cast ends goes at once.
    if (self->m_bEnding) return;
    // The proxy merely lends its connection, so a reference is added for m_pConnection to own.
    self->m_pConnection.reset(G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(proxy.get()))));
    // Watches for the service leaving the bus. The handler gets a raw `self`, hence the stored id
    // with which ReleaseProxies disconnects it.
    self->m_nOwnerSignalId =
        g_signal_connect(proxy.get(), "notify::g-name-owner", G_CALLBACK(&OnNameOwnerChanged), self);
    self->m_pScreenCastProxy = std::move(proxy);
    self->m_state = MUTTER_STATE_SESSION_WANTED;
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::OnInitMutter finished!");
}

void MutterScreenCastSession::OnTimer() {
    // The destructor cancels before Teardown gets its turn on this thread. A tick that falls in
    // between must not send another request, least of all a CreateSession that would have to be
    // waited for.
    if (g_cancellable_is_cancelled(m_pCancellable.get())) return;
    // The state goes to idle before the request is sent; only its reply sets it again.
    switch (m_state.exchange(MUTTER_STATE_IDLE)) {
        case MUTTER_STATE_SESSION_WANTED:
            SessionRequest();
            break;
        case MUTTER_STATE_SOURCES_WANTED:
            SourcesRequest();
            break;
        case MUTTER_STATE_START_WANTED:
            StartRequest();
            break;
        case MUTTER_STATE_STREAMING:
            // The exchange above took this state as well, but no reply is due that would set it
            // again, so it is put back.
            m_state = MUTTER_STATE_STREAMING;
            break;
        default:
            break;
    }
}

void MutterScreenCastSession::SessionRequest() {
    if (!m_pScreenCastProxy) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerWaylandMutter::SessionRequest, m_ScreenCastProxy_ is null, failed to create "
            "session.");
        Fail();
        return;
    }
    // Not cancellable: once sent, the compositor makes the session whatever we do, and only its reply
    // tells which session to stop.
    g_dbus_proxy_call(
        m_pScreenCastProxy.get(), "CreateSession",
        g_variant_new("(@a{sv})", OneEntryDictionary("disable-animations", g_variant_new_boolean(TRUE))),
        G_DBUS_CALL_FLAGS_NONE, TimeoutMs(kCallTimeout), nullptr, &OnSessionRequest, this);
    RequestSent();
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::SessionRequest finished!");
}

void MutterScreenCastSession::OnSessionRequest(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    // Stands outside the try block, so the request is counted as done after the catch has run,
    // too.
    ReplyScope done{self};
    // Keeping the session's path allocates, and no exception may pass through GLib's dispatch.
    try {
        self->TakeSession(G_DBUS_PROXY(source), result);
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR("[MutterScreenCastSession::OnSessionRequest]>>" << error.what() << " [this=" << data
                                                                          << "]");
        self->Fail();
    }
}

void MutterScreenCastSession::TakeSession(GDBusProxy* screenCast, GAsyncResult* result) {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::onSessionRequest start");
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_proxy_call_finish(screenCast, result, &raw));
    GErrorPtr error(raw);
    const char* path = ObjectPathOf(reply.get());
    if (path == nullptr) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerWaylandMutter::OnSessionRequest, Failed to create screen case session, "
            "error: "
            << MessageOf(error.get()));
        Fail();
        return;
    }
    // Copied before anything else can fail: from here on Teardown can stop the session, even if
    // making its proxy fails or is cancelled.
    m_strSessionPath = path;
    if (m_bEnding) {
        // The cast ended while the session was being made: it is stopped at once.
        StopSession(m_strSessionPath);
        return;
    }
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::OnSessionRequest, session_path:" << path);
    GError* proxyRaw = nullptr;
    // Blocks the loop thread, and the destructor's cancel releases it. The service is not
    // auto-started, since a freshly launched one would not know this session.
    m_pSessionProxy.reset(g_dbus_proxy_new_sync(g_dbus_proxy_get_connection(screenCast),
                                                G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, kServiceName,
                                                path, kSessionInterface, m_pCancellable.get(), &proxyRaw));
    GErrorPtr proxyError(proxyRaw);
    if (!m_pSessionProxy) {
        if (!IsCancelled(proxyError.get())) {
            SHARE_TRACE_ERROR(
                "CShareScreenCapturerWaylandMutter::OnSessionRequest, Failed to create a proxy for the "
                "screen cast mutter: "
                << MessageOf(proxyError.get()));
            Fail();
        }
        return;
    }
    // Connected before any source is requested, so a close during the rest of the negotiation is
    // noticed as well.
    m_nSessionSignalId =
        g_signal_connect(m_pSessionProxy.get(), "g-signal", G_CALLBACK(&OnSessionSignal), this);
    m_state = MUTTER_STATE_SOURCES_WANTED;
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::onSessionRequest finished!");
}

void MutterScreenCastSession::SourcesRequest() {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::SourcesRequest");
    // What to record is read now, as the request goes out, so that nothing the owner stopped sharing
    // during the negotiation is recorded.
    ScreenCastTarget target;
    // Reading the target allocates, and no exception may pass through GLib's dispatch.
    try {
        // Called before the lock is taken, so a slow reader does not hold up Recorded(). If it
        // throws, m_recorded stays empty and the step fails.
        target = m_readTarget();
        std::lock_guard lock(m_mtxRecorded);
        m_recorded = target;
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR("[MutterScreenCastSession::SourcesRequest]>>"
                          << error.what() << " [this=" << static_cast<const void*>(this) << "]");
        Fail();
        return;
    }
    switch (target.mode) {
        case kro::SHARE_MODE_DESKTOP:
            RecordMonitor(target.connector.c_str());
            break;
        case kro::SHARE_MODE_WINDOW:
            // For window 0 nothing is sent: the timer already set the state to idle, so the
            // negotiation rests there with its session open and Failed() still false.
            if (target.window != 0) RecordWindow(target.window);
            break;
        default:
            SHARE_TRACE_ERROR("CShareScreenCapturerWaylandMutter::SourcesRequest, INVALID share type:"
                              << static_cast<int>(target.mode));
            Fail();
            break;
    }
}

void MutterScreenCastSession::RecordMonitor(const char* connector) {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::recordMonitor start, connector:" << connector);
    if (!m_pSessionProxy) return;
    g_dbus_proxy_call(
        m_pSessionProxy.get(), "RecordMonitor",
        g_variant_new("(s@a{sv})", connector,
                      OneEntryDictionary("cursor-mode", g_variant_new_uint32(kCursorModeEmbedded))),
        G_DBUS_CALL_FLAGS_NONE, TimeoutMs(kCallTimeout), m_pCancellable.get(), &OnRecordMonitor, this);
    RequestSent();
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::recordMonitor finished!");
}

void MutterScreenCastSession::RecordWindow(unsigned long window) {
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::recordWindow start, window id:" << window);
    if (!m_pSessionProxy) return;
    g_dbus_proxy_call(
        m_pSessionProxy.get(), "RecordWindow",
        g_variant_new("(@a{sv})", OneEntryDictionary("window-id", g_variant_new_uint64(window))),
        G_DBUS_CALL_FLAGS_NONE, TimeoutMs(kCallTimeout), m_pCancellable.get(), &OnRecordWindow, this);
    RequestSent();
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::recordWindow finished! cursor_mode:" << 2);
}

void MutterScreenCastSession::OnRecordMonitor(GObject* source, GAsyncResult* result, gpointer self) {
    OnRecord(source, result, self, false);
}

void MutterScreenCastSession::OnRecordWindow(GObject* source, GAsyncResult* result, gpointer self) {
    OnRecord(source, result, self, true);
}

// Both record calls answer with a stream path and go on alike; `window` only selects the name used
// in the traces.
void MutterScreenCastSession::OnRecord(GObject* source, GAsyncResult* result, gpointer data, bool window) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    ReplyScope done{self};
    const char* name = window ? "CShareScreenCapturerWaylandMutter::OnRecordWindow"
                              : "CShareScreenCapturerWaylandMutter::OnRecordMonitor";
    SHARE_TRACE_INFO(name << " start");
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw));
    GErrorPtr error(raw);
    const char* path = ObjectPathOf(reply.get());
    if (path == nullptr) {
        if (!IsCancelled(error.get())) {
            SHARE_TRACE_ERROR(name << ", call record window failed, error:" << MessageOf(error.get()));
            self->Fail();
        }
        return;
    }
    // Teardown has already stopped the session that this stream belongs to, so no proxy is made
    // for it.
    if (self->m_bEnding) return;
    GError* proxyRaw = nullptr;
    // `path` points into `reply`, which lives until this callback returns and so covers both this
    // call and the trace below.
    self->m_pStreamProxy.reset(g_dbus_proxy_new_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(source)), G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
        kServiceName, path, kStreamInterface, self->m_pCancellable.get(), &proxyRaw));
    GErrorPtr proxyError(proxyRaw);
    if (!self->m_pStreamProxy) {
        if (!IsCancelled(proxyError.get())) {
            SHARE_TRACE_ERROR(name << ", Failed to create a proxy for the screen cast mutter: "
                                   << MessageOf(proxyError.get()));
            self->Fail();
        }
        return;
    }
    SHARE_TRACE_INFO(name << ", stream_path:" << path);
    // Connected before the state that leads to Start, so the handler is in place when the stream
    // announces its node.
    self->m_nStreamSignalId =
        g_signal_connect(self->m_pStreamProxy.get(), "g-signal", G_CALLBACK(&OnStreamSignal), self);
    self->m_state = MUTTER_STATE_START_WANTED;
    SHARE_TRACE_INFO(name << " finished!");
}

void MutterScreenCastSession::StartRequest() {
    if (!m_pSessionProxy) return;
    // Start is called on the session, not on the stream; the stream's proxy serves to receive the
    // node signal.
    g_dbus_proxy_call(m_pSessionProxy.get(), "Start", g_variant_new("()"), G_DBUS_CALL_FLAGS_NONE,
                      TimeoutMs(kCallTimeout), m_pCancellable.get(), &OnStartRequest, this);
    RequestSent();
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::StartRequest");
}

void MutterScreenCastSession::OnStartRequest(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    ReplyScope done{self};
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::OnStartRequest start");
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &raw));
    GErrorPtr error(raw);
    if (!reply) {
        if (!IsCancelled(error.get())) {
            SHARE_TRACE_ERROR(
                "CShareScreenCapturerWaylandMutter::OnStartRequest, start session failed, error:"
                << MessageOf(error.get()));
            self->Fail();
        }
        return;
    }
    if (self->m_bEnding) return;
    // Tells that the session started, not that the node is known. The node comes by its own
    // signal, before or after this reply, so a reader needs NodeKnown() as well.
    self->m_state = MUTTER_STATE_STREAMING;
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::OnStartRequest finished");
}

void MutterScreenCastSession::OnSessionSignal(GDBusProxy*, char*, char* signal, GVariant*, gpointer data) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::on_session_closed");
    // "g-signal" reports every signal of the session object, so others are dropped by name.
    if (std::strcmp(signal, kClosedSignal) != 0) return;
    // The compositor ended the session (its window closed, say): there is nothing left to stop.
    SHARE_TRACE_ERROR("[MutterScreenCastSession::OnSessionSignal]>>the compositor closed the screen cast "
                      << self->m_strSessionPath << " [this=" << static_cast<const void*>(self) << "]");
    // An empty path makes Teardown skip its Stop call for a session that no longer exists.
    self->m_strSessionPath.clear();
    // m_state is left alone: a cast that was streaming still reads as streaming, and Ended() is
    // what tells that it is over.
    self->m_bEnded = true;
}

void MutterScreenCastSession::OnStreamSignal(GDBusProxy*, char*, char* signal, GVariant* parameters,
                                             gpointer data) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    // Only the announcement of the node carries it, as its one u32.
    if (std::strcmp(signal, kNodeSignal) != 0 || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
        SHARE_TRACE_INFO("[MutterScreenCastSession::OnStreamSignal]>>ignored " << signal);
        return;
    }
    uint32_t node = 0;
    g_variant_get(parameters, "(u)", &node);
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::on_pipewire_stream_added, node id:" << node);
    // The id is stored before the flag, so an owner that sees NodeKnown() true also reads the
    // announced id. The flag, not the id's value, tells whether there is a node.
    self->m_uNodeId = node;
    self->m_bNodeKnown = true;
    SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::on_pipewire_stream_added finished");
}

void MutterScreenCastSession::OnNameOwnerChanged(GObject* proxy, GParamSpec*, gpointer data) {
    auto* self = static_cast<MutterScreenCastSession*>(data);
    // Returns an allocated copy, or null when nobody owns the name; g_free accepts both.
    char* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
    const bool left = owner == nullptr;
    g_free(owner);
    // The notification also fires when the name gains an owner, which does not end the cast.
    if (!left) return;
    SHARE_TRACE_ERROR("[MutterScreenCastSession::OnNameOwnerChanged]>>the screen cast service left the bus"
                      << " [this=" << data << "]");
    // Its sessions went with it: none is left to stop, and a compositor that comes back knows none.
    self->m_strSessionPath.clear();
    self->m_bEnded = true;
}

void MutterScreenCastSession::Teardown() {
    if (m_bEnding) return;
    // Set before anything is released: replies that arrive later see it and make no new proxies,
    // and MaybeQuit may now end the loop.
    m_bEnding = true;
    if (m_pTimer) {
        g_source_destroy(m_pTimer);
        GSourceUnref()(m_pTimer);
        m_pTimer = nullptr;
    }
    m_state = MUTTER_STATE_IDLE;
    // The path is empty when no session was made, when its reply is still due, or when the
    // compositor already ended it.
    if (!m_strSessionPath.empty()) StopSession(m_strSessionPath);
    // Comes after the Stop call, which blocks this thread. A "Closed" that the stop itself might
    // cause stays queued meanwhile and finds its handler disconnected, so it does not mark the
    // cast as ended by the compositor.
    ReleaseProxies();
    // Quits at once when nothing is outstanding. Otherwise the last reply does it; cancelled
    // requests get their callback too, so the count reaches 0.
    MaybeQuit();
}

void MutterScreenCastSession::StopSession(const std::string& path) {
    if (!m_pConnection) return;
    // What is left of the end's bound, when the end began; the whole bound otherwise.
    std::chrono::milliseconds timeout = kStopTimeout;
    const std::chrono::steady_clock::time_point deadline = m_endDeadline.load();
    // A default time_point means that the destructor has not set a deadline.
    if (deadline != std::chrono::steady_clock::time_point()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // With 3200 ms left the call gets 2000, with 700 left it gets 700, and with the deadline
        // 40 ms past it gets 1.
        timeout = std::clamp(left, kLeastStopTimeout, kStopTimeout);
    }
    GError* raw = nullptr;
    // Goes through the connection, as the session's proxy may not exist. No cancellable is passed:
    // the destructor has already cancelled the shared one, which would make this call fail before
    // it was sent.
    GVariantPtr reply(g_dbus_connection_call_sync(
        m_pConnection.get(), kServiceName, path.c_str(), kSessionInterface, "Stop", g_variant_new("()"),
        G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NO_AUTO_START, TimeoutMs(timeout), nullptr, &raw));
    GErrorPtr error(raw);
    if (reply) {
        SHARE_TRACE_INFO("CShareScreenCapturerWaylandMutter::StopRequest");
    } else {
        SHARE_TRACE_ERROR("CShareScreenCapturerWaylandMutter::StopRequest, StopRequest failed, error:"
                          << MessageOf(error.get()));
    }
    // Cleared after a failed call too, so the stop is tried once. It has to stay last, because
    // `path` refers to this very member.
    m_strSessionPath.clear();
}

void MutterScreenCastSession::ReleaseProxies() {
    // Each handler is disconnected before its proxy goes.
    const auto release = [](GObjectPtr<GDBusProxy>& proxy, unsigned long& handler) {
        if (!proxy) return;
        // GLib never gives out 0 as a handler id, so 0 stands for not connected. Dropping our
        // reference alone would not be enough: GDBus may still hold the proxy for a queued signal,
        // which would then reach a destroyed session.
        if (handler != 0) g_signal_handler_disconnect(proxy.get(), handler);
        handler = 0;
        proxy.reset();
    };
    release(m_pStreamProxy, m_nStreamSignalId);
    release(m_pSessionProxy, m_nSessionSignalId);
    release(m_pScreenCastProxy, m_nOwnerSignalId);
}
