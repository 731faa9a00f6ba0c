#pragma once

#include <cstdint>
#include <memory>

#include "engine/share_capturer.h"

/// The test capturer: paints a synthetic picture so that the whole road from tick to client runs without
/// a screen. Each capture shows a white RGBA picture of the configured dummy size (settings
/// "dummy_capture_width" and "dummy_capture_height") with one black row that moves down a row per
/// capture, wrapping at the bottom: the first capture shows row 1 black. White pixels have alpha 0xFF,
/// black ones 0x00.
///
/// The picture follows the configured size: when it changes, the next capture paints a new white
/// picture of the new size, its black row starting again at row 1. A size whose picture does not fit a
/// frame (more than INT32_MAX bytes) or cannot be allocated makes Capture answer SHARE_ERROR_FAILURE
/// until the size changes; a steady size allocates nothing after the first capture.
class CShareCapturerDummy : public CShareCapturer {
  public:
    /// Paints the picture of the size configured now; a size it cannot hold leaves it without a picture.
    explicit CShareCapturerDummy(std::shared_ptr<ShareCapturerContext>& context);
    ~CShareCapturerDummy() override;

    /// Without a frame, or without a picture of the configured size: SHARE_ERROR_FAILURE. Paused:
    /// SHARE_RESULT_NO_NEW_FRAME, the frame untouched. Otherwise runs the context's per-capture
    /// computation (its answer is not used), moves the black row and writes the picture into the frame:
    /// 0, or SHARE_ERROR_OUT_OF_MEMORY when the frame could not take all of it.
    int32_t Capture(kro::IShareFrame* frame) override;
    /// The configured dummy size; 0.
    int32_t GetCurrentCaptureSourceSize(QELSize& size) override;

  private:
    /// Makes sure the picture has `size`, painting a new one when it had another. False when a picture
    /// of that size does not fit a frame or cannot be allocated; then there is no picture.
    bool _EnsureImage(QELSize size);
    void _FillRow(int row, uint8_t value);

    std::unique_ptr<uint8_t[]> m_pImage;
    /// Size of m_pImage; 0 x 0 without a picture.
    QELSize m_sizeImage;
    /// A size that could not be held, so a steady absurd setting is refused without trying again.
    QELSize m_sizeRefused;
    /// The row that is black after the last capture.
    int m_nLine = 0;
};
