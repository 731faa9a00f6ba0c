/*
 * Implements the library's free-function entry points: they create and destroy capture engines and
 * pointing objects, set process-wide options and give fixed answers for features that do nothing
 * here. An engine made by CreateShareCaptureEngine goes back through DestroyShareCaptureEngine,
 * which stops it before the deletion. The use count under g_mtxLibrary decides when the session
 * check runs, while the option setters write straight to the DexmoConfig singleton without taking
 * that lock.
 */
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>

#include "dexmo/share_engine_api.h"
#include "engine/app_capture_engine.h"
#include "engine/capture_engine.h"
#include "engine/desktop_capture_engine.h"
#include "engine/window_capture_engine.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_pointing_mouse_dummy.h"
#include "foundation/share_trace.h"

namespace {

// The library's use count: raised by ShareEngineInit and every engine, lowered by ShareEngineUninit and
// every engine's end.
std::mutex g_mtxLibrary;
uint32_t g_uLibraryUses = 0;

constexpr uint32_t kPointingTypeMouse = 1;

int32_t ContentSharingPickerMissing(const char* function) {
    SHARE_TRACE_WARNING("[" << function << "]>>Your OS doesn't support ContentSharingPicker");
    return kro::SHARE_ERROR_FAILURE;
}

// Answers null for an unknown type, while a failed allocation throws; CreateShareCaptureEngine
// turns both into null for its caller.
CShareCaptureEngine* MakeEngine(kro::KroShareType type) {
    switch (type) {
        case kro::KroShareTypeUserCustomization:
            return new CShareCaptureEngine();
        case kro::KroShareTypeDesktop:
            return new CShareCaptureDesktopEngine();
        case kro::KroShareTypeApplication:
            return new CShareCaptureAppEngine();
        case kro::KroShareTypeWindow:
            return new CShareCaptureWindowEngine();
        default:
            return nullptr;
    }
}

}  // namespace

void UseShareLib() {
    std::lock_guard<std::mutex> lock(g_mtxLibrary);
    // Only the step from 0 to 1 goes on; a second use makes the count 2 and returns. The check
    // runs under the lock, so a concurrent second user waits until it is done. Once the count has
    // fallen back to 0, the next use runs it again.
    if (++g_uLibraryUses != 1) return;
    SHARE_TRACE_INFO("InitShareLib");
    DexmoConfig::Instance()->CheckIsWayland();
}

void ReleaseShareLib() {
    std::lock_guard<std::mutex> lock(g_mtxLibrary);
    // A release without a use left changes nothing, so the count never wraps.
    if (g_uLibraryUses == 0) return;
    if (--g_uLibraryUses == 0) SHARE_TRACE_INFO("UninitShareLib");
}

int32_t ShareEngineInit(kro::ShareFrameBufferFactory* factory) {
    SetShareFrameBufferFactory(factory);
    UseShareLib();
    return kro::SHARE_OK;
}

int32_t ShareEngineUninit() {
    ReleaseShareLib();
    return kro::SHARE_OK;
}

kro::IShareCaptureEngine* CreateShareCaptureEngine(kro::KroShareType type) {
    SHARE_TRACE_INFO("[CheckPoint][ScreenShare]CreateShareCaptureEngine eKroShareType="
                     << static_cast<uint32_t>(type) << ",strType=" << ShareTypeTraceName(type));
    try {
        CShareCaptureEngine* engine = MakeEngine(type);
        // Runs after the constructors, when the object has its final type, so virtual calls reach
        // the derived overrides.
        if (engine != nullptr) engine->FinishCreation();
        return engine;
    } catch (const std::exception& error) {
        SHARE_TRACE_ERROR("[CreateShareCaptureEngine]>>fail: " << error.what());
        return nullptr;
    }
}

