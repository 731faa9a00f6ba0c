#include <algorithm>
#include <cstring>
#include <string>

#include "dexmo/safe_lib.h"
#include "dexmo/share_capture_record.h"
#include "engine/capture_engine.h"
#include "foundation/dexmo_config.h"

namespace {

constexpr uint32_t kBoolSize = 1;
constexpr uint32_t kIntSize = 4;
constexpr uint32_t kHandleSize = 8;
constexpr uint32_t kProcessIdSize = 4;
// The store's group of the capture-record binding.
constexpr kroStore::KroConfigGroup kCaptureRecordGroup = 2;

bool ReadBool(const void* value) {
    return *static_cast<const uint8_t*>(value) != 0;
}

int32_t ReadInt(const void* value) {
    int32_t number = 0;
    std::memcpy(&number, value, sizeof number);
    return number;
}

// One option of Config: its value width, its trace label (null: none) and what it does.
struct EngineOption {
    kro::SHARE_CAPTURE_ENGINE_CONFIG code;
    uint32_t size;
    const char* label;
    void (*apply)(CShareCaptureEngine& engine, const void* value);
};

}  // namespace

int32_t CShareCaptureEngine::Config(kro::SHARE_CAPTURE_ENGINE_CONFIG option, void* value, uint32_t size) {
    using Engine = CShareCaptureEngine;
    static const EngineOption kOptions[] = {
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME, kBoolSize,
         "[CShareCaptureEngine::Config] SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME=",
         [](Engine& e, const void* v) { e.m_bCheckDupFrame = ReadBool(v); }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_WINDOW_BASE_AREA, kBoolSize,
         "[CShareCaptureEngine::Config] SHARE_CAPTURE_ENGINE_CONFIG_WINDOW_BASE_AREA=",
         [](Engine& e, const void* v) {
             const bool on = ReadBool(v);
             const bool wasOn = !e.m_shareCapturerContext->m_bWindowBaseAreaDisabled.exchange(!on);
             // Switched off on an application or window engine: the client hears the full size again.
             if (e.m_shareCapturerContext->m_eShareMode != kro::SHARE_MODE_DESKTOP && wasOn && !on) {
                 e.m_sizeCapture = QELSize();
                 e.RunOnCaptureThread([&e] {
                     e._UpdateShareCaptureSize();
                     return static_cast<int>(kro::SHARE_OK);
                 });
             }
         }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_FORCE_DELIVER, kBoolSize, nullptr,
         [](Engine& e, const void* v) { e.m_bForceDeliver = ReadBool(v); }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_EXCLUDE_MENUBAR, kBoolSize,
         "[CShareCaptureEngine::Config] SHARE_CAPTURE_ENGINE_CONFIG_EXCLUDE_MENUBAR=",
         [](Engine& e, const void* v) { e.m_shareCapturerContext->m_bExcludeMenuBar = ReadBool(v); }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_DISABLE_SYSTEM_ANIMATION, kBoolSize,
         "[CShareCaptureEngine::Config] DISABLE_SYSTEM_ANIMATION=",
         [](Engine&, const void* v) { DexmoConfig::Instance()->m_bDisableSystemAnimation = ReadBool(v); }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_MAG_CATCH_EXCEPTION, kBoolSize,
         "[CShareCaptureEngine::Config] SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_MAG_CATCH_EXCEPTION=",
         [](Engine&, const void* v) { DexmoConfig::Instance()->m_bMagCatchException = ReadBool(v); }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_MAG_MAX_EXCLUDE_WINDOW_COUNT, kIntSize, nullptr,
         [](Engine&, const void* v) {
             DexmoConfig::Instance()->SetMagCapturerMaxExcludeWindowCount(ReadInt(v));
         }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_SHARE_CONTENT_TYPE, kIntSize,
         "[CShareCaptureEngine::Config] nShareContentType=",
         [](Engine&, const void* v) {
             DexmoConfig::Instance()->SetShareContentType(static_cast<kro::KroContentType>(ReadInt(v)));
         }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_SET_SHARE_PRIMARY, kBoolSize,
         "[CShareCaptureEngine::Config] SET_SHARE_PRIMARY=",
         [](Engine&, const void* v) { DexmoConfig::Instance()->m_bSharePrimary = ReadBool(v); }},
        {kro::SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_CAPTURER_FALLBACK, kBoolSize,
         "[CShareCaptureEngine::Config] ENABLE_CAPTURER_FALLBACK=",
         [](Engine& e, const void* v) { e.m_bEnableCapturerFallback = ReadBool(v); }},
    };
    if (value == nullptr || size == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    for (const EngineOption& entry : kOptions) {
        if (entry.code != option) continue;
        if (size != entry.size) return kro::SHARE_ERROR_INVALID_ARGUMENT;
        if (entry.label != nullptr)
            SHARE_TRACE_INFO(entry.label << (entry.size == kBoolSize ? static_cast<int>(ReadBool(value))
                                                                     : ReadInt(value)));
        entry.apply(*this, value);
        return kro::SHARE_OK;
    }
    return kro::SHARE_ERROR_INVALID_ARGUMENT;
}

