/*
 * Provides the common part of a capturer: it keeps the lists of sinks and share sources, passes
 * window and process lists on to the capturer context, and answers the remaining calls with
 * neutral defaults. Changes of the source list reach the sinks through
 * NotifyCaptureShareSourceModified, after an addition but before a removal. Sinks are called
 * through _ForEachSink, and because they may change the lists from inside a call, iterators are
 * looked up again afterwards. Nothing here takes a lock, so the caller has to keep calls that
 * touch the lists from overlapping.
 */
#include "engine/share_capturer.h"

#include <algorithm>

#include "foundation/dexmo_config.h"
#include "foundation/qel_common_util.h"
#include "foundation/share_trace.h"
#include "source/monitor_enum_linux.h"

namespace {

// Converts an object pointer to const void*, so that the trace prints its address.
const void* Ptr(const void* pointer) {
    return pointer;
}

}  // namespace

CShareCapturer::CShareCapturer(std::shared_ptr<ShareCapturerContext>& context) : m_spContext(context) {}

CShareCapturer::~CShareCapturer() {
    // Drops the sinks and releases the sources while the context is still held.
    Cleanup();
    m_spContext.reset();
}

template <class Call>
void CShareCapturer::_ForEachSink(Call&& call) {
    // A sink may add or remove sinks from inside its call. Walking a copy of the list never steps past
    // the end and never skips a sink because an earlier one went; a sink that is no longer listed when
    // its turn comes is not called.
    const std::vector<kro::IShareCapturerSink*> sinks = m_vSinks;
    // With sinks A, B and C, if A removes B during its call, B is still in the copy but the search
    // no longer finds it, so C is called next. A sink added during the walk is not in the copy and
    // first hears of the next notification.
    for (kro::IShareCapturerSink* sink : sinks) {
        if (std::find(m_vSinks.begin(), m_vSinks.end(), sink) != m_vSinks.end()) call(sink);
    }
}

// Runs one operation on the context and passes its answer through; without a context the answer is
// SHARE_ERROR_NO_OBJECT. The operation finishes before this returns, so the callers' lambdas may
// capture their arguments by reference. The list methods below rely on the null test made here and
// have none of their own.
template <class Operation>
int32_t CShareCapturer::_ForwardToContext(Operation&& operation) {
    if (!m_spContext) return kro::SHARE_ERROR_NO_OBJECT;
    return operation(*m_spContext);
}

// ---- Share sources ----

int32_t CShareCapturer::AddCaptureShareSource(kro::IShareSource* source) {
    SHARE_TRACE_INFO("[CShareCapturer::AddCaptureShareSource]>>pIShareSource=" << Ptr(source) << " [this="
                                                                               << Ptr(this) << "]");
    if (source == nullptr) return kro::SHARE_ERROR_FAILURE;
    // A second addition of the same source changes nothing and notifies nobody; it only answers
    // failure.
    if (IsShareSourceListed(source)) {
        SHARE_TRACE_INFO("[CShareCapturer::AddCaptureShareSource] already exist [this=" << Ptr(this) << "]");
        return kro::SHARE_ERROR_FAILURE;
    }
    // Listed before the notification, so a sink that queries the sources from OnShareSourceAdded
    // already finds the new one.
    m_vShareSources.emplace_back(source);
    NotifyCaptureShareSourceModified(source, SHARE_CAPTURER_SOURCE_ADDED);
    return 0;
}

int32_t CShareCapturer::RemoveCaptureShareSource(kro::IShareSource* source) {
    SHARE_TRACE_INFO("[CShareCapturer::RemoveCaptureShareSource]>>pIShareSource=" << Ptr(source) << " [this="
                                                                                  << Ptr(this) << "]");
    if (source == nullptr) return kro::SHARE_ERROR_FAILURE;
    // The context is asked first, even for a source that is not listed here. Its refusal is only
    // traced: the answer of this method depends on the capturer's own list.
    if (m_spContext &&
        m_spContext->RemoveSharedApp(static_cast<uint32_t>(source->GetSourceUniqueId())) != 0) {
        SHARE_TRACE_INFO("[CShareCapturer::RemoveCaptureShareSource] failed [this=" << Ptr(this) << "]");
    }
    auto listed = FindShareSource(source);
    if (listed == m_vShareSources.end()) return kro::SHARE_ERROR_FAILURE;
    // The sinks are told while the source is still listed, so the list's reference still holds it
    // during their calls.
    NotifyCaptureShareSourceModified(source, SHARE_CAPTURER_SOURCE_REMOVED);
    // A sink may have changed the list during the notification; look the source up again.
    listed = FindShareSource(source);
    if (listed != m_vShareSources.end()) m_vShareSources.erase(listed);
    SHARE_TRACE_INFO("[CShareCapturer::RemoveCaptureShareSource] success [this=" << Ptr(this) << "]");
    return 0;
}

