#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "dexmo/share_capture_statistics.h"
#include "dexmo/share_capture_types.h"
#include "dexmo/share_capturer.h"
#include "dexmo/share_engine_options.h"
#include "dexmo/share_engine_sink.h"
#include "dexmo/share_errors.h"
#include "dexmo/share_source.h"

namespace kro {

/// What an engine shares; the argument of CreateShareCaptureEngine.
enum KroShareType : uint32_t {
    KroShareTypeNull = 0,
    /// The client supplies the capturer (SetExternalIShareCapturer).
    KroShareTypeUserCustomization = 1,
    /// A display, or a portion of it.
    KroShareTypeDesktop = 2,
    /// The windows of one or more applications.
    KroShareTypeApplication = 3,
    /// One or more windows.
    KroShareTypeWindow = 4,
};
static_assert(sizeof(KroShareType) == 4);

/// A capture engine: shares a display, applications, windows, or what the client's own capturer gives,
/// and hands frames and reports to the client's sink. Made by CreateShareCaptureEngine and ended by
/// DestroyShareCaptureEngine; the client owns it in between.
///
/// Threads: every operation may be called from any client thread, and from inside the engine's sink
/// callbacks as IShareCaptureEngineSink says. Start, Stop, Pause and Resume are meant to be called one
/// at a time; a concurrent pair leaves the engine in the state of the one that came last. Each started
/// engine has a capture thread that captures on a timer and runs every change of what is shared, and an
/// assist thread that makes the sink calls other than OnShareData.
///
/// Work posted to a running engine: the operations that change what is shared or how it is captured
/// check their arguments at once (a refused argument answers SHARE_ERROR_INVALID_ARGUMENT and changes
/// nothing), then do their work on the capture thread. Before Start and after Stop the work runs at once
/// on the caller's thread and its status is the answer; while the engine runs (or is paused) the work is
/// queued in call order, the answer is 0 at once, and a failure of the work is not reported to anyone.
/// Such operations say "posted while running" below.
///
/// Status answers are 0 or a SHARE_ERROR code unless an operation says otherwise.
class IShareCaptureEngine : public IShareCapturerSourceMgr {
  public:
    /// Shares `source` (a display, SST_MONITOR, or an application, SST_APPLICATION): the capture
    /// context lists it (except on a Wayland session, where only the capturer is told) and the capturer
    /// keeps a reference on it. The engine holds its own reference until the work has run, so the client
    /// may release the source at once. SHARE_ERROR_INVALID_ARGUMENT for null; SHARE_ERROR_FAILURE for a
    /// source of another kind or one the capturer lists already; SHARE_ERROR_NO_OBJECT without a
    /// capturer. Posted while running.
    int32_t AddCaptureShareSource(IShareSource* source) override = 0;
    /// Stops sharing `source`. SHARE_ERROR_INVALID_ARGUMENT for null; SHARE_ERROR_FAILURE for another
    /// kind or a source the capturer does not list; SHARE_ERROR_NO_OBJECT without a capturer. Holds a
    /// reference until the work has run, as AddCaptureShareSource. Posted while running.
    int32_t RemoveCaptureShareSource(IShareSource* source) override = 0;
    /// The number of sources the capturer lists; 0 without a capturer. Answers on the caller's thread.
    int32_t GetCaptureShareSourceCount() override = 0;
    /// The source at `index` (in the order added) as the capturer lists it, without adding a reference;
    /// null for an index out of range or without a capturer. The pointer is valid while the source stays
    /// listed. Answers on the caller's thread.
    IShareSource* GetCaptureShareSource(int index) override = 0;

    /// Clients end an engine with DestroyShareCaptureEngine.
    virtual ~IShareCaptureEngine() = default;

