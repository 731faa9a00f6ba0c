/*
 * Runs a scripted D-Bus service on a background thread. Start gives the answers to a new Impl,
 * whose thread connects, exports four objects, takes two bus names and then sits in a GLib main
 * loop until the destructor quits it. An incoming call passes Filter first, on GDBus's worker
 * thread, where it is counted and perhaps dropped; OnCall then answers on the loop's thread. Three
 * threads thus touch one Impl: the answers are fixed before its thread starts, and the counts are
 * behind a mutex.
 */
#include "tests/support/stand_in_compositor.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/wait_for.h"

namespace dexmo_test {

namespace {

// Serve pairs these interfaces with its paths by position, so their order matters: the Session
// interface and the session path are both element 1. GDBus refuses a method not declared here
// before OnCall sees it.
constexpr const char* kXml =
    "<node>"
    "<interface name='org.gnome.Mutter.ScreenCast'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface>"
    "<interface name='org.gnome.Mutter.ScreenCast.Session'>"
    "<method name='Start'/><method name='Stop'/>"
    "<method name='RecordMonitor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='RecordWindow'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<signal name='Closed'/>"
    "</interface>"
    "<interface name='org.gnome.Mutter.ScreenCast.Stream'>"
    "<signal name='PipeWireStreamAdded'><arg type='u'/></signal>"
    "</interface>"
    "<interface name='org.gnome.Mutter.DisplayConfig'>"
    "<method name='GetResources'><arg type='u' direction='out'/>"
    "<arg type='a(uxiiiiiuaua{sv})' direction='out'/><arg type='a(uxiausauaua{sv})' direction='out'/>"
    "<arg type='a(uxuudu)' direction='out'/><arg type='i' direction='out'/><arg type='i' direction='out'/>"
    "</method>"
    "</interface>"
    "</node>";

constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kDisplayConfigName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kSessionPath = "/org/gnome/Mutter/ScreenCast/Session/u1";
constexpr const char* kStreamPath = "/org/gnome/Mutter/ScreenCast/Stream/u1";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
constexpr std::chrono::seconds kStartDeadline{10};

}  // namespace

struct StandInCompositor::Impl {
    StandInCompositor::Answers answers;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    std::vector<unsigned> objects;
    unsigned filter = 0;
    std::thread thread;
    // Set once Serve is through, whether it worked or not. The thread writes failure before this
    // and Start reads it only after, so that string needs no lock.
    std::atomic<bool> ready{false};
    std::string failure;

    mutable std::mutex mutex;
    std::map<std::string, int> calls;

