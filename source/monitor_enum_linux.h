#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dexmo/geometry.h"
#include "dexmo/platform/timer.h"
#include "source/share_source_enumerator.h"

/// Display id of the first XRandR output: an output's display id is its index in the screen resources
/// plus this offset, so the desktop capturer can find the output again.
inline constexpr uint32_t X11_DISPLAY_ID_OFFSET = 48;

/// The process-wide list of the session's monitors as share sources of type SST_MONITOR, one per
/// display id. On X11 every pass reads XRandR through a connection of its own and reports what changed
/// since the last pass (a new monitor as added, a vanished one as removed, a changed rectangle as
/// removed and added again, all in one batch). On GNOME Wayland it asks the compositor's DisplayConfig
/// service and only adds monitors it has not seen: rectangles are not updated, nothing is removed and
/// no sink is told.
///
/// Locks, in this order: the enumeration lock (held across a whole X11 pass, its difference and the
/// posting of its batch, so passes never interleave), then the base's source and assist locks. The
/// timer lock guards the auto-refresh timer and the decision whether it runs; the assist lock may be
/// taken inside it. A tick takes none of the locks that stopping the timer holds (the timer lock only;
/// never the enumeration or the sink lock), so a stop may wait for a running tick, and a sink may
/// refresh or leave from inside its callback while another thread stops the timer.
class CMonitorEnumLinux : public CRkTimerWrapperIDSink, public CShareSourceEnumerator {
  public:
    /// The process-wide instance, made on the first call (thread-safe), with auto update off. It lives
    /// until the library is unloaded.
    static CMonitorEnumLinux* instance();

    /// The unscaled rectangle of monitor `displayId`, {0, 0, 0, 0} when it is not listed. No refresh.
    static QELRect screenImageRectForDisplayID(unsigned int displayId);
    /// The unscaled rectangle of the first monitor (ascending display id) whose device id is `connector`,
    /// {0, 0, 0, 0} for null or an unknown connector. No refresh.
    static QELRect screenImageRectForConnector(const char* connector);

    /// With `autoUpdate`, the list refreshes itself every second on its assist thread while a sink is
    /// listed (unless the debug flag DEBUG_FLAG_NO_MONITOR_AUTO_REFRESH is set), and empty batches are
    /// not posted. The process uses instance(); other instances exist in tests only.
    explicit CMonitorEnumLinux(bool autoUpdate);
    /// Stops the timer (waiting for a tick that is running) and forgets every source and sink.
    ~CMonitorEnumLinux() override;

    /// On the assist thread: a throttled Refresh for the enumerator's own timer.
    void OnTimer(CRkTimerWrapperID* timer) override;
    /// Runs a pass when more than 3 s have passed since the last one; otherwise does nothing.
    void Refresh() override;
    int32_t AddSink(kro::IShareSourceEnumSink* sink) override;
    int32_t RemoveSink(kro::IShareSourceEnumSink* sink) override;
    int32_t CleanSink() override;

    /// Runs a pass now, whatever the throttle says, on the calling thread.
    void ForceRefresh();
    /// True while the auto-refresh timer is scheduled.
    bool IsAutoRefreshRunning();

    /// Test hook, not part of the library's interface: forgets every listed monitor, telling no sink,
    /// and when the last pass ran, as in a process that has not listed its monitors yet.
    void ForgetMonitorsForTesting();

  protected:
    /// Lists a new monitor; an empty holder when `displayId` is listed already.
    SourceHolder AddOneMonitor(unsigned int displayId, QELRect& rect, std::string& deviceId);

  private:
    struct _deleter {
        void operator()(CMonitorEnumLinux* enumerator) const { delete enumerator; }
    };

    /// Runs the pass of the session type.
    void EnumMonitors();
    /// Reads XRandR and reports the difference to the last pass.
    void EnumMonitorX11();
    /// Asks the compositor for its CRTCs and outputs and adds the monitors it has not seen.
    void EnumMonitorWayland();
    /// Schedules or cancels the timer so that it runs exactly while auto refresh is wanted.
    void UpdateAutoRefresh();
    /// Schedules the timer on the assist thread held now (again, when it was scheduled before).
    void StartAutoRefresh();
    /// Cancels the timer; from another thread than the assist thread it also waits for a tick that is
    /// running.
    void StopAutoRefresh();

    static std::unique_ptr<CMonitorEnumLinux, _deleter> s_instance;
    static std::once_flag s_once_flag;
    static void CreateInstanceOnce();

    // The timer lock: guards scheduling and cancelling the timer.
    std::recursive_mutex m_mutexTimer;
    CRkTimerWrapperID m_timer;

    // The enumeration lock: held across a whole X11 pass.
    std::recursive_mutex m_mutexEnum;

    // (u32) TickNowMS() of the last forced pass; 0 before the first.
    std::atomic<uint32_t> m_uLastRefreshTick{0};
};