    /// Starts sharing: the capture thread captures every 30 ms until the first frame is delivered, then
    /// at the frame rate; the sink hears SHARE_CAPTURE_ENGINE_STATUS_RUNNING. Answers 0, also when the
    /// engine runs or is paused already (nothing changes then); SHARE_ERROR_NO_OBJECT without a
    /// capturer; SHARE_ERROR_NO_SCREEN_SOURCE when nothing is shared (no display, application or window
    /// selected, and no shareable-content filter sequence set); SHARE_ERROR_FAILURE when the capture
    /// thread cannot be made, and from inside OnShareData (the capture thread). On failure the engine
    /// stays stopped. A started engine captures: a capturer that a Pause had paused is resumed.
    virtual int32_t Start() = 0;
    /// Ends the sharing: the capture thread ends and the engine leaves the capturer's sinks; then the sink
    /// hears SHARE_CAPTURE_ENGINE_STATUS_STOPPED, after every report of the sharing. Called on a client
    /// thread it returns only when no sink call of the engine is running and none will follow until the next
    /// SetSink or Start, in every state: also on an engine that was never started or is stopped already.
    /// Called from inside a sink callback it never waits for that callback: the reports already made arrive
    /// after the callback returns, then the stopped status once the capture thread has ended, and nothing
    /// else. From the moment Stop is called the statistics read all zero. The capturer and what is shared
    /// stay for a later Start. Answers 0, also when the engine was not started.
    virtual int32_t Stop() = 0;
    /// Pauses a running engine: the capturer is paused on the capture thread and the sink hears
    /// SHARE_CAPTURE_ENGINE_STATUS_PAUSED. Answers 0, also when paused already;
    /// SHARE_RESULT_ENGINE_STOPPED (-305) when stopped.
    virtual int32_t Pause() = 0;
    /// Resumes a paused engine; the sink hears SHARE_CAPTURE_ENGINE_STATUS_RUNNING. Answers 0, also when
    /// running already; SHARE_RESULT_ENGINE_STOPPED (-305) when stopped.
    virtual int32_t Resume() = 0;
    /// Sets the sink that receives frames and reports (null: none). The engine does not own it. When
    /// SetSink returns, no call to the sink it replaced is running (unless SetSink was called from inside
    /// that call) and none will follow, so the client may then delete that sink. A sink also makes the
    /// engine deliver reports before Start. Answers 0.
    virtual int32_t SetSink(IShareCaptureEngineSink* sink) = 0;
    /// Asks for `fps` frames per second, 1 to 60. The debug-file key "kro_share_capturer_fps" (1 to 60),
    /// when present, is used instead. The same rate as last time answers 0 at once (also 0 on a new
    /// engine). A rate outside 1 to 60 answers SHARE_ERROR_FAILURE and changes nothing. Otherwise the
    /// capture context, the capture timer and the capturer take the rate; the answer is the capturer's
    /// (SHARE_ERROR_NOT_SUPPORTED from a capturer without a rate of its own). Before Start that refusal
    /// is answered too, although the rate is applied. Posted while running.
    virtual int32_t SetCaptureFps(uint32_t fps) = 0;
    /// Limits frames to `width` x `height`: the capture context keeps to it, and blank frames have this
    /// size. Without a maximum no blank frame is ever delivered. SHARE_ERROR_INVALID_ARGUMENT for a zero
    /// width or height; 0 otherwise (the same size again changes nothing). Posted while running.
    virtual int32_t SetCaptureMaxFrameSize(uint32_t width, uint32_t height) = 0;

    // The operations on lists of what is shared. Each refuses window handle 0 (or the process id or
    // class name given) with SHARE_ERROR_INVALID_ARGUMENT; otherwise the capture context updates its list
    // and, where said, the capturer is told, its answer being the answer. Adding an item that is listed
    // or removing one that is not is no error. Posted while running.

