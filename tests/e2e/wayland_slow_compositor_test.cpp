#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/stand_in_compositor.h"

// A compositor that answers late or never holds the host's thread for one bound of 5 s at most. A
// stand-in owns the compositor's names on the program's bus and answers as each test sets it up.

namespace {

using namespace e2e;
using dexmo_test::PrivateFolder;
using dexmo_test::PrivateSessionBus;
using dexmo_test::ScopedEnvironment;
using dexmo_test::StandInCompositor;

/// The bound of one wait, with room for a loaded machine; far below two bounds.
constexpr std::chrono::milliseconds kOneBound{5600};

/// The host's environment on the program's bus, and the stand-in answering `answers` there.
class SlowCompositor {
  public:
    explicit SlowCompositor(const StandInCompositor::Answers& answers) {
        PrivateSessionBus* bus = PrivateSessionBus::ProgramBus();
        if (bus == nullptr) {
            ADD_FAILURE() << "no program bus";
            return;
        }
        m_bus.emplace("DBUS_SESSION_BUS_ADDRESS", bus->Address());
        std::string error;
        m_pCompositor = StandInCompositor::Start(bus->Address(), answers, &error);
        if (!m_pCompositor) ADD_FAILURE() << error;
    }
    explicit operator bool() const { return m_pCompositor != nullptr; }
    StandInCompositor& Compositor() { return *m_pCompositor; }

  private:
    PrivateFolder m_runtime;
    ScopedEnvironment m_type{"XDG_SESSION_TYPE", "wayland"};
    ScopedEnvironment m_runtimeDir{"XDG_RUNTIME_DIR", m_runtime.Path()};
    ScopedEnvironment m_noDisplay{"DISPLAY", std::nullopt};
    std::optional<ScopedEnvironment> m_bus;
    std::unique_ptr<StandInCompositor> m_pCompositor;
};

std::chrono::steady_clock::duration TimeOf(const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - start;
}

// The monitor list asks the display configuration once per process and then at most every 3 s, so this
// runs where it never asked.
TEST(SlowCompositor, AnEngineAndItsSelectionWaitOnePassOfOneBoundForADisplayConfigurationThatNeverAnswers) {
    if (!dexmo_test::InAFreshProcess()) return;
    StandInCompositor::Answers answers;
    answers.unanswered = {"GetAll", "GetResources"};
    SlowCompositor session(answers);
    ASSERT_TRUE(session);
    kro::IShareCaptureEngine* engine = nullptr;
    const auto took = TimeOf([&] {
        engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
        if (engine != nullptr) {
            EXPECT_EQ(engine->SelectSharedDisplay("DP-1"), 0);
        }
    });
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(session.Compositor().Calls("GetResources"), 1) << "one pass";
    EXPECT_LT(took, kOneBound);
    DestroyShareCaptureEngine(engine);
}

TEST(SlowCompositor, AStopWaitsOneBoundInAllForALateSessionWhoseStopIsNeverAnswered) {
    StandInCompositor::Answers answers;
    // A second inside the request's bound of 5 s, so that a loaded machine still answers in time; waiting
    // it out and then the session's Stop one after the other takes 6 s.
    answers.sessionDelay = std::chrono::milliseconds(4000);
    answers.unanswered = {"Stop"};
    SlowCompositor session(answers);
    ASSERT_TRUE(session);
    RecordingSink sink;
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
    ASSERT_NE(engine, nullptr);
    engine->SetSink(&sink);
    ASSERT_EQ(engine->SelectSharedDisplay("LVDS1"), 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int sessions = session.Compositor().Calls("CreateSession");
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(WaitFor([&] { return session.Compositor().Calls("CreateSession") > sessions; }));
        EXPECT_LT(TimeOf([&] { EXPECT_EQ(engine->Stop(), 0); }), kOneBound);
        EXPECT_EQ(session.Compositor().Calls("Stop"), round) << "each late session is told to stop";
    }
    DestroyShareCaptureEngine(engine);
}

}  // namespace
