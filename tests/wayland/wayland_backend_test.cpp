#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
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
#include "tests/support/stand_in_compositor.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::NestedMutterSession;
using dexmo_test::PrivateFolder;
using dexmo_test::ScopedEnvironment;
using dexmo_test::StandInCompositor;
using dexmo_test::TraceCapture;
using dexmo_test::WaitFor;
using Mutter = CShareScreenCapturerWaylandMutter;
using Session = MutterScreenCastSession;

// Limit handed to WaitFor for steps that depend on another process. It doesn't measure speed: the
// one test that limits elapsed time reads its own clock.
constexpr std::chrono::seconds kDeadline{30};

TEST(WaylandBackend, TheProbeTakesTheFirstLibraryOfTheNewestVersionFolderByFolder) {
    struct Case {
        std::vector<std::string> files;  // "folder index/name"
        Mutter::PipeWireVersion version;
        std::string found;
    };
    // The order of preference is version, then file name, then folder. In the second case the
    // plain ".so" in folder 1 beats ".so.0" in folder 0, so one name is tried in both folders
    // before the next name. In the third, 0.3 in folder 1 beats 0.2 in folder 0. An unknown
    // version such as 0.4 counts as nothing found.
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
        // The trailing slash matters because file names are appended directly, here and in the
        // expected path.
        const std::vector<std::string> folders = {root.File("a") + "/", root.File("b") + "/"};
        std::filesystem::create_directories(folders[0]);
        std::filesystem::create_directories(folders[1]);
        // "1/libpipewire-0.3.so" splits into index 1 and the name from position 2 on, so folder
        // indexes must be a single digit. The files are empty: the lookup has to go by name alone.
        for (const std::string& file : c.files) std::ofstream(folders[file[0] - '0'] + file.substr(2));
        // Starts non-empty so that the last case proves a failed lookup clears the path.
        std::string path = "stale";
        EXPECT_EQ(Mutter::FindPipeWireLibrary(path, folders), c.version) << c.found;
        EXPECT_EQ(path, c.found.empty() ? "" : folders[c.found[0] - '0'] + c.found.substr(2));
    }
}

/// The compositor and this process on its session, and a back-end sharing `connector` of it.
class WaylandBackendOnCompositor : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion returns from here before the null session is used, and GoogleTest
        // then skips the test body.
        std::string error;
        m_pSession = NestedMutterSession::Start(&error);
        ASSERT_TRUE(m_pSession) << error;
        m_pBus = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", m_pSession->BusAddress());
        m_pRuntime = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", m_pSession->RuntimeDir());
    }

    // The connector goes into the context before the monitor is selected. Each call replaces the
    // fixture's context.
    std::unique_ptr<ShareCapturerLinuxWayland> MakeBackend(const std::string& connector) {
        m_spContext = std::make_shared<ShareCapturerContext>();
        m_spContext->SetShareMode(kro::SHARE_MODE_DESKTOP);
        m_spContext->SetSelectedConnector(connector);
        auto backend = std::make_unique<ShareCapturerLinuxWayland>(m_spContext, false);
        backend->SelectSharedMonitor(0);
        return backend;
    }

    // Members are destroyed in reverse order, so both environment overrides go before the session
    // whose addresses they hold.
    std::unique_ptr<NestedMutterSession> m_pSession;
    std::unique_ptr<ScopedEnvironment> m_pBus;
    std::unique_ptr<ScopedEnvironment> m_pRuntime;
    std::shared_ptr<ShareCapturerContext> m_spContext;
};

