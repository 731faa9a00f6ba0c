/*
 * Makes and destroys capturers behind one pair of functions. Creation filters the share mode, then
 * picks the dummy capturer when the configuration asks for it and the platform's own otherwise;
 * failure is answered with null, not with an exception.
 */
#include "engine/share_capture_factory.h"

#include <new>

#include "engine/share_capturer_dummy.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"

kro::IShareCapturer* CreateShareCapture(kro::SHARE_MODE mode,
                                        std::shared_ptr<ShareCapturerContext>& context) {
    SHARE_TRACE_INFO("[CreateShareCapture]>>eSHARE_MODE=" << static_cast<int>(mode)
                                                          << ",strType=" << kro::ShareModeToString(mode));
    switch (mode) {
        case kro::SHARE_MODE_DESKTOP:
        case kro::SHARE_MODE_APPLICATION:
        case kro::SHARE_MODE_WINDOW:
            break;
        // Other modes have no capturer here, and this holds for the dummy as well, since the mode
        // is tested first.
        default:
            return nullptr;
    }
    try {
        const bool dummy = DexmoConfig::Instance()->IsDummyCaptureEnabled();
        SHARE_TRACE_INFO("[CreateShareCapture] NOT IPC");
        if (dummy) return new CShareCapturerDummy(context);
        return CreatePlatformShareCapturer(mode, context);
    } catch (...) {
        SHARE_TRACE_ERROR(
            "[CreateShareCapture] failed to make the capturer, eSHARE_MODE=" << static_cast<int>(mode));
        return nullptr;
    }
}

int32_t DestroyShareCapture(kro::IShareCapturer* capturer) {
    SHARE_TRACE_INFO("[DestroyShareCapture]>>pIShareCapturer=" << static_cast<const void*>(capturer));
    if (capturer == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    delete capturer;
    return 0;
}
