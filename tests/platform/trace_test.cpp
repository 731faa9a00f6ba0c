/*
 * Checks where trace lines go, which mask a process starts with, how operands are formatted into a
 * fixed buffer, and that a mock time overrides the clocks. The fixture installs a capturing
 * function that fills a global list. Tests of the mask and of standard error run in child
 * processes through EXPECT_EXIT, so their changes never reach the parent.
 */
#include "dexmo/platform/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dexmo/platform/clock.h"

namespace {

struct CapturedLine {
    int level;
    std::string module;
    std::string text;
};
// Global because the trace function is a plain pointer without a context argument. It has no lock,
// so the tests trace from their own thread.
std::vector<CapturedLine> g_lines;

void Capture(int level, const char* module, const char* text, int length) {
    // The length decides what is copied, not a terminator.
    g_lines.push_back({level, module, std::string(text, static_cast<size_t>(length))});
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_lines.clear();
        set_external_trace_function(&Capture);
    }
    // Runs after a failed assertion too, so lines of later tests do not land in g_lines.
    void TearDown() override { set_external_trace_function(nullptr); }
};

TEST_F(TraceTest, InstalledFunctionReceivesLinesUntilReset) {
    util_adapter_trace(RK_TRACE_ERROR, "KRODX", "hello", 5);
    set_external_trace_function(nullptr);
    util_adapter_trace(RK_TRACE_ERROR, "KRODX", "to stderr", 9);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].module, "KRODX");
    EXPECT_EQ(g_lines[0].text, "hello");
}

// The mask is read from the environment once per process, so each case runs in a fresh child process.
TEST(TraceMask, StartsFromTheEnvironmentOrAtWarningsAndCanBeChanged) {
    // This style runs the test binary again for the child; a plain fork would inherit a mask the
    // parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* variable;
        int expected;
    };
    // A null variable means unset. "3" and "-1" are taken as they stand, while "7" and "x" fall
    // back to warnings.
    const Case cases[] = {{nullptr, RK_TRACE_WARNING}, {"3", RK_TRACE_DETAIL},  {"-1", -1},
                          {"7", RK_TRACE_WARNING},     {"x", RK_TRACE_WARNING}, {"", RK_TRACE_WARNING}};
    for (const Case& c : cases) {
        // The child answers through its exit status, as its memory is lost to the parent.
        EXPECT_EXIT(
            {
                if (c.variable != nullptr) {
                    // The 1 overwrites a value inherited from the caller's environment.
                    setenv("DEXMO_TRACE_LEVEL", c.variable, 1);
                } else {
                    unsetenv("DEXMO_TRACE_LEVEL");
                }
                const bool started = get_external_trace_mask() == c.expected;
                set_external_trace_mask(RK_TRACE_VERBOSE);
                std::exit(started && get_external_trace_mask() == RK_TRACE_VERBOSE ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.variable != nullptr ? c.variable : "(unset)");
    }
}

TEST(TraceMask, TheDefaultWriterPutsLinesOnStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Length 4 cuts the text to "boom"; the newline expected right after it proves the cut.
    EXPECT_EXIT(
        {
            util_adapter_trace(RK_TRACE_ERROR, "KRODX", "boom and more", 4);
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[KRODX\\]\\[ERROR\\] boom\n");
}

TEST(TextFormator, FormatsOperandsAndCutsAtTheBuffer) {
    char line[32];
    CRkTextFormator format(line, sizeof line);
    format << "n=" << -7 << ",u=" << 42u << ",b=" << true << ",h=" << RkHex{255}
           << ",p=" << static_cast<const void*>(nullptr);
    EXPECT_STREQ(line, "n=-7,u=42,b=1,h=0xff,p=0x0");
    EXPECT_FALSE(format.truncated());

    char small[8];
    CRkTextFormator cut(small, sizeof small);
    // One of the 8 bytes holds the terminator, so 7 of the ten digits fit.
    cut << "0123456789";
    EXPECT_STREQ(small, "0123456");
    EXPECT_EQ(cut.length(), 7);
    EXPECT_TRUE(cut.truncated());
}

TEST(MockTime, EveryClockAnswersTheMockTimeWhileSet) {
    EXPECT_EQ(get_mock_time(), kMockTimeDisabled);
    set_mock_time(1234567);
    EXPECT_EQ(tick_policy::now(), 1234567u);
    EXPECT_EQ(low_tick_policy::now(), 1234567u);
    EXPECT_EQ(timer_policy::now(), 1234567u);
    // The mock time applies to the whole process, so it is switched off before other tests read a
    // clock.
    set_mock_time(kMockTimeDisabled);
    EXPECT_NE(tick_policy::now(), 1234567u);
}

}  // namespace
