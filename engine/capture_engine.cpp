#include "engine/capture_engine.h"

#include <string>
#include <utility>

#include "context/share_capturer_context_linux.h"
#include "dexmo/share_engine_api.h"
#include "foundation/dexmo_config.h"
#include "foundation/dexmo_stat.h"
#include "foundation/share_util.h"

namespace {

// Every context event but the maximum-size event, which the engine causes itself.
constexpr uint64_t kContextEventMask = 0xFE;

std::string AssistThreadName(const void* engine) {
    return std::to_string(reinterpret_cast<uintptr_t>(engine)) + "_share_engine";
}

const char* PreferredModeName() {
    return kro::ScreenCapturerModeToString(DexmoConfig::Instance()->GetUserPreferScreenCaptureMode());
}

}  // namespace

const char* ShareTypeTraceName(kro::KroShareType type) {
    switch (type) {
        case kro::KroShareTypeNull:
            return "NULL";
        case kro::KroShareTypeUserCustomization:
            return "User";
        case kro::KroShareTypeDesktop:
            return "Desktop";
        case kro::KroShareTypeApplication:
            return "Application";
        case kro::KroShareTypeWindow:
            return "Window";
        default:
            return "Unknown";
    }
}

CShareCaptureEngine::LibraryUse::LibraryUse() {
    UseShareLib();
}

CShareCaptureEngine::LibraryUse::~LibraryUse() {
    ReleaseShareLib();
}

void CShareCaptureEngine::ResourceMonitorRelease::operator()(IKROSystemResourceMonitor* monitor) const {
    releaseKROSystemResourceMonitor(monitor);
}

void CShareCaptureEngine::PointingDestroy::operator()(ISharePointing* pointing) const {
    DestroySharePointing(pointing);
}

CShareCaptureEngine::CShareCaptureEngine(kro::KroShareType type)
    : kroStore::KroConfigHelper(0xFFFFFFFF),
      m_pSystemResourceMonitor(getKROSystemResourceMonitor()),
      m_eKroShareType(type),
      m_shareCapturerContext(std::make_shared<ShareCapturerContextLinux>()),
      m_pISharePointing(CreateSharePointing(1, kro::INVALID_DISPLAY_ID)),
      m_pShareFrame(new CShareFrame()),
      m_pShareFrame2(new CShareFrame()),
      m_pWrapFrame(new CShareFrame()),
      m_threadAssist(false, AssistThreadName(this).c_str()) {
    SHARE_TRACE_INFO("CShareCaptureEngine::CShareCaptureEngine Enter");
    m_pCurShareFrame = m_pShareFrame.get();
    DexmoConfig* config = DexmoConfig::Instance();
    config->InitConfig();
    config->CleanMetricsEvents();
    SHARE_TRACE_INFO("CShareCaptureEngine::CShareCaptureEngine Leave");
}

CShareCaptureEngine::~CShareCaptureEngine() {
    SHARE_TRACE_INFO("CShareCaptureEngine::~CShareCaptureEngine Enter");
    _ShutDown();
    SHARE_TRACE_INFO("CShareCaptureEngine::~CShareCaptureEngine Leave");
}

void CShareCaptureEngine::FinishCreation() {
    SubscribeContext(m_shareCapturerContext, kContextEventMask);
}

void CShareCaptureEngine::_ShutDown() {
    if (m_bShutDown.exchange(true)) return;
    // First every way in from outside, waiting for a callback that runs, so that nothing reaches a part
    // of the engine that is about to go.
    UnsubscribeContext();
    ReleaseKroConfig();
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_mtxAssist);
        m_bAssistOpen = false;
    }
    _ReapRetiredThreads();
    _ReleaseAssistThread();
}

void CShareCaptureEngine::_MakeOwnCapturer(kro::SHARE_MODE mode) {
    m_shareCapturerContext->SetShareMode(mode);
    std::shared_ptr<ShareCapturerContext> context = m_shareCapturerContext;
    kro::IShareCapturer* capturer = CreateShareCapture(mode, context);
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    m_pIShareCapturer = capturer;
}

void CShareCaptureEngine::_DestroyOwnCapturer() {
    _ShutDown();
    kro::IShareCapturer* capturer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        capturer = std::exchange(m_pIShareCapturer, nullptr);
    }
    // Outside the lock: a capturer that ends its own threads may have one waiting for it.
    if (capturer != nullptr) DestroyShareCapture(capturer);
}

