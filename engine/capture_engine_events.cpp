/*
 * Takes what the capturer and the context report and passes it to the client's sink on the assist
 * thread. Each report is wrapped in a callable and posted under m_mtxAssist while m_bAssistOpen is
 * set; when it runs, the sink is loaded afresh and called under m_mtxSink. _StopReports closes
 * that gate as a sharing ends, and the stopped status is posted by it or, past the closed gate, by
 * _ReportStopped. Sizes and positions are compared with the last one recorded, so repeats stay
 * quiet. Changes that need the capturer are turned into capture work first.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/capture_engine.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_util.h"

namespace {

// The engine whose sink call the calling thread is making, if any.
thread_local const CShareCaptureEngine* t_pDeliveringEngine = nullptr;

// Marks the thread as being inside one engine's sink call and puts the earlier mark back at the
// end. If engine B delivers while A's call is still on the stack, the mark goes from A to B and
// back to A. Copying is barred because a copy's destructor would restore the mark a second time.
class DeliveringScope {
  public:
    explicit DeliveringScope(const CShareCaptureEngine* engine) : m_pPrevious(t_pDeliveringEngine) {
        t_pDeliveringEngine = engine;
    }
    ~DeliveringScope() { t_pDeliveringEngine = m_pPrevious; }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;

  private:
    const CShareCaptureEngine* m_pPrevious;
};

// The capture-size event packs each side into 16 bits, each at least this large.
constexpr uint32_t kCaptureSizeMinSide = 64;
// A side below this drops the event altogether, while a side from 16 to 63 is reported as 64.
constexpr uint32_t kCaptureSizeReportFrom = 16;

// Text for trace lines: handles 7 and 9 give "7,9", and an empty list gives an empty text.
std::string JoinHandles(const std::vector<uint64_t>& windows) {
    std::string text;
    for (size_t i = 0; i < windows.size(); ++i) {
        if (i > 0) text += ",";
        text += std::to_string(windows[i]);
    }
    return text;
}

}  // namespace

// Two cases count: the thread is inside a sink call of this engine, or it is a capture task thread
// that this engine owns. The first holds whichever thread makes the call.
bool CShareCaptureEngine::IsOnOwnThread() const {
    if (t_pDeliveringEngine == this) return true;
    const CScreenCaptureTaskThread* current = CScreenCaptureTaskThread::Current();
    return current != nullptr && current->GetOwner() == this;
}

// The mark is set before m_mtxSink is taken, so IsOnOwnThread already holds while waiting for that
// lock. The lock is kept for the whole sink call. The callable comes by reference because the
// posted task owns it, along with any text, list or region it lends to the client.
template <class Deliver>
void CShareCaptureEngine::_DeliverToClient(Deliver& deliver) {
    DeliveringScope scope(this);
    std::lock_guard<CSinkCallLock> lock(m_mtxSink);
    // A sink cleared after the report was made gets nothing.
    if (kro::IShareCaptureEngineSink* sink = m_pIShareCaptureEngineSink.load()) deliver(*sink);
}

// The caller must hold m_mtxAssist. This does not look at m_bAssistOpen, which lets _ReportStopped
// post after the gate has closed. True means the task was accepted, not that the client has heard
// it.
template <class Deliver>
bool CShareCaptureEngine::_PostToAssistLocked(Deliver&& deliver) {
    if (m_threadAssist.m_pThread == nullptr) return false;
    // The task is mutable so that a callable can hand out non-const pointers to data it owns.
    return RkInvokeOnThread(m_threadAssist.m_pThread,
                            [this, deliver = std::forward<Deliver>(deliver)]() mutable {
                                _DeliverToClient(deliver);
                            }) == 0;
}

// The gated form, also for callers that hold m_mtxAssist. False can mean a closed gate, no assist
// thread or a failed post.
template <class Deliver>
bool CShareCaptureEngine::_PostToClientLocked(Deliver&& deliver) {
    return m_bAssistOpen && _PostToAssistLocked(std::forward<Deliver>(deliver));
}

// Takes m_mtxAssist itself, so it must not be called with that lock held: a std::mutex cannot be
// locked twice by one thread. The sink test only saves work, as _DeliverToClient looks again.
template <class Deliver>
bool CShareCaptureEngine::_PostToClient(Deliver&& deliver) {
    if (m_pIShareCaptureEngineSink.load() == nullptr) return false;
    std::lock_guard<std::mutex> lock(m_mtxAssist);
    return _PostToClientLocked(std::forward<Deliver>(deliver));
}

namespace {

void ReportStoppedTo(kro::IShareCaptureEngineSink& sink) {
    sink.OnShareStatusChanged(kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED);
}

}  // namespace

// Returns true when a capture thread was told to stop, and the stopped report then waits for that
// thread's end. It returns false when there was none to stop, either because the engine had
// already stopped or because no thread was there, in which case the report is posted here.
bool CShareCaptureEngine::_StopReports() {
    std::lock_guard<std::mutex> status(m_mtxStatus);
    // The exchange hands back the old status, so of several stops only the first sees a change.
    // Later ones end nothing and report nothing, but still shut the gate.
    const bool changed = m_eSHARE_CAPTURE_ENGINE_STATUS.exchange(kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED) !=
                         kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED;
    CScreenCaptureTaskThread* thread = nullptr;
    if (changed) {
        // Decided under the status lock, so that a sharing that Start is just beginning ends whole.
        _EndSharing();
        // A stopped engine's thread belongs to a Start in progress, which this Stop comes before.
        std::lock_guard<std::mutex> lock(m_mtxThread);
        // Emptying the member means _FireCaptureEvent finds no thread to send a tick to from here
        // on.
        thread = std::exchange(m_pCScreenCaptureTaskThread, nullptr);
    }
    {
        // Posted and shut off under one hold, so nothing else is let through after it.
        std::lock_guard<std::mutex> assist(m_mtxAssist);
        // With a thread to retire, posting here as well would tell the client twice.
        if (changed && thread == nullptr && m_pIShareCaptureEngineSink.load() != nullptr) {
            SHARE_TRACE_INFO("[CShareCaptureEngine::OnCaptureStatusChanged]>> status="
                             << static_cast<int>(kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED));
            _PostToClientLocked(&ReportStoppedTo);
        }
        m_bAssistOpen = false;
    }
    if (thread == nullptr) return false;
    // Only now may the thread end and report: everything of the sharing has ended before it.
    std::lock_guard<std::mutex> lock(m_mtxThread);
    // The thread is not waited for here. The member no longer points to it, so m_vRetiredThreads
    // keeps the pointer.
    thread->RequestStop();
    m_vRetiredThreads.push_back(thread);
    return true;
}

// Uses the ungated post because _StopReports has closed m_bAssistOpen by the time a retired thread
// reports; _PostToClientLocked would drop this status.
void CShareCaptureEngine::_ReportStopped() {
    std::lock_guard<std::mutex> assist(m_mtxAssist);
    if (m_pIShareCaptureEngineSink.load() == nullptr) return;
    SHARE_TRACE_INFO("[CShareCaptureEngine::OnCaptureStatusChanged]>> status="
                     << static_cast<int>(kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED));
    _PostToAssistLocked(&ReportStoppedTo);
}

int32_t CShareCaptureEngine::OnShareSourceAdded(kro::IShareSource* /*source*/) {
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnShareSourceRemoved(kro::IShareSource* /*source*/) {
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCapturedDisplaySizedChanged(QELSize size) {
    _UpdateShareDisplaySize(size);
    return kro::SHARE_OK;
}

// Only a loss is passed on, as an error that also sets m_bDisplayLost; a display coming back
// causes no report here.
int32_t CShareCaptureEngine::OnCapturedDisplayChanged(bool connected) {
    if (!connected) OnCaptureError(kro::SHARE_ERROR_DISPLAY_LOST);
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCapturedNoSharedApp() {
    OnCaptureError(kro::SHARE_ERROR_NO_SHARED_APP);
    return kro::SHARE_OK;
}

// Only the display id is used, and it is copied into the work. The return value is SHARE_OK
// whatever that work finds.
int32_t CShareCaptureEngine::OnCapturedAppDisplayChanged(uint32_t displayId, int /*x*/, int /*y*/, int /*w*/,
                                                         int /*h*/) {
    _RunCaptureWorkSoon([this, displayId] {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        if (m_pISharePointing) {
            SHARE_TRACE_INFO("[CShareCaptureEngine::OnCapturedAppDisplayChanged] sourceId=" << displayId);
            m_pISharePointing->SetBaseDisplayID(displayId);
        }
        // Does not depend on m_pISharePointing: the size is refreshed even when there is no
        // pointing object to move to the new display.
        if (kro::IShareCapturer* capturer = _GetIShareCapturer()) {
            QELSize size;
            capturer->GetCurrentCaptureSourceSize(size);
            _UpdateShareDisplaySize(size);
        }
        return kro::SHARE_OK;
    });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCapturedWindowChanged(std::vector<unsigned long>& windows) {
    // Widens each handle to 64 bits, since unsigned long has only 32 on Windows, and gives the
    // report a list of its own.
    _ReportCapturedWindows(std::vector<uint64_t>(windows.begin(), windows.end()));
    return kro::SHARE_OK;
}

// The result says whether the report was posted, not whether the client received it.
bool CShareCaptureEngine::_ReportCapturedWindows(std::vector<uint64_t> windows) {
    return _PostToClient([windows = std::move(windows)](kro::IShareCaptureEngineSink& sink) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::OnCapturedWindowChanged] " << JoinHandles(windows));
        // An empty list reaches the client as a null pointer with count 0. Otherwise the pointer
        // is into the event's own vector, so the client must copy what it wants to keep after the
        // call.
        sink.OnShareCapturedWindowsChanged(windows.empty() ? nullptr : windows.data(),
                                           static_cast<uint32_t>(windows.size()));
    });
}

// The crossing event goes out for both answers. Only true sets m_bAppsCrossMonitors, and a later
// false does not clear it here.
int32_t CShareCaptureEngine::OnCapturedAppsCrossMultiMonitors(bool crosses) {
    OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_APPS_CROSS_MONITORS, crosses ? 1 : 0, nullptr);
    if (!crosses) return kro::SHARE_OK;
    DexmoConfig* config = DexmoConfig::Instance();
    config->m_bAppsCrossMonitors = true;
    if (!config->m_bSharePrimary) {
        // Read after the flag has been set. The event's value carries the text length, and
        // OnCaptureEvent copies that many bytes, so this local string may end with the block.
        std::string metrics = config->GetCapturerMetrics();
        OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS, static_cast<int>(metrics.size()),
                       metrics.data());
    }
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCaptureStatusChanged(int status) {
    // Spares a trace line for a status that nobody would hear.
    if (m_pIShareCaptureEngineSink.load() == nullptr) return kro::SHARE_OK;
    SHARE_TRACE_INFO("[CShareCaptureEngine::OnCaptureStatusChanged]>> status=" << status);
    _PostToClient([status](kro::IShareCaptureEngineSink& sink) { sink.OnShareStatusChanged(status); });
    return kro::SHARE_OK;
}

// AdjustFPS runs on each call, even for a position that is then dropped as a repeat. m_mtxAssist
// is held from the comparison to the post, so two threads cannot both report the same rectangle as
// new.
int32_t CShareCaptureEngine::OnCapturePositionChanged(int x, int y, int width, int height) {
    AdjustFPS(width, height);
    // Kept as edges: x 10, y 20, width 300 and height 200 become 10, 20, 310, 220.
    QELRect rect(x, y, x + width, y + height);
    std::lock_guard<std::mutex> lock(m_mtxAssist);
    if (rect == m_rcLastPosition) {
        SHARE_TRACE_VERBOSE(
            "[CShareCaptureEngine::OnCapturePositionChanged]>> the rect is the same, no event fired.");
        return kro::SHARE_OK;
    }
    // A position nobody hears is not remembered, so it is reported once a sink is there.
    if (m_pIShareCaptureEngineSink.load() == nullptr || !m_bAssistOpen || m_threadAssist.m_pThread == nullptr)
        return kro::SHARE_OK;
    // Remembers the rectangle before AdjustRect alters it. Storing the adjusted one would make the
    // next identical report look different and fire again.
    m_rcLastPosition = rect;
    AdjustRect(rect, false);
    _PostToClientLocked([this, rect, width, height](kro::IShareCaptureEngineSink& sink) {
        QELRect cache;
        {
            // The callable runs later, so this may already be a newer position than rect; it is
            // only traced. The lock covers just the copy, because a sink call made under it would
            // deadlock if it led back to a posting method.
            std::lock_guard<std::mutex> assist(m_mtxAssist);
            cache = m_rcLastPosition;
        }
        SHARE_TRACE_INFO("[CShareCaptureEngine::OnCapturePositionChanged]>>"
                         << ",rect=" << ShareUtil::QELRectToString(rect)
                         << ", cache=" << ShareUtil::QELRectToString(cache));
        sink.OnSharePositionChanged(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        const bool windowArea = !m_shareCapturerContext->m_bWindowBaseAreaDisabled;
        // The size event is for window areas on the primary path: desktop engines, a disabled
        // window base area and empty sizes get the position alone.
        if (!DexmoConfig::Instance()->m_bSharePrimary || m_eKroShareType == kro::KroShareTypeDesktop ||
            !windowArea || width < 1 || height < 1)
            return;
        const uint32_t w16 = static_cast<uint32_t>(static_cast<int>(static_cast<float>(width))) & 0xFFFF;
        const uint32_t h16 = static_cast<uint32_t>(static_cast<int>(static_cast<float>(height))) & 0xFFFF;
        if (w16 < kCaptureSizeReportFrom || h16 < kCaptureSizeReportFrom) return;
        // The width fills the upper 16 bits and the height the lower ones: 1920 by 1080 gives
        // 0x07800438. For 300 by 40 the height is raised to 64. Both come from the unadjusted
        // width and height, not from rect.
        const uint32_t packed =
            (std::max(w16, kCaptureSizeMinSide) << 16) | std::max(h16, kCaptureSizeMinSide);
        sink.OnShareEvent(kro::SHARE_CAPTURE_EVENT_CAPTURE_SIZE, static_cast<int>(packed), nullptr);
    });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCaptureEvent(int type, int value, void* data) {
    // Handled before the sink check, because it wakes the capture thread and is not meant for the
    // client.
    if (type == kro::SHARE_CAPTURE_EVENT_CAPTURE_NOW) {
        _FireCaptureEvent();
        return kro::SHARE_OK;
    }
    if (m_pIShareCaptureEngineSink.load() == nullptr) return kro::SHARE_OK;
    if (type != kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED &&
        type != kro::SHARE_CAPTURE_EVENT_IN_PROCESS_CAPTURER)
        SHARE_TRACE_INFO("[CShareCaptureEngine::OnCaptureEvent] eventType=" << type);
    if (type == kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS) {
        // The text travels as the event's own copy; the sender's may be gone by the time it arrives.
        std::string text;
        if (data != nullptr && value > 0)
            text.assign(static_cast<const char*>(data), static_cast<size_t>(value));
        // The lambda is mutable so that text.data() yields a char pointer the sink can take as
        // void*.
        _PostToClient([type, value, text = std::move(text)](kro::IShareCaptureEngineSink& sink) mutable {
            sink.OnShareEvent(type, value, text.data());
        });
        return kro::SHARE_OK;
    }
    // Other kinds carry data as a bare pointer, so what it points to has to stay valid until the
    // assist thread has made the call.
    _PostToClient(
        [type, value, data](kro::IShareCaptureEngineSink& sink) { sink.OnShareEvent(type, value, data); });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCaptureError(int code) {
    // Recorded before posting, so the loss is remembered even when there is no sink or the gate is
    // closed.
    if (code == kro::SHARE_ERROR_DISPLAY_LOST) m_bDisplayLost = true;
    _PostToClient([code](kro::IShareCaptureEngineSink& sink) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::OnCaptureError] nErrorCode=" << code);
        sink.OnShareError(code);
    });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCaptureStatistics(kro::_tagScreenShareCaptureStatistics& statistics) {
    DexmoConfig* config = DexmoConfig::Instance();
    const auto mode = static_cast<uint8_t>(config->GetScreenCaptureMode());
    const auto overlay = static_cast<uint8_t>(config->GetPresenterOverlayMode());
    constexpr uint32_t kCapturerFlagBits = 0x6;
    // A stopped engine's statistics stay zero, whatever its capturer still reports.
    _ChangeStatistics([&](kro::_tagScreenShareCaptureStatistics& record) {
        // These fields do not come from the capturer's report. They are saved because the
        // assignment below overwrites the whole record, and then put back.
        const uint32_t oldFlags = record.m_uFlags;
        const uint8_t ipcUsed = record.m_uIpcCapturerUsed;
        const uint8_t metaFlag = record.m_uMetaSecondFlag;
        record = statistics;
        record.m_uIpcCapturerUsed = ipcUsed;
        record.m_uMetaSecondFlag = metaFlag;
        record.m_uCaptureMode = mode;
        for (uint8_t& byte : record.m_reserved76) byte = 0;
        record.m_uPresenterOverlayMode = overlay;
        // The two bits in the mask stick once set, while the other flags follow the newest report:
        // old flags 0x7 and new flags 0x8 give 0xE.
        record.m_uFlags |= oldFlags & kCapturerFlagBits;
    });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnCapturedVisibleRegionChanged(void* region) {
    {
        // The stored region stays unadjusted; AdjustRegion works on a second copy made for the
        // client.
        std::lock_guard<std::mutex> lock(m_mtxVisibleRegion);
        m_rgnVisibleRegion.CopyRgn(region);
    }
    // A null region still goes to the stored copy above, but causes no event.
    if (region == nullptr) return kro::SHARE_OK;
    QELRegion copy;
    copy.CopyRgn(region);
    AdjustRegion(copy);
    // The client gets the event's own copy, freed with the event right after the call.
    _PostToClient([copy = std::move(copy)](kro::IShareCaptureEngineSink& sink) mutable {
        sink.OnShareEvent(kro::SHARE_CAPTURE_EVENT_VISIBLE_REGION_CHANGED, 0, copy.GetHandle());
    });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnPointingPosChanged(int x, int y) {
    m_nCursorX = x;
    m_nCursorY = y;
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::OnPointingImgChanged(ISharePointingImg* image) {
    // m_pCursorImage takes over the image. Resetting a standard smart pointer to the pointer it
    // already holds would free the image and go on pointing at it, hence the comparison.
    if (image != m_pCursorImage.get()) m_pCursorImage.reset(image);
    return kro::SHARE_OK;
}

// Sorts context events by type and reads a value only after its Kind matches the getter; on a
// mismatch that event is not passed on. Types without a case are traced and otherwise ignored.
void CShareCaptureEngine::handleContextChanged(const ShareCapturerContextEventType& type,
                                               const ShareCapturerContextEventValue& newValue,
                                               const ShareCapturerContextEventValue& /*oldValue*/) {
    SHARE_TRACE_INFO("CShareCaptureEngine::handleContextChanged type=" << type);
    auto updatePosition = [this] {
        _UpdateShareCapturePosition();
        return kro::SHARE_OK;
    };
    switch (type) {
        case CONTEXT_EVENT_DISPLAY_ADDED:
            // Comes before the kind check, so the position is refreshed even if the value is not a
            // display id.
            RunOnCaptureThread(updatePosition);
            if (newValue.Kind() == CONTEXT_VALUE_DISPLAY_ID && DexmoConfig::Instance()->m_bIsWayland)
                OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_WAYLAND_DISPLAY_ADDED, 0, nullptr);
            break;
        case CONTEXT_EVENT_DISPLAY_UPDATED:
            RunOnCaptureThread(updatePosition);
            break;
        case CONTEXT_EVENT_WINDOW_ADDED:
            if (newValue.Kind() == CONTEXT_VALUE_POINTER) OnSharedWindowAddedByCapturer(newValue.GetHandle());
            break;
        case CONTEXT_EVENT_WINDOW_REMOVED:
            if (newValue.Kind() == CONTEXT_VALUE_POINTER)
                OnSharedWindowRemovedByCapturer(newValue.GetHandle());
            break;
        case CONTEXT_EVENT_STREAM_ERROR:
            if (newValue.Kind() == CONTEXT_VALUE_LONG)
                OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_STREAM_ERROR, static_cast<int>(newValue.GetLong()),
                               nullptr);
            break;
        case CONTEXT_EVENT_PRESENTER_OVERLAY:
            if (newValue.Kind() == CONTEXT_VALUE_UINT32)
                OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_PRESENTER_OVERLAY,
                               static_cast<int>(newValue.GetUint32()), nullptr);
            break;
        case CONTEXT_EVENT_STREAM_STATE:
            if (newValue.Kind() == CONTEXT_VALUE_POINTER)
                OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_STREAM_STATE, 0, newValue.GetPointer());
            break;
        default:
            break;
    }
}

void CShareCaptureEngine::OnSharedWindowAddedByCapturer(unsigned long window) {
    _PostToClient([window](kro::IShareCaptureEngineSink& sink) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::OnSharedWindowAddedByCapturer] " << window);
        sink.OnShareWindowAdded(window);
    });
}

