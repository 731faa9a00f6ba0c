/*
 * Copies a monitor source's name and device id into buffers supplied by the caller. Sources of
 * other types get a failure from both calls, and the failures of GetName are thinned out in the
 * trace.
 */
#include "source/share_source_linux.h"

#include "dexmo/safe_lib.h"
#include "dexmo/share_errors.h"
#include "foundation/share_trace.h"

namespace {

/// One in this many of each GetName failure is traced, the first included.
constexpr uint32_t kNameErrorTraceEvery = 100;

// Shared by all sources, so the count runs across the process and not for each source.
ShareTraceThinner g_invalidDestThinner(kNameErrorTraceEvery);
ShareTraceThinner g_invalidIdThinner(kNameErrorTraceEvery);

}  // namespace

int32_t CShareSourceLinux::GetName(char* buffer, int size) {
    // Every failure counts towards its thinner; the source's own first failure is traced regardless.
    auto traceError = [this](ShareTraceThinner& thinner, const char* text) {
        // Both values are taken before the test; inside the condition, short-circuiting could skip
        // clearing the flag. One flag serves both kinds of failure, so a bad buffer uses it up for
        // a later bad id.
        const bool thinnedIn = thinner.Next();
        const bool first = m_bFirstError.exchange(false);
        if (thinnedIn || first) SHARE_TRACE_ERROR(text);
    };
    if (buffer == nullptr || size <= 0) {
        traceError(g_invalidDestThinner, "[CShareSourceLinux::GetName]>> invalid dest");
        return kro::SHARE_ERROR_FAILURE;
    }
    const bool invalidMonitor = m_eSourceType == kro::SST_MONITOR && m_uSourceId == kro::INVALID_DISPLAY_ID;
    const bool invalidApplication = m_eSourceType == kro::SST_APPLICATION && m_uSourceId == 0;
    if (invalidMonitor || invalidApplication || m_eSourceType == kro::SST_NONE) {
        traceError(g_invalidIdThinner, "[CShareSourceLinux::GetName]>> invalid source id");
        return kro::SHARE_ERROR_FAILURE;
    }
    // A valid application source and a nameless monitor both end here, untraced and with the
    // buffer untouched.
    if (m_eSourceType != kro::SST_MONITOR || m_strName.empty()) return kro::SHARE_ERROR_FAILURE;
    strncpy_s(buffer, static_cast<rsize_t>(size), m_strName.c_str(), m_strName.size());
    return 0;
}

int32_t CShareSourceLinux::GetDeviceName(char* /*buffer*/, int /*size*/) {
    return 0;
}

int32_t CShareSourceLinux::GetDeviceId(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        SHARE_TRACE_ERROR("[CShareSourceLinux::GetDeviceId]>> invalid input params");
        return kro::SHARE_ERROR_FAILURE;
    }
    if (m_eSourceType != kro::SST_MONITOR) {
        SHARE_TRACE_ERROR("[CShareSourceLinux::GetDeviceId]>>just monitor source suppor it.  ");
        return kro::SHARE_ERROR_FAILURE;
    }
    const std::string deviceId = CopyDeviceId();
    // A missing device id counts as success and leaves the buffer as it was, so a caller can
    // notice it only by preparing the buffer beforehand.
    if (deviceId.empty()) return 0;
    SHARE_TRACE_DETAIL("[CShareSourceLinux::GetDeviceId]>> get name =" << 0);
    strncpy_s(buffer, static_cast<rsize_t>(size), deviceId.c_str(), deviceId.size());
    return 0;
}