kro::IShareCapturer* CShareCaptureEngine::_GetIShareCapturer() {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    return m_eKroShareType == kro::KroShareTypeUserCustomization ? m_pIShareCapturerExternal
                                                                 : m_pIShareCapturer;
}

int32_t CShareCaptureEngine::Start() {
    if (m_eSHARE_CAPTURE_ENGINE_STATUS != kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED) return kro::SHARE_OK;
    CScreenCaptureTaskThread* current = CScreenCaptureTaskThread::Current();
    if (current != nullptr && current->GetOwner() == this) {
        // The thread of the run that is ending cannot wait for its own end.
        SHARE_TRACE_ERROR("[CShareCaptureEngine::Start]>>fail>>>called on the capture thread [this="
                          << static_cast<const void*>(this) << "]");
        return kro::SHARE_ERROR_FAILURE;
    }
    // A client's capturer joins under no engine lock: its calls may wait for a lock of its own, held by
    // a thread of the capturer that calls into the engine meanwhile. The engine's own capturer takes no
    // lock of its own and joins under the work lock, apart from any capture work.
    const bool clientCapturer = m_eKroShareType == kro::KroShareTypeUserCustomization;
    bool first = true;
    for (;;) {
        kro::IShareCapturer* capturer = nullptr;
        bool resume = false;
        auto join = [&] {
            capturer->AddSink(this);
            if (resume) capturer->Resume();
        };
        {
            std::unique_lock<CCaptureWorkLock> work = _LockWorkForNewRun();
            if (!work.owns_lock()) return kro::SHARE_OK;
            if (std::exchange(first, false)) _BeginStart();
            const int result = _Init(capturer);
            if (result != kro::SHARE_OK) {
                SHARE_TRACE_ERROR("[CShareCaptureEngine::Start]>>fail>>>Init fail");
                return result;
            }
            // A Pause of an earlier run that reached the capturer after that run's end.
            resume = std::exchange(m_bCapturerPaused, false);
            if (!clientCapturer) join();
        }
        if (clientCapturer) join();

        std::unique_lock<CCaptureWorkLock> work = _LockWorkForNewRun();
        // Another Start began the sharing meanwhile; the capturer has this engine as its sink once.
        if (!work.owns_lock()) return kro::SHARE_OK;
        if (_GetIShareCapturer() != capturer) {
            // The capturer was replaced meanwhile: the new one is started instead.
            work.unlock();
            capturer->RemoveSink(this);
            continue;
        }
        const int result = _InitCaptureThread();
        if (result != kro::SHARE_OK) {
            SHARE_TRACE_ERROR("[CShareCaptureEngine::_Init]>>_CreateCaptureThread fail");
            work.unlock();
            _CleanupCapturer();
            SHARE_TRACE_ERROR("[CShareCaptureEngine::Start]>>fail>>>Init fail");
            return result;
        }
        m_shareCapturerContext->Reset();

        // Nothing of an earlier sharing carries over but the captured-window list the client last heard:
        // no statistics, clocks, update rectangle or blank picture. The run's capture thread ticks only
        // once the work lock is let go.
        _ResetStatistics(true);
        std::vector<uint64_t> capturedWindows = std::move(m_sharing.m_vecCapturedWindows);
        m_sharing = SharingState{};
        m_sharing.m_vecCapturedWindows = std::move(capturedWindows);
        m_bDisplayLost = false;
        m_uFailureStartMs = 0;
        _OpenReportsRunning();
        return kro::SHARE_OK;
    }
}

void CShareCaptureEngine::_BeginStart() {
    SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CShareCaptureEngine::Start "
                     << ShareTypeTraceName(m_eKroShareType) << ", user prfer capturer=" << PreferredModeName()
                     << " [this=" << static_cast<const void*>(this) << "]");
    DexmoConfig* config = DexmoConfig::Instance();
    DexmoStat::Instance()->Begin();
    config->m_bEngineRunning = true;
    m_bTraceNextError = true;
    config->AddMetricsEvent(config->m_bSharePrimary ? DexmoConfig::CAPTURE_METRIC_START
                                                    : DexmoConfig::CAPTURE_METRIC_IPC_START);
}

