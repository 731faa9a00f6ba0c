#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dexmo/export.h"
#include "dexmo/geometry.h"
#include "dexmo/share_capture_types.h"
#include "dexmo/share_errors.h"
#include "dexmo/share_frame.h"
#include "dexmo/share_source.h"

/// The library's record of what one engine shares. Clients never make one; it appears here only because
/// the capturer factory takes the engine's shared pointer to it.
class ShareCapturerContext;

namespace kro {

/// The capture statistics record, declared with the capture engine.
struct _tagScreenShareCaptureStatistics;

/// The name of a share mode for trace lines: "NULL", "Desktop", "Application", "Window", and "Unknown"
/// for any other value. Any thread.
inline std::string ShareModeToString(SHARE_MODE mode) {
    switch (mode) {
        case SHARE_MODE_NULL:
            return "NULL";
        case SHARE_MODE_DESKTOP:
            return "Desktop";
        case SHARE_MODE_APPLICATION:
            return "Application";
        case SHARE_MODE_WINDOW:
            return "Window";
        default:
            return "Unknown";
    }
}

/// Settings that an engine hands on to a capturer running in another process. Each value is one byte
/// holding a bool. In-process capturers receive none of them.
enum SHARE_CAPTURER_CONFIG : int32_t {
    /// The sharing is temporarily paused by the client.
    SHARE_CAPTURER_CONFIG_CAPTURE_TEMPPAUSED = 1,
    /// The virtual desktop's screen is locked.
    SHARE_CAPTURER_CONFIG_VDI_SCREENLOCK_STATUS = 2,
};
static_assert(sizeof(SHARE_CAPTURER_CONFIG) == 4);

/// The `event` of IShareCapturerSink::OnCaptureEvent, handed on to the client's
/// IShareCaptureEngineSink::OnShareEvent as an int with the same `value` and `data`.
enum KroShareCaptureEvent : int32_t {
    /// value: 1 when the shared applications span several monitors, else 0.
    SHARE_CAPTURE_EVENT_APPS_CROSS_MONITORS = 1,
    /// data: the handle of a copy of the new visible region (an Xlib Region), valid for the call only.
    SHARE_CAPTURE_EVENT_VISIBLE_REGION_CHANGED = 2,
    /// value: the capture size packed as (width << 16) | height, each at least 64. The engine sends it
    /// itself when the shared position changes; capturers do not.
    SHARE_CAPTURE_EVENT_CAPTURE_SIZE = 3,
    /// value: the length of the metrics text; data: the text, valid for the call only.
    SHARE_CAPTURE_EVENT_CAPTURER_METRICS = 4,
    /// An in-process capturer was made while capture in another process was asked for.
    SHARE_CAPTURE_EVENT_IN_PROCESS_CAPTURER = 6,
    /// A display was added on a Wayland session.
    SHARE_CAPTURE_EVENT_WAYLAND_DISPLAY_ADDED = 8,
    /// Asks the engine to capture at once. The engine consumes it; it never reaches the client.
    SHARE_CAPTURE_EVENT_CAPTURE_NOW = 9,
    /// value: the new UI event type.
    SHARE_CAPTURE_EVENT_UI_EVENT_TYPE_CHANGED = 10,
    /// value: the result of the capture that failed; SHARE_ERROR_CONTENT_CHECK for a capture that
    /// answered 0 with a frame that holds no whole picture (see IShareCapturer::Capture).
    SHARE_CAPTURE_EVENT_CAPTURE_FAILED = 1001,
    /// value: the screen stream's error code.
    SHARE_CAPTURE_EVENT_STREAM_ERROR = 1003,
    /// value: the presenter-overlay status.
    SHARE_CAPTURE_EVENT_PRESENTER_OVERLAY = 1004,
    /// data: the stream state, which stays the sender's; valid for the call only.
    SHARE_CAPTURE_EVENT_STREAM_STATE = 1005,
};
static_assert(sizeof(KroShareCaptureEvent) == 4);

/// What a capturer reports to the engine that drives it; the engine implements it and hands each report
/// on to its client. A capturer calls it from inside its own operations, usually Capture on the engine's
/// capture thread; a capturer with threads of its own may call it from those, also while holding a lock
/// that its other operations (RemoveSink, Pause, Resume, ...) take: an engine's report handler never
/// waits for the engine's calls into the capturer; what a report asks of the engine is done on the
/// engine's capture thread or, while none runs, by the next engine operation that works with the
/// capturer. The sink's answer is ignored. The capturer never deletes a sink.
class IShareCapturerSink {
  public:
    /// A share source was added to the capturer's list. The source is valid for the call; a sink that
    /// keeps it adds a reference. Answers 0.
    virtual int32_t OnShareSourceAdded(IShareSource* source) = 0;
    /// A share source is being removed from the capturer's list; it is still valid during the call.
    /// Answers 0.
    virtual int32_t OnShareSourceRemoved(IShareSource* source) = 0;
    /// The size of the captured display changed to `size`. Answers 0.
    virtual int32_t OnCapturedDisplaySizedChanged(QELSize size) = 0;
    /// `connected` false: the captured display is gone. True carries no news. Answers 0.
    virtual int32_t OnCapturedDisplayChanged(bool connected) = 0;
    /// None of the shared applications is running any more. Sent once until an application is added.
    /// Answers 0.
    virtual int32_t OnCapturedNoSharedApp() = 0;
    /// The shared applications moved to display `displayId`; (x, y, w, h) is where they are. Answers 0.
    virtual int32_t OnCapturedAppDisplayChanged(uint32_t displayId, int x, int y, int w, int h) = 0;
    /// The windows that the last capture showed changed to `windows` (X11 window ids, top to bottom).
    /// The list stays the caller's; the sink copies what it keeps. Answers 0.
    virtual int32_t OnCapturedWindowChanged(std::vector<unsigned long>& windows) = 0;
    /// `crosses`: the shared applications now span several monitors (reported only once it has held for
    /// more than a second). Answers 0.
    virtual int32_t OnCapturedAppsCrossMultiMonitors(bool crosses) = 0;
    /// The capture status changed to `status`, a SHARE_CAPTURE_ENGINE_STATUS. Answers 0.
    virtual int32_t OnCaptureStatusChanged(int status) = 0;
    /// What is captured now lies at (x, y) and is `width` x `height` on screen. Answers 0.
    virtual int32_t OnCapturePositionChanged(int x, int y, int width, int height) = 0;
    /// An event (a KroShareCaptureEvent) with its value and data. `data` stays the caller's and is
    /// valid for the call only. Answers 0.
    virtual int32_t OnCaptureEvent(int event, int value, void* data) = 0;
    /// The capture failed with `code` (for example SHARE_ERROR_DISPLAY_LOST). Answers 0.
    virtual int32_t OnCaptureError(int code) = 0;
    /// The capturer's own statistics, which replace the engine's. Valid for the call only. Answers 0.
    virtual int32_t OnCaptureStatistics(_tagScreenShareCaptureStatistics& statistics) = 0;
    /// The visible part of what is shared changed; `region` is an Xlib Region handle that stays the
    /// caller's and is valid for the call only. Answers 0.
    virtual int32_t OnCapturedVisibleRegionChanged(void* region) = 0;

