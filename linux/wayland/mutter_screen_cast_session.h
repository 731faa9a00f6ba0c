#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dexmo/share_capture_types.h"
#include "foundation/glib_ptr.h"

/// What one screen cast records: a monitor by connector (desktop sharing) or a window by id (window
/// sharing; 0: none, and nothing is recorded). Any other mode is negotiated up to the session and then
/// refused with a trace.
struct ScreenCastTarget {
    kro::SHARE_MODE mode = kro::SHARE_MODE_DESKTOP;
    std::string connector;
    unsigned long window = 0;

    bool operator==(const ScreenCastTarget&) const = default;
};

/// One screen cast negotiated with the compositor over the session bus: a ScreenCast proxy, a session,
/// one recorded monitor or window, its stream and the PipeWire node that carries the video.
///
/// The object runs a GLib main context of its own on a thread of its own, which it starts in Start and
/// joins in its destructor. The context is the thread-default context of that thread, so every reply,
/// signal and timer of the negotiation is dispatched there and nowhere else; the host's default context
/// is never touched. A 100 ms timer on that context steps the negotiation: each step sends one request
/// and only its reply moves the state on, so at most one request is in flight.
///
/// The destructor ends the cast at whatever step it is: it cancels what can be cancelled, waits for the
/// request that creates the session so that a session the compositor made is always stopped, stops the
/// session, releases every proxy and signal handler, and lets no callback run after it returns. Its
/// waits share one bound of 5 s in all: the session's Stop is given what the wait for the session left
/// (and is sent even when nothing is left).
///
/// A failed step is traced and the negotiation stays idle: it is not retried. A cast that the
/// compositor ends (it closes the session or leaves the bus) is marked ended for good.
///
/// Threads: the owner makes every call from one thread; the queries may be made at any time.
class MutterScreenCastSession {
  public:
    /// Negotiation states, stepped on the loop thread.
    enum State : int {
        /// Nothing for the timer to do: not started, a request in flight, failed or ended.
        MUTTER_STATE_IDLE = 0,
        /// The ScreenCast proxy exists; the next tick creates the session.
        MUTTER_STATE_SESSION_WANTED = 1,
        /// The session proxy exists; the next tick records the source.
        MUTTER_STATE_SOURCES_WANTED = 2,
        /// The stream proxy exists; the next tick starts the session.
        MUTTER_STATE_START_WANTED = 3,
        /// The session is started.
        MUTTER_STATE_STREAMING = 4,
    };

    /// Answers what to record; asked once, on the loop thread, when the source request is sent.
    using TargetReader = std::function<ScreenCastTarget()>;

    explicit MutterScreenCastSession(TargetReader readTarget);
    /// Records `target`.
    explicit MutterScreenCastSession(ScreenCastTarget target);
    /// Ends the cast (see the class) and joins the loop thread.
    ~MutterScreenCastSession();
    MutterScreenCastSession(const MutterScreenCastSession&) = delete;
    MutterScreenCastSession& operator=(const MutterScreenCastSession&) = delete;

    /// Starts the loop thread, which asks for the ScreenCast proxy at once. False when the thread or the
    /// context cannot be made (traced); the object then does nothing more. Call once.
    bool Start();

    /// What the source request recorded (a target without window when it recorded nothing), once it
    /// was sent; nullopt before.
    std::optional<ScreenCastTarget> Recorded() const;
    int GetState() const { return m_state.load(); }
    /// True once the stream announced its PipeWire node.
    bool NodeKnown() const { return m_bNodeKnown.load(); }
    uint32_t NodeId() const { return m_uNodeId.load(); }
    /// True once a step failed; the negotiation then stays idle.
    bool Failed() const { return m_bFailed.load(); }
    /// True once the compositor ended the cast for good: it closed the session ("Closed") or left the
    /// bus. Nothing of the cast comes back.
    bool Ended() const { return m_bEnded.load(); }

