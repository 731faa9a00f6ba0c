/*
 * Keeps the capture settings of the process in atomics, so that threads read them without a lock,
 * and guards the settings document and the file paths with a mutex. Setters store values mostly as
 * given, and several getters apply the lower bounds when a value is read. The refreshing getters
 * call Refresh() first, so a changed settings file can reach them, while a few other getters ask
 * the debug-file configuration before they use the stored value. CopyState() carries the state
 * between instances for the test hooks, and it has to know every setting.
 */
#include "foundation/dexmo_config.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dexmo/platform/config_store.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

namespace {

// Has no trailing slash, because SetPathsLocked() puts one in front of each name it appends.
constexpr const char* kDefaultBasePath = "/tmp/screen_share";
constexpr uint32_t kPresenterOverlayWindowMs = 60000;
constexpr int kDefaultMagMaxExcludeWindowCount = 12;
constexpr float kMinimumScale = 0.1f;
constexpr int kMinimumResampleWidth = 800;
constexpr int kMinimumResampleHeight = 600;

// Looks an integer key of the debug-file configuration up; true when it exists and `value` was set.
bool LookUpDebugInt(const char* key, int& value) {
    // GetValueInt() reports success as 0, which is turned into true here. Callers preset `value`
    // and use it only after a true answer.
    std::string name = key;
    return CKroDebugFileConfig::instance()->GetValueInt(name, value) == 0;
}

// Stores each atomic member of `from` into the same member of `to`, one whole value at a time.
template <typename... Members>
void CopyAtomics(const DexmoConfig& from, DexmoConfig& to, Members... members) {
    ((to.*members).store((from.*members).load()), ...);
}

}  // namespace

DexmoConfig* DexmoConfig::Instance() {
    // A function-local static is initialised once even when several threads make the first call
    // together; the others wait until the constructor has finished.
    static DexmoConfig instance;
    return &instance;
}

DexmoConfig::DexmoConfig()
    : m_nLastReadSeconds(INT64_MIN), m_gaugePresenterOverlay(kPresenterOverlayWindowMs) {
    // No lock is needed here, since no other thread can reach the object while it is being built.
    SetPathsLocked(kDefaultBasePath);
    int debugFlag = 0;
    // Without the key the flag word keeps its initial 0. The cast keeps the bit pattern, so a
    // configured 288 (0x120) sets DEBUG_FLAG_DUMMY_CAPTURE and DEBUG_FLAG_PERFORMANCE_TRACE.
    if (LookUpDebugInt("kro_share_debug_flag", debugFlag)) m_uDebugFlag = static_cast<uint32_t>(debugFlag);
}

DexmoConfig::~DexmoConfig() = default;

// The caller holds m_mutexConfigFile, except in the constructor. The dump path ends in a slash
// because GetCaptureDumpPathNamePrefix() appends the number directly to it.
void DexmoConfig::SetPathsLocked(const std::string& basePath) {
    m_strBasePath = basePath;
    m_strConfigFile = basePath + "/share_config.json";
    m_strDumpPath = basePath + "/img-dump/";
}

void DexmoConfig::SetBasePathForTesting(const std::string& basePath) {
    // Only the paths change under this lock; a document already read and the settings it gave stay
    // as they are.
    std::lock_guard lock(m_mutexConfigFile);
    SetPathsLocked(basePath);
}

