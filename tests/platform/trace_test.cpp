#include "dexmo/platform/trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dexmo/platform/clock.h"

namespace {

struct CapturedLine {
    int level;
    std::string module;
    std::string text;
};
std::vector<CapturedLine> g_lines;

void Capture(int level, const char* module, const char* text, int length) {
    g_lines.push_back({level, module, std::string(text, static_cast<size_t>(length))});
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        set_external_trace_function(&Capture);
    }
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

TEST_F(TraceTest, MaskDefaultsToWarningsAndCanBeChanged) {
    EXPECT_EQ(get_external_trace_mask(), RK_TRACE_WARNING);
    set_external_trace_mask(RK_TRACE_VERBOSE);
    EXPECT_EQ(get_external_trace_mask(), RK_TRACE_VERBOSE);
}

TEST(TextFormator, FormatsOperandsAndCutsAtTheBuffer) {
    char line[32];
    CRkTextFormator format(line, sizeof line);
    format << "n=" << -7 << ",u=" << 42u << ",b=" << true << ",h=" << RkHex{255} << ",p=" << static_cast<const void*>(nullptr);
    EXPECT_STREQ(line, "n=-7,u=42,b=1,h=0xff,p=0x0");
    EXPECT_FALSE(format.truncated());

    char small[8];
    CRkTextFormator cut(small, sizeof small);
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
    set_mock_time(kMockTimeDisabled);
    EXPECT_NE(tick_policy::now(), 1234567u);
}

}  // namespace
