#pragma once

#include <cstdint>

#include "dexmo/platform/reference_control.h"
#include "dexmo/share_pointing.h"
#include "foundation/referenced_type_wrapper.h"

class CShareFrame;

/// A cursor image: a frame that the image owns (one reference, from construction to destruction) and
/// a hot point, (0, 0) when made. Used on one thread at a time; the count may be touched from any thread.
class CCursorImage : public ISharePointingImg, public CRkReferenceControlT<CRkMutexThread> {
  public:
    CCursorImage();
    ~CCursorImage() override;

    int SetHotPointX(int x) override { return m_nHotPointX = x; }
    int SetHotPointY(int y) override { return m_nHotPointY = y; }
    int GetHotPointX() override { return m_nHotPointX; }
    int GetHotPointY() override { return m_nHotPointY; }
    /// The owned frame, without adding a reference.
    kro::IShareFrame* GetImgData() override;
    uint32_t AddRef() override { return CRkReferenceControlT::AddRef(); }
    uint32_t Release() override { return CRkReferenceControlT::Release(); }
    uint32_t GetReference() override { return CRkReferenceControlT::GetReference(); }

  private:
    ReferencedTypeWrapper<CShareFrame> m_pImage;
    int m_nHotPointX = 0;
    int m_nHotPointY = 0;
};