  protected:
    /// A sink is never deleted through this interface.
    ~IShareCapturerSink() = default;
};

/// The list of share sources of a capturer (and of a capture engine, which derives from it too).
class IShareCapturerSourceMgr {
  public:
    /// Lists `source` and holds one reference on it until it is removed. Answers 0, or
    /// SHARE_ERROR_FAILURE for null and for a source that is listed already (nothing changes then).
    virtual int32_t AddCaptureShareSource(IShareSource* source) = 0;
    /// Takes `source` off the list and gives back the reference held on it. Answers 0, or
    /// SHARE_ERROR_FAILURE for null and for a source that is not listed.
    virtual int32_t RemoveCaptureShareSource(IShareSource* source) = 0;
    /// The number of listed sources.
    virtual int32_t GetCaptureShareSourceCount() = 0;
    /// The source at `index` in the order added, or null when `index` is outside [0, count). No
    /// reference is added: the pointer is valid while the source stays listed.
    virtual IShareSource* GetCaptureShareSource(int index) = 0;

  protected:
    /// The interfaces that derive from this one declare the virtual destructor.
    ~IShareCapturerSourceMgr() = default;
};

/// The list of sinks of a capturer.
class IShareCapturerSinkMgr {
  public:
    /// Appends `sink`; the capturer does not own it, and the caller keeps it alive until it is removed.
    /// Answers 0, or SHARE_ERROR_FAILURE for null and for a sink that is listed already.
    virtual int32_t AddSink(IShareCapturerSink* sink) = 0;
    /// Takes `sink` off the list. Answers 0, or SHARE_ERROR_FAILURE for null and for a sink that is not
    /// listed.
    virtual int32_t RemoveSink(IShareCapturerSink* sink) = 0;
    /// Empties the list without calling the sinks. Answers 0.
    virtual int32_t CleanSink() = 0;

