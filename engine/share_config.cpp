#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

#include "dexmo/share_engine_api.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

namespace {

// Reads a value of type T from the client's bytes; a bool is any non-zero byte.
template <class T>
T ReadValue(const void* value) {
    if constexpr (std::is_same_v<T, bool>) {
        return *static_cast<const uint8_t*>(value) != 0;
    } else {
        T read{};
        std::memcpy(&read, value, sizeof read);
        return read;
    }
}

template <class T>
int64_t TracedValue(T value) {
    return static_cast<int64_t>(value);
}

}  // namespace

/// Checks that `size` is the width of T, reads the value, traces it after `label` and hands it to
/// `setter`. SHARE_ERROR_INVALID_ARGUMENT, with nothing stored, for a null label or value or another size.
template <class T, class Setter>
int getKroShareConfigOptionValue(const char* label, kro::KroShareConfigOption /*option*/, void* value,
                                 unsigned int size, Setter setter) {
    if (label == nullptr || value == nullptr || size != sizeof(T)) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    const T read = ReadValue<T>(value);
    SHARE_TRACE_INFO(label << " value=" << TracedValue(read));
    setter(read);
    return kro::SHARE_OK;
}

namespace {

using Option = kro::KroShareConfigOption;

// One option of ShareConfig: its code, its name in the trace label and the call that reads and applies
// its value.
struct ShareOption {
    Option code;
    const char* name;
    int (*set)(const char* label, Option option, void* value, unsigned int size);
};

template <class T, void (*Apply)(T)>
int SetOption(const char* label, Option option, void* value, unsigned int size) {
    return getKroShareConfigOptionValue<T>(label, option, value, size, Apply);
}

DexmoConfig* Config() {
    return DexmoConfig::Instance();
}

constexpr uint32_t kColourMask = 0xFFFFFF;

void SetDebugFlag(uint32_t v) {
    Config()->m_uDebugFlag = v;
}
void SetBackgroundColour(uint32_t v) {
    Config()->m_uBackgroundColor = v & kColourMask;
    Config()->m_bBackgroundColorSet = v > kColourMask;
}
void SetForegroundColour(uint32_t v) {
    Config()->m_uForegroundColor = v & kColourMask;
    Config()->m_bForegroundColorSet = v > kColourMask;
}
void SetCaptureCursor(bool v) {
    Config()->m_bCaptureCursor = v;
}
void SetDownSampleQuality(kro::KroShareCaptureDownSampleQuality v) {
    Config()->m_eDownSampleQuality = v;
}
void SetAutoSwitchDisplay(bool v) {
    Config()->m_bAutoSwitchDisplay = v;
}
void SetDummyCapturer(bool v) {
    Config()->SetDummyCaptureEnabled(v);
}
void SetDummyWidth(int v) {
    Config()->SetDummyCaptureWidth(v);
}
void SetDummyHeight(int v) {
    Config()->SetDummyCaptureHeight(v);
}
void SetForegroundBkColour(uint32_t v) {
    Config()->m_uForegroundBkColor = v & kColourMask;
}
void SetClassicMode(bool v) {
    Config()->m_bClassicMode = v;
}
void SetCapturerType(uint32_t v) {
    Config()->SetScreenCaptureMode(static_cast<kro::KroScreenCaptureMode>(v));
}
void SetAppWindowCrossDisplay(bool v) {
    Config()->m_bAppWindowCrossDisplay = v;
}
void SetIpcCapturer(bool v) {
    if (Config()->m_bEnableIPCCapturer == v) return;
    Config()->m_bEnableIPCCapturer = v;
    if (Config()->m_bSharePrimary) ShareUtil::CanUseIPCCapturer();
}
void SetIpcLogger(bool v) {
    Config()->m_bEnableIPCLogger = v;
}
void SetSystemDpi(int v) {
    Config()->m_nRealSystemDPI = v;
    Config()->m_bSystemDPISet = true;
}
void SetVdiScreenLocked(bool v) {
    Config()->m_bVDIScreenLocked = v;
}
void SetDisableMacRetina(bool v) {
    Config()->DisableMacShareRetina(v);
}
void SetCaptureTempPaused(bool v) {
    Config()->m_bCaptureTempPaused = v;
}
void SetUserControlJuvHost(bool v) {
    Config()->SetUserControlJUVHostLifecycle(v);
}
void CheckOnly(bool) {}
void SetSkipStrictRegionCheck(bool v) {
    Config()->m_bSkipStrictRegionCheck = v;
}
void SetNewDpc(bool v) {
    Config()->m_bEnableNewDPC = v;
}
void SetGpuPipeline(bool v) {
    Config()->m_bEnableGPUPipeline = v;
}
void SetContentSharingPicker(bool v) {
    Config()->m_bEnableContentSharingPicker = v;
}

constexpr ShareOption kShareOptions[] = {
    {kro::SHARE_CONFIG_SET_DEBUG_FLAG, "SHARE_CONFIG_SET_DEBUG_FLAG", SetOption<uint32_t, SetDebugFlag>},
    {kro::SHARE_CONFIG_SET_BACKGROUND_COLOR, "SHARE_CONFIG_SET_BACKGROUND_COLOR",
     SetOption<uint32_t, SetBackgroundColour>},
    {kro::SHARE_CONFIG_SET_FOREGROUND_COLOR, "SHARE_CONFIG_SET_FOREGROUND_COLOR",
     SetOption<uint32_t, SetForegroundColour>},
    {kro::SHARE_CONFIG_ENABLE_CAPTURE_CURSOR, "SHARE_CONFIG_ENABLE_CAPTURE_CURSOR",
     SetOption<bool, SetCaptureCursor>},
    {kro::SHARE_CONFIG_SET_CAPTURE_DOWNSAMPLE_QUALITY, "SHARE_CONFIG_SET_CAPTURE_DOWNSAMPLE_QUALITY",
     SetOption<kro::KroShareCaptureDownSampleQuality, SetDownSampleQuality>},
    {kro::SHARE_CONFIG_SET_DEXMO_AUTO_SWITCH_DISPLAY, "SHARE_CONFIG_SET_DEXMO_AUTO_SWITCH_DISPLAY",
     SetOption<bool, SetAutoSwitchDisplay>},
    {kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_ENABLED, "SHARE_CONFIG_SET_DUMMY_CAPTURER_ENABLED",
     SetOption<bool, SetDummyCapturer>},
    {kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_WIDTH, "SHARE_CONFIG_SET_DUMMY_CAPTURER_WIDTH",
     SetOption<int, SetDummyWidth>},
    {kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_HEIGHT, "SHARE_CONFIG_SET_DUMMY_CAPTURER_HEIGHT",
     SetOption<int, SetDummyHeight>},
    {kro::SHARE_CONFIG_SET_FOREGROUND_BKCOLOR, "SHARE_CONFIG_SET_FOREGROUND_BKCOLOR",
     SetOption<uint32_t, SetForegroundBkColour>},
    {kro::SHARE_CONFIG_SET_CAPTURE_CLASSIC_MODE, "SHARE_CONFIG_SET_CAPTURE_CLASSIC_MODE",
     SetOption<bool, SetClassicMode>},
    {kro::SHARE_CONFIG_SET_CAPTURER_TYPE, "SHARE_CONFIG_SET_CAPTURER_TYPE",
     SetOption<uint32_t, SetCapturerType>},
    {kro::SHARE_CONFIG_SET_APP_WINDOW_CROSS_DISPLAY, "SHARE_CONFIG_SET_APP_WINDOW_CROSS_DISPLAY",
     SetOption<bool, SetAppWindowCrossDisplay>},
    {kro::SHARE_CONFIG_ENABLE_IPC_CAPTURER, "SHARE_CONFIG_ENABLE_IPC_CAPTURER",
     SetOption<bool, SetIpcCapturer>},
    {kro::SHARE_CONFIG_ENABLE_IPC_LOGGER, "SHARE_CONFIG_ENABLE_IPC_LOGGER", SetOption<bool, SetIpcLogger>},
    {kro::SHARE_CONFIG_SET_IPC_SYSTEM_DPI, "SHARE_CONFIG_SET_IPC_SYSTEM_DPI", SetOption<int, SetSystemDpi>},
    {kro::SHARE_CONFIG_SET_VDI_SCREENLOCK_STATUS, "SHARE_CONFIG_SET_VDI_SCREENLOCK_STATUS",
     SetOption<bool, SetVdiScreenLocked>},
    {kro::SHARE_CONFIG_DISABLE_MAC_RETINA, "SHARE_CONFIG_DISABLE_MAC_RETINA",
     SetOption<bool, SetDisableMacRetina>},
    {kro::SHARE_CONFIG_SET_CAPTURE_TEMPPAUSED, "SHARE_CONFIG_SET_CAPTURE_TEMPPAUSED",
     SetOption<bool, SetCaptureTempPaused>},
    {kro::SHARE_CONFIG_USER_CONTROL_JUVHOST, "SHARE_CONFIG_USER_CONTROL_JUVHOST",
     SetOption<bool, SetUserControlJuvHost>},
    {kro::SHARE_CONFIG_SET_SHARING_DISABLE_WINDOWMOVE_PAUSE,
     "SHARE_CONFIG_SET_SHARING_DISABLE_WINDOWMOVE_PAUSE", SetOption<bool, CheckOnly>},
    {kro::SHARE_CONFIG_SET_SHARING_SKIP_STRICT_REGION_CHECK,
     "SHARE_CONFIG_SET_SHARING_SKIP_STRICT_REGION_CHECK", SetOption<bool, SetSkipStrictRegionCheck>},
    {kro::SHARE_CONFIG_ENABLE_NEW_DPC, "SHARE_CONFIG_ENABLE_NEW_DPC", SetOption<bool, SetNewDpc>},
    {kro::SHARE_CONFIG_ENABLE_GPU_PIPELINE, "SHARE_CONFIG_ENABLE_GPU_PIPELINE",
     SetOption<bool, SetGpuPipeline>},
    {kro::SHARE_CONFIG_ENABLE_MAC_SCREEN_CAPTURE_KIT_CONTENT_SHARING_PICKER,
     "SHARE_CONFIG_ENABLE_MAC_SCREEN_CAPTURE_KIT_CONTENT_SHARING_PICKER",
     SetOption<bool, SetContentSharingPicker>},
};

}  // namespace

int32_t ShareConfig(kro::KroShareConfigOption option, void* value, unsigned int size) {
    for (const ShareOption& entry : kShareOptions) {
        if (entry.code != option) continue;
        try {
            const std::string label = std::string("[ShareConfig][") + entry.name + "]";
            return entry.set(label.c_str(), option, value, size);
        } catch (const std::exception&) {
            return kro::SHARE_ERROR_OUT_OF_MEMORY;
        }
    }
    SHARE_TRACE_WARNING("[ShareConfig] don't support eSHARE_CONFIG" << static_cast<int>(option));
    return kro::SHARE_ERROR_INVALID_ARGUMENT;
}
