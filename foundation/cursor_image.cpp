#include "foundation/cursor_image.h"

#include "foundation/share_frame.h"

CCursorImage::CCursorImage() : m_pImage(new CShareFrame()) {
    m_pImage->AddRef();
}

CCursorImage::~CCursorImage() {
    m_pImage->Release();
}

kro::IShareFrame* CCursorImage::GetImgData() {
    return m_pImage;
}
