#include "foundation/dexmo_stat.h"

#include <string>

#include "foundation/qel_common_util.h"
#include "foundation/share_trace.h"

namespace {

// The counters that a record holds as differences, in column order: every entry but the seconds and
// the captured-window count, which is a stored number rather than a count.
template <typename T>
constexpr std::array<T DexmoStat::StatFields<T>::*, 13> kDifferenceColumns = {
    &DexmoStat::StatFields<T>::m_nCaptureProcess_Count,
    &DexmoStat::StatFields<T>::m_nCaptureOKCount,
    &DexmoStat::StatFields<T>::m_nCaptureInProgressCount,
    &DexmoStat::StatFields<T>::m_nCaptureNoDataCount,
    &DexmoStat::StatFields<T>::m_nCaptureFrameDroppedCount,
    &DexmoStat::StatFields<T>::m_nCaptureTempPauseCount,
    &DexmoStat::StatFields<T>::m_nCaptureTempPauseDropCount,
    &DexmoStat::StatFields<T>::m_nCapturePendingFrameDropCount,
    &DexmoStat::StatFields<T>::m_nCaptureUsePrevCount,
    &DexmoStat::StatFields<T>::m_nActiveAppChangedCount,
    &DexmoStat::StatFields<T>::m_nVisibleRegionChangedCount,
    &DexmoStat::StatFields<T>::m_nScreenLockedCount,
    &DexmoStat::StatFields<T>::m_nSkippedSmallFrameCount,
};

constexpr const char* kLegendLine =
    "DexmoStat info, column: (1:m_uSecondsSinceStart, 2:m_nCaptureProcess_Count, 3:m_nCaptureOKCount, "
    "4:m_nCaptureInProgressCount, 5:m_nCaptureNoDataCount, 6:m_nCaptureFrameDroppedCount, "
    "7:m_nCaptureTempPauseCount, 8:m_nCaptureTempPauseDropCount, 9:m_nCapturePendingFrameDropCount, "
    "10:m_nCaptureUsePrevCount, 11:m_nActiveAppChangedCount, 12:m_nVisibleRegionChangedCount, "
    "13:m_nScreenLockedCount, 14:m_nSkippedSmallFrameCount, )";

// Columns after which a record's text puts a space, so that the counters read in groups of three.
constexpr bool IsGroupEnd(size_t column) {
    return column == 1 || column == 4 || column == 7 || column == 10;
}

uint32_t NowTick() {
    return static_cast<uint32_t>(QelCommonUtil::TickNowMS());
}

// One "(seconds,a,b, c,d,e, ...) " group per record, counters as signed decimals.
std::string RecordsText(const std::list<DexmoStat::StatRecord>& records) {
    std::string text;
    for (const DexmoStat::StatRecord& record : records) {
        text += "(";
        text += std::to_string(record.m_uSecondsSinceStart);
        text += ",";
        for (size_t i = 0; i < kDifferenceColumns<uint32_t>.size(); ++i) {
            text += std::to_string(static_cast<int32_t>(record.*kDifferenceColumns<uint32_t>[i])) + ",";
            if (IsGroupEnd(i)) text += " ";
        }
        text += ") ";
    }
    return text;
}

}  // namespace

DexmoStat* DexmoStat::Instance() {
    static DexmoStat instance;
    return &instance;
}

DexmoStat::DexmoStat() {
    Reset();
}

void DexmoStat::Reset() {
    std::lock_guard lock(m_mutex);
    m_uBeginTick = NowTick();
    m_listRecords.clear();
    for (size_t i = 0; i < kDifferenceColumns<uint32_t>.size(); ++i) {
        m_previous.*kDifferenceColumns<uint32_t>[i] =
            (m_current.*kDifferenceColumns<std::atomic<uint32_t>>[i]).load(std::memory_order_relaxed);
    }
}

void DexmoStat::Begin() {
    std::lock_guard lock(m_mutex);
    Reset();
    SHARE_TRACE_INFO(kLegendLine);
    SHARE_TRACE_INFO("DexmoStat begin");
}

void DexmoStat::OnTimer() {
    std::lock_guard lock(m_mutex);
    StatRecord record;
    record.m_uSecondsSinceStart = (NowTick() - m_uBeginTick) / 1000u;
    for (size_t i = 0; i < kDifferenceColumns<uint32_t>.size(); ++i) {
        const uint32_t now =
            (m_current.*kDifferenceColumns<std::atomic<uint32_t>>[i]).load(std::memory_order_relaxed);
        record.*kDifferenceColumns<uint32_t>[i] = now - m_previous.*kDifferenceColumns<uint32_t>[i];
        m_previous.*kDifferenceColumns<uint32_t>[i] = now;
    }
    m_listRecords.push_back(record);
    if (m_listRecords.size() >= m_uRecordsPerLine) TraceStat();
}

void DexmoStat::TraceStat() {
    std::lock_guard lock(m_mutex);
    SHARE_TRACE_INFO("DexmoStat stat:" << RecordsText(m_listRecords));
    m_listRecords.clear();
}

void DexmoStat::End() {
    std::lock_guard lock(m_mutex);
    TraceStat();
    SHARE_TRACE_INFO("DexmoStat end");
}
