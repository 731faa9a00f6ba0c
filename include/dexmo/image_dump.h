#pragma once

#include <cstdint>

#include "dexmo/export.h"
#include "dexmo/share_frame.h"

/// Picture dumps for inspection. Each function is stateless and runs on the calling thread; the caller
/// keeps ownership of the frame or pixels it passes.
extern "C" {

/// Writes `height` rows of `width` pixels at `data` (rows `lineBytes` apart; 0 means packed rows) as an
/// uncompressed 24-bit BMP file at `path`, replacing an existing file. The file shows the picture's true
/// colours for every accepted format: 1 (RGBA), 3 (RGB), 4 (BGRA) and 6 (BGR); alpha is dropped.
/// `data` must hold (height - 1) x line + one row of pixels. Answers true when the whole file was
/// written, false for null arguments, a size below 1 x 1, a line shorter than a row of pixels, another
/// format, a file that cannot be opened, or any failed write.
DEXMO_API bool SaveRawDataToBmp(uint8_t* data, int width, int height, int lineBytes,
                                kro::SHARE_FRAME_FORMAT format, const char* path);

/// SaveRawDataToBmp with the frame's memory, size, line length and format. Answers false for a null
/// frame and for a frame whose memory does not hold its picture.
DEXMO_API bool SaveFrameToBMP(kro::IShareFrame* frame, const char* path);

/// Writes nothing; answers false. Present for hosts that call it.
DEXMO_API bool SaveFrameToPNG(kro::IShareFrame* frame, const char* path);

/// Writes nothing; answers false. Present for hosts that call it.
DEXMO_API bool SaveFrameToJPEG(kro::IShareFrame* frame, float quality, const char* path);
}