// `from` and `to` must be different objects, because both of their m_mutexConfigFile are locked
// below and a std::mutex cannot be taken twice by one thread. The copy is whole for each setting
// but not across settings: a setter running meanwhile may be caught for one member and missed for
// another.
void DexmoConfig::CopyState(const DexmoConfig& from, DexmoConfig& to) {
    // Atomics cannot be copied by assignment, so each is named by a member pointer and loaded and
    // stored in turn. A setting left out of this list would survive Restore() and
    // RebuildForTesting() unchanged.
    CopyAtomics(
        from, to, &DexmoConfig::m_bAppsCrossMonitors, &DexmoConfig::m_bDummyPoint,
        &DexmoConfig::m_bDummyPointSysPos, &DexmoConfig::m_bDummySource, &DexmoConfig::m_bDummyCapture,
        &DexmoConfig::m_nDummyCaptureWidth, &DexmoConfig::m_nDummyCaptureHeight,
        &DexmoConfig::m_bCaptureDumpData, &DexmoConfig::m_bCaptureDumpPointData,
        &DexmoConfig::m_nDumpDataEveryFrames, &DexmoConfig::m_nDumpDataRingSize,
        &DexmoConfig::m_nFrameTraceFrequency, &DexmoConfig::m_fCurrentScale, &DexmoConfig::m_bCaptureResample,
        &DexmoConfig::m_bCaptureResampleFixSize, &DexmoConfig::m_nResampleWidth,
        &DexmoConfig::m_nResampleHeight, &DexmoConfig::m_bEnableWin8MagCapture,
        &DexmoConfig::m_bMagCatchException, &DexmoConfig::m_eScreenCaptureMode,
        &DexmoConfig::m_eUserPreferScreenCaptureMode, &DexmoConfig::m_eShareContentType,
        &DexmoConfig::m_uBackgroundColor, &DexmoConfig::m_uForegroundColor,
        &DexmoConfig::m_uForegroundBkColor, &DexmoConfig::m_eDownSampleQuality,
        &DexmoConfig::m_bBackgroundColorSet, &DexmoConfig::m_bForegroundColorSet,
        &DexmoConfig::m_nMagMaxExcludeWindowCount, &DexmoConfig::m_bChangeAeroMode,
        &DexmoConfig::m_bMagCaptureState, &DexmoConfig::m_bDisableSystemAnimation,
        &DexmoConfig::m_bSharePrimary, &DexmoConfig::m_bEnableIPCCapturer, &DexmoConfig::m_bEnableIPCLogger,
        &DexmoConfig::m_bEnableGPUPipeline, &DexmoConfig::m_bSkipStrictRegionCheck,
        &DexmoConfig::m_bHoldFrame, &DexmoConfig::m_nRealSystemDPI, &DexmoConfig::m_uDebugFlag,
        &DexmoConfig::m_bAnnotationStarted, &DexmoConfig::m_bAutoSwitchDisplay, &DexmoConfig::m_bSystemDPISet,
        &DexmoConfig::m_bDisableMacRetina, &DexmoConfig::m_bUserSetDisableMacRetina,
        &DexmoConfig::m_eContentCheckStatus, &DexmoConfig::m_bTempDisableIPC,
        &DexmoConfig::m_bVDIScreenLocked, &DexmoConfig::m_bCaptureTempPaused,
        &DexmoConfig::m_bUserControlJUVHostLifecycle, &DexmoConfig::m_bClassicMode,
        &DexmoConfig::m_bEngineRunning, &DexmoConfig::m_bIsWayland, &DexmoConfig::m_bCaptureCursor,
        &DexmoConfig::m_bEnableNewDPC, &DexmoConfig::m_bEnableContentSharingPicker,
        &DexmoConfig::m_bAppWindowCrossDisplay, &DexmoConfig::m_nLastReadSeconds, &DexmoConfig::m_bConfigRead,
        &DexmoConfig::m_nDumpNameCounter);
    for (size_t event = 0; event < kMetricEventCount; ++event)
        to.m_uMetricTicks[event] = from.m_uMetricTicks[event].load();
    {
        // scoped_lock takes both mutexes without deadlock, even if another thread copies in the
        // opposite direction. The block ends before the next one starts, which keeps the metrics
        // lock and the configuration lock from being held together.
        std::scoped_lock lock(from.m_mutexIPCMetrics, to.m_mutexIPCMetrics);
        to.m_mapIPCMetrics = from.m_mapIPCMetrics;
    }
    {
        std::scoped_lock lock(from.m_mutexConfigFile, to.m_mutexConfigFile);
        to.m_jsonConfig = from.m_jsonConfig;
        to.m_strBasePath = from.m_strBasePath;
        to.m_strDumpPath = from.m_strDumpPath;
        to.m_strConfigFile = from.m_strConfigFile;
    }
    // `to` keeps no modes from before the copy, so its presenter-overlay answer rests only on what
    // is recorded from here on.
    to.m_gaugePresenterOverlay.Clear();
}

DexmoConfig::Saved::Saved() {
    // m_copy has already been built with defaults by the private constructor, which a nested class
    // may call; this overwrites them with the live state.
    CopyState(*Instance(), m_copy);
}

void DexmoConfig::Saved::Restore() const {
    CopyState(m_copy, *Instance());
}

void DexmoConfig::RebuildForTesting() {
    // Building a second instance runs the whole constructor, which is how the defaults return and
    // the debug flag word is looked up again.
    const DexmoConfig built;
    // The paths are copied too, so a test that moved them must call SetBasePathForTesting() again
    // afterwards.
    CopyState(built, *this);
}

// ---- Plain accessors ----

void DexmoConfig::SetCurrentScale(float scale) {
    // A NaN fails this comparison as well and is ignored like zero and negative values.
    if (scale > 0.0f) m_fCurrentScale = scale;
}

float DexmoConfig::GetCurrentScale() const {
    // The floor applies on reading only: a stored 0.05 stays in the member but is answered as 0.1.
    return std::max(kMinimumScale, m_fCurrentScale.load());
}

