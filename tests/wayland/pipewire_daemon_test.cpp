#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "linux/wayland/pipewire03_capturer_helper.h"
#include "tests/support/mutter_session.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace {

using PipewireLibV03::CPipewire03CapturerHelper;

/// No node carries this id, so the stream connects to the daemon and waits unlinked.
constexpr uint32_t kAbsentNode = 999999;

/// PipeWire (with the compositor's session around it) as this process's daemon, and the receiver.
class PipewireDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_pSession = dexmo_test::NestedMutterSession::Start(&error);
        ASSERT_NE(m_pSession, nullptr) << error;
        m_pRuntime =
            std::make_unique<dexmo_test::ScopedEnvironment>("XDG_RUNTIME_DIR", m_pSession->RuntimeDir());
        m_pBus = std::make_unique<dexmo_test::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS",
                                                                 m_pSession->BusAddress());
    }

    std::unique_ptr<dexmo_test::NestedMutterSession> m_pSession;
    std::unique_ptr<dexmo_test::ScopedEnvironment> m_pRuntime;
    std::unique_ptr<dexmo_test::ScopedEnvironment> m_pBus;
    dexmo_test::TraceCapture m_trace{RK_TRACE_INFO};
    std::string m_library = "/usr/lib/x86_64-linux-gnu/libpipewire-0.3.so.0";
    CPipewire03CapturerHelper* m_receiver = CPipewire03CapturerHelper::Instance();
};

TEST_F(PipewireDaemon, AStreamOnARealDaemonStartsAndStopsAgainAndAgain) {
    constexpr size_t kRounds = 3;
    for (size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m_receiver->init(kAbsentNode, m_library, 0));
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
    const auto startAndReach = [&] {
        dexmo_test::TraceCapture::Clear();
        ASSERT_TRUE(m_receiver->init(kAbsentNode, m_library, 0));
        ASSERT_TRUE(dexmo_test::WaitFor([&] {
            return dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::OnStreamStateChanged") > 0;
        }));
    };
    startAndReach();
    EXPECT_FALSE(m_receiver->StreamLost());
    kill(m_pSession->PipeWire().Pid(), SIGKILL);
    EXPECT_TRUE(dexmo_test::WaitFor([&] { return m_receiver->StreamLost(); }));
    EXPECT_EQ(dexmo_test::TraceCapture::Count("the connection to PipeWire broke"), 1u);
    m_receiver->Stop();
    EXPECT_FALSE(m_receiver->StreamLost());

    std::string error;
    ASSERT_TRUE(m_pSession->RestartPipeWire(&error)) << error;
    startAndReach();
    EXPECT_FALSE(m_receiver->StreamLost());
    m_receiver->Stop();
    EXPECT_EQ(dexmo_test::TraceCapture::Count("MarkStreamLost"), 0u) << "a stop is no loss";
}

}  // namespace
