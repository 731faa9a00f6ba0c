#pragma once

#include <cstdint>

#include "dexmo/share_errors.h"
#include "dexmo/share_frame.h"

/// A cursor image: a frame of pixels and the hot point inside it. Reference-counted: whoever hands one
/// out has added a reference that the receiver releases. Used on one thread at a time; the count may be
/// touched from any thread.
class ISharePointingImg {
  public:
    /// Stores the hot point's column inside the image; answers the value set.
    virtual int SetHotPointX(int x) = 0;
    /// Stores the hot point's row inside the image; answers the value set.
    virtual int SetHotPointY(int y) = 0;
    /// The hot point's column; 0 for a new image.
    virtual int GetHotPointX() = 0;
    /// The hot point's row; 0 for a new image.
    virtual int GetHotPointY() = 0;
    /// The image's pixels. The image keeps its reference; the frame lives as long as the image.
    virtual kro::IShareFrame* GetImgData() = 0;
    /// Adds a reference; answers the new count. Any thread.
    virtual uint32_t AddRef() = 0;
    /// Drops a reference; answers the new count. The image is deleted when it reaches 0. Any thread.
    virtual uint32_t Release() = 0;
    /// The current reference count.
    virtual uint32_t GetReference() = 0;

  protected:
    /// An image is ended by its last Release, never by delete.
    virtual ~ISharePointingImg() = default;
};

/// What a pointing object reports to. Called on the thread that drives the pointing object (for the
/// engine's pointing object, the thread that calls CapturePoint). The pointing object ignores the
/// results and never deletes a sink.
class ISharePointingSink {
  public:
    /// The cursor moved to (x, y), in the coordinates of the pointing object's display.
    virtual int32_t OnPointingPosChanged(int x, int y) = 0;
    /// The cursor's image changed. The pointing object keeps its reference; a sink that keeps the image
    /// adds one of its own.
    virtual int32_t OnPointingImgChanged(ISharePointingImg* image) = 0;

  protected:
    ~ISharePointingSink() = default;
};

/// A pointing object: reports the cursor's position and image to its sinks. Made by CreateSharePointing
/// and ended by DestroySharePointing; the caller owns it in between. Sinks are added and removed only
/// while nothing drives the object (no CapturePoint runs), so that no report reaches a sink after its
/// removal.
class ISharePointing {
  public:
    virtual ~ISharePointing() = default;
    /// Starts reporting. Answers 0, or SHARE_ERROR_NOT_IMPLEMENTED where the object cannot report.
    virtual int32_t Start() { return kro::SHARE_ERROR_NOT_IMPLEMENTED; }
    /// Stops reporting. Answers 0, or SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int32_t Stop() { return kro::SHARE_ERROR_NOT_IMPLEMENTED; }
    /// Reads the cursor once and reports what changed to the sinks, on the calling thread; a new image
    /// is made in `format`. Answers 0, or SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int32_t CapturePoint(kro::SHARE_FRAME_FORMAT /*format*/) {
        return kro::SHARE_ERROR_NOT_IMPLEMENTED;
    }
    /// As CapturePoint(format), the image scaled by `scale` for a scaled frame. Answers 0, or
    /// SHARE_ERROR_NOT_IMPLEMENTED when the object cannot scale (then the caller draws no cursor).
    virtual int32_t CapturePoint(kro::SHARE_FRAME_FORMAT /*format*/, float /*scale*/) {
        return kro::SHARE_ERROR_NOT_IMPLEMENTED;
    }
    /// Adds a sink (once; adding it again changes nothing). The caller keeps the sink alive until it is
    /// removed. Answers 0.
    virtual int32_t AddSink(ISharePointingSink* sink) = 0;
    /// Removes a sink; one never added is no error. Answers 0.
    virtual int32_t RemoveSink(ISharePointingSink* sink) = 0;
    /// Removes every sink. Answers 0.
    virtual int32_t CleanSink() = 0;
    /// Sets the display whose cursor is reported. Answers 0.
    virtual int32_t SetBaseDisplayID(unsigned int displayId) = 0;
};