int DexmoConfig::GetResampleScreenCaptureWidth() const {
    // Clamping here also covers values written straight to the public member; 640 is answered as
    // 800.
    return std::max(kMinimumResampleWidth, m_nResampleWidth.load());
}

int DexmoConfig::GetResampleScreenCaptureHeight() const {
    return std::max(kMinimumResampleHeight, m_nResampleHeight.load());
}

void DexmoConfig::SetMagCapturerMaxExcludeWindowCount(int count) {
    // A count of 0 or -3 selects the default of 12 and is not raised to 1.
    m_nMagMaxExcludeWindowCount = count >= 1 ? count : kDefaultMagMaxExcludeWindowCount;
}

// ---- Refreshing getters ----

bool DexmoConfig::IsDummyPointEnabled() {
    // Refreshing comes before the read, so that a value just taken from the settings file is the
    // one answered.
    Refresh();
    return m_bDummyPoint;
}

bool DexmoConfig::IsDummySourceEnabled() {
    Refresh();
    return m_bDummySource;
}

bool DexmoConfig::IsDummyPointSysPosEnabled() {
    Refresh();
    return m_bDummyPointSysPos;
}

bool DexmoConfig::IsDummyCaptureEnabled() {
    Refresh();
    // The debug bit can only switch the dummy capture on. With the flag word at 0x120, the mask
    // 0x20 leaves 0x20, so the answer is true even after SetDummyCaptureEnabled(false).
    return m_bDummyCapture || (m_uDebugFlag & DEBUG_FLAG_DUMMY_CAPTURE) != 0;
}

int DexmoConfig::GetDummyCaptureWidth() {
    Refresh();
    // The setter stores its argument unchecked, so 0 or a negative width is turned into 1 here.
    return std::max(1, m_nDummyCaptureWidth.load());
}

int DexmoConfig::GetDummyCaptureHeight() {
    Refresh();
    return std::max(1, m_nDummyCaptureHeight.load());
}

bool DexmoConfig::IsCaptureDumpPointDataEnabled() {
    Refresh();
    return m_bCaptureDumpPointData;
}

int DexmoConfig::GetDumpDataRingSize() {
    Refresh();
    return std::max(1, m_nDumpDataRingSize.load());
}

int DexmoConfig::GetDumpDataEveryFrames() {
    Refresh();
    // With a lower bound of 1, the result can serve as a divisor when frames are counted.
    return std::max(1, m_nDumpDataEveryFrames.load());
}

int DexmoConfig::GetFrameTraceFrequency() {
    Refresh();
    return std::max(1, m_nFrameTraceFrequency.load());
}

std::string DexmoConfig::GetCaptureDumpPathNamePrefix() {
    // This must stay ahead of the lock below: the call runs Refresh(), which takes the
    // non-recursive m_mutexConfigFile when a re-read is due.
    const int ring = GetDumpDataRingSize();
    // Take the next number and wrap it past the ring size in one step, so that concurrent callers never
    // get the same number or one beyond the ring.
    int current = m_nDumpNameCounter.load();
    int number = 0;
    do {
        // With a ring size of 100, a counter of 100 gives number 100 and stores 101; the next call
        // finds 101 > 100, gives 0 and stores 1. The same test restarts the count when the ring
        // size shrinks below the counter. A failed exchange reloads `current`, so the number is
        // worked out afresh on each pass.
        number = current > ring || current < 0 ? 0 : current;
    } while (!m_nDumpNameCounter.compare_exchange_weak(current, number + 1));
    // The path is a string that can be replaced by another thread, so it is read under the lock;
    // the number is already reserved by then.
    std::lock_guard lock(m_mutexConfigFile);
    return m_strDumpPath + std::to_string(number);
}

// ---- Setters that trace ----

void DexmoConfig::SetScreenCaptureMode(kro::KroScreenCaptureMode mode) {
    // Exchanging stores the new mode and fetches the old one in one step, so if two threads set
    // the same new mode, only one of them sees a change and traces it.
    const kro::KroScreenCaptureMode old = m_eScreenCaptureMode.exchange(mode);
    if (old != mode) {
        SHARE_TRACE_INFO("DexmoConfig::SetScreenCaptureMode new=" << static_cast<int>(mode)
                                                                  << ",old=" << static_cast<int>(old));
    }
}

void DexmoConfig::SetUserPreferScreenCaptureMode(kro::KroScreenCaptureMode mode) {
    const kro::KroScreenCaptureMode old = m_eUserPreferScreenCaptureMode.exchange(mode);
    if (old != mode) {
        SHARE_TRACE_INFO("[CheckPoint][ScreenShare]DexmoConfig::SetUserPreferScreenCaptureMode new="
                         << kro::ScreenCapturerModeToString(mode)
                         << ",old=" << kro::ScreenCapturerModeToString(old)
                         << " [this=" << static_cast<const void*>(this) << "]");
    }
}

