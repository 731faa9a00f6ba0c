#include "source/monitor_enum_linux.h"

#include <chrono>
#include <cstdio>

#include "dexmo/safe_lib.h"
#include "foundation/dexmo_config.h"
#include "foundation/qel_common_util.h"
#include "foundation/share_trace.h"
#include "source/share_source_linux.h"

namespace {

/// The throttled Refresh runs a pass only when more than this has passed since the last one.
constexpr std::chrono::milliseconds kRefreshThrottle{3000};
/// Interval of the auto-refresh timer: one second and five microseconds.
constexpr long kAutoRefreshSeconds = 1;
constexpr long kAutoRefreshMicroseconds = 5;
/// Size of the buffers a monitor's name and a compared device id are built in.
constexpr size_t kMonitorNameBytes = 128;
constexpr size_t kDeviceIdBytes = 256;

}  // namespace

std::unique_ptr<CMonitorEnumLinux, CMonitorEnumLinux::_deleter> CMonitorEnumLinux::s_instance;
std::once_flag CMonitorEnumLinux::s_once_flag;

void CMonitorEnumLinux::CreateInstanceOnce() {
    s_instance.reset(new CMonitorEnumLinux(false));
}

CMonitorEnumLinux* CMonitorEnumLinux::instance() {
    std::call_once(s_once_flag, &CMonitorEnumLinux::CreateInstanceOnce);
    return s_instance.get();
}

CMonitorEnumLinux::CMonitorEnumLinux(bool autoUpdate) : CShareSourceEnumerator("mon") {
    m_uEnumeratorType = kro::SST_MONITOR;
    m_bAutoUpdate = autoUpdate;
    SHARE_TRACE_INFO("[CMonitorEnumLinux::CMonitorEnumLinux] autoUpdate=" << (autoUpdate ? 1 : 0));
}

CMonitorEnumLinux::~CMonitorEnumLinux() {
    StopAutoRefresh();
    CleanShareSource();
    CShareSourceEnumerator::CleanSink();
}

QELRect CMonitorEnumLinux::screenImageRectForDisplayID(unsigned int displayId) {
    kro::IShareSource* source = nullptr;
    if (instance()->GetSourceBySourceId(displayId, &source) != 0 || source == nullptr) return QELRect();
    SourceHolder held = SourceHolder::Adopt(source);
    return held->GetSourceRect(false);
}

QELRect CMonitorEnumLinux::screenImageRectForConnector(const char* connector) {
    if (connector == nullptr) return QELRect();
    SHARE_TRACE_INFO("CMonitorEnumLinux::screenImageRectForConnector");
    CMonitorEnumLinux* monitors = instance();
    const int count = monitors->GetCount();
    for (int index = 0; index < count; ++index) {
        kro::IShareSource* source = nullptr;
        if (monitors->GetSource(index, &source) != 0 || source == nullptr) continue;
        SourceHolder held = SourceHolder::Adopt(source);
        char deviceId[kDeviceIdBytes] = {};
        held->GetDeviceId(deviceId, sizeof deviceId);
        int indicator = -1;
        if (strcmp_s(connector, kDeviceIdBytes, deviceId, &indicator) == 0 && indicator == 0) {
            return held->GetSourceRect(false);
        }
    }
    return QELRect();
}

void CMonitorEnumLinux::OnTimer(CRkTimerWrapperID* timer) {
    if (timer == &m_timer) Refresh();
}

void CMonitorEnumLinux::Refresh() {
    const auto now = static_cast<uint32_t>(QelCommonUtil::TickNowMS());
    const uint32_t elapsed = now - m_uLastRefreshTick.load(std::memory_order_relaxed);
    if (elapsed > static_cast<uint32_t>(kRefreshThrottle.count())) ForceRefresh();
}

void CMonitorEnumLinux::ForceRefresh() {
    const auto stamp = [this] {
        m_uLastRefreshTick.store(static_cast<uint32_t>(QelCommonUtil::TickNowMS()),
                                 std::memory_order_relaxed);
    };
    stamp();
    EnumMonitors();
    // A pass may wait for a compositor that does not answer: the throttle counts from its end, so that
    // the callers that refresh one after the other (a selection does) wait for one pass, not one each.
    stamp();
}