    /// Shares X11 window `window` and takes it off the unshared windows; tells the capturer. A window
    /// engine then reports the new capture size, whatever the capturer answered.
    virtual int32_t AddSharedWindow(uint64_t window) = 0;
    /// Stops sharing `window`; tells the capturer.
    virtual int32_t RemoveSharedWindow(uint64_t window) = 0;
    /// Never shares `window` (and takes it off the shared windows); tells the capturer.
    virtual int32_t AddUnSharedWindow(uint64_t window) = 0;
    /// Shares `window` again as far as its process is shared; tells the capturer.
    virtual int32_t RemoveUnSharedWindow(uint64_t window) = 0;
    /// Marks `window` as an annotation window drawn over the shared content (capture context only: on
    /// Linux no capturer runs in another process, the only kind that is told).
    virtual int32_t AddTarvoAnnotationWindow(uint64_t window) = 0;
    /// `window` is no annotation window any more (capture context only).
    virtual int32_t RemoveTarvoAnnotationWindow(uint64_t window) = 0;
    /// Marks every window of X11 class `className` (zero-terminated, copied) as an annotation window;
    /// null is refused, an empty name is refused by the capture context.
    virtual int32_t AddTarvoAnnotationWindowByClassName(const char* className) = 0;
    /// The windows of class `className` are no annotation windows any more (capture context only).
    virtual int32_t RemoveTarvoAnnotationWindowByClassName(const char* className) = 0;
    /// Marks the windows of process `pid` as annotation windows (capture context only). Refuses
    /// UNKNOWN_PROCESS_ID; the capture context refuses process 0 as well.
    virtual int32_t AddTarvoAnnotationProcess(uint32_t pid) = 0;
    /// The windows of process `pid` are no annotation windows any more (capture context only). Refuses 0;
    /// UNKNOWN_PROCESS_ID passes the check.
    virtual int32_t RemoveTarvoAnnotationProcess(uint32_t pid) = 0;
    /// Marks `window` as transparent: captured through (capture context only).
    virtual int32_t AddTransparentWindow(uint64_t window) = 0;
    /// `window` is captured as it is again (capture context only).
    virtual int32_t RemoveTransparentWindow(uint64_t window) = 0;
    /// Marks every window of class `className` as transparent (capture context only).
    virtual int32_t AddTransparentWindowByClassName(const char* className) = 0;
    /// The windows of class `className` are captured as they are again (capture context only).
    virtual int32_t RemoveTransparentWindowByClassName(const char* className) = 0;
    /// Application engines: shares the windows of process `pid` (refuses UNKNOWN_PROCESS_ID), ends a
    /// shared portion and reports the new capture size. Other engines: SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int32_t AddSharedProcess(uint32_t pid) = 0;
    /// Application engines: stops sharing process `pid`. Other engines: SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int32_t RemoveSharedProcess(uint32_t pid) = 0;
    /// Never shares process `pid` (refuses UNKNOWN_PROCESS_ID): it leaves the shared applications of
    /// the capture context and, on an application engine, of the capturer first; tells the capturer.
    virtual int32_t AddUnSharedProcess(uint32_t pid) = 0;
    /// Takes process `pid` off the unshared processes (refuses UNKNOWN_PROCESS_ID); tells the capturer.
    virtual int32_t RemoveUnSharedProcess(uint32_t pid) = 0;
    /// Desktop engines: shares display `displayId` alone (refuses INVALID_DISPLAY_ID) and reports the
    /// new capture size. Other engines: SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int32_t SelectSharedDisplay(uint32_t displayId) = 0;
    /// Desktop engines: shares the display of connector `connector` (zero-terminated, copied; null
    /// refused, "" accepted), which the Wayland capturer records. Other engines answer 0 and do nothing.
    virtual int32_t SelectSharedDisplay(const char* /*connector*/) { return 0; }
    /// Stores the client's shareable-content filter sequence (0 refused) in the capture context and the
    /// capturer. While one is set, Start needs nothing else to share.
    virtual int32_t SetShareableContentFilterSeq(uint64_t seq) = 0;
    /// Refuses every mode with SHARE_ERROR_NOT_SUPPORTED: Linux has one capture mode.
    virtual int32_t SetCaptureMode(KroScreenCaptureMode mode) = 0;
    /// Process-wide: the colour 0xRRGGBB (stored as given) that application and window frames show
    /// where nothing is shared. Answers 0.
    virtual int32_t SetDexmoBackgroundColor(int rgb) = 0;
    /// The share type the engine was made with.
    virtual KroShareType GetKroShareType() = 0;
    /// RUNNING, STOPPED or PAUSED (never TEMP_PAUSED).
    virtual SHARE_CAPTURE_ENGINE_STATUS GetCaptureStatus() = 0;
    /// Sets `size` to the size of what is shared, as the capturer gave it last. The sink hears each new
    /// size through OnShareDisplaySizeChanged. Answers 0.
    virtual int32_t GetCaptureSize(QELSize& size) = 0;
    /// Copies the capture statistics of the current sharing into `statistics` (all zero while stopped:
    /// Start and Stop clear them, and nothing writes them between a Stop and the next Start), with the
    /// capture mode and the presenter-overlay mode filled in. The frame count counts every frame handed
    /// to the sink's delivery, also one that found the sink gone meanwhile. Answers 0. Any thread; never
    /// waits for the capture thread.
    virtual int32_t GetShareCaptureStatistic(_tagScreenShareCaptureStatistics& statistics) = 0;
    /// Whether process `pid` is shared (in a desktop engine: every process not marked unshared). False
    /// for UNKNOWN_PROCESS_ID.
    virtual bool IsApplicationShared(uint32_t pid) = 0;
    /// Whether X11 window `window` is shared, itself or through its process. False for 0.
    virtual bool IsWindowShared(uint64_t window) = 0;
    /// Whether display `displayId` is shared.
    virtual bool IsDisplayShared(uint32_t displayId) = 0;
    /// Sets `count` to the number of shared applications. Answers 0.
    virtual int32_t GetSharedAppCount(uint32_t& count) = 0;
    /// Sets `seq` to the shareable-content filter sequence (0: none). Answers 0.
    virtual int32_t GetShareableContentFilterSeq(uint64_t& seq) = 0;
    /// Share type 1 only, while stopped: the capturer the engine uses from the next Start (null: none).
    /// The capturer stays the client's; the client keeps it alive until the engine is destroyed or has
    /// another one. The engine calls it only on its capture thread or, while stopped, on the thread
    /// calling the engine, and always under one engine lock, so one call runs at a time. Answers 0;
    /// SHARE_ERROR_FAILURE on a started engine and on every other share type.
    virtual int32_t SetExternalIShareCapturer(IShareCapturer* capturer) = 0;
    /// Share type 1 only: `enable` tells the engine that the client draws the cursor itself, so the
    /// engine never tries to. Answers 0; SHARE_ERROR_FAILURE on every other share type.
    virtual int32_t EnableExternalISharePointing(bool enable) = 0;
    /// Hands the capturer a number of grabbing threads (0 refused). Answers the capturer's status
    /// (SHARE_ERROR_NOT_SUPPORTED from one without threads; SHARE_ERROR_FAILURE without a capturer).
    /// Posted while running.
    virtual int32_t SetCaptureThreadCount(uint32_t count) = 0;
    /// Sets an engine option (SHARE_CAPTURE_ENGINE_CONFIG) from `size` bytes at `value` (1 for a bool, 4
    /// for an int). SHARE_ERROR_INVALID_ARGUMENT for null, an unknown code or another size; else 0.
    virtual int32_t Config(SHARE_CAPTURE_ENGINE_CONFIG /*option*/, void* /*value*/, uint32_t /*size*/) {
        return SHARE_ERROR_FAILURE;
    }
    /// Codes 1001 to 1010 call the annotation and transparent-window operations above with the handle (8
    /// bytes), class name (terminated within `size`) or process id (4 bytes) at `value`, answering their
    /// answer. SHARE_CONFIG_GET_CAPTURER_METRICS writes the capture metrics, a compact JSON text, with its
    /// terminating zero into the `size` bytes at `value` and hands them over (the next read answers the
    /// metrics gathered since). Codes 204 and 206: SHARE_ERROR_FAILURE. SHARE_ERROR_INVALID_ARGUMENT,
    /// with nothing changed, for null, a size that does not fit the code, a class name not terminated
    /// within `size`, an unknown code, no metrics to hand over, or a buffer too small for the metrics and
    /// the terminator (the metrics then stay to be read again).
    virtual int32_t EngineConfig(KroShareConfigOption /*option*/, void* /*value*/, uint32_t /*size*/) {
        return SHARE_ERROR_FAILURE;
    }
    /// A copy of the visible region the capturer last reported: when `*region` is null it receives a new
    /// Xlib Region handle that the caller owns (and frees with XDestroyRegion); a handle already there is
    /// left as it is. SHARE_ERROR_INVALID_ARGUMENT for a null `region`; 0 otherwise.
    virtual int32_t CopySharedRegionForRemoteControl(void** region) const = 0;
    /// Hands over the host's crash report (none on Linux): with a buffer, copies at most `size` bytes
    /// (not terminated) and empties the report. Answers the bytes copied, or without a buffer the
    /// report's length.
    virtual uint32_t GetShareHostCrashReport(char* buffer, uint32_t size) = 0;
    /// Desktop engines: meant to share the part `portion` of a display. Linux finds no
    /// display for a rectangle, so this ends the display selection, shares nothing (it fails closed) and,
    /// while stopped, answers the refusal of the invalid display. Other engines:
    /// SHARE_ERROR_NOT_IMPLEMENTED. Posted while running.
    virtual int32_t SelectSharedPortion(QELRect portion) = 0;
    /// `drop` tells the engine that a frame of a capturer in another process was dropped, so the
    /// previous frame is delivered again on the next tick without a new one.
    virtual void SetIPCDropFrameFlag(bool drop) = 0;
    /// Joins the configuration store for call `callId`: the store may then set the shareable-content
    /// filter sequence ("SetShareableContentFilterSeq") and read the capture records
    /// ("ScreenCaptureRecord", 1004 bytes). Answers 0, or SHARE_ERROR_FAILURE when the store refuses
    /// the call.
    virtual int32_t InitKroConfig(uint32_t callId, KroSessionType sessionType, KroDirection direction) = 0;
};

}  // namespace kro