int32_t CShareCapturer::GetCaptureShareSourceCount() {
    const int32_t count = static_cast<int32_t>(m_vShareSources.size());
    SHARE_TRACE_INFO("[CShareCapturer::GetCaptureShareSourceCount] count=" << count << " [this=" << Ptr(this)
                                                                           << "]");
    return count;
}

kro::IShareSource* CShareCapturer::GetCaptureShareSource(int index) {
    const int count = static_cast<int>(m_vShareSources.size());
    SHARE_TRACE_INFO("[CShareCapturer::GetCaptureShareSource] count=" << count << " index=" << index
                                                                      << " [this=" << Ptr(this) << "]");
    // With two sources, indexes 0 and 1 are valid; a negative index or 2 answers null.
    if (index < 0 || index >= count) return nullptr;
    return m_vShareSources[static_cast<size_t>(index)].get();
}

// Finds the source by process id instead of by pointer, then notifies and erases in the same order
// as RemoveCaptureShareSource. Unlike that method it leaves the context's list of shared apps
// alone.
int32_t CShareCapturer::RemoveCaptureShareSourceApp(uint32_t pid) {
    auto listed = std::find_if(m_vShareSources.begin(), m_vShareSources.end(), [pid](const auto& source) {
        // The type is tested first because the unique id is compared with a process id, which
        // makes sense only for an application source.
        return source->GetSourceType() == kro::SST_APPLICATION && source->GetSourceUniqueId() == pid;
    });
    if (listed == m_vShareSources.end()) return kro::SHARE_ERROR_FAILURE;
    kro::IShareSource* source = listed->get();
    NotifyCaptureShareSourceModified(source, SHARE_CAPTURER_SOURCE_REMOVED);
    // A sink may have changed the list, which would leave the earlier iterator invalid. The
    // pointer serves only for comparison and tracing from here on, so it does no harm if the sink
    // already had the source removed.
    listed = FindShareSource(source);
    if (listed != m_vShareSources.end()) m_vShareSources.erase(listed);
    SHARE_TRACE_INFO("[CShareCapturer::RemoveCaptureShareSourceApp] success, pid=" << pid << " [this="
                                                                                   << Ptr(this) << "]");
    return 0;
}

// ---- Capture geometry ----

int32_t CShareCapturer::SetCaptureMaxSize(QELSize /*size*/) {
    return 0;
}

// The base knows of no display. As long as this answer stands, GetCurrentCaptureSourceSize fails
// as well.
uint32_t CShareCapturer::GetCurrentCaptureDisplayId() {
    return kro::INVALID_DISPLAY_ID;
}

// Derives the size from the screen rectangle of the current display: left 1920, right 4480, top 0
// and bottom 1440 give 2560 by 1440. Without a display `size` is left untouched.
int32_t CShareCapturer::GetCurrentCaptureSourceSize(QELSize& size) {
    const uint32_t displayId = GetCurrentCaptureDisplayId();
    if (displayId == kro::INVALID_DISPLAY_ID) return kro::SHARE_ERROR_FAILURE;
    const QELRect rect = CMonitorEnumLinux::screenImageRectForDisplayID(displayId);
    size = QELSize(rect.right - rect.left, rect.bottom - rect.top);
    return 0;
}