int CShareCaptureEngine::_Init(kro::IShareCapturer*& startCapturer) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
    kro::IShareCapturer* capturer = _GetIShareCapturer();
    if (capturer == nullptr) {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::_Init]>>fail>>pIShareCapturer is NULL");
        return kro::SHARE_ERROR_NO_OBJECT;
    }
    bool somethingShared = m_shareCapturerContext->GetShareableContentFilterSeq() != 0;
    if (!somethingShared) {
        switch (m_eKroShareType) {
            case kro::KroShareTypeWindow:
                somethingShared = m_shareCapturerContext->GetSharedWindowCount() > 0;
                break;
            case kro::KroShareTypeApplication:
                somethingShared = capturer->GetCaptureShareSourceCount() >= 1 ||
                                  m_shareCapturerContext->GetSharedAppCount() > 0;
                break;
            case kro::KroShareTypeDesktop:
                somethingShared = capturer->GetCaptureShareSourceCount() >= 1 ||
                                  capturer->GetCurrentCaptureDisplayId() != kro::INVALID_DISPLAY_ID;
                break;
            case kro::KroShareTypeUserCustomization:
                somethingShared = true;
                break;
            default:
                break;
        }
    }
    if (!somethingShared) {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::_Init]>>fail>>without screen source, m_eKroShareType="
                          << static_cast<uint32_t>(m_eKroShareType)
                          << ",count = " << capturer->GetCaptureShareSourceCount());
        return kro::SHARE_ERROR_NO_SCREEN_SOURCE;
    }
    startCapturer = capturer;
    return kro::SHARE_OK;
}

int CShareCaptureEngine::_InitCaptureThread() {
    if (m_pISharePointing) {
        m_pISharePointing->AddSink(this);
        m_pISharePointing->Start();
    } else {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::_Init]>>m_pISharePointing is NULL");
    }
    return _CreateCaptureThread();
}

int CShareCaptureEngine::_CreateCaptureThread() {
    SHARE_TRACE_INFO("[CShareCaptureEngine::_CreateCaptureThread]>>start");
    auto* thread = new (std::nothrow) CScreenCaptureTaskThread(m_mtxWork);
    if (thread == nullptr) return kro::SHARE_ERROR_OUT_OF_MEMORY;
    const int fps = m_shareCapturerContext->m_nCaptureFps;
    if (thread->CreateCaptureThread(&CShareCaptureEngine::ThreadRun, this,
                                    fps > 0 ? static_cast<uint32_t>(fps) : 0,
                                    [this] { OnCaptureThreadExit(); }) != kro::SHARE_OK) {
        SHARE_TRACE_ERROR(
            "[CShareCaptureEngine::_CreateCaptureThread]>>m_pCScreenCaptureTaskThread->CreateCaptureThread "
            "fail");
        thread->StopAndJoin();
        thread->Destory(0);
        return kro::SHARE_ERROR_FAILURE;
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        m_pCScreenCaptureTaskThread = thread;
    }
    SHARE_TRACE_INFO("[CShareCaptureEngine::_CreateCaptureThread]>>sucess");
    return kro::SHARE_OK;
}

int CShareCaptureEngine::OnCaptureThreadExit() {
    {
        std::lock_guard<CCaptureWorkLock> work(m_mtxWork);
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        if (m_pIShareCapturer != nullptr) m_pIShareCapturer->Stop();
    }
    _CleanupCapturer();
    // Only now is the engine done with the capturer: the stopped status closes the sharing's reports.
    _ReportStopped();
    return kro::SHARE_OK;
}

void CShareCaptureEngine::_CleanupCapturer() {
    kro::IShareCapturer* external = nullptr;
    bool resumeExternal = false;
    {
        std::lock_guard<CCaptureWorkLock> work(m_mtxWork);
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        // A later Start must capture: the capturer does not stay paused after its sharing.
        const bool paused = std::exchange(m_bCapturerPaused, false);
        // The engine's own capturer takes no lock of its own: it is left under the work lock, apart from
        // any capture work.
        if (m_pIShareCapturer != nullptr) {
            if (paused) m_pIShareCapturer->Resume();
            m_pIShareCapturer->RemoveSink(this);
        }
        // Set for share type 1 only, which has no capturer of its own.
        external = m_pIShareCapturerExternal;
        resumeExternal = paused;
        if (m_pISharePointing) {
            m_pISharePointing->RemoveSink(this);
            m_pISharePointing->Stop();
        }
    }
    // A client's capturer is left under no engine lock: its calls take its own lock, which a thread of
    // the capturer may hold while it calls into the engine.
    if (external == nullptr) return;
    if (resumeExternal) external->Resume();
    external->RemoveSink(this);
}

