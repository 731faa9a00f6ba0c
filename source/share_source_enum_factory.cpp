/*
 * Makes and deletes share source enumerators for callers that hold them through the kro interface.
 * The type value picks the concrete class, and a setting decides whether monitors are real or
 * placeholders. The caller owns what it gets until it hands it back to the destroy call.
 */
#include "dexmo/share_source_enum.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "source/monitor_enum_linux_wrapper.h"
#include "source/share_source_enumerator_dummy.h"

kro::IShareSourceEnumerator* CreateShareSourceEnumerator(unsigned int type) {
    SHARE_TRACE_INFO("[CreateShareSourceEnumerator]>>type=" << type);
    // Exceptions end here: a failing setting lookup or constructor becomes a null result, the same
    // answer an unknown type gets.
    try {
        const bool dummy = DexmoConfig::Instance()->IsDummySourceEnabled();
        switch (type) {
            case kro::SST_APPLICATION:
                return new CShareSourceEnumeratorDummyApp();
            case kro::SST_MONITOR:
                if (dummy) return new CShareSourceEnumeratorDummyDesktop();
                return new CMonitorEnumLinuxWrapper();
            default:
                return nullptr;
        }
    } catch (...) {
        SHARE_TRACE_ERROR("[CreateShareSourceEnumerator] failed to make the enumerator, type=" << type);
        return nullptr;
    }
}

int32_t DestroyShareSourceEnumerator(kro::IShareSourceEnumerator* enumerator) {
    SHARE_TRACE_INFO("[DestroyShareSourceEnumerator]>>pEnumerator=" << static_cast<const void*>(enumerator));
    if (enumerator == nullptr) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    try {
        enumerator->CleanSink();
    } catch (...) {
        // The destructor takes every sink back as well; the enumerator is deleted in any case.
    }
    delete enumerator;
    return 0;
}
