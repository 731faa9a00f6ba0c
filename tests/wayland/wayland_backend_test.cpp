#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "context/share_capturer_context.h"
#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/wayland/mutter_screen_cast.h"
#include "linux/wayland/share_capturer_linux_wayland.h"
#include "tests/support/foreign_library_races.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::NestedMutterSession;
using dexmo_test::PrivateFolder;
using dexmo_test::ScopedEnvironment;
using dexmo_test::TraceCapture;
using dexmo_test::WaitFor;
using Mutter = CShareScreenCapturerWaylandMutter;
using Session = MutterScreenCastSession;

constexpr std::chrono::seconds kDeadline{30};

TEST(WaylandBackend, TheProbeTakesTheFirstLibraryOfTheNewestVersionFolderByFolder) {
    struct Case {
        std::vector<std::string> files;  // "folder index/name"
        Mutter::PipeWireVersion version;
        std::string found;
    };
    const std::vector<Case> cases = {
        {{"1/libpipewire-0.3.so.0"}, Mutter::PIPEWIRE_VERSION_03, "1/libpipewire-0.3.so.0"},
        {{"1/libpipewire-0.3.so", "0/libpipewire-0.3.so.0"},
         Mutter::PIPEWIRE_VERSION_03,
         "1/libpipewire-0.3.so"},
        {{"0/libpipewire-0.2.so.1", "1/libpipewire-0.3.so.1"},
         Mutter::PIPEWIRE_VERSION_03,
         "1/libpipewire-0.3.so.1"},
        {{"1/libpipewire-0.2.so.0"}, Mutter::PIPEWIRE_VERSION_02, "1/libpipewire-0.2.so.0"},
        {{"0/libpipewire-0.4.so"}, Mutter::PIPEWIRE_VERSION_NONE, ""},
    };
    for (const Case& c : cases) {
        PrivateFolder root;
        const std::vector<std::string> folders = {root.File("a") + "/", root.File("b") + "/"};
        std::filesystem::create_directories(folders[0]);
        std::filesystem::create_directories(folders[1]);
        for (const std::string& file : c.files) std::ofstream(folders[file[0] - '0'] + file.substr(2));
        std::string path = "stale";
        EXPECT_EQ(Mutter::FindPipeWireLibrary(path, folders), c.version) << c.found;
        EXPECT_EQ(path, c.found.empty() ? "" : folders[c.found[0] - '0'] + c.found.substr(2));
    }
}

/// The compositor and this process on its session, and a back-end sharing `connector` of it.
class WaylandBackendOnCompositor : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_pSession = NestedMutterSession::Start(&error);
        ASSERT_TRUE(m_pSession) << error;
        m_pBus = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", m_pSession->BusAddress());
        m_pRuntime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", m_pSession->RuntimeDir());
    }

    std::unique_ptr<ShareCapturerLinuxWayland> MakeBackend(const std::string& connector) {
        m_spContext = std::make_shared<ShareCapturerContext>();
        m_spContext->SetShareMode(kro::SHARE_MODE_DESKTOP);
        m_spContext->SetSelectedConnector(connector);
        auto backend = std::make_unique<ShareCapturerLinuxWayland>(m_spContext, false);
        backend->SelectSharedMonitor(0);
        return backend;
    }

    std::unique_ptr<NestedMutterSession> m_pSession;
    std::unique_ptr<ScopedEnvironment> m_pBus;
    std::unique_ptr<ScopedEnvironment> m_pRuntime;
    std::shared_ptr<ShareCapturerContext> m_spContext;
};

