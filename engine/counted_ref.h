#pragma once

#include <utility>

/// Holds one reference on a reference-counted object (AddRef / Release) and gives it back when it goes.
/// Copies hold a reference each, so a copy can travel inside a posted function.
template <class T>
class CountedRef {
  public:
    CountedRef() = default;
    /// Adds a reference on `object` (null holds nothing).
    explicit CountedRef(T* object) : m_pObject(object) {
        if (m_pObject != nullptr) m_pObject->AddRef();
    }
    CountedRef(const CountedRef& other) : CountedRef(other.m_pObject) {}
    CountedRef(CountedRef&& other) noexcept : m_pObject(std::exchange(other.m_pObject, nullptr)) {}
    CountedRef& operator=(CountedRef other) noexcept {
        std::swap(m_pObject, other.m_pObject);
        return *this;
    }
    ~CountedRef() {
        if (m_pObject != nullptr) m_pObject->Release();
    }

    /// Holds `object` instead (adding a reference on it) and gives back the old one.
    void reset(T* object = nullptr) { CountedRef(object).swap(*this); }
    void swap(CountedRef& other) noexcept { std::swap(m_pObject, other.m_pObject); }

    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    explicit operator bool() const { return m_pObject != nullptr; }

  private:
    T* m_pObject = nullptr;
};
