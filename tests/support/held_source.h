/*
 * Ties one reference on a new CShareSource to a C++ scope: the constructor describes the source
 * and takes the reference, and the destructor gives it back.
 */
#pragma once

#include <cstdint>

#include "dexmo/geometry.h"
#include "foundation/share_source.h"

namespace dexmo_test {

/// A share source with one reference held by the test.
class HeldSource {
  public:
    HeldSource(kro::ShareSourceType type, uint64_t id, QELRect rect = QELRect())
        : m_pSource(new CShareSource()) {
        ShareSourceInfo info;
        info.type = type;
        info.uniqueId = id;
        info.rect = rect;
        m_pSource->SetInfo(&info);
        m_pSource->AddRef();
    }
    ~HeldSource() { m_pSource->Release(); }
    HeldSource(const HeldSource&) = delete;
    HeldSource& operator=(const HeldSource&) = delete;

    // Adds no reference, so a caller that keeps the pointer beyond this object must take its own.
    CShareSource* get() const { return m_pSource; }
    uint32_t References() const { return m_pSource->GetReference(); }

  private:
    CShareSource* m_pSource;
};

}  // namespace dexmo_test
