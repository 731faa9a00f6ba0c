/*
 * Answers the library's process-wide queries for this platform. The window, display and capturer
 * queries return constants and ignore their arguments, while the process id, the frame timestamp
 * and the rectangle text are computed on each call. The functions keep no changing state between
 * calls; only the lap timer does, in its own object.
 */
#include "foundation/share_util.h"

#include <unistd.h>

#include "dexmo/platform/clock.h"
#include "dexmo/share_errors.h"
#include "foundation/share_trace.h"

uint32_t ShareUtil::GetCurrentPID() {
    return static_cast<uint32_t>(getpid());
}

uint32_t ShareUtil::GetPIDOfWindowHandle(unsigned long /*window*/) {
    return kro::UNKNOWN_PROCESS_ID;
}

uint32_t ShareUtil::GetAppDisplayID(uint32_t /*pid*/) {
    return kro::INVALID_DISPLAY_ID;
}

uint32_t ShareUtil::GetRectDisplayID(QELRect /*rect*/) {
    return kro::INVALID_DISPLAY_ID;
}

bool ShareUtil::IsFilterOutSystemProcess(uint32_t /*pid*/, bool /*checkAll*/) {
    return false;
}

bool ShareUtil::CanEnableMagnifierCapturer() {
    return false;
}

bool ShareUtil::CanUseMagnifierCapturer() {
    return false;
}

bool ShareUtil::CanUseIPCCapturer() {
    return false;
}

bool ShareUtil::IsValidateScreenCapturerType(kro::KroScreenCaptureMode /*mode*/) {
    return false;
}

kro::KroScreenCaptureMode ShareUtil::GetFallbackCapturerType(kro::KroScreenCaptureMode mode,
                                                             kro::SCREEN_CAPTURER_FALLBACK_REASON reason,
                                                             bool /*allowAlternative*/) {
    SHARE_TRACE_INFO("[GetFallbackCapturerType] input Type=" << static_cast<int>(mode)
                                                             << ",reason=" << static_cast<int>(reason));
    SHARE_TRACE_WARNING("[GetFallbackCapturerType] current platform, don't support fallback");
    return mode;
}

uint32_t ShareUtil::GetCaptureFrameTimeStamp() {
    // tick_policy answers the mock time while one is set.
    const auto stamp = static_cast<uint32_t>(tick_policy::now() / 1000u);
    // The 32-bit value wraps about every 49.7 days: 4294967296 ms is cut to 0 and comes out as 1.
    // Compare stamps by unsigned difference, not by size.
    return stamp != 0 ? stamp : 1;
}

std::string ShareUtil::QELRectToString(const QELRect& rect) {
    // Width and height are taken in 64 bits so that no rectangle, however odd, overflows.
    const int64_t width = int64_t{rect.right} - rect.left;
    // For example, top -2000000000 and bottom 2000000000 give 4000000000, which a 32-bit int
    // cannot hold.
    const int64_t height = int64_t{rect.bottom} - rect.top;
    return "{left:" + std::to_string(rect.left) + ",top:" + std::to_string(rect.top) +
           ",right:" + std::to_string(rect.right) + ",bottom:" + std::to_string(rect.bottom) +
           ",width:" + std::to_string(width) + ",height:" + std::to_string(height) + "}";
}

const char* GetCurrentModuleName(const char* tag) {
    // A usable tag is handed back as the caller's own pointer, uncopied, so it lasts as long as
    // the caller's text does.
    if (tag != nullptr && tag[0] != '\0') return tag;
    static const std::string kDefaultModule = "UTIL";
    return kDefaultModule.c_str();
}

int ShareDumpTimeUsage::Stop() {
    const auto now = std::chrono::steady_clock::now();
    const double nanoseconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_lapStart).count());
    // The reading that ends this lap also starts the next, so no time is lost between laps.
    m_lapStart = now;
    // Each lap drops its fraction: two laps of 1.6 ms answer 1 and 1, although 3.2 ms passed.
    return static_cast<int>(nanoseconds / 1000000.0);
}
