/*
 * Turns each choice of a display or portion into a pair of functions, one that edits the capturer
 * context and one that tells the capturer, and gives both to _ChangeSharedContent with the size
 * report. Arguments that name nothing, an invalid display id or a null connector, are refused
 * before either function is made. The functions hold copies of their arguments, so they do not
 * depend on the caller's variables. The capturer itself is made in the constructor and destroyed
 * in the destructor.
 */
#include "engine/desktop_capture_engine.h"

#include <string>

#include "foundation/share_util.h"

CShareCaptureDesktopEngine::CShareCaptureDesktopEngine() : CShareCaptureEngine(kro::KroShareTypeDesktop) {
    _MakeOwnCapturer(kro::SHARE_MODE_DESKTOP);
}

CShareCaptureDesktopEngine::~CShareCaptureDesktopEngine() {
    // Done in this destructor, while the object is still a desktop engine; once the base
    // destructor runs, virtual calls no longer reach the overrides of this class.
    _DestroyOwnCapturer();
}

int32_t CShareCaptureDesktopEngine::SelectSharedDisplay(uint32_t displayId) {
    if (displayId == kro::INVALID_DISPLAY_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("[CShareCaptureEngine::SelectSharedDisplay]>> displayId=" << displayId);
    return _ChangeSharedContent(
        {[displayId](ShareCapturerContext& context) {
             // The old displays and the portion go first, so what remains is the new display
             // alone. If adding it fails, the list stays empty and the error is passed on.
             context.ClearSharedDisplay();
             context.DisableSharedPortion();
             const int result = context.AddSharedDisplay(displayId);
             if (result != kro::SHARE_OK)
                 SHARE_TRACE_WARNING(
                     "[CShareCaptureDesktopEngine m_shareCapturerContext::"
                     "SelectSharedMonitor] AddSharedDisplay failed");
             return result;
         },
         [displayId](kro::IShareCapturer& capturer) { return capturer.SelectSharedDisplay(displayId); },
         _ReportSizeOnSuccess()});
}

int32_t CShareCaptureDesktopEngine::SelectSharedDisplay(const char* connector) {
    if (connector == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("[CShareCaptureEngine::SelectSharedDisplay]>> connector=" << connector);
    SHARE_TRACE_INFO("CShareCaptureDesktopEngine::SelectSharedDisplay, connector:" << connector);
    // The name is copied into a std::string because the function must not depend on the caller's
    // buffer.
    return _ChangeSharedContent(
        {[name = std::string(connector)](ShareCapturerContext& context) {
             context.ClearSharedDisplay();
             context.SetSelectedConnector(name);
             // The cast fixes the function's return type as int, whatever type the constant has.
             return static_cast<int>(kro::SHARE_OK);
         },
         [](kro::IShareCapturer& capturer) { return capturer.SelectSharedDisplay(0); },
         _ReportSizeOnSuccess()});
}

int32_t CShareCaptureDesktopEngine::SelectSharedPortion(QELRect portion) {
    const uint32_t displayId = ShareUtil::GetRectDisplayID(portion);
    if (displayId == kro::INVALID_DISPLAY_ID) {
        SHARE_TRACE_ERROR("[CShareCaptureEngine::SelectSharedPortion]>> rc: topmost= "
                          << portion.left << "," << portion.top << ", size=" << (portion.right - portion.left)
                          << "," << (portion.bottom - portion.top) << ",invalid displayID");
        // Without a display the portion is nothing: the selection fails closed.
        portion = QELRect();
    } else {
        SHARE_TRACE_INFO("[CShareCaptureEngine::SelectSharedPortion]>> rc: topmost= "
                         << portion.left << "," << portion.top << ", size=" << (portion.right - portion.left)
                         << "," << (portion.bottom - portion.top) << ",displayId=" << displayId);
    }
    return _ChangeSharedContent({[portion, displayId](ShareCapturerContext& context) {
                                     // A display that is already shared stays listed as it is, and
                                     // only its portion changes. Otherwise the list is replaced by
                                     // the display the portion lies on.
                                     if (!context.IsDisplayShared(displayId)) {
                                         context.ClearSharedDisplay();
                                         context.AddSharedDisplay(displayId);
                                     }
                                     const int result = context.EnableAndSetSharedPortion(portion);
                                     if (result != kro::SHARE_OK)
                                         SHARE_TRACE_WARNING(
                                             "[CShareCaptureDesktopEngine m_shareCapturerContext::"
                                             "SelectSharedPortion] EnableAndSetSharedPortion failed");
                                     return result;
                                 },
                                 [portion, displayId](kro::IShareCapturer& capturer) {
                                     // The display is switched before the portion is set, and only
                                     // when it differs from the current one. A refused switch ends
                                     // the step, so the portion is not applied to the wrong
                                     // display.
                                     if (capturer.GetCurrentCaptureDisplayId() != displayId) {
                                         const int result = capturer.SelectSharedDisplay(displayId);
                                         if (result != kro::SHARE_OK) return result;
                                     }
                                     return capturer.SelectSharedPortion(portion);
                                 },
                                 _ReportSizeOnSuccess()});
}

int32_t CShareCaptureDesktopEngine::SetExternalIShareCapturer(kro::IShareCapturer* /*capturer*/) {
    return kro::SHARE_ERROR_FAILURE;
}

int32_t CShareCaptureDesktopEngine::EnableExternalISharePointing(bool /*enable*/) {
    return kro::SHARE_ERROR_FAILURE;
}