void CMonitorEnumLinux::ForgetMonitorsForTesting() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexEnum);
    CleanShareSource();
    m_uLastRefreshTick.store(0, std::memory_order_relaxed);
}

void CMonitorEnumLinux::EnumMonitors() {
    if (DexmoConfig::Instance()->m_bIsWayland.load()) {
        SHARE_TRACE_INFO("CMonitorEnumLinux::EnumMonitors, wayland");
        EnumMonitorWayland();
    } else {
        SHARE_TRACE_INFO("CMonitorEnumLinux::EnumMonitors, X11");
        EnumMonitorX11();
    }
}

CShareSourceEnumerator::SourceHolder CMonitorEnumLinux::AddOneMonitor(unsigned int displayId, QELRect& rect,
                                                                      std::string& deviceId) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SHARE_TRACE_INFO("CMonitorEnumLinux::AddOneMonitor monitor #"
                     << displayId << ",deviceid=" << deviceId << " ,rect left=" << rect.left
                     << ",top=" << rect.top << ",width=" << width << ",height=" << height);
    if (IsSourceExist(displayId)) return {};
    char name[kMonitorNameBytes];
    std::snprintf(name, sizeof name, "%d# %dx%d", static_cast<int>(displayId), width, height);
    ShareSourceInfo info;
    info.uniqueId = displayId;
    info.type = kro::SST_MONITOR;
    info.shared = false;
    info.rect = rect;
    info.name = name;
    info.deviceId = deviceId;
    info.scaleFactor = 1.0f;
    SourceHolder source(new CShareSourceLinux());
    static_cast<CShareSourceLinux*>(source.get())->SetInfo(&info);
    if (!AddSource(source)) return {};
    return source;
}

int32_t CMonitorEnumLinux::AddSink(kro::IShareSourceEnumSink* sink) {
    const int32_t result = CShareSourceEnumerator::AddSink(sink);
    if (result == 0) UpdateAutoRefresh();
    return result;
}

int32_t CMonitorEnumLinux::RemoveSink(kro::IShareSourceEnumSink* sink) {
    const int32_t result = CShareSourceEnumerator::RemoveSink(sink);
    UpdateAutoRefresh();
    return result;
}

int32_t CMonitorEnumLinux::CleanSink() {
    const int32_t result = CShareSourceEnumerator::CleanSink();
    UpdateAutoRefresh();
    return result;
}

bool CMonitorEnumLinux::IsAutoRefreshRunning() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexTimer);
    return m_timer.IsScheduled();
}

void CMonitorEnumLinux::UpdateAutoRefresh() {
    // The sink count is read under the timer lock: of two concurrent sink changes, the one that comes
    // second decides, and it sees the count that both changes left.
    std::lock_guard<std::recursive_mutex> lock(m_mutexTimer);
    const bool noAutoRefresh =
        (DexmoConfig::Instance()->m_uDebugFlag.load() & DexmoConfig::DEBUG_FLAG_NO_MONITOR_AUTO_REFRESH) != 0;
    if (m_bAutoUpdate && !noAutoRefresh && HasSourceObserver()) {
        StartAutoRefresh();
    } else {
        StopAutoRefresh();
    }
}

void CMonitorEnumLinux::StartAutoRefresh() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexTimer);
    // Scheduled anew on every call: the assist thread may have been given back and taken again since
    // the last schedule, and scheduling replaces the old one.
    WithAssistThread([this](ARkThread* thread) {
        if (thread == nullptr) return;
        m_timer.ScheduleInThread(thread, this, CRkTimeValue(kAutoRefreshSeconds, kAutoRefreshMicroseconds),
                                 0);
    });
}

void CMonitorEnumLinux::StopAutoRefresh() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexTimer);
    // Waiting here is safe: a tick needs the enumeration lock and the base's locks, never this one, and
    // on the assist thread itself the cancel does not wait.
    m_timer.Cancel(true);
}