TEST_F(WaylandBackendOnCompositor, ASelectionOnlyRecordsAndTheFirstCaptureCastsOnce) {
    TraceCapture traces(RK_TRACE_INFO);
    auto backend = MakeBackend("LVDS1");
    Mutter* mutter = backend->Mutter();
    EXPECT_FALSE(mutter->Casting()) << "selecting starts nothing";
    CShareFrame* frame = new CShareFrame();
    frame->AddRef();
    EXPECT_EQ(backend->Capture(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(backend->Capture(frame), kro::SHARE_RESULT_NO_FRAME) << "no node yet";
    // Selecting the same monitor again while requests are in flight starts no second negotiation.
    backend->SelectSharedMonitor(7);
    backend->SelectSharedMonitor(0);
    ASSERT_TRUE(WaitFor([&] { return backend->Capture(frame) == 0; }, kDeadline));
    EXPECT_EQ(mutter->CastState(), Session::MUTTER_STATE_STREAMING);
    EXPECT_EQ(traces.Count("CShareScreenCapturerWaylandMutter::SessionRequest finished!"), 1u);
    EXPECT_EQ(traces.Count("CShareScreenCapturerWaylandMutter::recordMonitor start, connector:LVDS1"), 1u);
    int width = 0;
    int height = 0;
    frame->GetFrameSize(width, height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 1);
    backend.reset();
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
    frame->Release();
}

TEST_F(WaylandBackendOnCompositor, StoppingAtAnyStepOfTheNegotiationLeavesNoSessionOpen) {
    auto backend = MakeBackend("LVDS2");
    Mutter* mutter = backend->Mutter();
    CShareFrame* frame = new CShareFrame();
    frame->AddRef();
    // Each round stops a little later in the negotiation, from before the first reply to streaming.
    for (int state = Session::MUTTER_STATE_IDLE; state <= Session::MUTTER_STATE_STREAMING; ++state) {
        for (bool atOnce : {true, false}) {
            SCOPED_TRACE(std::to_string(state) + (atOnce ? " at once" : " after a tick"));
            EXPECT_EQ(backend->Capture(frame), kro::SHARE_RESULT_NO_FRAME);
            ASSERT_TRUE(mutter->Casting());
            if (!atOnce) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(WaitFor([&] { return mutter->CastState() >= state; }, kDeadline));
            backend->Stop();
            EXPECT_FALSE(mutter->Casting());
            EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
        }
    }
    frame->Release();
}

/// A stand-in for the compositor's screen-cast service on a private bus, for what the real one never
/// does: it announces a stream with wrong signals before the right one, and it can hold back its reply
/// to CreateSession. It runs on a thread and main context of its own.
class FakeScreenCast {
  public:
    explicit FakeScreenCast(const std::string& address, std::chrono::milliseconds sessionDelay)
        : m_delay(sessionDelay) {
        m_pContext = g_main_context_new();
        m_pLoop = g_main_loop_new(m_pContext, FALSE);
        m_thread = std::thread([this, address] { Run(address); });
        WaitFor([&] { return m_bReady.load(); }, kDeadline);
    }
    ~FakeScreenCast() {
        g_main_context_invoke(
            m_pContext,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_pLoop);
        m_thread.join();
        g_main_loop_unref(m_pLoop);
        g_main_context_unref(m_pContext);
    }
    bool Ready() const { return m_bOwned.load(); }
    int Requests(const std::string& method) {
        std::lock_guard lock(m_mutex);
        return m_calls[method];
    }

  private:
    static constexpr const char* kXml =
        "<node>"
        "<interface name='org.gnome.Mutter.ScreenCast'>"
        "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' "
        "direction='out'/></method>"
        "</interface>"
        "<interface name='org.gnome.Mutter.ScreenCast.Session'>"
        "<method name='Start'/><method name='Stop'/>"
        "<method name='RecordMonitor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
        "<arg type='o' direction='out'/></method>"
        "</interface>"
        "<interface name='org.gnome.Mutter.ScreenCast.Stream'/>"
        "</node>";
    static constexpr const char* kSession = "/org/gnome/Mutter/ScreenCast/Session/u1";
    static constexpr const char* kStream = "/org/gnome/Mutter/ScreenCast/Stream/u1";
    static constexpr const char* kStreamInterface = "org.gnome.Mutter.ScreenCast.Stream";

    void Run(const std::string& address) {
        g_main_context_push_thread_default(m_pContext);
        m_pConnection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeScreenCast::OnCall, nullptr, nullptr, {}};
        std::vector<unsigned> ids;
        if (m_pConnection && node) {
            ids.push_back(g_dbus_connection_register_object(m_pConnection, "/org/gnome/Mutter/ScreenCast",
                                                            node->interfaces[0], &vtable, this, nullptr,
                                                            nullptr));
            ids.push_back(g_dbus_connection_register_object(m_pConnection, kSession, node->interfaces[1],
                                                            &vtable, this, nullptr, nullptr));
            ids.push_back(g_dbus_connection_register_object(m_pConnection, kStream, node->interfaces[2],
                                                            &vtable, this, nullptr, nullptr));
            GVariant* reply = g_dbus_connection_call_sync(
                m_pConnection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.gnome.Mutter.ScreenCast", 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            m_bOwned = reply != nullptr;
            if (reply) g_variant_unref(reply);
        }
        m_bReady = true;
        g_main_loop_run(m_pLoop);
        for (unsigned id : ids) g_dbus_connection_unregister_object(m_pConnection, id);
        while (g_main_context_iteration(m_pContext, FALSE)) {
        }
        if (node) g_dbus_node_info_unref(node);
        if (m_pConnection) {
            g_dbus_connection_close_sync(m_pConnection, nullptr, nullptr);
            g_object_unref(m_pConnection);
        }
        g_main_context_pop_thread_default(m_pContext);
    }

    static void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                       GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeScreenCast*>(data);
        {
            std::lock_guard lock(self->m_mutex);
            ++self->m_calls[method];
        }
        const std::string name = method;
        if (name == "CreateSession") {
            // Held back, so that the caller may end while the request is in flight.
            GSource* later = g_timeout_source_new(static_cast<guint>(self->m_delay.count()));
            g_source_set_callback(
                later,
                [](gpointer call) -> gboolean {
                    g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(call),
                                                          g_variant_new("(o)", kSession));
                    return G_SOURCE_REMOVE;
                },
                invocation, nullptr);
            g_source_attach(later, self->m_pContext);
            g_source_unref(later);
        } else if (name == "RecordMonitor") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kStream));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (name == "Start") self->Announce();
        }
    }

    /// The announcement of the node first, then signals that only look like one, then an end mark.
    void Announce() {
        const auto emit = [&](const char* signal, GVariant* parameters) {
            g_dbus_connection_emit_signal(m_pConnection, nullptr, kStream, kStreamInterface, signal,
                                          parameters, nullptr);
        };
        emit("PipeWireStreamAdded", g_variant_new("(u)", 42u));
        emit("Other", g_variant_new("(u)", 7u));
        emit("PipeWireStreamAdded", g_variant_new("(uu)", 8u, 8u));
        emit("PipeWireStreamAdded", g_variant_new("(s)", "9"));
        emit("Done", g_variant_new("(s)", ""));
    }

    const std::chrono::milliseconds m_delay;
    GMainContext* m_pContext = nullptr;
    GMainLoop* m_pLoop = nullptr;
    GDBusConnection* m_pConnection = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_bReady{false};
    std::atomic<bool> m_bOwned{false};
    std::mutex m_mutex;
    std::map<std::string, int> m_calls;
};

