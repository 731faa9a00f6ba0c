#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context/share_capturer_context.h"
#include "dexmo/share_capturer.h"
#include "foundation/referenced_type_wrapper.h"

/// What NotifyCaptureShareSourceModified reports.
enum SHARE_CAPTURER_SOURCE_NOTIFY : int32_t {
    SHARE_CAPTURER_SOURCE_ADDED = 0,
    SHARE_CAPTURER_SOURCE_REMOVED = 1,
};

/// The base of every capturer of the library. It keeps the sink list and the share-source list, hands
/// the window, annotation, transparent-window and unshared-process lists on to the capture context it
/// shares with its engine, and answers "not supported" (or the neutral value) for everything a derived
/// capturer does not implement.
///
/// No lock: the engine makes one call at a time (see kro::IShareCapturer), and the notifiers run inside
/// those calls. A derived capturer that reports from a thread of its own serialises that itself. Only the
/// pause flag is an atomic, because a capturer's own threads may read it.
class CShareCapturer : public kro::IShareCapturer {
  public:
    /// Keeps `context` (which may be empty: every forwarded operation then answers SHARE_ERROR_NO_OBJECT).
    explicit CShareCapturer(std::shared_ptr<ShareCapturerContext>& context);
    CShareCapturer(const CShareCapturer&) = delete;
    CShareCapturer& operator=(const CShareCapturer&) = delete;
    /// Forgets the sinks and gives back every listed share source.
    ~CShareCapturer() override;

    int32_t AddCaptureShareSource(kro::IShareSource* source) override;
    /// Before anything else, with a context, takes the source's id (as a process id) off the context's
    /// shared applications; a refusal there is only traced.
    int32_t RemoveCaptureShareSource(kro::IShareSource* source) override;
    int32_t GetCaptureShareSourceCount() override;
    kro::IShareSource* GetCaptureShareSource(int index) override;

