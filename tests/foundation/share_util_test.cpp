/*
 * Checks the clock, trace, capture mode and text helpers. Tests of the clocks set a mock time in
 * microseconds and compare the results in milliseconds, and the fallback test routes trace output
 * into a global list. Both settings outlive a test, so those tests use a fixture that resets them.
 * The remaining tests need no such state and use plain TEST.
 */
#include "foundation/share_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/clock.h"
#include "dexmo/platform/trace.h"
#include "dexmo/share_clock.h"
#include "dexmo/share_errors.h"
#include "foundation/qel_common_util.h"

namespace {

struct TraceLine {
    int level;
    std::string text;
};
// Global because the trace hook is a plain function pointer and cannot carry a list of its own.
std::vector<TraceLine> g_traceLines;

void CaptureTrace(int level, const char*, const char* text, int length) {
    // Builds the string from the length passed in, so the text need not end in a zero byte.
    g_traceLines.push_back({level, std::string(text, static_cast<size_t>(length))});
}

class ShareUtilTest : public ::testing::Test {
  protected:
    // Runs after a failed test as well, so neither a frozen clock nor the trace hook leaks into
    // the next one.
    void TearDown() override {
        set_mock_time(kMockTimeDisabled);
        set_external_trace_function(nullptr);
    }
};

TEST_F(ShareUtilTest, ClocksFollowTheMockTimeAndFrameStampsAreNeverZero) {
    struct Case {
        uint64_t mockMicroseconds;
        uint32_t frameStamp;
        uint64_t tickMs;
    };
    // Microseconds are cut to whole milliseconds, so 1999999 gives 1999. A frame stamp that would
    // be 0 becomes 1, which happens at 0, at 500 and again when the low 32 bits wrap to 0.
    const Case cases[] = {
        {0, 1, 0},
        {500, 1, 0},
        {1000000, 1000, 1000},
        {1999999, 1999, 1999},
        // The frame stamp keeps the low 32 bits of the milliseconds; the tick keeps all of them.
        {(uint64_t{1} << 32) * 1000 + 5000, 5, (uint64_t{1} << 32) + 5},
        {(uint64_t{1} << 32) * 1000, 1, uint64_t{1} << 32},
    };
    for (const Case& c : cases) {
        set_mock_time(c.mockMicroseconds);
        EXPECT_EQ(ShareUtil::GetCaptureFrameTimeStamp(), c.frameStamp) << c.mockMicroseconds;
        EXPECT_EQ(QelCommonUtil::TickNowMS(), c.tickMs) << c.mockMicroseconds;
        EXPECT_EQ(QelTickNowMS(), c.tickMs) << c.mockMicroseconds;
        // The 32-bit tick is cut like the frame stamp but is not raised from 0 to 1.
        EXPECT_EQ(QelCommonUtil::GetCurTickCount(), static_cast<uint32_t>(c.tickMs)) << c.mockMicroseconds;
    }
}

TEST_F(ShareUtilTest, RealClocksAdvance) {
    const uint64_t tick = QelCommonUtil::TickNowMS();
    const uint32_t stamp = ShareUtil::GetCaptureFrameTimeStamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(QelCommonUtil::TickNowMS(), tick + 10);
    // Unsigned subtraction stays right if the stamp wraps between the two reads: from 4294967290
    // to 14 is 20.
    EXPECT_GE(ShareUtil::GetCaptureFrameTimeStamp() - stamp, 20u);
}

TEST(ShareUtil, ModuleNameFallsBackToUtilForNoTag) {
    EXPECT_STREQ(GetCurrentModuleName(nullptr), "UTIL");
    EXPECT_STREQ(GetCurrentModuleName(""), "UTIL");
    // On C strings EXPECT_EQ compares addresses, so this asks for the same pointer for both
    // inputs, and the check on tag below asks for the caller's own pointer, not a copy.
    EXPECT_EQ(GetCurrentModuleName(nullptr), GetCurrentModuleName(""));
    const char* tag = "KRODX";
    EXPECT_EQ(GetCurrentModuleName(tag), tag);
}

TEST(ShareUtil, LapTimerMeasuresEachLapFromThePreviousStop) {
    ShareDumpTimeUsage timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Read before the first Stop, as the other time is read after the second, so the span between
    // them encloses the second lap. A lap counted from construction would be at least 205 ms and
    // normally exceed it.
    const auto beforeFirstStop = std::chrono::steady_clock::now();
    const int firstLap = timer.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int secondLap = timer.Stop();
    const auto afterSecondStop = std::chrono::steady_clock::now();

    EXPECT_GE(firstLap, 200);
    EXPECT_GE(secondLap, 5);
    // The second lap began no earlier than the first Stop, so it cannot contain the 200 ms wait.
    const auto secondLapBound =
        std::chrono::duration_cast<std::chrono::milliseconds>(afterSecondStop - beforeFirstStop).count();
    EXPECT_LE(secondLap, secondLapBound);
}

TEST_F(ShareUtilTest, FallbackKeepsTheModeAndSaysWhy) {
    g_traceLines.clear();
    set_external_trace_function(&CaptureTrace);
    set_external_trace_mask(RK_TRACE_INFO);

    EXPECT_EQ(ShareUtil::GetFallbackCapturerType(kro::KRO_SCREEN_CAPTURE_MODE_X11,
                                                 kro::SCREEN_CAPTURER_FALLBACK_REASON_CAPTURE_FAILURE, false),
              kro::KRO_SCREEN_CAPTURE_MODE_X11);

    ASSERT_EQ(g_traceLines.size(), 2u);
    EXPECT_EQ(g_traceLines[0].level, RK_TRACE_INFO);
    EXPECT_EQ(g_traceLines[0].text, "[GetFallbackCapturerType] input Type=11,reason=1");
    EXPECT_EQ(g_traceLines[1].level, RK_TRACE_WARNING);
    EXPECT_EQ(g_traceLines[1].text, "[GetFallbackCapturerType] current platform, don't support fallback");
}

TEST(ShareUtil, NoCaptureModeIsTakenAndWindowOwnersAreUnknown) {
    // Casting plain numbers covers the whole range from 0 to 13, whether or not each has a named
    // mode.
    for (int mode = 0; mode <= 13; ++mode) {
        EXPECT_FALSE(ShareUtil::IsValidateScreenCapturerType(static_cast<kro::KroScreenCaptureMode>(mode)))
            << mode;
    }
    EXPECT_EQ(ShareUtil::GetCurrentPID(), static_cast<uint32_t>(getpid()));
    EXPECT_EQ(ShareUtil::GetPIDOfWindowHandle(0x1234), kro::UNKNOWN_PROCESS_ID);
    EXPECT_FALSE(ShareUtil::CanUseIPCCapturer());
}

TEST(ShareUtil, RectangleTextGivesEdgesAndSize) {
    struct Case {
        QELRect rect;
        const char* text;
    };
    // Sizes are right minus left and bottom minus top, with the sign kept: -30 - (-10) is -20. The
    // last case needs more than 32 bits, since 2147483647 - (-2147483648) is 4294967295.
    const Case cases[] = {
        {{10, 20, 110, 70}, "{left:10,top:20,right:110,bottom:70,width:100,height:50}"},
        {{0, 0, 0, 0}, "{left:0,top:0,right:0,bottom:0,width:0,height:0}"},
        {{-10, 5, -30, -5}, "{left:-10,top:5,right:-30,bottom:-5,width:-20,height:-10}"},
        {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN},
         "{left:-2147483648,top:2147483647,right:2147483647,bottom:-2147483648,width:4294967295,height:-"
         "4294967295}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShareUtil::QELRectToString(c.rect), c.text);
}

}  // namespace
