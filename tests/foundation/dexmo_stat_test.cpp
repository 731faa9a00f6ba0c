#include "foundation/dexmo_stat.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/clock.h"
#include "dexmo/platform/trace.h"

namespace {

constexpr const char* kLegend =
    "DexmoStat info, column: (1:m_uSecondsSinceStart, 2:m_nCaptureProcess_Count, 3:m_nCaptureOKCount, "
    "4:m_nCaptureInProgressCount, 5:m_nCaptureNoDataCount, 6:m_nCaptureFrameDroppedCount, "
    "7:m_nCaptureTempPauseCount, 8:m_nCaptureTempPauseDropCount, 9:m_nCapturePendingFrameDropCount, "
    "10:m_nCaptureUsePrevCount, 11:m_nActiveAppChangedCount, 12:m_nVisibleRegionChangedCount, "
    "13:m_nScreenLockedCount, 14:m_nSkippedSmallFrameCount, )";

std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void CaptureTrace(int, const char*, const char* text, int length) {
    std::lock_guard lock(g_linesMutex);
    g_lines.emplace_back(text, static_cast<size_t>(length));
}

// Statistics lines are information lines; every test starts a period at mock time 0.
class DexmoStatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_mock_time(0);
        set_external_trace_mask(RK_TRACE_INFO);
        set_external_trace_function(&CaptureTrace);
        stat = DexmoStat::Instance();
        stat->Begin();
        g_lines.clear();
    }
    void TearDown() override {
        set_external_trace_function(nullptr);
        set_mock_time(kMockTimeDisabled);
    }

    DexmoStat* stat = nullptr;
};

TEST_F(DexmoStatTest, BeginAndEndWithoutRecordsWriteLegendMarkersAndAnEmptyStatLine) {
    stat->Begin();
    stat->End();
    const std::vector<std::string> expected = {kLegend, "DexmoStat begin",
                                               "DexmoStat stat:", "DexmoStat end"};
    EXPECT_EQ(g_lines, expected);
}

TEST_F(DexmoStatTest, TenTimerCallsWriteOneLineOfTenRecordsAndStartANewList) {
    for (int i = 0; i < 1800; ++i) ++stat->m_current.m_nCaptureProcess_Count;
    stat->m_current.m_nCaptureOKCount += 1790;
    stat->m_current.m_nCaptureNoDataCount += 10;
    stat->m_current.m_nSkippedSmallFrameCount += 2;
    stat->m_current.m_nCapturedWindowCount = 77;  // a stored number, never printed
    set_mock_time(60'000'000);
    stat->OnTimer();
    for (int second = 61; second <= 69; ++second) {
        set_mock_time(uint64_t(second) * 1'000'000);
        ++stat->m_current.m_nCaptureUsePrevCount;
        stat->OnTimer();
    }

    std::string expected = "DexmoStat stat:(60,1800,1790, 0,10,0, 0,0,0, 0,0,0, 0,2,) ";
    for (int second = 61; second <= 69; ++second) {
        expected += "(";
        expected += std::to_string(second);
        expected += ",0,0, 0,0,0, 0,0,0, 1,0,0, 0,0,) ";
    }
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], expected);

    g_lines.clear();
    stat->OnTimer();  // the eleventh record starts a new list
    EXPECT_TRUE(g_lines.empty());
    stat->End();
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "DexmoStat stat:(69,0,0, 0,0,0, 0,0,0, 0,0,0, 0,0,) ");
    EXPECT_EQ(g_lines[1], "DexmoStat end");
}

TEST_F(DexmoStatTest, ASecondSharingKeepsTheCountersButRecordsOnlyItsOwnCounts) {
    stat->m_current.m_nCaptureOKCount += 500;
    stat->OnTimer();
    stat->End();
    const uint32_t afterFirst = stat->m_current.m_nCaptureOKCount;

    stat->Begin();
    g_lines.clear();
    stat->m_current.m_nCaptureOKCount += 3;
    stat->m_current.m_nCaptureInProgressCount += 4294967295u;  // counters wrap and print signed
    set_mock_time(2'500'000);
    stat->OnTimer();
    stat->End();

    EXPECT_EQ(stat->m_current.m_nCaptureOKCount, afterFirst + 3);
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "DexmoStat stat:(2,0,3, -1,0,0, 0,0,0, 0,0,0, 0,0,) ");
}

TEST_F(DexmoStatTest, StatLineBelowInformationLevelWritesNothingButEmptiesTheList) {
    stat->OnTimer();
    stat->OnTimer();
    set_external_trace_mask(RK_TRACE_WARNING);
    stat->TraceStat();
    EXPECT_TRUE(g_lines.empty());
    set_external_trace_mask(RK_TRACE_INFO);
    stat->End();
    const std::vector<std::string> expected = {"DexmoStat stat:", "DexmoStat end"};
    EXPECT_EQ(g_lines, expected);
}

TEST_F(DexmoStatTest, CountersAddUpWhileRecordsAreTakenOnOtherThreads) {
    const uint32_t before = stat->m_current.m_nCaptureProcess_Count;
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < kIncrements; ++i) ++stat->m_current.m_nCaptureProcess_Count;
        });
    }
    threads.emplace_back([this] {
        for (int i = 0; i < 100; ++i) stat->OnTimer();
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(stat->m_current.m_nCaptureProcess_Count - before, uint32_t{kThreads * kIncrements});
}

}  // namespace
