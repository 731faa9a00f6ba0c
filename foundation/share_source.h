#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "dexmo/geometry.h"
#include "dexmo/platform/reference_control.h"
#include "dexmo/share_source.h"

/// The record that fills a share source.
struct ShareSourceInfo {
    uint64_t uniqueId = 0;
    kro::ShareSourceType type = kro::SST_NONE;
    bool shared = false;
    QELRect rect;
    std::string name;
    /// For a monitor the output's connector name.
    std::string deviceId;
    float scaleFactor = 1.0f;
};

/// The library's share source; monitor and placeholder sources derive from it. It is filled by its
/// creator before it is published. Afterwards the enumerator changes the rectangle (and the scale
/// factor that scales it) and a client may change the device id; a lock keeps those whole for readers
/// on other threads. The other fields never change once the source is published.
class CShareSource : public kro::IShareSource, public CRkReferenceControlT<CRkMutexThread> {
  public:
    CShareSource() = default;
    ~CShareSource() override = default;

    uint64_t GetSourceUniqueId() override { return m_uSourceId; }
    kro::ShareSourceType GetSourceType() override;
    bool IsShared() override;
    QELRect GetSourceRect(bool scaled) override;
    void SetSourceRect(const QELRect& rect) override;
    void SetSourceDeviceId(const char* id, int length) override;
    uint32_t AddRef() override { return CRkReferenceControlT::AddRef(); }
    uint32_t Release() override { return CRkReferenceControlT::Release(); }
    uint32_t GetReference() override { return CRkReferenceControlT::GetReference(); }

    /// Copies every field of `info`; null changes nothing. Called before the source is published.
    virtual void SetInfo(const ShareSourceInfo* info);
    /// Stores the factor that GetSourceRect(true) scales by (no check). Any thread.
    virtual void SetScaleFactor(float scale);
    /// The stored scale factor; 1.0 for a new source. Any thread.
    virtual float GetScaleFactor() const;

  protected:
    /// A copy of the device id, taken under the lock.
    std::string CopyDeviceId() const;

    uint64_t m_uSourceId = 0;
    kro::ShareSourceType m_eSourceType = kro::SST_NONE;
    bool m_bShared = false;
    std::string m_strName;

  private:
    mutable std::mutex m_mutexFields;
    QELRect m_rcSource;
    float m_fScaleFactor = 1.0f;
    std::string m_strDeviceId;
};
