/*
 * Holds the description of one share source and answers queries about it, scaling the rectangle on
 * request. SetInfo fills the fields in one go; the setters later replace the rectangle, device id
 * or scale factor one at a time. Those three share one mutex, and readers copy them out under it,
 * then work on the copies. The id, type, shared flag and name are used without the lock, which is
 * why SetInfo has to run before other threads can see the object.
 */
#include "foundation/share_source.h"

#include <cstdint>

#include "foundation/share_trace.h"

namespace {

/// Truncates toward zero; a value beyond the 32-bit range gives the nearest end of it.
int TruncToInt(float value) {
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the cast.
    if (!(value > static_cast<float>(INT32_MIN))) return INT32_MIN;
    // INT32_MAX becomes 2147483648 as a float, so whatever passes this test is below 2^31 and the
    // cast is defined.
    if (!(value < static_cast<float>(INT32_MAX))) return INT32_MAX;
    return static_cast<int>(value);
}

/// The scaled rectangle: origin scaled, then the scaled size added to the truncated scaled origin, so
/// that the scaled size is kept whole.
QELRect ScaleRect(const QELRect& rect, float scale) {
    // With left 3, right 8 and scale 1.5, left becomes 4 (from 4.5) and right 11 (from 7.5 + 4), a
    // width of 7. Scaling right directly would give 12 and a width of 8, so the width would vary
    // with the position.
    const int left = TruncToInt(static_cast<float>(rect.left) * scale);
    const int top = TruncToInt(static_cast<float>(rect.top) * scale);
    const float width = static_cast<float>(static_cast<int64_t>(rect.right) - rect.left);
    const float height = static_cast<float>(static_cast<int64_t>(rect.bottom) - rect.top);
    const int right = TruncToInt(width * scale + static_cast<float>(left));
    const int bottom = TruncToInt(height * scale + static_cast<float>(top));
    return QELRect(left, top, right, bottom);
}

}  // namespace

kro::ShareSourceType CShareSource::GetSourceType() {
    SHARE_TRACE_DETAIL("[CShareSource::GetSourceType]>>type=" << static_cast<int>(m_eSourceType) << " [this="
                                                              << static_cast<const void*>(this) << "]");
    return m_eSourceType;
}

bool CShareSource::IsShared() {
    SHARE_TRACE_INFO("[CShareSource::IsShared] " << (m_bShared ? 1 : 0)
                                                 << " [this=" << static_cast<const void*>(this) << "]");
    return m_bShared;
}

QELRect CShareSource::GetSourceRect(bool scaled) {
    QELRect rect;
    float scale = 1.0f;
    {
        // Both values are copied under one lock, so the factor belongs to the same moment as the
        // rectangle; tracing and scaling then run without holding it.
        std::lock_guard<std::mutex> lock(m_mutexFields);
        rect = m_rcSource;
        scale = m_fScaleFactor;
    }
    SHARE_TRACE_DETAIL("[CShareSource::GetSourceRect] left = "
                       << rect.left << " top = " << rect.top << " right = " << rect.right
                       << " bottom = " << rect.bottom << " [this=" << static_cast<const void*>(this) << "]");
    // A factor of 1 or less, or NaN, leaves the rectangle as stored.
    if (scaled && scale > 1.0f) return ScaleRect(rect, scale);
    return rect;
}

void CShareSource::SetSourceRect(const QELRect& rect) {
    std::lock_guard<std::mutex> lock(m_mutexFields);
    m_rcSource = rect;
}

void CShareSource::SetSourceDeviceId(const char* id, int length) {
    if (id == nullptr || length < 1) return;
    // The text is copied before the lock is taken, which keeps the allocation outside it. Exactly
    // `length` bytes are read, so `id` needs no terminator.
    std::string deviceId(id, static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(m_mutexFields);
    m_strDeviceId = std::move(deviceId);
}

std::string CShareSource::CopyDeviceId() const {
    std::lock_guard<std::mutex> lock(m_mutexFields);
    return m_strDeviceId;
}

void CShareSource::SetInfo(const ShareSourceInfo* info) {
    if (info == nullptr) return;
    SHARE_TRACE_DETAIL("[CShareSource::SetInfo]>>sourceId=" << static_cast<unsigned long long>(info->uniqueId)
                                                            << " [this=" << static_cast<const void*>(this)
                                                            << "]");
    m_uSourceId = info->uniqueId;
    m_eSourceType = info->type;
    m_bShared = info->shared;
    m_strName = info->name;
    std::lock_guard<std::mutex> lock(m_mutexFields);
    m_strDeviceId = info->deviceId;
    m_rcSource = info->rect;
    m_fScaleFactor = info->scaleFactor;
}

void CShareSource::SetScaleFactor(float scale) {
    std::lock_guard<std::mutex> lock(m_mutexFields);
    m_fScaleFactor = scale;
}

float CShareSource::GetScaleFactor() const {
    std::lock_guard<std::mutex> lock(m_mutexFields);
    return m_fScaleFactor;
}
