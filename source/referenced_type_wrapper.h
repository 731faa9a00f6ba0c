#pragma once

#include <utility>

/// Holds one reference to a reference-counted object (AddRef / Release), or nothing. Making it from a
/// pointer or copying it adds a reference; assigning releases the old object; destroying it releases
/// its object. The element of the enumerators' source maps and of their batches.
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
        std::swap(m_pObject, other.m_pObject);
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

    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    T& operator*() const { return *m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }

  private:
    T* m_pObject = nullptr;
};
