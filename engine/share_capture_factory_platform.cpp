#include "engine/share_capture_factory.h"

#include "foundation/share_trace.h"

// This build carries no screen back-end, so only the test capturer exists. A back-end that can read the
// screen defines this function itself, in place of this file.
kro::IShareCapturer* CreatePlatformShareCapturer(kro::SHARE_MODE mode,
                                                 std::shared_ptr<ShareCapturerContext>& /*context*/) {
    SHARE_TRACE_WARNING("[CreatePlatformShareCapturer] no screen capturer in this build, eSHARE_MODE="
                        << static_cast<int>(mode));
    return nullptr;
}
