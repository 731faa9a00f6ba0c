/*
 * Runs the PipeWire receiver against a private daemon and checks its life cycle through the trace
 * and its public state. The fixture starts a session bus, then PipeWire on that bus, then a video
 * source whose node id the receiver is told to join. One test starts and stops the stream
 * repeatedly; the other kills the daemon under a running stream and recovers with a restarted one.
 * The receiver is a process-wide instance, so each test ends with it stopped.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "linux/wayland/pipewire03_capturer_helper.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/private_pipewire.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace {

using PipewireLibV03::CPipewire03CapturerHelper;

/// PipeWire and its session manager as this process's daemon, with a video source for the stream to
/// take, and the receiver.
class PipewireDaemon : public ::testing::Test {
  protected:
    // The order matters: PipeWire's environment needs the bus address, and the source needs the
    // daemon. XDG_RUNTIME_DIR then points this process at the same folder, so that the receiver
    // finds that daemon.
    void SetUp() override {
        std::string error;
        m_pBus = dexmo_test::PrivateSessionBus::Start(&error);
        ASSERT_TRUE(m_pBus) << error;
        m_pPipeWire = dexmo_test::PrivatePipeWire::Start(
            m_folder.Path(), dexmo_test::PrivateSessionEnvironment(m_folder.Path(), m_pBus->Address()),
            &error);
        ASSERT_TRUE(m_pPipeWire) << error;
        StartSource();
        m_pRuntime = std::make_unique<dexmo_test::ScopedEnvironment>("XDG_RUNTIME_DIR", m_folder.Path());
    }
    // Writes the node id of the new source to m_uNode, so it has to run again after a daemon
    // restart and before the next init.
    void StartSource() {
        std::string error;
        m_pSource = m_pPipeWire->StartVideoSource(DEXMO_TEST_VIDEO_SOURCE, "dexmo-test-screen", 64, 48,
                                                  0xFFFFFFFF, &m_uNode, &error);
        ASSERT_TRUE(m_pSource) << error;
    }

    dexmo_test::PrivateFolder m_folder;
    std::unique_ptr<dexmo_test::PrivateSessionBus> m_pBus;
    std::unique_ptr<dexmo_test::PrivatePipeWire> m_pPipeWire;
    std::unique_ptr<dexmo_test::ChildProcess> m_pSource;
    uint32_t m_uNode = 0;
    std::unique_ptr<dexmo_test::ScopedEnvironment> m_pRuntime;
    dexmo_test::TraceCapture m_trace{RK_TRACE_INFO};
    std::string m_library = "/usr/lib/x86_64-linux-gnu/libpipewire-0.3.so.0";
    CPipewire03CapturerHelper* m_receiver = CPipewire03CapturerHelper::Instance();
};

TEST_F(PipewireDaemon, AStreamOnARealDaemonStartsAndStopsAgainAndAgain) {
    constexpr size_t kRounds = 3;
    // The trace is not cleared between rounds, so the expected counts grow with the round: one
    // opened remote after the first, two after the second.
    for (size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_receiver->init(m_uNode, m_library, 0));
        EXPECT_EQ(dexmo_test::TraceCapture::Count(
                      "CPipewire03CapturerHelper::StreamStart, PipeWire remote opened."),
                  round);
        // The stream's thread reports the stream's progress; the daemon was reached.
        EXPECT_TRUE(dexmo_test::WaitFor([&] {
            return dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::OnStreamStateChanged") >=
                   round;
        }));
        m_receiver->Stop();
        EXPECT_FALSE(m_receiver->IsStarted());
    }
    EXPECT_EQ(dexmo_test::TraceCapture::Count("Failed to connect PipeWire context"), 0u);
    EXPECT_EQ(dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::Stop, finished"), kRounds);
}

TEST_F(PipewireDaemon, AStreamWhoseDaemonIsKilledIsLostUntilTheNextStart) {
    // Clearing first limits later counts to this start. Waiting for the link matters because init
    // returns before the stream is joined to its node.
    const auto startAndReach = [&] {
        dexmo_test::TraceCapture::Clear();
        ASSERT_TRUE(m_receiver->init(m_uNode, m_library, 0));
        ASSERT_TRUE(dexmo_test::WaitFor(
            [&] { return dexmo_test::TraceCapture::Count("the stream is linked to node") > 0; }));
    };
    startAndReach();
    EXPECT_FALSE(m_receiver->StreamLost());
    // SIGKILL leaves the daemon no chance to shut down its connections, so the receiver has to
    // notice the break by itself.
    kill(m_pPipeWire->Daemon().Pid(), SIGKILL);
    EXPECT_TRUE(dexmo_test::WaitFor([&] { return m_receiver->StreamLost(); }));
    EXPECT_EQ(dexmo_test::TraceCapture::Count("the connection to PipeWire broke"), 1u);
    m_receiver->Stop();
    EXPECT_FALSE(m_receiver->StreamLost());

    std::string error;
    ASSERT_TRUE(m_pPipeWire->Restart(&error)) << error;
    StartSource();
    startAndReach();
    EXPECT_FALSE(m_receiver->StreamLost());
    m_receiver->Stop();
    // The trace was cleared at the second start, so only the second stream counts here and not the
    // loss provoked before.
    EXPECT_EQ(dexmo_test::TraceCapture::Count("MarkStreamLost"), 0u) << "a stop is no loss";
}

}  // namespace