    /// Answers 0 and stores nothing.
    int32_t SetCaptureMaxSize(QELSize size) override;
    /// Answers kro::INVALID_DISPLAY_ID.
    uint32_t GetCurrentCaptureDisplayId() override;
    /// The monitor rectangle's size of GetCurrentCaptureDisplayId(); SHARE_ERROR_FAILURE without one.
    int32_t GetCurrentCaptureSourceSize(QELSize& size) override;
    /// The rectangle of the first listed source; SHARE_ERROR_FAILURE when none is listed.
    int32_t GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) override;

    // Forwarded to the context; its answer, or SHARE_ERROR_NO_OBJECT without a context.
    int32_t AddSharedWindow(unsigned long window) override;
    int32_t RemoveSharedWindow(unsigned long window) override;
    int32_t AddUnSharedWindow(unsigned long window) override;
    int32_t RemoveUnSharedWindow(unsigned long window) override;
    int32_t AddTarvoAnnotationWindow(unsigned long window) override;
    int32_t RemoveTarvoAnnotationWindow(unsigned long window) override;
    int32_t AddTarvoAnnotationWindowByClassName(const std::string& className) override;
    int32_t RemoveTarvoAnnotationWindowByClassName(const std::string& className) override;
    int32_t AddTarvoAnnotationProcess(uint32_t pid) override;
    int32_t RemoveTarvoAnnotationProcess(uint32_t pid) override;
    int32_t AddTransparentWindow(unsigned long window) override;
    int32_t RemoveTransparentWindow(unsigned long window) override;
    int32_t AddTransparentWindowByClassName(const std::string& className) override;
    int32_t RemoveTransparentWindowByClassName(const std::string& className) override;
    int32_t AddUnSharedProcess(uint32_t pid) override;
    int32_t RemoveUnSharedProcess(uint32_t pid) override;
    int32_t SetShareableContentFilterSeq(unsigned long long seq) override;

    // SHARE_ERROR_NOT_IMPLEMENTED.
    int32_t AddSharedProcess(uint32_t pid) override;
    int32_t RemoveSharedProcess(uint32_t pid) override;
    int32_t SelectSharedDisplay(uint32_t displayId) override;
    int32_t SelectSharedPortion(QELRect portion) override;

    /// Answers 0.
    int32_t CapturerConfig(kro::SHARE_CAPTURER_CONFIG config, void* value, uint32_t size) override;
    bool PointerCaptured() override { return false; }
    /// SHARE_ERROR_NOT_SUPPORTED.
    int32_t SetFPS(int fps) override;
    bool Reinit() override { return false; }
    bool IsWindowAreaBaseContentSupport() override { return false; }
    bool IsPortionSupport() override { return false; }
    /// SHARE_ERROR_NOT_SUPPORTED.
    int32_t SetCaptureThreadCount(uint32_t count) override;
    /// The process-wide capture scale (at least 0.1).
    float GetScaleFactor() const override;
    void Stop() override {}
    void Pause() override { m_bPaused = true; }
    void Resume() override { m_bPaused = false; }
    int32_t AddSink(kro::IShareCapturerSink* sink) override;
    int32_t RemoveSink(kro::IShareCapturerSink* sink) override;
    int32_t CleanSink() override;
    /// Takes off the first listed application source (type 1) whose unique id is `pid`, telling the
    /// sinks first.
    int32_t RemoveCaptureShareSourceApp(uint32_t pid) override;
    bool IsIpcCapturer() const override { return false; }

  protected:
    // Notifiers for derived capturers. Each calls the sinks listed when it starts, in list order, except
    // those that a sink's call has removed by the time their turn comes; sinks added meanwhile wait for
    // the next notification.

    void NotifyCaptureDisplaySizedChanged(QELSize size);
    /// Reports once; later calls do nothing until a derived capturer clears m_bNoSharedAppReported.
    void NotifyCaptureNoSharedApp();
    void NotifyCaptureSharedAppDisplayChange(uint32_t displayId, int x, int y, int w, int h);
    /// Reports a new value only once it has been seen again at least kAppsCrossMonitorsSettle after it
    /// first appeared, and only when it differs from what was reported last.
    void NotifyCaptureAppsCrossMultiMonitor(bool crosses);
    void NotifyCaptureDisplayChanged(bool connected);
    void OnCaptureEvent(kro::KroShareCaptureEvent event, int value, void* data);
    void NotifyCaptureShareSourceModified(kro::IShareSource* source, SHARE_CAPTURER_SOURCE_NOTIFY notify);

    /// The position of `sink` (`source`) in its list, or the end; null gives the end.
    std::vector<kro::IShareCapturerSink*>::iterator FindSink(kro::IShareCapturerSink* sink);
    std::vector<ReferencedTypeWrapper<kro::IShareSource>>::iterator FindShareSource(
        kro::IShareSource* source);
    /// Whether `source` is in the source list already (which refuses to add it again).
    bool IsShareSourceListed(kro::IShareSource* source) {
        return FindShareSource(source) != m_vShareSources.end();
    }
    /// Forgets every sink without calling it and gives back every listed source.
    void Cleanup();

    bool IsPaused() const { return m_bPaused; }

    /// How long a new apps-cross-monitors value must hold before it is reported.
    static constexpr std::chrono::milliseconds kAppsCrossMonitorsSettle{1001};

    std::vector<kro::IShareCapturerSink*> m_vSinks;
    std::vector<ReferencedTypeWrapper<kro::IShareSource>> m_vShareSources;
    std::shared_ptr<ShareCapturerContext> m_spContext;
    bool m_bAppsCrossMonitorsNew = false;
    bool m_bAppsCrossMonitorsReported = false;
    /// Millisecond tick (32 bits) of the last change of m_bAppsCrossMonitorsNew; 0: none pending.
    uint32_t m_uAppsCrossMonitorsTick = 0;
    std::atomic<bool> m_bPaused{false};
    /// OnCapturedNoSharedApp was sent and no shared application has been added since.
    bool m_bNoSharedAppReported = false;

  private:
    /// Calls `call` on every sink as the notifiers describe.
    template <class Call>
    void _ForEachSink(Call&& call);
    /// Runs `operation` on the context, or answers SHARE_ERROR_NO_OBJECT without one.
    template <class Operation>
    int32_t _ForwardToContext(Operation&& operation);
};