int32_t CShareCaptureEngine::EngineConfig(kro::KroShareConfigOption option, void* value, uint32_t size) {
    using Engine = CShareCaptureEngine;
    // The list operations reachable through EngineConfig, called through the engine so that an override
    // applies. Exactly one of the three operations of an entry is set, and it names the value's kind.
    struct ListOption {
        kro::KroShareConfigOption code;
        const char* name;
        int32_t (Engine::*byHandle)(uint64_t);
        int32_t (Engine::*byClassName)(const char*);
        int32_t (Engine::*byProcess)(uint32_t);
    };
    static const ListOption kListOptions[] = {
        {kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW, "AddTarvoAnnotationWindow",
         &Engine::AddTarvoAnnotationWindow, nullptr, nullptr},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW_BY_CLASSNAME, "AddTarvoAnnotationWindowByClassName", nullptr,
         &Engine::AddTarvoAnnotationWindowByClassName, nullptr},
        {kro::SHARE_CONFIG_REMOVE_ANNOTATION_WINDOW, "RemoveTarvoAnnotationWindow",
         &Engine::RemoveTarvoAnnotationWindow, nullptr, nullptr},
        {kro::SHARE_CONFIG_REMOVE_ANNOTATION_WINDOW_BY_CLASSNAME, "RemoveTarvoAnnotationWindowByClassName",
         nullptr, &Engine::RemoveTarvoAnnotationWindowByClassName, nullptr},
        {kro::SHARE_CONFIG_ADD_TRANSPARENT_WINDOW, "AddTransparentWindow", &Engine::AddTransparentWindow,
         nullptr, nullptr},
        {kro::SHARE_CONFIG_ADD_TRANSPARENT_WINDOW_BY_CLASSNAME, "AddTransparentWindowByClassName", nullptr,
         &Engine::AddTransparentWindowByClassName, nullptr},
        {kro::SHARE_CONFIG_REMOVE_TRANSPARENT_WINDOW, "RemoveTransparentWindow",
         &Engine::RemoveTransparentWindow, nullptr, nullptr},
        {kro::SHARE_CONFIG_REMOVE_TRANSPARENT_WINDOW_BY_CLASSNAME, "RemoveTransparentWindowByClassName",
         nullptr, &Engine::RemoveTransparentWindowByClassName, nullptr},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_PROCESS, "AddTarvoAnnotationProcess", nullptr, nullptr,
         &Engine::AddTarvoAnnotationProcess},
        {kro::SHARE_CONFIG_REMOVE_ANNOTATION_PROCESS, "RemoveTarvoAnnotationProcess", nullptr, nullptr,
         &Engine::RemoveTarvoAnnotationProcess},
    };
    if (value == nullptr || size == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    switch (option) {
        case kro::SHARE_CONFIG_SET_VDI_SCREENLOCK_STATUS:
            return syncShareConfig2Ipc(kro::SHARE_CAPTURER_CONFIG_VDI_SCREENLOCK_STATUS, value, size);
        case kro::SHARE_CONFIG_SET_CAPTURE_TEMPPAUSED:
            return syncShareConfig2Ipc(kro::SHARE_CAPTURER_CONFIG_CAPTURE_TEMPPAUSED, value, size);
        case kro::SHARE_CONFIG_GET_CAPTURER_METRICS:
            return _ReadCapturerMetrics(value, size);
        default:
            break;
    }
    for (const ListOption& entry : kListOptions) {
        if (entry.code != option) continue;
        if (entry.byHandle != nullptr) {
            if (size != kHandleSize) return kro::SHARE_ERROR_INVALID_ARGUMENT;
            uint64_t window = 0;
            std::memcpy(&window, value, sizeof window);
            SHARE_TRACE_INFO("[CShareCaptureEngine::EngineConfig] " << entry.name << " handle=" << window);
            return (this->*entry.byHandle)(window);
        }
        if (entry.byClassName != nullptr) {
            // The name must end within the bytes the caller gave.
            const char* name = static_cast<const char*>(value);
            if (strnlen_s(name, size) >= size) return kro::SHARE_ERROR_INVALID_ARGUMENT;
            SHARE_TRACE_INFO("[CShareCaptureEngine::EngineConfig] " << entry.name << " classname=" << name);
            return (this->*entry.byClassName)(name);
        }
        if (size != kProcessIdSize) return kro::SHARE_ERROR_INVALID_ARGUMENT;
        uint32_t pid = 0;
        std::memcpy(&pid, value, sizeof pid);
        SHARE_TRACE_INFO("[CShareCaptureEngine::EngineConfig] " << entry.name << " process=" << pid);
        return (this->*entry.byProcess)(pid);
    }
    return kro::SHARE_ERROR_INVALID_ARGUMENT;
}

