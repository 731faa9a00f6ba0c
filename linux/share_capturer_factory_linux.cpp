/*
 * Maps a share mode to a newly allocated Linux capturer, which the caller then owns, and hands the
 * same context to whichever class is chosen.
 */
#include "engine/share_capture_factory.h"
#include "foundation/share_trace.h"
#include "linux/share_capturer_app_linux.h"
#include "linux/share_capturer_desktop_linux.h"
#include "linux/share_capturer_window_linux.h"

kro::IShareCapturer* CreatePlatformShareCapturer(kro::SHARE_MODE mode,
                                                 std::shared_ptr<ShareCapturerContext>& context) {
    switch (mode) {
        case kro::SHARE_MODE_DESKTOP:
            return new CShareCapturerDesktopLinux(context);
        case kro::SHARE_MODE_APPLICATION:
            return new CShareCapturerAppLinux(context);
        case kro::SHARE_MODE_WINDOW:
            return new CShareCapturerWindowLinux(context);
        // A mode outside these three is traced and answered with null, so callers have to test the
        // result.
        default:
            SHARE_TRACE_WARNING(
                "[CreatePlatformShareCapturer] no capturer for eSHARE_MODE=" << static_cast<int>(mode));
            return nullptr;
    }
}
