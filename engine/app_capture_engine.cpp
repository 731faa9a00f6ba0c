/*
 * Binds the general capture engine to a capturer of its own that shares by process. Each change to
 * the shared set is written as a pair of steps, one for the context and one for the capturer, and
 * handed to the base class. The base's Start returns SHARE_ERROR_NO_SCREEN_SOURCE while neither of
 * the two holds a source and no content filter is set.
 */
#include "engine/app_capture_engine.h"

CShareCaptureAppEngine::CShareCaptureAppEngine() : CShareCaptureEngine(kro::KroShareTypeApplication) {
    _MakeOwnCapturer(kro::SHARE_MODE_APPLICATION);
}

CShareCaptureAppEngine::~CShareCaptureAppEngine() {
    // The base destructor only shuts down and never destroys the capturer, so that has to happen
    // here; its second _ShutDown then returns at once.
    _DestroyOwnCapturer();
}

int32_t CShareCaptureAppEngine::AddSharedProcess(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("[CShareCaptureEngine::AddSharedProcess]>> pid=" << pid);
    return _ChangeSharedContent({[pid](ShareCapturerContext& context) {
                                     context.DisableSharedPortion();
                                     context.RemoveUnSharedApp(pid);
                                     // Only the result of the add is returned; the two calls
                                     // before it cannot make the step fail.
                                     return context.AddSharedApp(pid);
                                 },
                                 [pid](kro::IShareCapturer& capturer) {
                                     capturer.RemoveUnSharedProcess(pid);
                                     return capturer.AddSharedProcess(pid);
                                 },
                                 _ReportSizeOnSuccess()});
}

int32_t CShareCaptureAppEngine::RemoveSharedProcess(uint32_t pid) {
    if (pid == kro::UNKNOWN_PROCESS_ID) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    SHARE_TRACE_INFO("[CShareCaptureEngine::RemoveSharedProcess]>> pid=" << pid);
    // No third member is given here, so unlike AddSharedProcess this asks for no size report.
    return _ChangeSharedContent(
        {[pid](ShareCapturerContext& context) { return context.RemoveSharedApp(pid); },
         [pid](kro::IShareCapturer& capturer) { return capturer.RemoveSharedProcess(pid); }});
}

int32_t CShareCaptureAppEngine::SetExternalIShareCapturer(kro::IShareCapturer* /*capturer*/) {
    return kro::SHARE_ERROR_FAILURE;
}

int32_t CShareCaptureAppEngine::EnableExternalISharePointing(bool /*enable*/) {
    return kro::SHARE_ERROR_FAILURE;
}