// Answers for the first listed source only, however many there are. The rectangle's edges become a
// position and a size: left 100 and right 900 give x 100 and w 800. With no source the four
// outputs keep their values.
int32_t CShareCapturer::GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) {
    if (m_vShareSources.empty()) return kro::SHARE_ERROR_FAILURE;
    const QELRect rect = m_vShareSources.front()->GetSourceRect(false);
    x = rect.left;
    y = rect.top;
    w = rect.right - rect.left;
    h = rect.bottom - rect.top;
    return 0;
}

// ---- Lists kept by the context ----

int32_t CShareCapturer::AddSharedWindow(unsigned long window) {
    return _ForwardToContext([&](ShareCapturerContext& context) { return context.AddSharedWindow(window); });
}

int32_t CShareCapturer::RemoveSharedWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.RemoveSharedWindow(window); });
}

int32_t CShareCapturer::AddUnSharedWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.AddUnSharedWindow(window); });
}

int32_t CShareCapturer::RemoveUnSharedWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.RemoveUnSharedWindow(window); });
}

int32_t CShareCapturer::AddTarvoAnnotationWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.AddTarvoAnnotationWindow(window); });
}

int32_t CShareCapturer::RemoveTarvoAnnotationWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.RemoveTarvoAnnotationWindow(window); });
}

int32_t CShareCapturer::AddTarvoAnnotationWindowByClassName(const std::string& className) {
    return _ForwardToContext([&](ShareCapturerContext& context) {
        return context.AddTarvoAnnotationWindowByClassName(className);
    });
}

int32_t CShareCapturer::RemoveTarvoAnnotationWindowByClassName(const std::string& className) {
    return _ForwardToContext([&](ShareCapturerContext& context) {
        return context.RemoveTarvoAnnotationWindowByClassName(className);
    });
}

int32_t CShareCapturer::AddTarvoAnnotationProcess(uint32_t pid) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.AddTarvoAnnotationProcess(pid); });
}

int32_t CShareCapturer::RemoveTarvoAnnotationProcess(uint32_t pid) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.RemoveTarvoAnnotationProcess(pid); });
}

int32_t CShareCapturer::AddTransparentWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.AddTransparentWindow(window); });
}

int32_t CShareCapturer::RemoveTransparentWindow(unsigned long window) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.RemoveTransparentWindow(window); });
}

int32_t CShareCapturer::AddTransparentWindowByClassName(const std::string& className) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.AddTransparentWindowByClassName(className); });
}

int32_t CShareCapturer::RemoveTransparentWindowByClassName(const std::string& className) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.RemoveTransparentWindowByClassName(className); });
}

// The context keeps these processes as unshared apps; the process id is passed on unchanged.
int32_t CShareCapturer::AddUnSharedProcess(uint32_t pid) {
    return _ForwardToContext([&](ShareCapturerContext& context) { return context.AddUnSharedApp(pid); });
}

int32_t CShareCapturer::RemoveUnSharedProcess(uint32_t pid) {
    return _ForwardToContext([&](ShareCapturerContext& context) { return context.RemoveUnSharedApp(pid); });
}

int32_t CShareCapturer::SetShareableContentFilterSeq(unsigned long long seq) {
    return _ForwardToContext(
        [&](ShareCapturerContext& context) { return context.SetShareableContentFilterSeq(seq); });
}

// ---- What only derived capturers implement ----

int32_t CShareCapturer::AddSharedProcess(uint32_t /*pid*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t CShareCapturer::RemoveSharedProcess(uint32_t /*pid*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t CShareCapturer::SelectSharedDisplay(uint32_t /*displayId*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t CShareCapturer::SelectSharedPortion(QELRect /*portion*/) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

// Answers 0 for any setting without reading its value or size, so success from the base does not
// show that a setting took effect.
int32_t CShareCapturer::CapturerConfig(kro::SHARE_CAPTURER_CONFIG /*config*/, void* /*value*/,
                                       uint32_t /*size*/) {
    return 0;
}

int32_t CShareCapturer::SetFPS(int /*fps*/) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

int32_t CShareCapturer::SetCaptureThreadCount(uint32_t /*count*/) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

// The factor comes from the configuration and not from the display being captured.
float CShareCapturer::GetScaleFactor() const {
    return DexmoConfig::Instance()->GetCurrentScale();
}