int CShareCaptureEngine::_ReadCapturerMetrics(void* buffer, uint32_t size) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mtxMetrics);
        text.swap(m_strPendingMetrics);
    }
    // Reading the settings' metrics clears them there, so a text that cannot be handed over is kept here.
    if (text.empty()) text = DexmoConfig::Instance()->GetCapturerMetrics();
    if (text.empty()) {
        memset_s(buffer, size, 0, size);
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    }
    if (text.size() >= size) {
        std::lock_guard<std::mutex> lock(m_mtxMetrics);
        m_strPendingMetrics = std::move(text);
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    }
    memset_s(buffer, size, 0, size);
    memcpy_s(buffer, size, text.data(), text.size());
    return kro::SHARE_OK;
}

int CShareCaptureEngine::syncShareConfig2Ipc(kro::SHARE_CAPTURER_CONFIG config, void* value, uint32_t size) {
    if (value == nullptr || size != kBoolSize || !DexmoConfig::Instance()->m_bSharePrimary ||
        !IsIpcCapturer())
        return kro::SHARE_ERROR_FAILURE;
    uint8_t byte = *static_cast<const uint8_t*>(value);
    return RunOnCaptureThread([this, config, byte]() mutable {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        kro::IShareCapturer* capturer = _GetIShareCapturer();
        if (capturer == nullptr) return static_cast<int>(kro::SHARE_ERROR_FAILURE);
        return static_cast<int>(capturer->CapturerConfig(config, &byte, kBoolSize));
    });
}