void CShareCaptureEngine::OnSharedWindowRemovedByCapturer(unsigned long window) {
    _PostToClient([window](kro::IShareCaptureEngineSink& sink) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::OnSharedWindowRemovedByCapturer] " << window);
        sink.OnShareWindowRemoved(window);
    });
}

// Stores the size before anything else, because _ReportUnheardSize reads it back from
// m_sizeCapture instead of taking it as an argument.
void CShareCaptureEngine::_UpdateShareDisplaySize(const QELSize& size) {
    m_sizeCapture = size;
    _RunCaptureWorkSoon([this] {
        {
            std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
            if (m_pIShareCapturer != nullptr)
                m_shareCapturerContext->UpdateSharedDisplay(m_pIShareCapturer->GetCurrentCaptureDisplayId());
        }
        // Follows the display update and lies outside the block, so it still runs when there is no
        // capturer.
        _UpdateShareCapturePosition();
        return kro::SHARE_OK;
    });
    _ReportUnheardSize();
}

// A size counts as reported only once it has been posted. If 800 by 600 arrives while the gate is
// closed, it stays pending, and the next call made with the gate open sends it.
void CShareCaptureEngine::_ReportUnheardSize() {
    if (m_pIShareCaptureEngineSink.load() == nullptr) return;
    // Compared, posted and recorded under one hold, so that of two sizes reported at once the client
    // hears the one stored last.
    std::lock_guard<std::mutex> lock(m_mtxAssist);
    // Loaded under the lock, so a thread that waited picks up the latest stored size, or finds it
    // already reported and stays silent.
    const QELSize size = m_sizeCapture.load();
    if (size == m_sizeReported) return;
    const bool posted = _PostToClientLocked([size](kro::IShareCaptureEngineSink& sink) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::_UpdateShareDisplaySize]>>x=" << size.width
                                                                              << ",y=" << size.height);
        // The captured size is const inside this lambda, so the sink gets a local copy, and
        // whatever it writes there is discarded.
        QELSize reported = size;
        sink.OnShareDisplaySizeChanged(reported);
    });
    if (posted) m_sizeReported = size;
}

