#include <gtest/gtest.h>

#include <chrono>

#include "dexmo/platform/clock.h"
#include "foundation/dexmo_config.h"
#include "tests/context/context_on_x.h"

namespace {

using namespace std::chrono_literals;
using context_test::ContextOnX;

constexpr int32_t kSharedApp = 1001;

/// Drives the process-wide mock time while it lives.
class MockClock {
  public:
    explicit MockClock(std::chrono::milliseconds start) : m_now(start) { Apply(); }
    ~MockClock() { set_mock_time(kMockTimeDisabled); }
    void Advance(std::chrono::milliseconds step) {
        m_now += step;
        Apply();
    }

  private:
    void Apply() { set_mock_time(static_cast<uint64_t>(std::chrono::microseconds(m_now).count())); }
    std::chrono::milliseconds m_now;
};

class PauseRule : public ContextOnX {
  protected:
    /// One capture tick as the window and application capturers run it: compute, then ask.
    bool Tick() {
        m_context->UpdateShareCapturerContext();
        return m_context->shouldPauseCapturing();
    }
    /// Ticks a second apart until the capturers are no longer paused.
    void Settle(MockClock& clock) {
        for (int i = 0; i < 10 && Tick(); ++i) clock.Advance(1s);
        ASSERT_FALSE(Tick());
    }
};

TEST_F(PauseRule, AMovingWindowPausesTheCaptureUntil500msAfterItStops) {
    MockClock clock(100s);
    auto window = MakeWindow(kSharedApp, 100, 100, 300, 200);
    m_context->AddSharedApp(kSharedApp);
    EXPECT_TRUE(Tick());  // the window appeared: its box moved from nothing
    for (int x : {200, 400, 600}) {
        ASSERT_TRUE(window->MoveAndWait(x, 150));
        clock.Advance(2s);  // however long the move lasts
        EXPECT_TRUE(Tick()) << "at x=" << x;
    }
    clock.Advance(2s);
    EXPECT_TRUE(Tick());  // the first tick without a move still pauses and starts the settle time
    clock.Advance(499ms);
    EXPECT_TRUE(Tick());
    clock.Advance(1ms);
    // The region latch was not asked while the moving latch answered: the pause ends here.
    EXPECT_FALSE(Tick());
}

TEST_F(PauseRule, AChangedRegionPausesTheCaptureUntil999msAfterItSettles) {
    MockClock clock(100s);
    auto left = MakeWindow(kSharedApp, 100, 100, 200, 200);
    auto right = MakeWindow(kSharedApp, 900, 100, 200, 200);
    m_context->AddSharedApp(kSharedApp);
    Settle(clock);

    auto between = MakeWindow(kSharedApp, 500, 150, 100, 100);  // inside the box: the region changes only
    EXPECT_TRUE(Tick());
    ASSERT_FALSE(m_context->IsSharedWindowMoved());
    clock.Advance(5s);
    EXPECT_TRUE(Tick());  // settle time starts at the first tick that sees no change
    clock.Advance(999ms);
    EXPECT_TRUE(Tick());
    clock.Advance(1ms);
    EXPECT_FALSE(Tick());
}

TEST_F(PauseRule, DesktopSharesAndWaylandSessionsAreNeverPaused) {
    MockClock clock(100s);
    auto window = MakeWindow(kSharedApp, 100, 100, 300, 200);
    m_context->AddSharedApp(kSharedApp);
    m_context->UpdateShareCapturerContext();
    ASSERT_TRUE(m_context->IsSharedWindowMoved());

    DexmoConfig::Instance()->m_bIsWayland = true;
    EXPECT_FALSE(m_context->shouldPauseCapturing());
    DexmoConfig::Instance()->m_bIsWayland = false;
    m_context->SetShareMode(kro::SHARE_MODE_DESKTOP);
    EXPECT_FALSE(m_context->shouldPauseCapturing());
    m_context->SetShareMode(kro::SHARE_MODE_APPLICATION);
    EXPECT_TRUE(m_context->shouldPauseCapturing());  // the latches did not move meanwhile
}

}  // namespace
