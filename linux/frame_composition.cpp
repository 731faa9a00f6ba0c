/*
 * Puts one frame together in memory from pictures of grabbed windows and a background colour.
 * Begin ties the composition to a frame of the displays' box, each Draw copies one picture through
 * DrawWindowPicture and adds the part really written to m_drawn, and PaintRest fills what m_drawn
 * leaves over. Areas are clipped in root coordinates first and then moved to frame coordinates, in
 * which m_drawn is kept. Unless Begin succeeded, Draw and PaintRest do nothing.
 */
#include "linux/frame_composition.h"

#include <algorithm>
#include <vector>

#include "dexmo/share_frame.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/row_copy.h"

namespace {

constexpr int kBytesPerPixel = 4;

int Width(const QELRect& rect) {
    return rect.right - rect.left;
}
int Height(const QELRect& rect) {
    return rect.bottom - rect.top;
}

// The frame's columns that every line's memory holds.
int WritableColumns(kro::IShareFrame* frame, int width) {
    // Bytes left over for less than a pixel do not count: a line of 7000 bytes holds 1750 columns,
    // even where the width is 1920.
    return std::min(width, frame->GetFrameLineBytes() / kBytesPerPixel);
}

}  // namespace

QELRegion DrawWindowPicture(kro::IShareFrame* frame, const QELRect& box, const QELRegion& displays,
                            const WindowPicture& picture, const QELRect& place) {
    QELRegion drawn;
    if (!frame || !picture.pixels || picture.width < 1 || picture.height < 1) return drawn;
    int frameWidth = 0;
    int frameHeight = 0;
    frame->GetFrameSize(frameWidth, frameHeight);
    // The window's pixels as far as the picture holds them, on the shared displays, inside the frame.
    const int pictureLeft = place.left + picture.left;
    const int pictureTop = place.top + picture.top;
    const QELRect shown(pictureLeft, pictureTop, std::min(place.right, pictureLeft + picture.width),
                        std::min(place.bottom, pictureTop + picture.height));
    if (shown.left >= shown.right || shown.top >= shown.bottom) return drawn;
    drawn = QELRegion(shown);
    drawn.CombineRgn(displays, REGION_COMBINE_AND);
    // From here on the region is in frame coordinates. The displays are given in root coordinates,
    // so they had to be applied before this step, and the frame's own limits after it.
    drawn.ProjectRgn(box, 1.0f);
    drawn.CombineRgn(QELRegion(0, 0, WritableColumns(frame, frameWidth), frameHeight), REGION_COMBINE_AND);

    std::vector<QELRect> rects;
    drawn.GetRects(rects);
    QELRegion written;
    for (const QELRect& rect : rects) {
        // Lines outside the frame's memory are never written, and so are not counted as drawn.
        uint8_t* first = frame->GetFrameLineData(rect.top);
        uint8_t* last = frame->GetFrameLineData(rect.bottom - 1);
        if (!first || !last) continue;
        // Goes back from frame to picture coordinates. With box.left 1920 and a picture starting
        // at root column 1900, frame column 0 reads source column 0 + 1920 - 1900 = 20.
        const int sourceColumn = rect.left + box.left - pictureLeft;
        const int sourceRow = rect.top + box.top - pictureTop;
        const uint8_t* source = picture.pixels + static_cast<size_t>(sourceRow) * picture.lineBytes +
                                static_cast<size_t>(sourceColumn) * kBytesPerPixel;
        RowCopy::CopyRows(first + static_cast<size_t>(rect.left) * kBytesPerPixel,
                          static_cast<size_t>(frame->GetFrameLineBytes()), source, picture.lineBytes,
                          static_cast<size_t>(Width(rect)) * kBytesPerPixel,
                          static_cast<size_t>(Height(rect)));
        written.AddRect(rect);
    }
    return written;
}

bool FrameComposition::Begin(kro::IShareFrame* frame, const QELRegion& displays, uint32_t timestamp) {
    // Cleared before any check, so a failed Begin leaves no frame to draw to and nothing counted
    // as drawn.
    m_pFrame = nullptr;
    m_drawn.Empty();
    m_displays = displays;
    m_box = QELRect();
    if (!frame || !displays.GetRgnBox(m_box)) return false;
    const int width = Width(m_box);
    const int height = Height(m_box);
    if (width < 1 || height < 1) return false;
    if (frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, width, height, width * kBytesPerPixel, timestamp) !=
        0)
        return false;
    int frameWidth = 0;
    int frameHeight = 0;
    frame->GetFrameSize(frameWidth, frameHeight);
    // Every pixel must be writable, or some would keep what the memory held.
    if (frameWidth != width || frameHeight != height || WritableColumns(frame, width) != width ||
        !frame->GetFrameLineData(height - 1))
        return false;
    m_pFrame = frame;
    return true;
}

void FrameComposition::Draw(const WindowPicture& picture, const QELRect& place) {
    if (!m_pFrame) return;
    m_drawn.CombineRgn(DrawWindowPicture(m_pFrame, m_box, m_displays, picture, place), REGION_COMBINE_OR);
}

void FrameComposition::PaintRest(uint32_t colour) {
    if (!m_pFrame) return;
    // Starts from the whole box, which between displays of unequal height has parts that no Draw
    // may write; those get the colour too.
    QELRegion rest(0, 0, Width(m_box), Height(m_box));
    rest.CombineRgn(m_drawn, REGION_COMBINE_DIFF);
    LinuxX11Utils::FillFrame(m_pFrame, rest, static_cast<int>(colour));
}