  private:
    struct ReplyScope;

    /// The loop thread's body.
    void RunLoop();

    // Everything below runs on the loop thread.
    void RequestScreenCastProxy();
    void OnTimer();
    void SessionRequest();
    /// Handles CreateSession's reply: keeps the session's path and makes its proxy.
    void TakeSession(GDBusProxy* screenCast, GAsyncResult* result);
    void SourcesRequest();
    void RecordMonitor(const char* connector);
    void RecordWindow(unsigned long window);
    void StartRequest();
    /// Ends the cast from the loop thread: no more steps, the session stopped, the proxies released.
    void Teardown();
    /// Stops the session at `path` with a bounded call, whatever proxy exists for it.
    void StopSession(const std::string& path);
    void ReleaseProxies();
    /// Counts a request sent; its reply callback calls RequestDone.
    void RequestSent() { ++m_nInFlight; }
    /// One reply handled; once the cast is ending and no reply is awaited, the loop ends.
    void RequestDone();
    void MaybeQuit();
    void Fail();

    static void OnInitMutter(GObject* source, GAsyncResult* result, gpointer self);
    static void OnSessionRequest(GObject* source, GAsyncResult* result, gpointer self);
    static void OnRecordMonitor(GObject* source, GAsyncResult* result, gpointer self);
    static void OnRecordWindow(GObject* source, GAsyncResult* result, gpointer self);
    static void OnRecord(GObject* source, GAsyncResult* result, gpointer self, bool window);
    static void OnStartRequest(GObject* source, GAsyncResult* result, gpointer self);
    static void OnSessionSignal(GDBusProxy* proxy, char* sender, char* signal, GVariant* parameters,
                                gpointer self);
    static void OnStreamSignal(GDBusProxy* proxy, char* sender, char* signal, GVariant* parameters,
                               gpointer self);
    static void OnNameOwnerChanged(GObject* proxy, GParamSpec* property, gpointer self);

    const TargetReader m_readTarget;

    // Written on the loop thread when the source request is sent, read by the owner.
    mutable std::mutex m_mtxRecorded;
    std::optional<ScreenCastTarget> m_recorded;

    // Shared with the owner's thread.
    std::atomic<int> m_state{MUTTER_STATE_IDLE};
    std::atomic<uint32_t> m_uNodeId{0};
    std::atomic<bool> m_bNodeKnown{false};
    std::atomic<bool> m_bFailed{false};
    std::atomic<bool> m_bEnded{false};
    /// When the end of the cast must be over; set by the destructor before the loop thread ends the cast.
    std::atomic<std::chrono::steady_clock::time_point> m_endDeadline{};

    // Made by the owner before the thread starts and freed after it was joined, the cancellable first and
    // the context last; the loop thread uses them in between. The cancellable is cancelled from the
    // owner's thread (GLib allows that).
    GMainContextPtr m_pContext;
    GMainLoopPtr m_pLoop;
    GObjectPtr<GCancellable> m_pCancellable;
    std::thread m_thread;

    // Loop thread only.
    GSource* m_pTimer = nullptr;
    /// The bus connection of the ScreenCast proxy, held until the loop ends, so that a session whose
    /// reply came after the proxies were released can still be stopped.
    GObjectPtr<GDBusConnection> m_pConnection;
    // Released in Teardown, each after its signal handler was disconnected.
    GObjectPtr<GDBusProxy> m_pScreenCastProxy;
    GObjectPtr<GDBusProxy> m_pSessionProxy;
    GObjectPtr<GDBusProxy> m_pStreamProxy;
    unsigned long m_nOwnerSignalId = 0;
    unsigned long m_nSessionSignalId = 0;
    unsigned long m_nStreamSignalId = 0;
    /// The session the compositor made for us, until it was stopped or closed.
    std::string m_strSessionPath;
    int m_nInFlight = 0;
    bool m_bEnding = false;
};