// Without a capturer the last known size stands and nothing is reported. The size and display id
// are read under one hold, so both come from the same capturer.
void CShareCaptureEngine::_UpdateShareCaptureSize() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    if (capturer == nullptr) return;
    QELSize size;
    capturer->GetCurrentCaptureSourceSize(size);
    const uint32_t displayId = capturer->GetCurrentCaptureDisplayId();
    _UpdateShareDisplaySize(size);
    if (m_pISharePointing) m_pISharePointing->SetBaseDisplayID(displayId);
}

// With no capturer the default rectangle takes the place of the old source position, so a former
// one does not linger.
void CShareCaptureEngine::_UpdateShareCapturePosition() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    QELRect rect;
    if (kro::IShareCapturer* capturer = _GetIShareCapturer()) {
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        capturer->GetCurrentCaptureSourcePosition(x, y, w, h);
        rect = QELRect(x, y, x + w, y + h);
    }
    if (!(rect == m_rcSource)) m_rcSource = rect;
}

// m_mtxThread stays held until the tick is posted, so _StopReports cannot take the thread out of
// the member in between. A call from the capture thread itself posts nothing.
void CShareCaptureEngine::_FireCaptureEvent() {
    std::lock_guard<std::mutex> lock(m_mtxThread);
    CScreenCaptureTaskThread* thread = m_pCScreenCaptureTaskThread;
    if (thread == nullptr || thread->IsCurrentThread()) return;
    thread->PostTick();
}