int32_t CShareCaptureEngine::Stop() {
    DexmoConfig::Instance()->m_bEngineRunning = false;
    // Reports are shut off in every state, since an idle engine with a sink reports too.
    if (_StopReports()) {
        SHARE_TRACE_INFO("[CShareCaptureEngine::_DestroyCaptureThread]");
        // A tick that waits for a sink call (maybe the one this Stop is called from) gives up.
        m_mtxSink.WakeWaiters();
    }
    if (!IsOnOwnThread()) {
        // On a client thread the capture threads end (their last steps leave the capturer and report
        // the stopped status) and every report already made is delivered before Stop returns.
        _ReapRetiredThreads();
        _ReleaseAssistThread();
    }
    return kro::SHARE_OK;
}

void CShareCaptureEngine::_EndSharing() {
    DexmoStat::Instance()->End();
    SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CShareCaptureEngine::Stop "
                     << ShareTypeTraceName(m_eKroShareType) << ", user prfer capturer=" << PreferredModeName()
                     << " [this=" << static_cast<const void*>(this) << "]");
    // The sharing ends before its capture thread may report that it did: the rest of a tick in progress
    // (maybe the one this Stop is called from) writes nothing more, and a sharing that the client starts
    // again from the stopped status keeps its own statistics and settings.
    _ResetStatistics(false);
    DexmoConfig* config = DexmoConfig::Instance();
    config->TempDisableIPCForCurrentSharing(false);
    config->m_bVDIScreenLocked = false;
    config->m_bCaptureTempPaused = false;
}

std::unique_lock<CCaptureWorkLock> CShareCaptureEngine::_LockWorkForNewRun() {
    for (;;) {
        // The capture threads of earlier runs end first, so that their last steps never meet this run.
        _ReapRetiredThreads();
        std::unique_lock<CCaptureWorkLock> work(m_mtxWork);
        // Read under the status lock, which a Stop holds from the status change until its run's thread
        // is retired: a sharing that is ending is seen whole or not at all.
        std::lock_guard<std::mutex> status(m_mtxStatus);
        if (m_eSHARE_CAPTURE_ENGINE_STATUS != kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED) return {};
        std::lock_guard<std::mutex> lock(m_mtxThread);
        // A sharing that began and ended since the reap (started and stopped on other threads) left a
        // thread to end first.
        if (m_pCScreenCaptureTaskThread == nullptr && m_vRetiredThreads.empty()) return work;
    }
}

void CShareCaptureEngine::_ReapRetiredThreads() {
    std::vector<CScreenCaptureTaskThread*> ending;
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        ending.swap(m_vRetiredThreads);
    }
    for (CScreenCaptureTaskThread* thread : ending) {
        thread->StopAndJoin();
        thread->Destory(0);
    }
}

void CShareCaptureEngine::_ResetStatistics(bool open) {
    std::lock_guard<std::mutex> lock(m_mtxStatistics);
    m_stCaptureStatistics = kro::_tagScreenShareCaptureStatistics{};
    m_bStatisticsOpen = open;
}

int32_t CShareCaptureEngine::Pause() {
    return _SwitchPause(true);
}

int32_t CShareCaptureEngine::Resume() {
    return _SwitchPause(false);
}

int32_t CShareCaptureEngine::_SwitchPause(bool pause) {
    const kro::SHARE_CAPTURE_ENGINE_STATUS target =
        pause ? kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED : kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING;
    const char* const operation = pause ? "Pause" : "Resume";
    {
        std::lock_guard<std::mutex> lock(m_mtxStatus);
        const kro::SHARE_CAPTURE_ENGINE_STATUS status = m_eSHARE_CAPTURE_ENGINE_STATUS;
        if (status == target) return kro::SHARE_OK;
        if (status == kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED) {
            SHARE_TRACE_WARNING("CShareCaptureEngine::" << operation
                                                        << " capture engine status is stopped!!!");
            return kro::SHARE_RESULT_ENGINE_STOPPED;
        }
        // A failure run never carries over a pause.
        if (!pause) m_uFailureStartMs = 0;
        m_eSHARE_CAPTURE_ENGINE_STATUS = target;
        OnCaptureStatusChanged(target);
    }
    RunOnCaptureThread([this, pause, operation] {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        if (kro::IShareCapturer* capturer = _GetIShareCapturer()) {
            if (pause) {
                capturer->Pause();
            } else {
                capturer->Resume();
            }
            m_bCapturerPaused = pause;
        }
        SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CShareCaptureEngine::"
                         << operation << " " << ShareTypeTraceName(m_eKroShareType)
                         << ", user prfer capturer=" << PreferredModeName()
                         << " [this=" << static_cast<const void*>(this) << "]");
        return kro::SHARE_OK;
    });
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::SetSink(kro::IShareCaptureEngineSink* sink) {
    // Waits for a sink call in progress on another thread, so the replaced sink is free when this returns.
    std::lock_guard<CSinkCallLock> lock(m_mtxSink);
    if (sink != nullptr) _InitAssistThread();
    m_pIShareCaptureEngineSink = sink;
    SHARE_TRACE_INFO(
        "[CShareCaptureEngine::SetSink]>>m_pIShareCaptureEngineSink=" << static_cast<const void*>(sink));
    return kro::SHARE_OK;
}

