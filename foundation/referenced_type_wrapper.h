#pragma once

#include <utility>

/// Holds one reference to a reference-counted object (AddRef / Release), or nothing. Making it from a
/// pointer or copying it adds a reference; assigning releases the old object; destroying it releases
/// its object. Copies hold a reference each, so a copy can travel inside a posted function. The one
/// holder of counted references in the library: sources in maps, batches and lists, frames in pools.
template <class T>
class ReferencedTypeWrapper {
  public:
    ReferencedTypeWrapper() = default;
    /// Adds a reference to a non-null `object`.
    explicit ReferencedTypeWrapper(T* object) : m_pObject(object) {
        if (m_pObject) m_pObject->AddRef();
    }
    ReferencedTypeWrapper(const ReferencedTypeWrapper& other) : ReferencedTypeWrapper(other.m_pObject) {}
    ReferencedTypeWrapper(ReferencedTypeWrapper&& other) noexcept
        : m_pObject(std::exchange(other.m_pObject, nullptr)) {}
    ReferencedTypeWrapper& operator=(ReferencedTypeWrapper other) noexcept {
        swap(other);
        return *this;
    }
    ~ReferencedTypeWrapper() {
        if (m_pObject) m_pObject->Release();
    }

    /// Takes over a reference that the caller already holds (no AddRef).
    static ReferencedTypeWrapper Adopt(T* object) {
        ReferencedTypeWrapper wrapper;
        wrapper.m_pObject = object;
        return wrapper;
    }

    /// Holds `object` instead (adding a reference to it) and releases the old one.
    void reset(T* object = nullptr) { ReferencedTypeWrapper(object).swap(*this); }
    void swap(ReferencedTypeWrapper& other) noexcept { std::swap(m_pObject, other.m_pObject); }

    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }

  private:
    T* m_pObject = nullptr;
};
