/*
 * Pairs the common engine with a window-mode capturer made at construction and refuses external
 * replacements.
 */
#include "engine/window_capture_engine.h"

CShareCaptureWindowEngine::CShareCaptureWindowEngine() : CShareCaptureEngine(kro::KroShareTypeWindow) {
    _MakeOwnCapturer(kro::SHARE_MODE_WINDOW);
}

CShareCaptureWindowEngine::~CShareCaptureWindowEngine() {
    // Runs before the base destructor, while the base members still exist.
    _DestroyOwnCapturer();
}

int32_t CShareCaptureWindowEngine::SetExternalIShareCapturer(kro::IShareCapturer* /*capturer*/) {
    return kro::SHARE_ERROR_FAILURE;
}

int32_t CShareCaptureWindowEngine::EnableExternalISharePointing(bool /*enable*/) {
    return kro::SHARE_ERROR_FAILURE;
}
