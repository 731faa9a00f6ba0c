#pragma once

#include <cstddef>
#include <cstdint>

#include "dexmo/geometry.h"
#include "foundation/qel_region.h"

namespace kro {
class IShareFrame;
}

/// The pixels of a part of one grabbed window: `width` x `height` 32-bit BGRA pixels, lines `lineBytes`
/// apart, the first of them the window's pixel (`left`, `top`). They belong to the grabber and stay
/// valid until its next grab or set-up.
struct WindowPicture {
    const uint8_t* pixels = nullptr;
    size_t lineBytes = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

/// Copies `picture`, which shows the window lying at `place` (root coordinates), into `frame`, whose
/// top-left pixel is the point (`box`.left, `box`.top) of the root window. Only what lies on `displays`
/// (root coordinates), inside the frame, inside its memory and inside the picture is written. Answers
/// the written part in frame coordinates; nothing is written for a null frame or picture.
QELRegion DrawWindowPicture(kro::IShareFrame* frame, const QELRect& box, const QELRegion& displays,
                            const WindowPicture& picture, const QELRect& place);

/// One application or window frame, put together in one place under one rule: every pixel is either
/// drawn from a shared window grabbed for this frame or painted with the background colour, so nothing
/// that the frame's memory held before, and nothing of an earlier frame, can remain.
///
/// Begin sizes the frame to the box of the shared displays; each Draw copies one window, from the
/// bottom of the stack up; PaintRest paints everything that no Draw wrote. One thread.
class FrameComposition {
  public:
    /// Gives `frame` the BGRA format and the size of `displays`' bounding box (root coordinates), with
    /// `timestamp`. False when there is no display, when the frame refuses the size or when its memory
    /// does not hold every line: such a frame must not be delivered.
    bool Begin(kro::IShareFrame* frame, const QELRegion& displays, uint32_t timestamp);
    /// Draws `picture` of the window lying at `place` (root coordinates); a later window covers it.
    void Draw(const WindowPicture& picture, const QELRect& place);
    /// True while no Draw has written a pixel.
    bool DrewNothing() const { return m_drawn.IsEmpty(); }
    /// The frame's box in root coordinates.
    const QELRect& Box() const { return m_box; }
    /// Paints with `colour` (0xRRGGBB, bytes B, G, R and 0 in the frame) every pixel that no Draw wrote.
    void PaintRest(uint32_t colour);

  private:
    kro::IShareFrame* m_pFrame = nullptr;
    QELRect m_box;
    QELRegion m_displays;
    // What the Draws wrote, in frame coordinates.
    QELRegion m_drawn;
};
