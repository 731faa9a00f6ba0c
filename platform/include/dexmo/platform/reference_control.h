#pragma once

#include <atomic>
#include <cstdint>

/// Lock policy of CRkReferenceControlT: the count itself is atomic, so no further lock is taken.
class CRkMutexThread {};

/// Base of every reference-counted object. A new object has count 0; its creator adds the first
/// reference. The Release that brings the count to 0 calls OnReferenceDestory, which deletes the object.
template <class LockPolicy>
class CRkReferenceControlT {
  public:
    CRkReferenceControlT() = default;
    CRkReferenceControlT(const CRkReferenceControlT&) = delete;
    CRkReferenceControlT& operator=(const CRkReferenceControlT&) = delete;
    virtual ~CRkReferenceControlT() = default;

    /// Adds a reference; answers the new count truncated to 32 bits. Any thread.
    uint32_t AddRef() {
        return static_cast<uint32_t>(m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1);
    }

    /// Drops a reference; answers the new count truncated to 32 bits. At 0 the object is gone.
    uint32_t Release() {
        const int64_t count = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) OnReferenceDestory();
        return static_cast<uint32_t>(count);
    }

    /// Answers the current count.
    uint32_t GetReference() const {
        return static_cast<uint32_t>(m_nRefCount.load(std::memory_order_acquire));
    }

  protected:
    /// Called by the last Release; deletes the object through its virtual destructor.
    virtual void OnReferenceDestory() { delete this; }

    std::atomic<int64_t> m_nRefCount{0};
};