void CShareCaptureEngine::_InitAssistThread() {
    std::lock_guard<std::mutex> lock(m_mtxAssist);
    m_threadAssist.init();
    m_bAssistOpen = m_threadAssist.m_pThread != nullptr;
}

void CShareCaptureEngine::_ReleaseAssistThread() {
    ARkThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mtxAssist);
        if (m_bAssistOpen) return;
        thread = std::exchange(m_threadAssist.m_pThread, nullptr);
    }
    // Outside the lock: giving back the last hold runs the reports still queued, then ends the thread.
    if (thread != nullptr)
        ARkThreadSingletonFactory::Instance()->ResleseSingletonThread(m_threadAssist.m_strName.c_str(),
                                                                      thread);
}

void CShareCaptureEngine::_OpenReportsRunning() {
    constexpr kro::SHARE_CAPTURE_ENGINE_STATUS kRunning = kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING;
    // One hold: a Stop (maybe from a callback) comes before both and leaves the sharing to begin, or
    // after both and ends it whole; it never closes the reports of a running sharing.
    std::lock_guard<std::mutex> lock(m_mtxStatus);
    _InitAssistThread();
    _ReportUnheardSize();
    if (m_fnReportsOpened) m_fnReportsOpened();
    if (m_eSHARE_CAPTURE_ENGINE_STATUS.exchange(kRunning) != kRunning) OnCaptureStatusChanged(kRunning);
}

int32_t CShareCaptureEngine::GetCaptureSize(QELSize& size) {
    size = m_sizeCapture.load();
    return kro::SHARE_OK;
}

int CShareCaptureEngine::RunOnCaptureThread(std::function<int()> work) {
    if (!work) return kro::SHARE_ERROR_FAILURE;
    // Once the engine is shutting down no work starts: a capturer being destroyed may still call the
    // engine from its own threads, and that work would wait for the locks its destroyer holds.
    if (m_bShutDown) return kro::SHARE_ERROR_FAILURE;
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        CScreenCaptureTaskThread* thread = m_pCScreenCaptureTaskThread;
        if (thread != nullptr && !thread->IsCurrentThread()) {
            thread->PostWork(std::move(work));
            return kro::SHARE_OK;
        }
    }
    std::lock_guard<CCaptureWorkLock> lock(m_mtxWork);
    return work();
}

void CShareCaptureEngine::_RunCaptureWorkSoon(std::function<int()> work) {
    if (!work || m_bShutDown) return;
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        CScreenCaptureTaskThread* thread = m_pCScreenCaptureTaskThread;
        if (thread != nullptr && !thread->IsCurrentThread()) {
            thread->PostWork(std::move(work));
            return;
        }
    }
    m_mtxWork.HandOver([this, work = std::move(work)] {
        if (!m_bShutDown) work();
    });
}

const std::atomic<bool>& CShareCaptureEngine::_CurrentRunStopFlag() const {
    static const std::atomic<bool> kNeverStopped{false};
    CScreenCaptureTaskThread* current = CScreenCaptureTaskThread::Current();
    return current != nullptr && current->GetOwner() == this ? current->StopFlag() : kNeverStopped;
}