TEST_F(WaylandBackendOnCompositor, ASelectionOnlyRecordsAndTheFirstCaptureCastsOnce) {
    // Must exist before the back-end, because the counts below cover the whole negotiation.
    TraceCapture traces(RK_TRACE_INFO);
    auto backend = MakeBackend("LVDS1");
    Mutter* mutter = backend->Mutter();
    EXPECT_FALSE(mutter->Casting()) << "selecting starts nothing";
    CShareFrame* frame = new CShareFrame();
    // The test holds its own reference until the final Release, so the frame outlives the
    // back-end.
    frame->AddRef();
    EXPECT_EQ(backend->Capture(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(backend->Capture(frame), kro::SHARE_RESULT_NO_FRAME) << "no node yet";
    // Selecting the same monitor again while requests are in flight starts no second negotiation.
    backend->SelectSharedMonitor(7);
    backend->SelectSharedMonitor(0);
    // Capture is itself the poll: it keeps returning a non-zero result until a frame has been
    // delivered, then 0.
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
    // The compositor's count must drop from 1 to 0 by the time the destructor returns, as nothing
    // polls for it afterwards.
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
        // One back-end serves all rounds, so each Capture must also be able to start a new cast
        // after the previous Stop.
        for (bool atOnce : {true, false}) {
            SCOPED_TRACE(std::to_string(state) + (atOnce ? " at once" : " after a tick"));
            EXPECT_EQ(backend->Capture(frame), kro::SHARE_RESULT_NO_FRAME);
            ASSERT_TRUE(mutter->Casting());
            if (!atOnce) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Tests for "at least" because the negotiation may pass a state between two polls.
            // This relies on the state constants being numbered in the order they are reached.
            ASSERT_TRUE(WaitFor([&] { return mutter->CastState() >= state; }, kDeadline));
            backend->Stop();
            EXPECT_FALSE(mutter->Casting());
            // Checked without waiting, so Stop may not return while the compositor still has the
            // session open.
            EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
        }
    }
    frame->Release();
}

/// A private bus with a stand-in compositor on it, as this process's session bus.
class WaylandBackendOnStandIn : public ::testing::Test {
  protected:
    void StartService(const StandInCompositor::Answers& answers) {
        std::string error;
        m_pBus = dexmo_test::PrivateSessionBus::Start(&error);
        ASSERT_TRUE(m_pBus) << error;
        m_pAddress = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", m_pBus->Address());
        m_pService = StandInCompositor::Start(m_pBus->Address(), answers, &error);
        ASSERT_TRUE(m_pService) << error;
    }

    // The service is destroyed first, then the address override, and the bus last, so the service
    // never outlives its bus.
    std::unique_ptr<dexmo_test::PrivateSessionBus> m_pBus;
    std::unique_ptr<ScopedEnvironment> m_pAddress;
    std::unique_ptr<StandInCompositor> m_pService;
};

TEST_F(WaylandBackendOnStandIn, TheNodeIsTakenOnlyFromTheStreamAnnouncementWithOneNumber) {
    StandInCompositor::Answers answers;
    answers.node = 42;
    answers.lookalikeSignals = true;
    StartService(answers);
    TraceCapture traces(RK_TRACE_INFO);
    Session session({kro::SHARE_MODE_DESKTOP, "LVDS1", 0});
    ASSERT_TRUE(session.Start());
    // Signals arrive in the order they were sent: once the end mark is handled, all of them were.
    ASSERT_TRUE(WaitFor([&] { return traces.Count("ignored Done") == 1; }, kDeadline));
    EXPECT_TRUE(session.NodeKnown());
    EXPECT_EQ(session.NodeId(), 42u);
    EXPECT_EQ(session.GetState(), Session::MUTTER_STATE_STREAMING);
}

TEST_F(WaylandBackendOnStandIn, EndingWhileTheSessionIsBeingMadeStopsItOnceItsReplyCame) {
    StandInCompositor::Answers answers;
    answers.sessionDelay = std::chrono::milliseconds(500);
    StartService(answers);
    {
        Session session({kro::SHARE_MODE_DESKTOP, "LVDS1", 0});
        ASSERT_TRUE(session.Start());
        // The call has arrived but its reply is held back for 500 ms, so leaving the scope
        // destroys the session while the request is pending.
        ASSERT_TRUE(WaitFor([&] { return m_pService->Calls("CreateSession") == 1; }, kDeadline));
    }
    EXPECT_EQ(m_pService->Calls("Stop"), 1) << "the session made after the end is stopped";
    // No RecordMonitor call shows that the late reply led only to the stop and did not resume the
    // negotiation.
    EXPECT_EQ(m_pService->Calls("RecordMonitor"), 0);
}

TEST_F(WaylandBackendOnStandIn, EndingWaitsOneBoundInAllForALateSessionAndAStopNeverAnswered) {
    StandInCompositor::Answers answers;
    // The session comes a second inside the request's bound; its Stop is never answered. Waiting out both
    // one after the other takes 6 s.
    answers.sessionDelay = std::chrono::milliseconds(4000);
    answers.unanswered = {"Stop"};
    StartService(answers);
    // Held by pointer so that the destructor alone can be timed.
    auto session = std::make_unique<Session>(ScreenCastTarget{kro::SHARE_MODE_DESKTOP, "LVDS1", 0});
    ASSERT_TRUE(session->Start());
    ASSERT_TRUE(WaitFor([&] { return m_pService->Calls("CreateSession") == 1; }, kDeadline));
    const auto start = std::chrono::steady_clock::now();
    session.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(m_pService->Calls("Stop"), 1) << "the late session is still told to stop";
    // The reply uses up about 4 s, which leaves about 1 s of the shared 5 s for the unanswered
    // Stop. The limit of 5.6 s sits between that and the 6 s of two separate waits, leaving 0.6 s
    // for scheduling delays.
    EXPECT_LT(took, std::chrono::milliseconds(5600)) << "one bound of 5 s in all";
}

}  // namespace
