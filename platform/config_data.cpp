#include <cstring>
#include <utility>

#include "dexmo/platform/config_store.h"

namespace {

// The longest raw value that ToUint64 reads as a number.
constexpr uint32_t kNumberBytes = sizeof(uint64_t);

}  // namespace

ConfigData::ConfigData(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        delete[] buffer;
        return;
    }
    m_pRaw = buffer;
    m_uRawSize = size;
    m_bHasValue = true;
}

ConfigData::ConfigData(const ConfigData& other)
    : m_uNumber(other.m_uNumber), m_uRawSize(other.m_uRawSize), m_bHasValue(other.m_bHasValue) {
    if (other.m_pRaw != nullptr) {
        m_pRaw = new char[other.m_uRawSize];
        std::memcpy(m_pRaw, other.m_pRaw, other.m_uRawSize);
    }
}

ConfigData::ConfigData(ConfigData&& other) noexcept
    : m_uNumber(other.m_uNumber),
      m_pRaw(std::exchange(other.m_pRaw, nullptr)),
      m_uRawSize(std::exchange(other.m_uRawSize, 0)),
      m_bHasValue(std::exchange(other.m_bHasValue, false)) {}

ConfigData& ConfigData::operator=(ConfigData other) noexcept {
    std::swap(m_uNumber, other.m_uNumber);
    std::swap(m_pRaw, other.m_pRaw);
    std::swap(m_uRawSize, other.m_uRawSize);
    std::swap(m_bHasValue, other.m_bHasValue);
    return *this;
}

ConfigData::~ConfigData() {
    delete[] m_pRaw;
}

ConfigData ConfigData::FromUint64(uint64_t value) {
    ConfigData data;
    data.m_uNumber = value;
    data.m_bHasValue = true;
    return data;
}

ConfigData ConfigData::FromBytes(const void* data, uint32_t size) {
    if (data == nullptr || size == 0) return ConfigData();
    char* copy = new char[size];
    std::memcpy(copy, data, size);
    return ConfigData(copy, size);
}

ConfigData::operator bool() const {
    if (m_pRaw == nullptr) return m_uNumber != 0;
    for (uint32_t i = 0; i < m_uRawSize; ++i) {
        if (m_pRaw[i] != 0) return true;
    }
    return false;
}

uint64_t ConfigData::ToUint64() const {
    if (m_pRaw == nullptr) return m_uNumber;
    if (m_uRawSize > kNumberBytes) return 0;
    uint64_t number = 0;
    std::memcpy(&number, m_pRaw, m_uRawSize);
    return number;
}

bool ConfigData::operator==(const ConfigData& other) const {
    if (m_bHasValue != other.m_bHasValue || IsRaw() != other.IsRaw()) return false;
    if (!IsRaw()) return m_uNumber == other.m_uNumber;
    return m_uRawSize == other.m_uRawSize && std::memcmp(m_pRaw, other.m_pRaw, m_uRawSize) == 0;
}

void ConfigData::SafeCopy(char* source, char* destination, unsigned int size) {
    if (source == nullptr || destination == nullptr || size == 0) return;
    std::memmove(destination, source, size);
}
