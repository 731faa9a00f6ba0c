#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dexmo/share_frame.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_frame.h"

namespace dexmo_test {

struct FrameRelease {
    void operator()(CShareFrame* frame) const { frame->Release(); }
};
/// A counted frame, released with its owner.
using FramePtr = std::unique_ptr<CShareFrame, FrameRelease>;

inline FramePtr NewFrame() {
    auto* frame = new CShareFrame();
    frame->AddRef();
    return FramePtr(frame);
}

/// The pixel at (x, y) of a 4-byte frame as 0xRRGGBB; 0xDEADBEEF for a line the frame does not have.
inline uint32_t PixelAt(kro::IShareFrame& frame, int x, int y) {
    const uint8_t* line = frame.GetFrameLineData(y);
    if (!line) return 0xDEADBEEF;
    const uint8_t* p = line + static_cast<size_t>(x) * 4;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

/// The configured background colour as 0xRRGGBB.
inline uint32_t BackgroundColour() {
    return DexmoConfig::Instance()->GetDexmoBackgroundColor() & 0xFFFFFFu;
}

}  // namespace dexmo_test
