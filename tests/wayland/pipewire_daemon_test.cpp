#include <gtest/gtest.h>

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

TEST(PipewireDaemon, AStreamOnARealDaemonStartsAndStopsAgainAndAgain) {
    std::string error;
    std::unique_ptr<dexmo_test::NestedMutterSession> session = dexmo_test::NestedMutterSession::Start(&error);
    ASSERT_NE(session, nullptr) << error;
    dexmo_test::ScopedEnvironment runtime("XDG_RUNTIME_DIR", session->RuntimeDir());
    dexmo_test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", session->BusAddress());
    dexmo_test::TraceCapture trace(RK_TRACE_INFO);

    std::string library = "/usr/lib/x86_64-linux-gnu/libpipewire-0.3.so.0";
    CPipewire03CapturerHelper* receiver = CPipewire03CapturerHelper::Instance();
    constexpr size_t kRounds = 3;
    for (size_t round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(receiver->init(kAbsentNode, library, 0));
        EXPECT_EQ(dexmo_test::TraceCapture::Count(
                      "CPipewire03CapturerHelper::StreamStart, PipeWire remote opened."),
                  round);
        // The stream's thread reports the stream's progress; the daemon was reached.
        EXPECT_TRUE(dexmo_test::WaitFor([&] {
            return dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::OnStreamStateChanged") >=
                   round;
        }));
        receiver->Stop();
        EXPECT_FALSE(receiver->IsStarted());
    }
    EXPECT_EQ(dexmo_test::TraceCapture::Count("Failed to connect PipeWire context"), 0u);
    EXPECT_EQ(dexmo_test::TraceCapture::Count("CPipewire03CapturerHelper::Stop, finished"), kRounds);
}

}  // namespace