/// A private bus with the stand-in service on it, as this process's session bus.
class WaylandBackendOnFakeService : public ::testing::Test {
  protected:
    void StartService(std::chrono::milliseconds sessionDelay) {
        std::string error;
        m_pBus = dexmo_test::PrivateSessionBus::Start(&error);
        ASSERT_TRUE(m_pBus) << error;
        m_pAddress = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", m_pBus->Address());
        m_pService = std::make_unique<FakeScreenCast>(m_pBus->Address(), sessionDelay);
        ASSERT_TRUE(m_pService->Ready());
    }

    std::unique_ptr<dexmo_test::PrivateSessionBus> m_pBus;
    std::unique_ptr<ScopedEnvironment> m_pAddress;
    std::unique_ptr<FakeScreenCast> m_pService;
};

TEST_F(WaylandBackendOnFakeService, TheNodeIsTakenOnlyFromTheStreamAnnouncementWithOneNumber) {
    StartService(std::chrono::milliseconds(0));
    TraceCapture traces(RK_TRACE_INFO);
    Session session({kro::SHARE_MODE_DESKTOP, "LVDS1", 0});
    ASSERT_TRUE(session.Start());
    // Signals arrive in the order they were sent: once the end mark is handled, all of them were.
    ASSERT_TRUE(WaitFor([&] { return traces.Count("ignored Done") == 1; }, kDeadline));
    EXPECT_TRUE(session.NodeKnown());
    EXPECT_EQ(session.NodeId(), 42u);
    EXPECT_EQ(session.GetState(), Session::MUTTER_STATE_STREAMING);
}

TEST_F(WaylandBackendOnFakeService, EndingWhileTheSessionIsBeingMadeStopsItOnceItsReplyCame) {
    StartService(std::chrono::milliseconds(500));
    {
        Session session({kro::SHARE_MODE_DESKTOP, "LVDS1", 0});
        ASSERT_TRUE(session.Start());
        ASSERT_TRUE(WaitFor([&] { return m_pService->Requests("CreateSession") == 1; }, kDeadline));
    }
    EXPECT_EQ(m_pService->Requests("Stop"), 1) << "the session made after the end is stopped";
    EXPECT_EQ(m_pService->Requests("RecordMonitor"), 0);
}

}  // namespace
