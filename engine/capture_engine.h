#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "context/context_observer_handler.h"
#include "context/share_capturer_context.h"
#include "dexmo/export.h"
#include "dexmo/platform/config_store.h"
#include "dexmo/platform/resource_monitor.h"
#include "dexmo/platform/timer.h"
#include "dexmo/share_capturer.h"
#include "dexmo/share_engine.h"
#include "dexmo/share_pointing.h"
#include "engine/capture_task_thread.h"
#include "engine/capture_work_lock.h"
#include "engine/sink_call_lock.h"
#include "foundation/qel_region.h"
#include "foundation/referenced_type_wrapper.h"
#include "foundation/share_frame.h"
#include "foundation/share_singleton_thread.h"
#include "foundation/share_trace.h"

/// The trace name of a share type: "NULL", "User", "Desktop", "Application", "Window", or "Unknown".
const char* ShareTypeTraceName(kro::KroShareType type);

/// The capture engine of share type 1 (the client supplies the capturer) and the base of the desktop,
/// application and window engines, which make their own capturer. It drives the capturer on its capture
/// thread, delivers frames to the client's sink on that thread and every other report on its assist
/// thread. The class is split by concern: life cycle and threads (capture_engine.cpp), the capture tick
/// (capture_engine_loop.cpp), frame rate and fallback (capture_engine_rate.cpp), reports to the client
/// (capture_engine_events.cpp), options (capture_engine_options.cpp) and what is shared
/// (capture_engine_content.cpp).
///
/// Where work runs: everything that touches the capturer, the pointing object, the frames or the tick
/// state runs as "capture work": on the capture thread while one runs (a tick, or work posted there by
/// RunOnCaptureThread), otherwise at once on the calling thread, always under the work lock. Handlers
/// called by capturers, the context and the store never call the capturer themselves; they go through
/// RunOnCaptureThread, so nothing reaches a capturer that is being re-created or destroyed. A capturer's
/// reports never wait for the work lock or the external-capturer lock (_RunCaptureWorkSoon): the
/// engine calls the capturer under both, maybe waiting for a lock of the capturer's own that the
/// reporting thread holds.
///
/// Lock order (a lock is only ever taken while holding locks to its left):
///   m_mtxWork -> m_mtxExternalCapturer -> m_mtxStatus -> {m_mtxThread, m_mtxAssist, m_mtxStatistics,
///   m_mtxVisibleRegion, m_mtxMetrics}
/// The last five are leaves: none is held while taking another. The sink lock m_mtxSink stands apart:
/// the assist thread holds it around each client call, during which the client may call back into the
/// engine and take any of the locks above; the capture thread takes it while holding only m_mtxWork,
/// and stops waiting for it as soon as its run is being stopped. A client's sink is called under
/// m_mtxSink (and, for frames on the capture thread, m_mtxWork); a client's own capturer is called under
/// m_mtxWork and m_mtxExternalCapturer, which no capturer report waits for, except where the engine
/// joins or leaves its sinks (AddSink, RemoveSink, and the Resume of a capturer paused at the end of a
/// sharing): those take the client capturer's own lock, which a thread of the capturer may hold while
/// it calls any engine operation, and the engine makes them under no lock of its own. The engine's own
/// capturers take no lock of their own and are called under m_mtxWork throughout. No code waits for the
/// capture or the assist thread while holding a lock.
///
/// End of a sharing: Stop asks the capture thread to end and shuts reports off. The thread's last step
/// (OnCaptureThreadExit) leaves the capturer's and the pointing object's sinks and then reports the
/// stopped status, the sharing's last report; Stop on a client thread waits for that step (the join)
/// and for the assist thread to run out.
class CShareCaptureEngine : public kro::IShareCaptureEngine,
                            public kro::IShareCapturerSink,
                            public ISharePointingSink,
                            public CRkTimerWrapperIDSink,
                            public ShareCapturerContextObserverHandler<CShareCaptureEngine>,
                            public kroStore::KroConfigHelper {
  public:
    /// A stopped engine of `type` without a capturer (the subclasses make theirs). Call FinishCreation
    /// once the most derived constructor has run.
    explicit CShareCaptureEngine(kro::KroShareType type = kro::KroShareTypeUserCustomization);
    ~CShareCaptureEngine() override;

    /// Subscribes to the capture context's events. Called once, right after construction, by whoever
    /// made the engine, so that no event reaches an engine whose construction has not ended.
    void FinishCreation();

    // ---- kro::IShareCaptureEngine ----

    int32_t AddCaptureShareSource(kro::IShareSource* source) override;
    int32_t RemoveCaptureShareSource(kro::IShareSource* source) override;
    int32_t GetCaptureShareSourceCount() override;
    kro::IShareSource* GetCaptureShareSource(int index) override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t Pause() override;
    int32_t Resume() override;
    int32_t SetSink(kro::IShareCaptureEngineSink* sink) override;
    int32_t SetCaptureFps(uint32_t fps) override;
    int32_t SetCaptureMaxFrameSize(uint32_t width, uint32_t height) override;
    int32_t AddSharedWindow(uint64_t window) override;
    int32_t RemoveSharedWindow(uint64_t window) override;
    int32_t AddUnSharedWindow(uint64_t window) override;
    int32_t RemoveUnSharedWindow(uint64_t window) override;
    int32_t AddTarvoAnnotationWindow(uint64_t window) override;
    int32_t RemoveTarvoAnnotationWindow(uint64_t window) override;
    int32_t AddTarvoAnnotationWindowByClassName(const char* className) override;
    int32_t RemoveTarvoAnnotationWindowByClassName(const char* className) override;
    int32_t AddTarvoAnnotationProcess(uint32_t pid) override;
    int32_t RemoveTarvoAnnotationProcess(uint32_t pid) override;
    int32_t AddTransparentWindow(uint64_t window) override;
    int32_t RemoveTransparentWindow(uint64_t window) override;
    int32_t AddTransparentWindowByClassName(const char* className) override;
    int32_t RemoveTransparentWindowByClassName(const char* className) override;
    /// SHARE_ERROR_NOT_IMPLEMENTED; the application engine overrides it.
    int32_t AddSharedProcess(uint32_t pid) override;
    /// SHARE_ERROR_NOT_IMPLEMENTED; the application engine overrides it.
    int32_t RemoveSharedProcess(uint32_t pid) override;
    int32_t AddUnSharedProcess(uint32_t pid) override;
    int32_t RemoveUnSharedProcess(uint32_t pid) override;
    /// SHARE_ERROR_NOT_IMPLEMENTED; the desktop engine overrides it.
    int32_t SelectSharedDisplay(uint32_t displayId) override;
    using kro::IShareCaptureEngine::SelectSharedDisplay;
    int32_t SetShareableContentFilterSeq(uint64_t seq) override;
    int32_t SetCaptureMode(kro::KroScreenCaptureMode mode) override;
    int32_t SetDexmoBackgroundColor(int rgb) override;
    kro::KroShareType GetKroShareType() override { return m_eKroShareType; }
    kro::SHARE_CAPTURE_ENGINE_STATUS GetCaptureStatus() override {
        return m_eSHARE_CAPTURE_ENGINE_STATUS.load();
    }
    int32_t GetCaptureSize(QELSize& size) override;
    int32_t GetShareCaptureStatistic(kro::_tagScreenShareCaptureStatistics& statistics) override;
    bool IsApplicationShared(uint32_t pid) override;
    bool IsWindowShared(uint64_t window) override;
    bool IsDisplayShared(uint32_t displayId) override;
    int32_t GetSharedAppCount(uint32_t& count) override;
    int32_t GetShareableContentFilterSeq(uint64_t& seq) override;
    int32_t SetExternalIShareCapturer(kro::IShareCapturer* capturer) override;
    int32_t EnableExternalISharePointing(bool enable) override;
    int32_t SetCaptureThreadCount(uint32_t count) override;
    int32_t Config(kro::SHARE_CAPTURE_ENGINE_CONFIG option, void* value, uint32_t size) override;
    int32_t EngineConfig(kro::KroShareConfigOption option, void* value, uint32_t size) override;
    int32_t CopySharedRegionForRemoteControl(void** region) const override;
    uint32_t GetShareHostCrashReport(char* buffer, uint32_t size) override;
    /// SHARE_ERROR_NOT_IMPLEMENTED; the desktop engine overrides it.
    int32_t SelectSharedPortion(QELRect portion) override;
    void SetIPCDropFrameFlag(bool drop) override { m_bIPCDropFrame = drop; }
    int32_t InitKroConfig(uint32_t callId, kro::KroSessionType sessionType,
                          kro::KroDirection direction) override;

    // ---- kro::IShareCapturerSink: may be called on any thread; each answers 0 ----

    int32_t OnShareSourceAdded(kro::IShareSource* source) override;
    int32_t OnShareSourceRemoved(kro::IShareSource* source) override;
    int32_t OnCapturedDisplaySizedChanged(QELSize size) override;
    int32_t OnCapturedDisplayChanged(bool connected) override;
    int32_t OnCapturedNoSharedApp() override;
    int32_t OnCapturedAppDisplayChanged(uint32_t displayId, int x, int y, int w, int h) override;
    int32_t OnCapturedWindowChanged(std::vector<unsigned long>& windows) override;
    int32_t OnCapturedAppsCrossMultiMonitors(bool crosses) override;
    int32_t OnCaptureStatusChanged(int status) override;
    int32_t OnCapturePositionChanged(int x, int y, int width, int height) override;
    int32_t OnCaptureEvent(int type, int value, void* data) override;
    int32_t OnCaptureError(int code) override;
    int32_t OnCaptureStatistics(kro::_tagScreenShareCaptureStatistics& statistics) override;
    int32_t OnCapturedVisibleRegionChanged(void* region) override;

    // ---- ISharePointingSink: called inside CapturePoint, on the capture thread ----

    int32_t OnPointingPosChanged(int x, int y) override;
    int32_t OnPointingImgChanged(ISharePointingImg* image) override;

    /// Nothing schedules the engine's timers; does nothing.
    void OnTimer(CRkTimerWrapperID* /*timer*/) override {}
    /// False: no engine of this library captures in another process.
    virtual bool IsIpcCapturer() { return false; }

    /// The capture context's callback, on its observer thread.
    void handleContextChanged(const ShareCapturerContextEventType& type,
                              const ShareCapturerContextEventValue& newValue,
                              const ShareCapturerContextEventValue& oldValue);

    /// Runs `work` as capture work (see the class). Answers the work's status when it ran at once, or 0
    /// when it was queued to the running capture thread (its status is then lost, as is the work itself
    /// when the thread's queue refuses it); SHARE_ERROR_FAILURE for an empty function and, without running
    /// it, once the engine is shutting down.
    int RunOnCaptureThread(std::function<int()> work);

    /// The CPU-load rule for the frame rate: `processCpu` and `systemCpu` are percentages. A run of five
    /// high samples halves the rate (20 for video content), five low ones raise it by 2 (5 for video)
    /// up to the rate asked for. Nothing in the library calls it. Any thread.
    DEXMO_API void checkCPUUsage(uint32_t processCpu, uint32_t systemCpu);
    /// False; writes nothing.
    bool getCPUUsage(uint32_t& /*processCpu*/, uint32_t& /*systemCpu*/) { return false; }
    /// Copies nothing: SHARE_ERROR_FAILURE when either frame is null, else 0.
    int CopySystemBufferShareFrame(kro::IShareFrame* destination, kro::IShareFrame* source, int flags);

    /// True on one of this engine's capture threads and inside one of its assist-thread sink calls.
    bool IsOnOwnThread() const;

  protected:
    /// Ends every way into the engine from outside: the context subscription, the configuration store,
    /// the capture threads (joined) and the assist thread (drained). Idempotent. The subclasses call it
    /// first in their destructor, before they destroy their capturer; never from one of the engine's own
    /// threads.
    void _ShutDown();

    /// For the desktop, application and window engines' constructors: sets the context's share mode and
    /// makes the engine's own capturer for it (none when it cannot be made; Start then fails).
    void _MakeOwnCapturer(kro::SHARE_MODE mode);
    /// For their destructors: _ShutDown, then the engine's own capturer is destroyed.
    void _DestroyOwnCapturer();

    /// The capturer in use: the client's for share type 1, the engine's own otherwise. Callers hold
    /// m_mtxExternalCapturer (it is taken here again, recursively).
    kro::IShareCapturer* _GetIShareCapturer();

    // Reports that keep the engine's record of size and position (capture_engine_events.cpp).

    /// Stores `size` as the capture size, has the context re-read the shared display and the source
    /// position refreshed (as capture work), and reports a changed size to the client. Any thread.
    void _UpdateShareDisplaySize(const QELSize& size);
    /// Re-reads the capturer's source size and display, reports them, and gives the display to the
    /// pointing object. Capture work only.
    void _UpdateShareCaptureSize();
    /// Re-reads the capturer's source position into m_rcSource. Capture work only.
    void _UpdateShareCapturePosition();
    /// Posts a window-added or window-removed report. Any thread.
    void OnSharedWindowAddedByCapturer(unsigned long window);
    void OnSharedWindowRemovedByCapturer(unsigned long window);

    /// Hooks that this platform leaves as they are.
    void AdjustFPS(int /*width*/, int /*height*/) {}
    bool AdjustRect(QELRect& /*rect*/, bool /*toScreen*/) { return false; }
    bool AdjustRegion(QELRegion& /*region*/) { return false; }

    // ---- Shared-content work (capture_engine_content.cpp) ----

    /// One change of what is shared: the context step, then (when given) the capturer step, whose
    /// answer is the answer, then the follow-up with that answer. Runs as capture work.
    struct ContentChange {
        using ContextStep = std::function<int(ShareCapturerContext&)>;
        using CapturerStep = std::function<int(kro::IShareCapturer&)>;
        using FollowUp = std::function<void(int)>;

        ContentChange(ContextStep contextStep, CapturerStep capturerStep = nullptr,
                      FollowUp followUpStep = nullptr)
            : context(std::move(contextStep)),
              capturer(std::move(capturerStep)),
              followUp(std::move(followUpStep)) {}

        ContextStep context;
        /// Empty: the capturer is not told.
        CapturerStep capturer;
        FollowUp followUp;
    };
    int _ChangeSharedContent(ContentChange change);
    /// Runs `change` (capture work); when it answers anything but 0, the context's shared and unshared
    /// lists, portion, share mode, shared displays and selected connector are put back as they were
    /// before it, whatever it did on its way.
    int _KeepListsOnRefusal(const std::function<int()>& change);
    /// The work of AddCaptureShareSource: the context step of the source's kind, then the capturer.
    int _AddCaptureShareSource(kro::IShareSource* source, kro::ShareSourceType type);
    /// The work of RemoveCaptureShareSource: the context step of the source's kind, then the capturer.
    int _RemoveCaptureShareSource(kro::IShareSource* source, kro::ShareSourceType type);
    /// The follow-up of a change that the capturer took (answered 0): the new capture size is reported.
    ContentChange::FollowUp _ReportSizeOnSuccess();
    /// Whether the annotation operations reach the capturer: only one in another process.
    bool _TellsCapturerOfAnnotations();

  private:
    /// Counts the engine as one use of the library for its whole life.
    struct LibraryUse {
        LibraryUse();
        ~LibraryUse();
        LibraryUse(const LibraryUse&) = delete;
        LibraryUse& operator=(const LibraryUse&) = delete;
    };
    struct ResourceMonitorRelease {
        void operator()(IKROSystemResourceMonitor* monitor) const;
    };
    struct PointingDestroy {
        void operator()(ISharePointing* pointing) const;
    };

    // Declared first, so that they are given back last.
    std::unique_ptr<IKROSystemResourceMonitor, ResourceMonitorRelease> m_pSystemResourceMonitor;
    LibraryUse m_libraryUse;

  protected:
    const kro::KroShareType m_eKroShareType;
    const std::shared_ptr<ShareCapturerContext> m_shareCapturerContext;

    // Guards both capturer pointers, the pointing object and every call on any of them.
    mutable std::recursive_mutex m_mtxExternalCapturer;
    kro::IShareCapturer* m_pIShareCapturer = nullptr;
    kro::IShareCapturer* m_pIShareCapturerExternal = nullptr;

  private:
    friend class CShareCaptureEngineTestAccess;

    std::unique_ptr<ISharePointing, PointingDestroy> m_pISharePointing;

    /// The state of one tick (capture_engine_loop.cpp).
    struct CaptureTick {
        uint32_t flags = 0;
        int result = 0;
        bool delivered = false;
        bool cursorWanted = false;
        bool cursorDrawn = false;
        bool redelivered = false;
        bool blankFilled = false;
        // The capturer's Capture was called.
        bool capturerAsked = false;
        float scale = 1.0f;
        uint32_t startMs = 0;
        bool dumpFrame = false;
        bool dumpPoint = false;
        std::string dumpPrefix;
        kro::IShareFrame* frame = nullptr;
    };

    /// What one sharing keeps from tick to tick; capture work only, under m_mtxWork. Start resets it, so
    /// nothing of an earlier sharing carries over but the captured windows the client last heard of.
    /// The two values of a sharing that other threads write, m_bDisplayLost and m_uFailureStartMs, are
    /// atomics of the engine instead.
    struct SharingState {
        /// When a frame last reached delivery; 0 before the first.
        uint32_t m_uLastDeliverMs = 0;
        /// Consecutive temporarily-unavailable results; 0 again after a good capture.
        uint32_t m_uTempUnavailableCount = 0;
        /// The capturer-status lines of the sharing's first seconds: when the last second began, and how
        /// many lines were written.
        uint32_t m_uStatusLogStartMs = 0;
        uint32_t m_uStatusLogCount = 0;
        /// When the current run of duplicate frames began; 0 outside one.
        uint32_t m_uFirstDupMs = 0;
        /// The captured windows last reported; kept across Start, so that a sharing that captures other
        /// windows than the last one (or none) says so.
        std::vector<uint64_t> m_vecCapturedWindows;
        /// The update rectangle last delivered.
        QELRect m_rcLastUpdate;
        /// The UI event type last reported.
        uint32_t m_uLastUiEventType = 0;
        /// The current window of the measured frame rate: when it began and the frames delivered in it.
        uint32_t m_uFpsWindowStartMs = 0;
        uint32_t m_uFpsWindowFrames = 0;
        /// For the fallback rule: since when the capturer answers temporarily paused; 0 when it does not.
        uint32_t m_uTempPauseStartMs = 0;
        /// The temporarily-paused report: whether the blank frame was made, the paused ticks in a row,
        /// whether the client was told, and since when (once blank frames go out: since the last one).
        bool m_bBlankFilled = false;
        uint32_t m_uTempPausedTicks = 0;
        bool m_bTempPausedReported = false;
        uint32_t m_uTempPausedSinceMs = 0;
    };

    // ---- Life cycle (capture_engine.cpp) ----

    /// Start's first steps, once a start is sure to be tried: the trace line, the statistics period and
    /// the start metric.
    void _BeginStart();
    /// Start's checks, under the work lock: a capturer, and something to share. Answers 0 with the
    /// capturer to start in `capturer`, or the refusal.
    int _Init(kro::IShareCapturer*& capturer);
    /// Under the work lock, once the capturer has the engine as its sink: the pointing object is started
    /// and the capture thread made.
    int _InitCaptureThread();
    int _CreateCaptureThread();
    /// The engine leaves the capturer's and the pointing object's sinks and stops the pointing object;
    /// a capturer that a Pause had paused is resumed, so no later sharing starts paused. The caller holds
    /// no engine lock: a client's capturer is called under none, since its calls take its own lock,
    /// which a thread of the capturer may hold while it calls into the engine.
    void _CleanupCapturer();
    /// A stopped run's last step, on its capture thread after its queue ended and outside the work lock:
    /// the engine's own capturer is stopped, then _CleanupCapturer, then the stopped status is reported.
    int OnCaptureThreadExit();
    /// Frees the capture threads of earlier runs, waiting for their end. Never on one of them.
    void _ReapRetiredThreads();
    /// For Start: the work lock, held once the engine is stopped and every thread of an earlier run has
    /// ended; not held when the engine is not stopped.
    std::unique_lock<CCaptureWorkLock> _LockWorkForNewRun();
    /// Takes the assist thread when none is held and lets reports through.
    void _InitAssistThread();
    /// Gives the assist thread back (running what is queued on it first) once reports are shut off.
    /// Never on the assist thread.
    void _ReleaseAssistThread();
    /// As RunOnCaptureThread, for reports of the capturer, without ever waiting: while no capture thread
    /// runs and the caller does not hold the work lock, the work is handed to the work lock and runs on
    /// the thread that holds it (or takes it next). Its status is lost.
    void _RunCaptureWorkSoon(std::function<int()> work);
    /// Pause (true) or Resume (false): stores and reports the new status, then pauses or resumes the
    /// capturer as capture work.
    int32_t _SwitchPause(bool pause);
    /// Start's last step: under one hold of the status lock, lets reports through (with the capture size
    /// when the client has not heard it yet) and stores and reports the running status.
    void _OpenReportsRunning();
    /// Under the status lock: stores the stopped status, shuts reports off and retires the run's capture
    /// thread, asking it to end. Its last step reports the stopped status; without a thread, a sharing
    /// that ends here reports it first, after everything reported so far. Answers whether a thread was
    /// retired. A client that starts again from the stopped status finds the engine stopped, and its new
    /// sharing cannot be touched by what ended the old one.
    bool _StopReports();
    /// Under the status lock, once the stopped status replaced another: ends the statistics period and
    /// the sharing's process-wide settings, and shuts the statistics record.
    void _EndSharing();
    /// Reports the stopped status after everything reported so far, also once reports are shut off: the
    /// last report of a sharing.
    void _ReportStopped();
    /// Zeroes the statistics record and lets the capture write it (`open`) or not until the next call.
    void _ResetStatistics(bool open);
    /// Runs `change(record)` under the statistics lock while the sharing keeps statistics (from Start to
    /// Stop); answers whether it ran.
    template <class Change>
    bool _ChangeStatistics(Change&& change) {
        std::lock_guard<std::mutex> lock(m_mtxStatistics);
        if (!m_bStatisticsOpen) return false;
        change(m_stCaptureStatistics);
        return true;
    }
    /// True when `frame` holds a whole picture (a known format, at least 1 x 1, memory for every line)
    /// or carries a raw buffer of a client's capturer instead.
    static bool _HoldsPicture(kro::IShareFrame* frame);
    /// Frame delivery, on the capture thread. False when the frame did not reach the client.
    bool _UpdateShareData(kro::IShareFrame* frame, QELRect& updateRect);
    static int ThreadRun(void* engine);
    /// The stop flag of the capture thread that runs the caller; a flag that is never set elsewhere.
    const std::atomic<bool>& _CurrentRunStopFlag() const;

    // ---- The tick (capture_engine_loop.cpp) ----

    /// The flags of a tick: capture, and draw the cursor unless the capturer did.
    static constexpr uint32_t kTickCapture = 0x1;
    static constexpr uint32_t kTickDrawCursor = 0x2;
    /// One tick with `flags`: the named steps below, then, when the tick ended before the capturer was
    /// asked, the context takes in the X server's reports about the window stack.
    void _CaptureProcess(uint32_t flags);
    /// The named steps of one tick.
    void _Tick(CaptureTick& tick, uint32_t flags);
    /// Whether the tick goes on. False, with a thinned error line, on any thread but this engine's capture
    /// thread, once the engine is stopped and without a sink; false also for a capturer in another
    /// process, whose tick only marks the statistics.
    bool _TickMayRun();
    /// Sets the tick up: the frame to capture into (false, with a thinned error line, when there is
    /// none), the dump settings, the flags, the start time and the display scale.
    bool _BeginTick(CaptureTick& tick, uint32_t flags);
    /// The capture step: the capturer fills the current frame; the result goes to the fallback rule.
    /// Answers non-zero when there is no capturer (the tick ends). The tick holds m_mtxExternalCapturer
    /// around it.
    int _CaptureStep(CaptureTick& tick);
    /// Reports the captured windows, the UI event type, the visible region and the shared position.
    void _ReportCaptureState(CaptureTick& tick);
    /// Makes the previous frame the one to deliver when nothing new came and the rules say so.
    void _PickRedelivery(CaptureTick& tick);
    /// The scale of the captured picture: the frame's width over the captured rectangle's, or the
    /// capturer's own when the frame names no rectangle.
    void _MeasureScale(CaptureTick& tick);
    void _CursorOverlay(CaptureTick& tick);
    /// True when duplicate checking drops the tick's new frame; never a redelivery or a forced delivery.
    bool _DropsDuplicate(const CaptureTick& tick);
    /// Hands the tick's frame to the client and keeps the statistics.
    void _Deliver(CaptureTick& tick);
    /// Capture event 1001 and the warning lines for a failed capture.
    void _ReportFailure(const CaptureTick& tick);
    /// The error line for a cursor that was wanted but not drawn, and the magnifier flag of the
    /// statistics.
    void _EndTick(const CaptureTick& tick);
    QELRect _ComputeUpdateRect(const CaptureTick& tick, int width, int height);
    kro::IShareFrame* _GetCurShareFrame() { return m_pCurShareFrame; }
    kro::IShareFrame* _GetPreShareFrame();
    QELSize _GetCurCaptureMaxSize();
    bool _CheckFrameDuplicate(kro::IShareFrame* frame);
    void _UpdateShareTempPausedStatus(bool tempPaused);
    bool _ProcessCaptureRectEmpty();
    int _FillBlankFrame(kro::IShareFrame* frame);
    void _SendBlankFrame(kro::IShareFrame* frame);
    /// The frame to hand out for `frame`: itself, or the wrapper of its pixels when they come from the
    /// client's frame-buffer factory.
    kro::IShareFrame* _FrameForRedelivery(kro::IShareFrame* frame);
    int _CalculateNewCaptureMaxFrameSize(const QELRect& updateRect, const QELSize& frameSize);
    void _LogCapturerStatus();
    uint32_t _DeliveredFrameCount();

    // ---- Frame rate and fallback (capture_engine_rate.cpp) ----

    int SetCaptureFps_i(uint32_t fps);
    void CaculateCaptureFps(bool delivered);
    int _SetCaptureType(kro::KroScreenCaptureMode mode, bool force);
    bool _ReCreateShareCapturer();
    void ProcessCaptureResult(int result);
    bool _NeedCreateFallbackCapturer(kro::KroScreenCaptureMode mode, int result);
    void _FallBack(int result, bool traceError);

    // ---- Reports (capture_engine_events.cpp) ----

    /// Hands `deliver(sink)` to the assist thread when a sink is set and reports are let through;
    /// otherwise drops it.
    /// Answers whether it was handed over.
    template <class Deliver>
    bool _PostToClient(Deliver&& deliver);
    /// As _PostToClient, with m_mtxAssist held by the caller.
    template <class Deliver>
    bool _PostToClientLocked(Deliver&& deliver);
    /// Hands `deliver(sink)` to the assist thread when one is held, whether reports are let through or
    /// not; m_mtxAssist held by the caller. Answers whether it was handed over.
    template <class Deliver>
    bool _PostToAssistLocked(Deliver&& deliver);
    /// Reports the captured windows; answers whether the report was made.
    bool _ReportCapturedWindows(std::vector<uint64_t> windows);
    /// Reports the capture size when it differs from the size the client last heard; a size that was
    /// not handed over is not taken as heard. Any thread.
    void _ReportUnheardSize();
    /// Runs on the assist thread: `deliver(sink)` under the sink lock when a sink is still set.
    template <class Deliver>
    void _DeliverToClient(Deliver& deliver);
    void _FireCaptureEvent();

    // ---- Options (capture_engine_options.cpp) ----

    int syncShareConfig2Ipc(kro::SHARE_CAPTURER_CONFIG config, void* value, uint32_t size);
    int _UpdateCaptureMaxFrameSize(const QELSize& size);
    int _ReadCapturerMetrics(void* buffer, uint32_t size);

    /// Whether an error line of the capture path is written: the first one after construction or Start,
    /// then those that `thinner` lets through.
    bool _TraceFirstThen(ShareTraceThinner& thinner);

    // ---- Fields ----

    // Written under m_mtxSink, read anywhere.
    std::atomic<kro::IShareCaptureEngineSink*> m_pIShareCaptureEngineSink{nullptr};
    CSinkCallLock m_mtxSink;

    // The work lock: the capture threads' task lock (see CScreenCaptureTaskThread). It guards the
    // frames, the cursor image, m_rcSource, m_bCapturerPaused, the sharing's state and the fallback
    // retries.
    CCaptureWorkLock m_mtxWork;
    ReferencedTypeWrapper<CShareFrame> m_pShareFrame;
    ReferencedTypeWrapper<CShareFrame> m_pShareFrame2;
    kro::IShareFrame* m_pCurShareFrame = nullptr;
    /// Hands out the pixels of a frame whose memory is the client's buffer without copying them.
    ReferencedTypeWrapper<CShareFrame> m_pWrapFrame;
    ReferencedTypeWrapper<ISharePointingImg> m_pCursorImage;
    QELRect m_rcSource;
    bool m_bCapturerPaused = false;
    SharingState m_sharing;
    /// Counts for the engine's whole life, not one sharing.
    uint32_t m_uFallbackRetryCount = 0;

    // Guards the stored status's changes and the crash report.
    std::mutex m_mtxStatus;
    std::atomic<kro::SHARE_CAPTURE_ENGINE_STATUS> m_eSHARE_CAPTURE_ENGINE_STATUS{
        kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED};
    std::string m_strShareHostCrashReport;

    // Guards the capture thread of the current run and those of earlier runs still to be freed.
    std::mutex m_mtxThread;
    CScreenCaptureTaskThread* m_pCScreenCaptureTaskThread = nullptr;
    std::vector<CScreenCaptureTaskThread*> m_vRetiredThreads;

    // Guards the assist thread, whether reports are let through, and the last position and size reported.
    std::mutex m_mtxAssist;
    ShareSingletonThread m_threadAssist;
    bool m_bAssistOpen = false;
    QELRect m_rcLastPosition;
    QELSize m_sizeReported;

    /// For tests: runs inside Start between letting reports through and storing the running status.
    std::function<void()> m_fnReportsOpened;

    // Guards the statistics record and whether the capture may write it.
    mutable std::mutex m_mtxStatistics;
    kro::_tagScreenShareCaptureStatistics m_stCaptureStatistics{};
    bool m_bStatisticsOpen = false;

    mutable std::mutex m_mtxVisibleRegion;
    QELRegion m_rgnVisibleRegion;

    // Metrics a refused EngineConfig read handed back, for the next read.
    std::mutex m_mtxMetrics;
    std::string m_strPendingMetrics;

    // Settings written by client threads and read by the capture thread.
    std::atomic<bool> m_bUseExternalPoint{false};
    std::atomic<bool> m_bCheckDupFrame{false};
    std::atomic<bool> m_bForceDeliver{false};
    std::atomic<bool> m_bIPCDropFrame{false};
    std::atomic<bool> m_bTraceNextError{true};
    std::atomic<bool> m_bEnableCapturerFallback{true};
    std::atomic<QELSize> m_sizeMaxFrame{QELSize()};
    std::atomic<QELSize> m_sizeCapture{QELSize()};
    std::atomic<int> m_nCursorX{0};
    std::atomic<int> m_nCursorY{0};
    std::atomic<uint32_t> m_uRequestedFps{0};
    std::atomic<uint32_t> m_uCaptureFps{0};
    std::atomic<int> m_nCpuLoadCount{0};

    // The sharing's state that other threads write, reset by Start with m_sharing: a lost display, which
    // the capturer reports on any thread, and the start of a failure run, which Resume ends on a client
    // thread.
    std::atomic<bool> m_bDisplayLost{false};
    std::atomic<uint32_t> m_uFailureStartMs{0};

    std::atomic<bool> m_bShutDown{false};
};
