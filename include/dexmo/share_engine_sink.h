#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "dexmo/share_frame.h"

namespace kro {

/// The status of a capture engine, as GetCaptureStatus answers it and OnShareStatusChanged reports it.
enum SHARE_CAPTURE_ENGINE_STATUS : int32_t {
    /// Capturing: frames arrive at the frame rate.
    SHARE_CAPTURE_ENGINE_STATUS_RUNNING = 1,
    /// Not capturing; the status of a new engine and after Stop.
    SHARE_CAPTURE_ENGINE_STATUS_STOPPED = 2,
    /// Paused by the client; frames arrive again after Resume.
    SHARE_CAPTURE_ENGINE_STATUS_PAUSED = 3,
    /// Reported only, never answered by GetCaptureStatus: the capturer has had nothing to show for more
    /// than five seconds (a shared window being moved, a tiny frame, ...). When capture comes back the
    /// engine reports its stored status again.
    SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED = 4,
};
static_assert(sizeof(SHARE_CAPTURE_ENGINE_STATUS) == 4);

/// Implemented by the client to receive what an engine captures and reports (IShareCaptureEngine::
/// SetSink). The answers of every operation are ignored.
///
/// Threads: OnShareData is called on the engine's capture thread, every other operation on the engine's
/// assist thread. Each call is made under the engine's sink lock, so no two calls of one engine ever
/// overlap, and the calls made on the assist thread arrive in the order the engine made its reports.
///
/// Reports reach the sink only while a sink is set and the engine delivers (from SetSink with a sink or
/// from Start, until Stop): what happens meanwhile is dropped, not queued. A sink set before Start hears
/// the running and the stopped status of every sharing, in that order, and every report of a sharing
/// between the two.
///
/// Calling the engine back: from inside any call the sink may call Stop, Pause, Resume, SetSink, the
/// queries, the options and the operations that change what is shared, on the same engine; none of them
/// waits for the call it is made from. Two calls are refused from inside a callback, both with
/// SHARE_ERROR_FAILURE and without any change: DestroyShareCaptureEngine of the engine itself (from any
/// of its callbacks), and Start from inside OnShareData (its capture thread). Start from the other
/// callbacks works.
class IShareCaptureEngineSink {
  public:
    /// The size of what is shared changed to `size` (unscaled pixels of the shared display, window area
    /// or application area). `size` is valid for the call only. A size that came while no report could
    /// reach the sink (before SetSink, or after a Stop) is reported when the next sharing starts.
    virtual int32_t OnShareDisplaySizeChanged(QELSize& size) = 0;
    /// The windows that the last capture showed, top-most first: `count` X11 window ids at `windows`,
    /// valid for the call only. An empty list arrives as (null, 0). Reported whenever the list differs
    /// from the one the sink heard last, also from one sharing to the next.
    virtual int32_t OnShareCapturedWindowsChanged(const uint64_t* windows, uint32_t count) = 0;
    /// The engine's status changed to `status`, a SHARE_CAPTURE_ENGINE_STATUS.
    virtual int32_t OnShareStatusChanged(int status) = 0;
    /// A new frame, on the capture thread. `frame` stays the engine's: no reference is added for the
    /// call, and the engine may write into it again from its next tick on. The engine has two frames: a
    /// capture fills the one not handed out last, and the frames change roles only after a new picture
    /// was delivered; a frame delivered again (nothing new came) is the one handed out last, and so is
    /// the frame that a blank frame is written into (after SHARE_RESULT_RECT_EMPTY, or after more than
    /// five seconds of temporary pause with nothing delivered), so that frame can change on the very
    /// next tick. A frame whose memory is the client's buffer is delivered again through another frame
    /// object that points at the same memory. It always holds a whole picture (at least 1 x 1 pixels of
    /// a known format, with its memory), unless a capturer of the client's attached a raw buffer to it
    /// instead. A client that needs the picture after the call copies it during the call. `updateRect`
    /// is the part of the frame that carries shared content ({0, 0, 0, 0} when the engine could not
    /// tell); valid for the call only.
    virtual int32_t OnShareData(IShareFrame* frame, QELRect& updateRect) = 0;
    /// Capture failed with `code`: SHARE_ERROR_DISPLAY_LOST (the shared display is gone),
    /// SHARE_ERROR_NO_SHARED_APP (no shared application runs any more), or an error of the client's
    /// capturer. The engine keeps its status; the client decides whether to Stop.
    ///
    /// On GNOME Wayland SHARE_ERROR_DISPLAY_LOST also says that the compositor's screen cast of the
    /// shared display or window ended for good: PipeWire or the compositor went away, or the
    /// compositor closed the cast (it does when the shared window closes). It comes once per cast; no
    /// frame follows, not even the last one again, until Stop. A Start after that (or a new engine)
    /// casts anew once the compositor and PipeWire run.
    virtual int32_t OnShareError(int code) = 0;
    /// What is shared now lies at (x, y) on screen and is `width` x `height`. Reported only when it
    /// differs from the last position reported (also across Stop and Start).
    virtual int32_t OnSharePositionChanged(int x, int y, int width, int height) = 0;
    /// A capture event: `type` is a KroShareCaptureEvent, `value` and `data` as that enum describes.
    /// Whatever `data` points to is valid for the call only and stays the engine's (for metrics and
    /// regions the engine's own copy); a client that needs it later copies it.
    virtual int32_t OnShareEvent(int type, int value, void* data) = 0;
    /// X11 window `window` joined the shared windows.
    virtual int32_t OnShareWindowAdded(uint64_t window) = 0;
    /// X11 window `window` left the shared windows.
    virtual int32_t OnShareWindowRemoved(uint64_t window) = 0;

  protected:
    /// The engine never deletes a sink.
    ~IShareCaptureEngineSink() = default;
};

}  // namespace kro