  protected:
    /// A capturer is deleted through IShareCapturer.
    ~IShareCapturerSinkMgr() = default;
};

/// A capturer: turns what is shared into frames. An engine drives it: it tells it what is shared, gives
/// it a maximum size and calls Capture on every tick of its capture thread.
///
/// Threads: the engine makes every call on its capture thread while one runs, otherwise on the client's
/// thread that called the engine; for a capturer that the client handed to an engine of share type 1
/// (SetExternalIShareCapturer) every call is made under one engine lock as well. So one call runs at a
/// time, and a capturer needs no lock for what only these calls touch.
///
/// Ownership: the library's capturers are made by CreateShareCapture and ended by DestroyShareCapture.
/// A capturer of the client's stays the client's: the engine never deletes it, and the client keeps it
/// alive until the engine is destroyed or has been given another capturer.
///
/// Status answers are 0 or one of the SHARE_ERROR codes.
class IShareCapturer : public IShareCapturerSourceMgr, public IShareCapturerSinkMgr {
  public:
    virtual ~IShareCapturer() = default;

    /// Fills `frame` with the picture of what is shared now: size, line length, format, pixels,
    /// timestamp and capture metadata. The frame stays the caller's. Answers 0, a SHARE_RESULT code
    /// (SHARE_RESULT_NO_NEW_FRAME when nothing changed or while paused, SHARE_RESULT_TEMP_PAUSED, ...)
    /// or a SHARE_ERROR code; on anything but 0 the caller does not use the frame's content. An engine
    /// takes a 0 answer with a frame that holds no whole picture (no known format, a size below 1 x 1,
    /// or less memory than line length x height) and no raw buffer as a failed capture: nothing is
    /// delivered, and its client hears SHARE_CAPTURE_EVENT_CAPTURE_FAILED with SHARE_ERROR_CONTENT_CHECK.
    virtual int32_t Capture(IShareFrame* frame) = 0;
    /// The largest frame the engine wants; a capturer that scales keeps to it. Answers a status.
    virtual int32_t SetCaptureMaxSize(QELSize size) = 0;
    /// The id of the display being captured, or INVALID_DISPLAY_ID.
    virtual uint32_t GetCurrentCaptureDisplayId() = 0;
    /// Sets `size` to the unscaled size of what is captured. Answers 0, or SHARE_ERROR_FAILURE (with
    /// `size` untouched) when the capturer knows none.
    virtual int32_t GetCurrentCaptureSourceSize(QELSize& size) = 0;
    /// Sets (x, y, w, h) to where the captured source lies on screen. Answers 0, or SHARE_ERROR_FAILURE
    /// (with the outputs untouched) when it knows none.
    virtual int32_t GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) = 0;
    /// Shares X11 window `window` (and takes it off the windows never to share).
    virtual int32_t AddSharedWindow(unsigned long window) = 0;
    virtual int32_t RemoveSharedWindow(unsigned long window) = 0;
    /// Never shares X11 window `window` (and takes it off the shared windows).
    virtual int32_t AddUnSharedWindow(unsigned long window) = 0;
    virtual int32_t RemoveUnSharedWindow(unsigned long window) = 0;
    /// Marks `window` as an annotation window drawn over the shared content.
    virtual int32_t AddTarvoAnnotationWindow(unsigned long window) = 0;
    virtual int32_t RemoveTarvoAnnotationWindow(unsigned long window) = 0;
    /// Marks every window of the X11 class `className` as an annotation window.
    virtual int32_t AddTarvoAnnotationWindowByClassName(const std::string& className) = 0;
    virtual int32_t RemoveTarvoAnnotationWindowByClassName(const std::string& className) = 0;
    /// Marks every window of process `pid` as an annotation window.
    virtual int32_t AddTarvoAnnotationProcess(uint32_t pid) = 0;
    virtual int32_t RemoveTarvoAnnotationProcess(uint32_t pid) = 0;
    /// Marks `window` as transparent: it is captured through.
    virtual int32_t AddTransparentWindow(unsigned long window) = 0;
    virtual int32_t RemoveTransparentWindow(unsigned long window) = 0;
    /// Marks every window of the X11 class `className` as transparent.
    virtual int32_t AddTransparentWindowByClassName(const std::string& className) = 0;
    virtual int32_t RemoveTransparentWindowByClassName(const std::string& className) = 0;
    /// Shares the windows of process `pid`.
    virtual int32_t AddSharedProcess(uint32_t pid) = 0;
    virtual int32_t RemoveSharedProcess(uint32_t pid) = 0;
    /// Never shares the windows of process `pid`.
    virtual int32_t AddUnSharedProcess(uint32_t pid) = 0;
    virtual int32_t RemoveUnSharedProcess(uint32_t pid) = 0;
    /// Shares display `displayId`.
    virtual int32_t SelectSharedDisplay(uint32_t displayId) = 0;
    /// Stores the client's shareable-content filter sequence.
    virtual int32_t SetShareableContentFilterSeq(unsigned long long seq) = 0;
    /// Shares only `portion` of the shared display.
    virtual int32_t SelectSharedPortion(QELRect portion) = 0;
    /// Applies a setting of `size` bytes at `value`, which stays the caller's.
    virtual int32_t CapturerConfig(SHARE_CAPTURER_CONFIG config, void* value, uint32_t size) = 0;
    /// True when the capturer paints the cursor into its frames itself.
    virtual bool PointerCaptured() = 0;
    /// The frame rate the engine captures at.
    virtual int32_t SetFPS(int fps) = 0;
    /// Sets the capturer up again after it was made anew; answers true when it is ready.
    virtual bool Reinit() = 0;
    /// True when the capturer's frames hold only the shared windows' area, so the engine need not
    /// compute an update rectangle.
    virtual bool IsWindowAreaBaseContentSupport() = 0;
    /// True when the capturer's frames hold only the shared portion.
    virtual bool IsPortionSupport() = 0;
    /// The number of threads the capturer may grab with.
    virtual int32_t SetCaptureThreadCount(uint32_t count) = 0;
    /// The scale factor of the captured screen (at least 0.1).
    virtual float GetScaleFactor() const = 0;
    /// Ends the capture: an engine calls it on a capturer of the library's when its capture thread ends
    /// (never on a capturer of the client's). A later Capture starts again.
    virtual void Stop() = 0;
    /// Pauses capture while the client has paused the sharing: the library's capturers then answer
    /// SHARE_RESULT_NO_NEW_FRAME and leave the frame untouched. The engine resumes a paused capturer
    /// before it captures again, also after a Stop.
    virtual void Pause() = 0;
    /// Ends a pause.
    virtual void Resume() = 0;
    /// As IShareCapturerSinkMgr::AddSink.
    virtual int32_t AddSink(IShareCapturerSink* sink) override = 0;
    /// As IShareCapturerSinkMgr::RemoveSink.
    virtual int32_t RemoveSink(IShareCapturerSink* sink) override = 0;
    /// As IShareCapturerSinkMgr::CleanSink.
    virtual int32_t CleanSink() override = 0;
    /// Takes the application source of process `pid` off the source list. Answers 0, or
    /// SHARE_ERROR_FAILURE when no such source is listed.
    virtual int32_t RemoveCaptureShareSourceApp(uint32_t pid) = 0;
    /// True when the capturer runs in another process.
    virtual bool IsIpcCapturer() const = 0;
};

}  // namespace kro

extern "C" {

/// Makes the library's capturer for `mode` (1 desktop, 2 application, 3 window) over the engine's
/// context `context`, which the capturer shares. With dummy capture configured (the setting
/// "dummy_capture" or the debug flag 0x20) every mode gives the test capturer, which paints a white
/// picture with one black line that moves down a row per capture. Answers null for any other mode and
/// when no capturer of the mode exists in this build or it cannot be made. The caller owns the capturer
/// and ends it with DestroyShareCapture. Any thread.
DEXMO_API kro::IShareCapturer* CreateShareCapture(kro::SHARE_MODE mode,
                                                  std::shared_ptr<ShareCapturerContext>& context);

/// Deletes a capturer made by CreateShareCapture. Answers 0, or SHARE_ERROR_INVALID_ARGUMENT for null.
/// Any thread, while no other call on the capturer runs.
DEXMO_API int32_t DestroyShareCapture(kro::IShareCapturer* capturer);
}
