#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

/// The process-wide capture counters. Capture threads add to `m_current` while frames are captured;
/// an engine's Start calls Begin() and its Stop calls End(), which write a legend, the periodic records
/// and a begin or end marker to the trace. Counters are never reset, so every sharing in the process
/// adds to them; records hold differences.
///
/// Built on first use, lives until the library is unloaded.
class DexmoStat {
  public:
    /// The fifteen statistics of one record, in their fixed order. `T` is uint32_t for a record of the
    /// list and an atomic for the running counters, so both share the names.
    template <typename T>
    struct StatFields {
        T m_uSecondsSinceStart{};             ///< whole seconds since Reset(); list records only
        T m_nCaptureProcess_Count{};          ///< capture steps run by an engine
        T m_nCaptureOKCount{};                ///< captures that succeeded
        T m_nCaptureInProgressCount{};        ///< captures that had no frame yet
        T m_nCaptureNoDataCount{};            ///< captures that had no new frame
        T m_nCaptureFrameDroppedCount{};      ///< frames dropped
        T m_nCaptureTempPauseCount{};         ///< captures that were temporarily paused
        T m_nCaptureTempPauseDropCount{};     ///< grabbed frames discarded because capture paused
        T m_nCapturePendingFrameDropCount{};  ///< held frames discarded
        T m_nCaptureUsePrevCount{};           ///< re-deliveries of the previous frame
        T m_nCapturedWindowCount{};           ///< windows in the last captured-window list (stored)
        T m_nActiveAppChangedCount{};         ///< changes of the active application
        T m_nVisibleRegionChangedCount{};     ///< changes of the visible region
        T m_nScreenLockedCount{};             ///< captures of a locked screen
        T m_nSkippedSmallFrameCount{};        ///< frames narrower or lower than 16 pixels
    };

    /// One periodic record: a plain record of fifteen 32-bit values.
    using StatRecord = StatFields<uint32_t>;
    /// The running counters. Increments (`++` or fetch_add) and reads never tear and never block.
    using StatCounters = StatFields<std::atomic<uint32_t>>;

    /// The one instance, built on first use (thread-safe).
    static DexmoStat* Instance();

    DexmoStat(const DexmoStat&) = delete;
    DexmoStat& operator=(const DexmoStat&) = delete;

    /// Starts a statistics period: the begin tick is now, the list is emptied and the differences of the
    /// next record start from the current counters. Counters are not zeroed. Any thread.
    void Reset();
    /// Reset(), then the legend line and "DexmoStat begin". Called by an engine's Start. Any thread.
    void Begin();
    /// Appends one record of the differences since the previous record or Reset(); writes the records
    /// line when the list holds `m_uRecordsPerLine` records. Any thread.
    void OnTimer();
    /// Writes the records line, then empties the list, also when the trace level is off. Any thread.
    void TraceStat();
    /// TraceStat(), then "DexmoStat end". Called by an engine's Stop. Any thread.
    void End();

    /// The running counters. Writers add to entries 1 to 14 in place, without the lock.
    StatCounters m_current;

  private:
    DexmoStat();
    ~DexmoStat() = default;

    // Guards every field below. Recursive because Begin() calls Reset() and End() and OnTimer() call
    // TraceStat() while holding it.
    std::recursive_mutex m_mutex;
    uint32_t m_uBeginTick = 0;
    uint32_t m_uRecordsPerLine = 10;
    std::list<StatRecord> m_listRecords;
    StatRecord m_previous;
};

static_assert(sizeof(DexmoStat::StatRecord) == 15 * sizeof(uint32_t));