void DexmoConfig::SetContentCheckStatus(ContentCheckStatus status) {
    // The unsigned cast lets one comparison reject both sides: -1 becomes 0xFFFFFFFF and 2 is
    // above 1, so both end as CONTENT_CHECK_UNKNOWN.
    const ContentCheckStatus stored =
        static_cast<uint32_t>(status) <= static_cast<uint32_t>(CONTENT_CHECK_PASSED) ? status
                                                                                     : CONTENT_CHECK_UNKNOWN;
    const ContentCheckStatus old = m_eContentCheckStatus.exchange(stored);
    if (old != stored) {
        SHARE_TRACE_INFO("ContentCheckStatus Changed, old=" << static_cast<int>(old)
                                                            << ",new=" << static_cast<int>(stored));
    }
}

void DexmoConfig::TempDisableIPCForCurrentSharing(bool disable) {
    if (m_bTempDisableIPC.exchange(disable) != disable) {
        SHARE_TRACE_INFO("DexmoConfig::TempDisableIPCForCurrentSharing bDisable=" << disable);
    }
}

void DexmoConfig::SetShareContentType(kro::KroContentType type) {
    if (m_eShareContentType.exchange(type) != type) {
        SHARE_TRACE_INFO("DexmoConfig::SetShareContentType type=" << static_cast<int>(type));
    }
}

void DexmoConfig::DisableMacShareRetina(bool disable) {
    m_bDisableMacRetina = disable;
    // Set after the value, because IsDisableMacShareRetina() tests this marker first; a reader
    // that sees it set for the first time then also sees the value stored with it.
    m_bUserSetDisableMacRetina = true;
    SHARE_TRACE_INFO("DexmoConfig::DisableMacShareRetina bDisable=" << disable);
}

void DexmoConfig::SetUserControlJUVHostLifecycle(bool enable) {
    m_bUserControlJUVHostLifecycle = enable;
    SHARE_TRACE_INFO("DexmoConfig::SetUserControlJUVHostLifecycle bEnable=" << enable);
}

void DexmoConfig::SetPresenterOverlayMode(kro::KroPresenterOverlayMode mode) {
    m_gaugePresenterOverlay.SetState(static_cast<int>(mode));
    SHARE_TRACE_INFO("DexmoConfig::SetPresenterOverlayMode = " << static_cast<int>(mode));
}

void DexmoConfig::ResetPresenterOverlayModeDutyCycleGaugue() {
    m_gaugePresenterOverlay.Reset();
    SHARE_TRACE_INFO("DexmoConfig::ResetPresenterOverlayModeDutyCycleGaugue");
}

// ---- Other operations ----

kro::KroPresenterOverlayMode DexmoConfig::GetPresenterOverlayMode() {
    m_gaugePresenterOverlay.Peek(nullptr);
    return static_cast<kro::KroPresenterOverlayMode>(
        m_gaugePresenterOverlay.GetDominantState(nullptr, nullptr));
}

kro::KroScreenCaptureMode DexmoConfig::GetScreenCaptureMode() const {
    int value = 0;
    // The debug key is looked up on each call and wins over the stored mode, but only if the
    // platform accepts it; otherwise the stored mode is answered.
    if (LookUpDebugInt("kro_share_capturer_mode", value)) {
        const auto asked = static_cast<kro::KroScreenCaptureMode>(value);
        if (ShareUtil::IsValidateScreenCapturerType(asked)) return asked;
    }
    return m_eScreenCaptureMode;
}

bool DexmoConfig::IsDisableMacShareRetina() const {
    int value = 0;
    // Only 1 has an effect. A key set to 0 does not force false; the user's own choice still
    // decides.
    if (LookUpDebugInt("kro_share_mac_disable_retina", value) && value == 1) return true;
    return m_bUserSetDisableMacRetina && m_bDisableMacRetina;
}

int DexmoConfig::GetDownsampleQuality(ShareDownsampleType /*type*/, int quality) const {
    // The key is looked up so that its presence shows in the debug-file configuration's own traces;
    // what a found key should change is not settled, so the caller's quality stands.
    int value = 0;
    LookUpDebugInt("kro_share_downsample_quality", value);
    return quality;
}

void DexmoConfig::CheckIsWayland() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    // getenv() answers null for an unset variable, which strcmp() must not be given. The
    // comparison is case-sensitive, so "Wayland" does not count.
    if (session != nullptr && std::strcmp(session, "wayland") == 0) m_bIsWayland = true;
}

void DexmoConfig::InitConfig() {
    // Goes straight to the file, without the waiting time that Refresh() keeps between reads.
    UpdateConfig();
}