int CShareCaptureEngine::ThreadRun(void* engine) {
    if (engine == nullptr) return kro::SHARE_ERROR_FAILURE;
    auto* self = static_cast<CShareCaptureEngine*>(engine);
    DexmoConfig* config = DexmoConfig::Instance();
    const bool noCursor =
        (config->m_uDebugFlag & DexmoConfig::DEBUG_FLAG_NO_CURSOR) != 0 || !config->m_bCaptureCursor;
    self->_CaptureProcess(noCursor ? kTickCapture : kTickCapture | kTickDrawCursor);
    // The timer moves from its start-up period to the frame rate once a frame was delivered.
    return self->_DeliveredFrameCount() >= 1 ? kro::SHARE_OK : kro::SHARE_ERROR_FAILURE;
}

bool CShareCaptureEngine::_HoldsPicture(kro::IShareFrame* frame) {
    if (frame == nullptr) return false;
    if (frame->GetShareFrameRawBuffer() != nullptr) return true;
    if (auto* picture = dynamic_cast<CShareFrame*>(frame)) return picture->HasPixels();
    return frame->GetFrameData() != nullptr && frame->GetFrameDataLen() > 0;
}

bool CShareCaptureEngine::_UpdateShareData(kro::IShareFrame* frame, QELRect& updateRect) {
    static ShareTraceThinner s_thinNoSink(100);
    static ShareTraceThinner s_thinNoPicture(100);
    if (!_HoldsPicture(frame)) {
        // Whichever way it came here, a frame without a whole picture is never the client's.
        SHARE_TRACE_THINNED(s_thinNoPicture, RK_TRACE_WARNING,
                            "[CShareCaptureEngine::_UpdateShareData]>>frame without pixels dropped [this="
                                << static_cast<const void*>(this) << "]");
        return false;
    }
    if (!m_mtxSink.LockUnless(_CurrentRunStopFlag())) return false;
    std::lock_guard<CSinkCallLock> lock(m_mtxSink, std::adopt_lock);
    const kro::IShareFrame::MetaInfo& meta = frame->GetMetaInfo();
    uint32_t frameCount = 0;
    _ChangeStatistics([&](kro::_tagScreenShareCaptureStatistics& statistics) {
        statistics.m_uMetaSecondFlag = meta.secondFlag ? 1 : 0;
        frameCount = statistics.m_uTotalFrames;
    });
    kro::IShareCaptureEngineSink* sink = m_pIShareCaptureEngineSink;
    if (sink == nullptr) {
        if (m_bTraceNextError.exchange(false) || s_thinNoSink.Next())
            SHARE_TRACE_ERROR("[CShareCaptureEngine::_UpdateShareData]>>m_pIShareCaptureEngineSink=NULL");
        return false;
    }
    if (frame->GetTimestamp() == 0) frame->SetTimestamp(ShareUtil::GetCaptureFrameTimeStamp());
    DexmoConfig* config = DexmoConfig::Instance();
    const bool primary = config->m_bSharePrimary;
    if (frameCount == 1)
        config->AddMetricsEvent(primary ? DexmoConfig::CAPTURE_METRIC_FIRST_FRAME
                                        : DexmoConfig::CAPTURE_METRIC_IPC_FIRST_FRAME);
    sink->OnShareData(frame, updateRect);
    if (frameCount == 1 && primary) {
        std::string metrics = config->GetCapturerMetrics();
        if (!metrics.empty())
            OnCaptureEvent(kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS, static_cast<int>(metrics.size()),
                           metrics.data());
    }
    return true;
}

uint32_t CShareCaptureEngine::_DeliveredFrameCount() {
    std::lock_guard<std::mutex> lock(m_mtxStatistics);
    return m_stCaptureStatistics.m_uTotalFrames;
}

int32_t CShareCaptureEngine::GetShareCaptureStatistic(kro::_tagScreenShareCaptureStatistics& statistics) {
    {
        std::lock_guard<std::mutex> lock(m_mtxStatistics);
        statistics = m_stCaptureStatistics;
    }
    DexmoConfig* config = DexmoConfig::Instance();
    statistics.m_uCaptureMode = static_cast<uint8_t>(config->GetScreenCaptureMode());
    for (uint8_t& byte : statistics.m_reserved76) byte = 0;
    statistics.m_uPresenterOverlayMode = static_cast<uint8_t>(config->GetPresenterOverlayMode());
    return kro::SHARE_OK;
}

bool CShareCaptureEngine::_TraceFirstThen(ShareTraceThinner& thinner) {
    if (m_bTraceNextError.exchange(false)) return true;
    return thinner.Next();
}