    // Stops the thread before freeing what it uses. The quit is queued on the context, not called
    // directly: ready can be true before the loop runs, and a direct quit would then be lost.
    ~Impl() {
        if (thread.joinable()) {
            g_main_context_invoke(
                context,
                [](gpointer loop) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop);
            thread.join();
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void Run(const std::string& address) {
        // Must precede Serve: GDBus delivers method calls on the context that is the thread
        // default when an object is registered, and this thread's loop runs this one.
        g_main_context_push_thread_default(context);
        Serve(address);
        ready = true;
        // After a failure the loop is skipped but the cleanup is not: the connection may exist
        // although a name was refused.
        if (failure.empty()) g_main_loop_run(loop);
        if (connection) {
            g_dbus_connection_remove_filter(connection, filter);
            for (unsigned id : objects) g_dbus_connection_unregister_object(connection, id);
            // Closing the connection gives both names up.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
        }
        // Dispatches only what is ready now, so a CreateSession timer that is not due yet is not
        // waited for.
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (connection) g_object_unref(connection);
        if (node) g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }

    void Serve(const std::string& address) {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection) {
            failure = std::string("cannot connect: ") + (error ? error->message : "");
            if (error) g_error_free(error);
            return;
        }
        filter = g_dbus_connection_add_filter(connection, &Impl::Filter, this, nullptr);
        node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&Impl::OnCall, nullptr, nullptr, {}};
        const char* paths[] = {kScreenCastPath, kSessionPath, kStreamPath, kDisplayConfigPath};
        for (int i = 0; i < 4; ++i) {
            objects.push_back(g_dbus_connection_register_object(connection, paths[i], node->interfaces[i],
                                                                &vtable, this, nullptr, nullptr));
        }
        // The filter and objects are in place before the names are requested, so a client that
        // sees a name appear finds its object, and its first call is counted.
        for (const char* name : {kScreenCastName, kDisplayConfigName}) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                -1, nullptr, nullptr);
            // Stays 0 when the request itself fails. With flags 0, a name that already has another
            // owner gives 2 (queued), which also counts as a failure.
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            // 1: the primary owner.
            if (result != 1) failure = std::string("cannot own ") + name;
        }
    }

    /// Counts every incoming call and drops those that are never to be answered. The bus thread of GDBus.
    static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        const char* member = g_dbus_message_get_member(message);
        const std::string method = member ? member : "";
        {
            std::lock_guard lock(self->mutex);
            ++self->calls[method];
        }
        // The filter owns the message: returning it passes it on, and null after the unref
        // swallows it, so the caller gets not even an error. Dropping here also covers calls that
        // GDBus handles itself, such as GetAll.
        if (self->answers.unanswered.count(method) == 0) return message;
        g_object_unref(message);
        return nullptr;
    }

    // Chooses by member name alone, which works because no two interfaces in kXml share a method
    // name. Returning a value uses up the invocation, so each branch does it exactly once.
    static void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string name = method;
        if (name == "CreateSession") {
            // A timer holds the reply back without blocking the loop, so other calls are answered
            // meanwhile.
            GSource* later = g_timeout_source_new(static_cast<guint>(self->answers.sessionDelay.count()));
            g_source_set_callback(
                later,
                [](gpointer call) -> gboolean {
                    g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(call),
                                                          g_variant_new("(o)", kSessionPath));
                    return G_SOURCE_REMOVE;
                },
                invocation, nullptr);
            // Attached explicitly because g_timeout_add would use the global default context,
            // which this thread does not run.
            g_source_attach(later, self->context);
            g_source_unref(later);
        } else if (name == "RecordMonitor" || name == "RecordWindow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kStreamPath));
        } else if (name == "GetResources") {
            g_dbus_method_invocation_return_value(invocation, self->Resources());
        } else {
            // Null is sent as an empty tuple, which suits Start and Stop. Start is answered before
            // announcing, so its reply is queued ahead of the signals.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (name == "Start") self->Announce();
        }
    }

    // GDBus does not check emitted signals against kXml, so undeclared names and wrong argument
    // types can go out too.
    void Announce() {
        const auto emit = [&](const char* signal, GVariant* parameters) {
            g_dbus_connection_emit_signal(connection, nullptr, kStreamPath,
                                          "org.gnome.Mutter.ScreenCast.Stream", signal, parameters, nullptr);
        };
        emit("PipeWireStreamAdded", g_variant_new("(u)", answers.node));
        if (!answers.lookalikeSignals) return;
        // With node 40, the real signal carries 40, Other carries 41, and the two-argument
        // lookalike carries 42 twice. One sender's messages stay in order, so Done comes last.
        emit("Other", g_variant_new("(u)", answers.node + 1));
        emit("PipeWireStreamAdded", g_variant_new("(uu)", answers.node + 2, answers.node + 2));
        emit("PipeWireStreamAdded", g_variant_new("(s)", "9"));
        emit("Done", g_variant_new("(s)", ""));
    }

    /// The GetResources reply: one CRTC and one output (driving that CRTC) per monitor, no modes.
    GVariant* Resources() const {
        GVariantBuilder crtcs;
        GVariantBuilder outputs;
        g_variant_builder_init(&crtcs, G_VARIANT_TYPE("a(uxiiiiiuaua{sv})"));
        g_variant_builder_init(&outputs, G_VARIANT_TYPE("a(uxiausauaua{sv})"));
        int32_t index = 0;
        for (const StandInCompositor::Monitor& monitor : answers.monitors) {
            // The 64-bit casts are needed because g_variant_new reads C varargs, where x takes
            // exactly a gint64. The empty arrays name their type, having no element to infer it
            // from.
            g_variant_builder_add_value(
                &crtcs, g_variant_new("(uxiiiiiu@au@a{sv})", monitor.crtc, static_cast<gint64>(monitor.crtc),
                                      monitor.x, monitor.y, monitor.width, monitor.height, -1, 0u,
                                      g_variant_new_array(G_VARIANT_TYPE_UINT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
            // The output refers to its CRTC by position in the list above, not by monitor.crtc: if
            // the second monitor had crtc 7, its output would still say 1.
            g_variant_builder_add_value(
                &outputs, g_variant_new("(uxi@aus@au@au@a{sv})", static_cast<guint32>(index),
                                        static_cast<gint64>(index), index,
                                        g_variant_new_array(G_VARIANT_TYPE_UINT32, nullptr, 0),
                                        monitor.connector.c_str(),
                                        g_variant_new_array(G_VARIANT_TYPE_UINT32, nullptr, 0),
                                        g_variant_new_array(G_VARIANT_TYPE_UINT32, nullptr, 0),
                                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
            ++index;
        }
        return g_variant_new("(u@a(uxiiiiiuaua{sv})@a(uxiausauaua{sv})@a(uxuudu)ii)", 1u,
                             g_variant_builder_end(&crtcs), g_variant_builder_end(&outputs),
                             g_variant_new_array(G_VARIANT_TYPE("(uxuudu)"), nullptr, 0), 8192, 8192);
    }
};

// Moving impl into the result leaves the Impl where it is, so raw stays valid for the thread. Both
// failure returns drop impl, whose destructor joins the thread; after a timeout, the return
// therefore waits until Serve has ended.
std::unique_ptr<StandInCompositor> StandInCompositor::Start(const std::string& busAddress,
                                                            const Answers& answers, std::string* error) {
    auto impl = std::make_unique<Impl>();
    impl->answers = answers;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw, busAddress] { raw->Run(busAddress); });
    if (!WaitFor([&] { return raw->ready.load(); }, kStartDeadline)) {
        if (error) *error = "the stand-in compositor does not come up";
        return nullptr;
    }
    if (!raw->failure.empty()) {
        if (error) *error = "the stand-in compositor: " + raw->failure;
        return nullptr;
    }
    return std::unique_ptr<StandInCompositor>(new StandInCompositor(std::move(impl)));
}

StandInCompositor::StandInCompositor(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl)) {}

// Defined here because deleting Impl needs its complete type; it also stops the thread.
StandInCompositor::~StandInCompositor() = default;

int StandInCompositor::Calls(const std::string& method) const {
    std::lock_guard lock(m_pImpl->mutex);
    // A lookup with find adds no entry for a method that was never called.
    const auto found = m_pImpl->calls.find(method);
    return found == m_pImpl->calls.end() ? 0 : found->second;
}

}  // namespace dexmo_test