int32_t CShareCaptureEngine::SetCaptureMaxFrameSize(uint32_t width, uint32_t height) {
    constexpr uint32_t kMaxSide = 0x7FFFFFFF;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    const QELSize size(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (m_sizeMaxFrame.load() == size) return kro::SHARE_OK;
    SHARE_TRACE_INFO("[CShareCaptureEngine::SetCaptureMaxFrameSize] nWidth=" << width
                                                                             << ",nHeight=" << height);
    m_sizeMaxFrame = size;
    _UpdateCaptureMaxFrameSize(size);
    return kro::SHARE_OK;
}

int CShareCaptureEngine::_UpdateCaptureMaxFrameSize(const QELSize& size) {
    return RunOnCaptureThread([this, size] {
        SHARE_TRACE_INFO("[CShareCaptureEngine::_UpdateCaptureMaxFrameSize] w=" << size.width
                                                                                << ",h=" << size.height);
        return static_cast<int>(m_shareCapturerContext->SetCaptureMaxSize(size));
    });
}

int32_t CShareCaptureEngine::SetDexmoBackgroundColor(int rgb) {
    DexmoConfig::Instance()->m_uBackgroundColor = static_cast<uint32_t>(rgb);
    SHARE_TRACE_INFO("[CShareCaptureEngine::SetDexmoBackgroundColor]>>rgbValue=" << rgb);
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::EnableExternalISharePointing(bool enable) {
    m_bUseExternalPoint = enable;
    SHARE_TRACE_INFO(
        "[CShareCaptureEngine::EnableExternalISharePointing]>>m_bUseExternalPoint=" << (enable ? 1 : 0));
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::SetExternalIShareCapturer(kro::IShareCapturer* capturer) {
    if (m_eSHARE_CAPTURE_ENGINE_STATUS != kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED) {
        SHARE_TRACE_ERROR(
            "[CShareCaptureEngine::StSetExternalIShareCapturerart] cannot set external capturer after "
            "started");
        return kro::SHARE_ERROR_FAILURE;
    }
    if (m_eKroShareType != kro::KroShareTypeUserCustomization) {
        SHARE_TRACE_ERROR(
            "[CShareCaptureEngine::StSetExternalIShareCapturerart] m_eKroShareType is not "
            "KroShareTypeUserCustomization");
        return kro::SHARE_ERROR_FAILURE;
    }
    // A stopped run's last steps, which leave the replaced capturer, are over before the client may let
    // it go.
    if (!IsOnOwnThread()) _ReapRetiredThreads();
    kro::IShareCapturer* replaced = nullptr;
    {
        // No capture work runs meanwhile.
        std::lock_guard<CCaptureWorkLock> work(m_mtxWork);
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        if (m_pIShareCapturerExternal != capturer) replaced = m_pIShareCapturerExternal;
        m_pIShareCapturerExternal = capturer;
        if (capturer != nullptr) {
            QELSize size;
            capturer->GetCurrentCaptureSourceSize(size);
            _UpdateShareDisplaySize(size);
        }
    }
    // The replaced capturer no longer calls this engine. Under no engine lock, as it takes the
    // capturer's own lock.
    if (replaced != nullptr) replaced->RemoveSink(this);
    SHARE_TRACE_INFO("[CShareCaptureEngine::StSetExternalIShareCapturerart]>>m_pIShareCapturerExternal="
                     << static_cast<const void*>(capturer));
    return kro::SHARE_OK;
}

int32_t CShareCaptureEngine::SetCaptureThreadCount(uint32_t count) {
    if (count == 0) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    return RunOnCaptureThread([this, count] {
        std::lock_guard<std::recursive_mutex> lock(m_mtxExternalCapturer);
        kro::IShareCapturer* capturer = _GetIShareCapturer();
        if (capturer == nullptr) return static_cast<int>(kro::SHARE_ERROR_FAILURE);
        return static_cast<int>(capturer->SetCaptureThreadCount(count));
    });
}

int32_t CShareCaptureEngine::CopySharedRegionForRemoteControl(void** region) const {
    if (region == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (*region != nullptr) return kro::SHARE_OK;
    std::lock_guard<std::mutex> lock(m_mtxVisibleRegion);
    *region = m_rgnVisibleRegion.DuplicateRgn();
    return kro::SHARE_OK;
}

uint32_t CShareCaptureEngine::GetShareHostCrashReport(char* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(m_mtxStatus);
    const auto length = static_cast<uint32_t>(m_strShareHostCrashReport.size());
    if (buffer == nullptr || size == 0) return length;
    const uint32_t copied = std::min(length, size);
    memcpy_s(buffer, size, m_strShareHostCrashReport.data(), copied);
    SHARE_TRACE_WARNING("juvhost_crashreport=" << m_strShareHostCrashReport);
    m_strShareHostCrashReport.clear();
    return copied;
}

int32_t CShareCaptureEngine::InitKroConfig(uint32_t callId, kro::KroSessionType sessionType,
                                           kro::KroDirection direction) {
    SHARE_TRACE_INFO("CShareCaptureEngine::InitKroConfig"
                     << ", callId=" << callId << ", sessionType=" << static_cast<uint32_t>(sessionType)
                     << ", dir=" << static_cast<uint32_t>(direction)
                     << " [this=" << static_cast<const void*>(this) << "]");
    if (kroStore::KroConfigHelper::InitKroConfig(callId, static_cast<uint32_t>(sessionType)) != 0)
        return kro::SHARE_ERROR_FAILURE;
    SubscribeConfig(
        "SetShareableContentFilterSeq",
        [this](const kroStore::KroConfigEvent& event) {
            SetShareableContentFilterSeq(event.GetValue().ToUint64());
        },
        kroStore::kKroConfigGroupAny, nullptr, true);
    const uint32_t binding = BindConfig(
        "ScreenCaptureRecord",
        [this](const kroStore::KroConfigEvent&) {
            kro::_ShareScreenCaptureRecord record{};
            m_shareCapturerContext->FetchScreenCaptureRecord(record);
            return ConfigData::FromBytes(&record, sizeof record);
        },
        kCaptureRecordGroup);
    if (binding == 0)
        SHARE_TRACE_ERROR("[CShareCaptureEngine::InitKroConfig] bind ScreenCaptureRecord failed");
    m_shareCapturerContext->InitKroConfig(callId, sessionType, direction);
    return kro::SHARE_OK;
}