int32_t DestroyShareCaptureEngine(kro::IShareCaptureEngine* engine) {
    if (engine == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    auto* own = static_cast<CShareCaptureEngine*>(engine);
    // A refused engine is neither stopped nor deleted, so the caller still owns it and has to
    // destroy it from another thread.
    if (own->IsOnOwnThread()) {
        // The engine cannot wait for the thread it would be destroyed from.
        SHARE_TRACE_ERROR("[DestroyShareCaptureEngine]>>refused on the engine's own thread [this="
                          << static_cast<const void*>(own) << "]");
        return kro::SHARE_ERROR_FAILURE;
    }
    SHARE_TRACE_INFO(
        "[DestroyShareCaptureEngine]>>eKroShareType=" << static_cast<uint32_t>(engine->GetKroShareType()));
    // Stop has to come before the delete, while the engine is still whole; its result does not
    // hold back the deletion.
    engine->Stop();
    delete engine;
    return kro::SHARE_OK;
}

int32_t EnableScreenShareDump(bool enable) {
    SHARE_TRACE_INFO("[EnableScreenShareDump]>>bEnableScreenShareDump=" << (enable ? 1 : 0));
    DexmoConfig::Instance()->m_bCaptureDumpData = enable;
    return kro::SHARE_OK;
}

int32_t EnableChangeAeroMode(bool enable) {
    SHARE_TRACE_INFO("[EnableChangeAeroMode]>>bEnableChangeAeroMode=" << (enable ? 1 : 0));
    DexmoConfig::Instance()->m_bChangeAeroMode = enable;
    return kro::SHARE_OK;
}

void SetShareHostFlag(int flag) {
    // Only the low byte of flag ^ 1 counts: 1 gives 0 and stores false, 0 gives 1 and stores true,
    // 2 gives 3 and stores true, and 257 gives 256, whose low byte 0 stores false.
    DexmoConfig::Instance()->m_bSharePrimary = static_cast<uint8_t>(flag ^ 1) != 0;
}

ISharePointing* CreateSharePointing(uint32_t type, uint32_t displayId) {
    SHARE_TRACE_DETAIL("CreateSharePointing(" << type << ", " << displayId << ")");
    if (type != kPointingTypeMouse) return nullptr;
    // With nothrow a failed allocation yields null, which reaches the caller just like an
    // unsupported type.
    ISharePointing* pointing = new (std::nothrow) CSharePointingMouseDummy(displayId);
    // The setting picks the trace text alone; the object is the same in both cases.
    if (DexmoConfig::Instance()->IsDummyPointEnabled()) {
        SHARE_TRACE_DETAIL("CreateSharePointing() create dummy object "
                           << static_cast<const void*>(pointing));
    } else {
        SHARE_TRACE_DETAIL("CreateSharePointing() create object " << static_cast<const void*>(pointing));
    }
    return pointing;
}

int32_t DestroySharePointing(ISharePointing* pointing) {
    SHARE_TRACE_INFO("DestroySharePointing(" << static_cast<const void*>(pointing) << ")");
    // Deleting null does nothing, so a null argument also answers SHARE_OK.
    delete pointing;
    return kro::SHARE_OK;
}

int32_t EnableScreenShareHWEncode(bool /*enable*/) {
    return kro::SHARE_ERROR_NOT_SUPPORTED;
}

int32_t QelEnumWindows(void* windows) {
    // Null is rejected first; a valid pointer is neither read nor written.
    return windows == nullptr ? kro::SHARE_ERROR_INVALID_ARGUMENT : kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t GetCapturerContentCheckFlag() {
    return kro::SHARE_OK;
}

int32_t LaunchJUVHost() {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t StopJUVHost() {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int32_t GetGPUDetectorResult() {
    return kro::SHARE_OK;
}

// Reports success without touching *affinity, so the caller's variable keeps its earlier value.
int32_t DxGetWindowDisplayAffinity(uint64_t /*window*/, uint32_t* /*affinity*/) {
    return kro::SHARE_OK;
}

int32_t DxSetWindowDisplayAffinity(uint64_t /*window*/, uint32_t /*affinity*/) {
    return kro::SHARE_OK;
}

int32_t SetContentSharingPickerSink(void* /*sink*/) {
    return ContentSharingPickerMissing("SetContentSharingPickerSink");
}

int32_t ActivateContentSharingPicker(int32_t /*filterType*/) {
    return ContentSharingPickerMissing("ActivateContentSharingPicker");
}

int32_t HandleShareCaptureEvent(int32_t /*event*/, void* /*data*/) {
    return ContentSharingPickerMissing("HandleShareCaptureEvent");
}

int32_t UpdateContentSharingPickerExcludedWindow(const uint64_t* /*windows*/, uint32_t /*count*/) {
    return ContentSharingPickerMissing("UpdateContentSharingPickerExcludedWindow");
}

int32_t UpdateContentSharingPickerExcludedApplication(const uint32_t* /*pids*/, uint32_t /*count*/) {
    return ContentSharingPickerMissing("UpdateContentSharingPickerExcludedApplication");
}

// Unlike the other picker calls it drops the failure code and answers SHARE_OK, so only the trace
// shows that the picker is missing.
int32_t GetContentSharingPickerFilterType() {
    ContentSharingPickerMissing("GetContentSharingPickerFilterType");
    return kro::SHARE_OK;
}

int32_t ConfigureContentSharingPicker(void* /*configuration*/, uint32_t /*size*/) {
    return ContentSharingPickerMissing("ConfigureContentSharingPicker");
}
