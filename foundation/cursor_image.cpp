/*
 * Creates the frame together with the cursor image and lends it out unreferenced.
 */
#include "foundation/cursor_image.h"

#include "foundation/share_frame.h"

CCursorImage::CCursorImage() : m_pImage(new CShareFrame()) {}

CCursorImage::~CCursorImage() = default;

kro::IShareFrame* CCursorImage::GetImgData() {
    return m_pImage.get();
}