// ---- Sinks ----

int32_t CShareCapturer::AddSink(kro::IShareCapturerSink* sink) {
    SHARE_TRACE_DETAIL("[CShareCapturer::AddSink]>>pIShareCapturerSink=" << Ptr(sink)
                                                                         << " [this=" << Ptr(this) << "]");
    if (sink == nullptr) return kro::SHARE_ERROR_FAILURE;
    if (FindSink(sink) != m_vSinks.end()) {
        SHARE_TRACE_DETAIL("[CShareCapturer::AddSink]>> sink already exist [this=" << Ptr(this) << "]");
        return kro::SHARE_ERROR_FAILURE;
    }
    m_vSinks.push_back(sink);
    return 0;
}

// May be called from inside a sink's own call, since _ForEachSink walks a copy of the list. A sink
// that is not listed answers failure.
int32_t CShareCapturer::RemoveSink(kro::IShareCapturerSink* sink) {
    if (sink == nullptr) return kro::SHARE_ERROR_FAILURE;
    SHARE_TRACE_DETAIL("[CShareCapturer::RemoveSink]>>pIShareCapturerSink=" << Ptr(sink)
                                                                            << " [this=" << Ptr(this) << "]");
    auto listed = FindSink(sink);
    if (listed == m_vSinks.end()) return kro::SHARE_ERROR_FAILURE;
    m_vSinks.erase(listed);
    SHARE_TRACE_DETAIL("[CShareCapturer::RemoveSink] success [this=" << Ptr(this) << "]");
    return 0;
}

// When a sink calls this during a notification, the sinks after it are not called any more,
// because each is looked up in the list before its turn.
int32_t CShareCapturer::CleanSink() {
    SHARE_TRACE_DETAIL("[CShareCapturer::CleanSink] [this=" << Ptr(this) << "]");
    m_vSinks.clear();
    return 0;
}

// Answers end() for null and for a sink that is not listed. The iterator is good only until the
// list next changes.
std::vector<kro::IShareCapturerSink*>::iterator CShareCapturer::FindSink(kro::IShareCapturerSink* sink) {
    SHARE_TRACE_DETAIL("[CShareCapturer::FindSink]>>pIShareCapturerSink=" << Ptr(sink)
                                                                          << " [this=" << Ptr(this) << "]");
    if (sink == nullptr) return m_vSinks.end();
    auto found = std::find(m_vSinks.begin(), m_vSinks.end(), sink);
    if (found != m_vSinks.end())
        SHARE_TRACE_DETAIL("[CShareCapturer::FindSink] get it [this=" << Ptr(this) << "]");
    return found;
}

std::vector<ReferencedTypeWrapper<kro::IShareSource>>::iterator CShareCapturer::FindShareSource(
    kro::IShareSource* source) {
    SHARE_TRACE_DETAIL("[CShareCapturer::FindShareSource]>>pIShareSource=" << Ptr(source)
                                                                           << " [this=" << Ptr(this) << "]");
    if (source == nullptr) return m_vShareSources.end();
    // Compares object addresses and not source ids, so two objects that describe the same window
    // count as two sources.
    auto found = std::find_if(m_vShareSources.begin(), m_vShareSources.end(),
                              [source](const auto& listed) { return listed.get() == source; });
    if (found != m_vShareSources.end()) {
        SHARE_TRACE_DETAIL("[CShareCapturer::FindShareSource] success [this=" << Ptr(this) << "]");
    }
    return found;
}

// Empties both lists without notifying anyone: the sinks go first, so none of them hears of the
// sources being released.
void CShareCapturer::Cleanup() {
    SHARE_TRACE_DETAIL("[CShareCapturer::Cleanup] [this=" << Ptr(this) << "]");
    m_vSinks.clear();
    // Released after the list is emptied: a source's last release deletes it.
    std::vector<ReferencedTypeWrapper<kro::IShareSource>> sources;
    // After the swap the member list is empty, so code that runs while a source is deleted and
    // comes back here finds no half-destroyed entry.
    sources.swap(m_vShareSources);
}

// ---- Notifiers ----

