/*
 * Connects the context to the configuration store in both directions. Two store keys come in as
 * callbacks, and the one that begins a filter update can wipe the lists that the rest of the class
 * fills. Going out, the presenter overlay status is written to the store, and overlay, stream
 * error and stream state reports are passed to the context's observers as old and new value pairs.
 * The callbacks exist only after InitKroConfig has succeeded; the notifiers do not check for that.
 */
#include "context/share_capturer_context.h"
#include "foundation/share_trace.h"

// The context's part in the configuration store: the content-filter keys it listens to, the overlay
// state it writes, and the notifiers that turn stream and overlay states into context events.

namespace {

constexpr const char* kBeginContentFilterKey = "BeginUpdateSharedContentFilter";
constexpr const char* kEndContentFilterKey = "EndUpdateSharedContentFilter";
constexpr const char* kPresenterOverlayKey = "PresenterOverlayState";

}  // namespace

// `direction` goes into the trace only; the store is bound by call id and session type.
int ShareCapturerContext::InitKroConfig(uint32_t callId, kro::KroSessionType sessionType,
                                        kro::KroDirection direction) {
    SHARE_TRACE_INFO("ShareCapturerContext::InitKroConfig, callId="
                     << callId << ", sessionType=" << sessionType << ", dir=" << direction
                     << " [this=" << static_cast<const void*>(this) << "]");
    if (KroConfigHelper::InitKroConfig(callId, static_cast<uint32_t>(sessionType)) != 0)
        return kro::SHARE_ERROR_FAILURE;
    // Both callbacks hold a bare `this`, so neither may run once the context is gone.
    SubscribeConfig(
        kBeginContentFilterKey,
        [this](const kroStore::KroConfigEvent& event) { OnBeginUpdateSharedContentFilter(event); },
        kroStore::kKroConfigGroupAny, nullptr, true);
    SubscribeConfig(
        kEndContentFilterKey,
        [this](const kroStore::KroConfigEvent& event) { OnEndUpdateSharedContentFilter(event); },
        kroStore::kKroConfigGroupAny, nullptr, true);
    return 0;
}

// With a false value the lists stay, and later adds extend them. With a true value the lists start
// empty, but the portion, the share mode and the committed results keep their values.
void ShareCapturerContext::OnBeginUpdateSharedContentFilter(const kroStore::KroConfigEvent& event) {
    const bool forgetPast = static_cast<bool>(event.GetValue());
    SHARE_TRACE_INFO(
        "ShareCapturerContext::BeginUpdateSharedContentFilter, bForgetPast = " << (forgetPast ? 1 : 0));
    if (!forgetPast) return;
    {
        // One lock scope covers all these lists, so a computation copying its input sees them
        // either all filled or all empty.
        std::lock_guard lock(m_mtxData);
        m_vSharedWindows.clear();
        m_vUnSharedWindows.clear();
        m_vTarvoAnnotationWindows.clear();
        m_vTarvoAnnotationClassNames.clear();
        m_vTransparentWindows.clear();
        m_vTransparentClassNames.clear();
        m_vTarvoAnnotationProcesses.clear();
        m_vSharedApps.clear();
        m_vUnSharedApps.clear();
    }
    // The shared displays belong to the display lock, taken after the data lock is released.
    std::lock_guard lock(m_mtxDisplay);
    // InitDisplays is not run here, so the display region and rectangles outlive the list until
    // the next rebuild.
    m_vSharedDisplays.clear();
}

void ShareCapturerContext::OnEndUpdateSharedContentFilter(const kroStore::KroConfigEvent&) {
    SHARE_TRACE_INFO("ShareCapturerContext::EndUpdateSharedContentFilter");
}

int ShareCapturerContext::UpdatePresenterOverlayStatus(uint32_t status) {
    SetKroConfig(kPresenterOverlayKey, ConfigData(status), kroStore::kKroConfigGroupAny, false, false);
    // The old value is a fixed 0, not the previous status, so observers cannot tell from the event
    // what changed.
    notifyContextChanged(CONTEXT_EVENT_PRESENTER_OVERLAY, ShareCapturerContextEventValue::Uint32(status),
                         ShareCapturerContextEventValue::Uint32(0));
    return 0;
}

int ShareCapturerContext::UpdateScreenStreamError(long code) {
    SHARE_TRACE_INFO("ShareCapturerContext::UpdateScreenStreamError, errorCode = " << code);
    notifyContextChanged(CONTEXT_EVENT_STREAM_ERROR, ShareCapturerContextEventValue::Long(code),
                         ShareCapturerContextEventValue::Long(0));
    return 0;
}

int ShareCapturerContext::NotifyScreenStreamState(void* state) {
    // The pointer is passed on without being read or freed here.
    notifyContextChanged(CONTEXT_EVENT_STREAM_STATE, ShareCapturerContextEventValue::Pointer(state),
                         ShareCapturerContextEventValue::Pointer(nullptr));
    return 0;
}
