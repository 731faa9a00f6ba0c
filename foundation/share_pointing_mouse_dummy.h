#pragma once

#include <cstdint>

#include "foundation/share_pointing_mouse.h"

/// A pointing object without a real cursor: on its first report it makes a 16 x 16 image of one
/// colour, and on every report a random position inside the dummy capture size. The image lives as long
/// as the object.
class CSharePointingMouseDummy : public CSharePointingMouse {
  public:
    explicit CSharePointingMouseDummy(unsigned int baseDisplayId) : CSharePointingMouse(baseDisplayId) {}
    ~CSharePointingMouseDummy() override;

    /// Answers 0; there is nothing to start.
    int32_t Start() override { return kro::SHARE_OK; }
    /// Answers 0; there is nothing to stop.
    int32_t Stop() override { return kro::SHARE_OK; }
    /// Makes the image on the first call (in `format`; later formats are ignored) and reports it, then
    /// reports the new position when it differs from the last one. The position comes from the process's
    /// rand generator reseeded with the clock in seconds, so calls within one second report it once.
    /// Answers 0.
    int32_t CapturePoint(kro::SHARE_FRAME_FORMAT format) override;
    using CSharePointingMouse::CapturePoint;

  private:
    void _MakeCursorImage(kro::SHARE_FRAME_FORMAT format);
};