void CShareCapturer::NotifyCaptureDisplaySizedChanged(QELSize size) {
    _ForEachSink([&](kro::IShareCapturerSink* sink) { sink->OnCapturedDisplaySizedChanged(size); });
}

void CShareCapturer::NotifyCaptureNoSharedApp() {
    // Repeated reports are suppressed while the flag is set. It is set even when no sink was
    // listed to hear the report.
    if (m_bNoSharedAppReported) return;
    _ForEachSink([](kro::IShareCapturerSink* sink) { sink->OnCapturedNoSharedApp(); });
    m_bNoSharedAppReported = true;
}

void CShareCapturer::NotifyCaptureSharedAppDisplayChange(uint32_t displayId, int x, int y, int w, int h) {
    _ForEachSink(
        [&](kro::IShareCapturerSink* sink) { sink->OnCapturedAppDisplayChanged(displayId, x, y, w, h); });
}

// Reports a change only once it has lasted for kAppsCrossMonitorsSettle. No timer drives this, so
// the caller must keep calling with the current state. Suppose false was last reported: true at
// tick 1000 only starts the wait, and false at tick 1010 starts it again. When that wait is over
// the value equals the reported one, and the sinks hear nothing of the brief change.
void CShareCapturer::NotifyCaptureAppsCrossMultiMonitor(bool crosses) {
    const uint32_t now = static_cast<uint32_t>(QelCommonUtil::TickNowMS());
    if (crosses != m_bAppsCrossMonitorsNew) {
        m_bAppsCrossMonitorsNew = crosses;
        m_uAppsCrossMonitorsTick = now;
        return;
    }
    // A tick of 0 means that no change is waiting, so steady calls with the same value end here.
    if (m_uAppsCrossMonitorsTick == 0) return;
    // The unsigned difference stays right when the 32-bit tick count wraps: from 0xFFFFFFF0 to
    // 0x10 it gives 32.
    if (now - m_uAppsCrossMonitorsTick < static_cast<uint32_t>(kAppsCrossMonitorsSettle.count())) return;
    // Ends the wait before the comparison, so a change that was taken back is not examined again
    // on each later call.
    m_uAppsCrossMonitorsTick = 0;
    if (m_bAppsCrossMonitorsReported == m_bAppsCrossMonitorsNew) return;
    m_bAppsCrossMonitorsReported = m_bAppsCrossMonitorsNew;
    // A copy, so that the sinks of one walk hear the same value even if one of them causes a new
    // report from inside its call.
    const bool reported = m_bAppsCrossMonitorsReported;
    _ForEachSink(
        [reported](kro::IShareCapturerSink* sink) { sink->OnCapturedAppsCrossMultiMonitors(reported); });
}

void CShareCapturer::NotifyCaptureDisplayChanged(bool connected) {
    _ForEachSink([connected](kro::IShareCapturerSink* sink) { sink->OnCapturedDisplayChanged(connected); });
}

// Passes the event on as it is: the value and the data pointer are not examined, and the sinks
// receive the same pointer one after another.
void CShareCapturer::OnCaptureEvent(kro::KroShareCaptureEvent event, int value, void* data) {
    _ForEachSink([&](kro::IShareCapturerSink* sink) { sink->OnCaptureEvent(event, value, data); });
}

void CShareCapturer::NotifyCaptureShareSourceModified(kro::IShareSource* source,
                                                      SHARE_CAPTURER_SOURCE_NOTIFY notify) {
    SHARE_TRACE_INFO("[CShareCapturer::NotifyCaptureShareSourceModified]>>pIShareSource="
                     << Ptr(source) << " notify type=" << static_cast<int>(notify) << " [this=" << Ptr(this)
                     << "]");
    // There is no default case, so a kind of change other than these two is traced but reaches no
    // sink.
    switch (notify) {
        case SHARE_CAPTURER_SOURCE_ADDED:
            _ForEachSink([source](kro::IShareCapturerSink* sink) { sink->OnShareSourceAdded(source); });
            break;
        case SHARE_CAPTURER_SOURCE_REMOVED:
            _ForEachSink([source](kro::IShareCapturerSink* sink) { sink->OnShareSourceRemoved(source); });
            break;
    }
}
