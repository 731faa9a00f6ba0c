/*
 * Holds what one capture context currently shares and answers questions about it. Setters store
 * windows, apps, the portion, the mode and the connector; predicates combine the window and
 * process lists with the mode to decide whether a window or app counts as shared; getters hand out
 * copies. m_mtxData guards the lists, regions and portion, m_mtxDisplay guards the shared displays
 * and the connector, and the mode and frame rate are exchanged atomically without either lock. A
 * caller that may have to back out of a change calls SaveSharedLists before it and
 * RestoreSharedLists after a refusal. Operations without a general implementation answer with an
 * error code or a neutral value.
 */
#include "context/share_capturer_context.h"

#include "context/contains.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"

namespace {

// A context belongs to no call until the engine passes its call on.
constexpr uint32_t kNoCall = 0xFFFFFFFFu;

// A desktop engine's refused display selection puts the displays back every time: in a flood of them
// the line is written once in 100.
ShareTraceThinner g_displaysRestoredThinner(100);

}  // namespace

// The capture size limit starts at the configured default width and height. The call id passed to
// the configuration base is a placeholder until a real call is known.
ShareCapturerContext::ShareCapturerContext()
    : KroConfigHelper(kNoCall),
      m_sizeCaptureMax(
          QELSize{DexmoConfig::GetDefaultMaxCaptureWidth(), DexmoConfig::GetDefaultMaxCaptureHeight()}) {}

ShareCapturerContext::~ShareCapturerContext() {
    // Neither store deliveries nor events may reach the members once their destruction begins.
    ReleaseKroConfig();
    // The observer base's own destructor also stops delivery, but it runs after this class's
    // members are gone, so the stop has to happen here. For the same reason a derived class whose
    // members a callback can reach must stop delivery in its own destructor; repeating the call
    // does no harm.
    StopObserverDelivery();
}

int ShareCapturerContext::UpdateShareCapturerContext() {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

int ShareCapturerContext::PopUpSharedApp(uint32_t) {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

bool ShareCapturerContext::shouldPauseCapturing() {
    return false;
}

// Clears just the region-changed flag; the shared lists, portion, mode and frame rate survive a
// reset.
void ShareCapturerContext::Reset() {
    m_bRegionChanged = false;
}

bool ShareCapturerContext::IsScreenLocked() {
    return false;
}

void ShareCapturerContext::ForceDoDetectScreenLock() {}

// Leaves the caller's vector as it came, without clearing it, so entries already in it remain.
void ShareCapturerContext::GetLockScreenFrames(std::vector<unsigned long>&) {}

// RestoreSharedLists calls this with m_mtxDisplay held and ignores the result, so the error
// answered here does not disturb a restore.
int ShareCapturerContext::InitDisplays() {
    return kro::SHARE_ERROR_NOT_IMPLEMENTED;
}

uint32_t ShareCapturerContext::GetCustomAppSelectedDisplay() {
    return kro::INVALID_DISPLAY_ID;
}

int ShareCapturerContext::SetShareMode(kro::SHARE_MODE mode) {
    // The exchange stores the new mode and yields the old one in a single step, so when two
    // threads set the same new mode just one of them goes on to trace it. Setting the current mode
    // again is a success, not an error.
    if (m_eShareMode.exchange(mode) == mode) return 0;
    SHARE_TRACE_INFO("[CheckPoint][ScreenShare]ShareCapturerContext::SetShareMode , m_eShareMode="
                     << static_cast<int>(mode) << " [this=" << static_cast<const void*>(this) << "]");
    return 0;
}

int ShareCapturerContext::SetCaptureFps(int fps) {
    // Rates below 1 are refused before the exchange, so the previous rate stays in force.
    if (fps < 1) return kro::SHARE_ERROR_INVALID_ARGUMENT;
    if (m_nCaptureFps.exchange(fps) != fps)
        SHARE_TRACE_INFO("ShareCapturerContext::SetCaptureFps fps=" << fps);
    return 0;
}

int ShareCapturerContext::SetShareableContentFilterSeq(uint64_t seq) {
    // Sequence 0 is refused before anything is stored, so a filter sequence set earlier is kept.
    if (seq == 0) {
        SHARE_TRACE_WARNING(
            "ShareCapturerContext::SetShareableContentFilter invalidate params filterSeq is NULL!!");
        return kro::SHARE_ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard lock(m_mtxData);
    SHARE_TRACE_INFO("ShareCapturerContext::SetShareableContentFilter, filterSeq: " << seq);
    m_uContentFilterSeq = seq;
    return 0;
}

// The rectangle is stored as given, without a check against any display. It changes together with
// the flag under one lock, so GetSharedPortion cannot see the portion enabled with the previous
// rectangle.
int ShareCapturerContext::EnableAndSetSharedPortion(QELRect portion) {
    std::lock_guard lock(m_mtxData);
    m_rectPortion = portion;
    m_bPortionEnabled = true;
    return 0;
}

int ShareCapturerContext::DisableSharedPortion() {
    std::lock_guard lock(m_mtxData);
    // Resetting the rectangle as well as the flag makes two disabled states compare equal in
    // RestoreSharedLists, whatever portion was set before.
    m_rectPortion = QELRect();
    m_bPortionEnabled = false;
    return 0;
}

// Empties the list of shared windows alone; windows marked as unshared and the app lists keep
// their entries.
int ShareCapturerContext::ClearSharedWindow() {
    std::lock_guard lock(m_mtxData);
    m_vSharedWindows.clear();
    return 0;
}

// Takes no lock itself: the caller holds m_mtxData. The initializers are positional, so their
// order has to follow the members of SharedLists. The two empty ones at the end stand for the
// displays and the connector, which belong to the other mutex and are filled in by the caller.
ShareCapturerContext::SharedLists ShareCapturerContext::_SharedDataLists() const {
    return SharedLists{m_vSharedWindows,
                       m_vUnSharedWindows,
                       m_vSharedApps,
                       m_vUnSharedApps,
                       m_rectPortion,
                       m_bPortionEnabled,
                       m_eShareMode.load(),
                       {},
                       {}};
}

// Copies in two steps, one per mutex, so each half is consistent in itself, but a change made by
// another thread between the steps can appear in the display half alone.
ShareCapturerContext::SharedLists ShareCapturerContext::SaveSharedLists() const {
    SharedLists lists;
    {
        std::lock_guard lock(m_mtxData);
        lists = _SharedDataLists();
    }
    // The two locks are never held at once.
    std::lock_guard lock(m_mtxDisplay);
    lists.sharedDisplays = m_vSharedDisplays;
    lists.selectedConnector = m_strSelectedConnector;
    return lists;
}

void ShareCapturerContext::RestoreSharedLists(const SharedLists& lists) {
    // Most refused changes touched nothing on their way: then nothing is written or traced.
    bool dataChanged = false;
    {
        std::lock_guard lock(m_mtxData);
        SharedLists current = _SharedDataLists();
        // The snapshot from _SharedDataLists has no displays or connector. Copying these from
        // `lists` makes them equal on both sides, so the comparison below judges the data half
        // alone; otherwise one saved display would make every restore look like a data change.
        current.sharedDisplays = lists.sharedDisplays;
        current.selectedConnector = lists.selectedConnector;
        dataChanged = current != lists;
        if (dataChanged) {
            SHARE_TRACE_INFO("ShareCapturerContext::RestoreSharedLists shared windows="
                             << lists.sharedWindows.size() << ", shared apps=" << lists.sharedApps.size()
                             << " [this=" << static_cast<const void*>(this) << "]");
            m_vSharedWindows = lists.sharedWindows;
            m_vUnSharedWindows = lists.unsharedWindows;
            m_vSharedApps = lists.sharedApps;
            m_vUnSharedApps = lists.unsharedApps;
            m_rectPortion = lists.portion;
            m_bPortionEnabled = lists.portionEnabled;
        }
    }
    // The mode is part of the comparison, so a difference in the mode alone also leads here. The
    // call comes after the m_mtxData scope has closed.
    if (dataChanged) SetShareMode(lists.shareMode);
    std::lock_guard lock(m_mtxDisplay);
    // The connector is put back before the early return below, so it is restored even when the
    // displays are unchanged and InitDisplays is skipped.
    m_strSelectedConnector = lists.selectedConnector;
    if (m_vSharedDisplays == lists.sharedDisplays) return;
    SHARE_TRACE_THINNED(g_displaysRestoredThinner, RK_TRACE_INFO,
                        "ShareCapturerContext::RestoreSharedLists shared displays="
                            << lists.sharedDisplays.size() << " [this=" << static_cast<const void*>(this)
                            << "]");
    m_vSharedDisplays = lists.sharedDisplays;
    // The display region and rectangles follow the displays, as after any other display change.
    InitDisplays();
}

void ShareCapturerContext::SetSelectedConnector(const std::string& connector) {
    std::lock_guard lock(m_mtxDisplay);
    m_strSelectedConnector = connector;
}

std::string ShareCapturerContext::GetSelectedConnector() const {
    std::lock_guard lock(m_mtxDisplay);
    return m_strSelectedConnector;
}

// ---- Predicates ----

bool ShareCapturerContext::__IsApplicationShared(uint32_t pid) const {
    // Predicates with a leading underscore expect the caller to hold m_mtxData; the public ones
    // lock it and call them. It is a plain std::mutex, so calling a public predicate from an
    // underscored one would lock it twice on one thread. Two underscores mark a bare list lookup,
    // without the rules for mode and process.
    return Contains(m_vSharedApps, pid);
}

bool ShareCapturerContext::__IsAppUnShared(uint32_t pid) const {
    return Contains(m_vUnSharedApps, pid);
}

// An app is unshared for any of three reasons: it is this very process while m_bSharePrimary is
// off, it is in the unshared list, or ShareUtil filters it out as a system process, a test that is
// told whether the mode is desktop.
bool ShareCapturerContext::_IsAppUnShared(uint32_t pid) const {
    const bool ownProcessWhileNotHost =
        !DexmoConfig::Instance()->m_bSharePrimary && pid == ShareUtil::GetCurrentPID();
    return ownProcessWhileNotHost || __IsAppUnShared(pid) ||
           ShareUtil::IsFilterOutSystemProcess(pid, m_eShareMode == kro::SHARE_MODE_DESKTOP);
}

bool ShareCapturerContext::_IsApplicationShared(uint32_t pid) const {
    // Desktop mode shares by exclusion: pid 500 counts as shared unless _IsAppUnShared rejects it,
    // and m_vSharedApps is not consulted. Other modes share by inclusion: pid 500 must be in
    // m_vSharedApps, and the unshared list plays no part.
    if (m_eShareMode == kro::SHARE_MODE_DESKTOP) return !_IsAppUnShared(pid);
    return __IsApplicationShared(pid);
}

bool ShareCapturerContext::__IsWindowShared(unsigned long window) const {
    return Contains(m_vSharedWindows, window);
}

bool ShareCapturerContext::__IsWindowUnShared(unsigned long window) const {
    return Contains(m_vUnSharedWindows, window);
}

namespace {

// Looks the owner up from the window handle only when the caller passed UNKNOWN_PROCESS_ID; any
// other pid is taken at its word.
uint32_t ResolveWindowProcess(unsigned long window, uint32_t pid) {
    return pid == kro::UNKNOWN_PROCESS_ID ? ShareUtil::GetPIDOfWindowHandle(window) : pid;
}

}  // namespace

// The most specific entry wins: the unshared window list, then the shared window list, then the
// owning app. For example, in desktop mode a window in m_vUnSharedWindows is not shared although
// its app is. A window found in either list needs no process lookup.
bool ShareCapturerContext::_IsWindowShared(unsigned long window, uint32_t pid) const {
    if (__IsWindowUnShared(window)) return false;
    if (__IsWindowShared(window)) return true;
    return _IsApplicationShared(ResolveWindowProcess(window, pid));
}

bool ShareCapturerContext::_IsTarvoAnnotationWindow(unsigned long window) const {
    return Contains(m_vTarvoAnnotationWindows, window);
}

bool ShareCapturerContext::_IsTransparentWnd(unsigned long window) const {
    return Contains(m_vTransparentWindows, window);
}

// Class names match whole and case-sensitively, since the lookup compares std::string values.
bool ShareCapturerContext::_IsTarvoAnnotationWindow(const std::string& className) const {
    return Contains(m_vTarvoAnnotationClassNames, className);
}

bool ShareCapturerContext::_IsTransparentWnd(const std::string& className) const {
    return Contains(m_vTransparentClassNames, className);
}

bool ShareCapturerContext::_IsTarvoAnnotationProcess(uint32_t pid) const {
    return Contains(m_vTarvoAnnotationProcesses, pid);
}

bool ShareCapturerContext::IsApplicationShared(uint32_t pid) {
    std::lock_guard lock(m_mtxData);
    return _IsApplicationShared(pid);
}

bool ShareCapturerContext::IsAppUnShared(uint32_t pid) {
    std::lock_guard lock(m_mtxData);
    return _IsAppUnShared(pid);
}

bool ShareCapturerContext::IsWindowShared(unsigned long window, uint32_t pid) {
    std::lock_guard lock(m_mtxData);
    return _IsWindowShared(window, pid);
}

// Not the plain negation of IsWindowShared: the shared window list is not consulted, so a window
// missing from the unshared list is judged by its process alone.
bool ShareCapturerContext::IsWindowUnShared(unsigned long window, uint32_t pid) {
    std::lock_guard lock(m_mtxData);
    if (__IsWindowUnShared(window)) return true;
    const uint32_t owner = ResolveWindowProcess(window, pid);
    return _IsAppUnShared(owner) || !_IsApplicationShared(owner);
}

bool ShareCapturerContext::IsTarvoAnnotationWindow(unsigned long window) {
    std::lock_guard lock(m_mtxData);
    return _IsTarvoAnnotationWindow(window);
}

bool ShareCapturerContext::IsTransparentWindow(unsigned long window) {
    std::lock_guard lock(m_mtxData);
    return _IsTransparentWnd(window);
}

bool ShareCapturerContext::IsTarvoAnnotationWindow(const std::string& className) {
    std::lock_guard lock(m_mtxData);
    return _IsTarvoAnnotationWindow(className);
}

bool ShareCapturerContext::IsTransparentWindow(const std::string& className) {
    std::lock_guard lock(m_mtxData);
    return _IsTransparentWnd(className);
}

bool ShareCapturerContext::IsTarvoAnnotationProcess(uint32_t pid) {
    std::lock_guard lock(m_mtxData);
    return _IsTarvoAnnotationProcess(pid);
}

// ---- Getters ----

namespace {

// Replaces the destination's content rather than appending to it. The caller gets a snapshot that
// it can use without the lock and that does not follow later changes.
template <class Value>
void CopyUnder(std::mutex& mutex, const Value& source, Value& destination) {
    std::lock_guard lock(mutex);
    destination = source;
}

// The count holds for the moment of the call; a list fetched afterwards may have a different
// length, so size buffers from the fetched list instead.
template <class List>
uint32_t SizeUnder(std::mutex& mutex, const List& list) {
    std::lock_guard lock(mutex);
    return static_cast<uint32_t>(list.size());
}

}  // namespace

void ShareCapturerContext::GetSharedWindows(std::vector<unsigned long>& windows) {
    CopyUnder(m_mtxData, m_vSharedWindows, windows);
}

void ShareCapturerContext::GetUnSharedWindows(std::vector<unsigned long>& windows) {
    CopyUnder(m_mtxData, m_vUnSharedWindows, windows);
}

void ShareCapturerContext::GetTarvoAnnotationWindows(std::vector<unsigned long>& windows) {
    CopyUnder(m_mtxData, m_vTarvoAnnotationWindows, windows);
}

void ShareCapturerContext::GetTransparentWindows(std::vector<unsigned long>& windows) {
    CopyUnder(m_mtxData, m_vTransparentWindows, windows);
}

void ShareCapturerContext::GetCapturedExcludedWindows(std::vector<unsigned long>& windows) {
    CopyUnder(m_mtxData, m_vCapturedExcludedWindows, windows);
}

void ShareCapturerContext::GetNeedMoveWindows(std::vector<unsigned long>& windows) {
    CopyUnder(m_mtxData, m_vNeedMoveWindows, windows);
}

void ShareCapturerContext::GetTarvoAnnotationWindowsByClassName(std::vector<std::string>& classNames) {
    CopyUnder(m_mtxData, m_vTarvoAnnotationClassNames, classNames);
}

void ShareCapturerContext::GetTransparentWindowsByClassName(std::vector<std::string>& classNames) {
    CopyUnder(m_mtxData, m_vTransparentClassNames, classNames);
}

void ShareCapturerContext::GetTarvoAnnotationProcesses(std::vector<uint32_t>& pids) {
    CopyUnder(m_mtxData, m_vTarvoAnnotationProcesses, pids);
}

void ShareCapturerContext::GetSharedProcesses(std::vector<uint32_t>& pids) {
    CopyUnder(m_mtxData, m_vSharedApps, pids);
}

void ShareCapturerContext::GetUnSharedProcesses(std::vector<uint32_t>& pids) {
    CopyUnder(m_mtxData, m_vUnSharedApps, pids);
}

int ShareCapturerContext::GetAppMonitors(std::vector<uint32_t>& displays) {
    CopyUnder(m_mtxData, m_vAppMonitors, displays);
    return 0;
}

uint32_t ShareCapturerContext::GetSharedWindowCount() {
    return SizeUnder(m_mtxData, m_vSharedWindows);
}

uint32_t ShareCapturerContext::GetUnSharedWindowCount() {
    return SizeUnder(m_mtxData, m_vUnSharedWindows);
}

uint32_t ShareCapturerContext::GetSharedAppCount() {
    return SizeUnder(m_mtxData, m_vSharedApps);
}

uint32_t ShareCapturerContext::GetUnSharedAppCount() {
    return SizeUnder(m_mtxData, m_vUnSharedApps);
}

uint32_t ShareCapturerContext::GetCapturedExcludedWindowsCount() {
    return SizeUnder(m_mtxData, m_vCapturedExcludedWindows);
}

int ShareCapturerContext::GetOverlapRegion(QELRegion& region) {
    CopyUnder(m_mtxData, m_rgnOverlap, region);
    return 0;
}

int ShareCapturerContext::GetVisiableRegion(QELRegion& region) {
    CopyUnder(m_mtxData, m_rgnVisible, region);
    return 0;
}

int ShareCapturerContext::GetSharedWindowRegion(QELRegion& region) {
    CopyUnder(m_mtxData, m_rgnSharedWindow, region);
    return 0;
}

int ShareCapturerContext::GetNeedMoveWindowsRegion(QELRegion& region) {
    CopyUnder(m_mtxData, m_rgnNeedMove, region);
    return 0;
}

int ShareCapturerContext::GetInVisibleOnVirtualDesktopRegion(QELRegion& region) {
    CopyUnder(m_mtxData, m_rgnInvisibleOnVirtualDesktop, region);
    return 0;
}

int ShareCapturerContext::GetSharedWindowBoxRect(QELRect& rect) {
    // Cleared first, so on failure the caller holds a default rectangle and not a stale one.
    rect = QELRect();
    std::lock_guard lock(m_mtxData);
    if (m_rgnSharedWindow.IsEmpty()) return kro::SHARE_ERROR_FAILURE;
    m_rgnSharedWindow.GetRgnBox(rect);
    return 0;
}

int ShareCapturerContext::GetInvisiableRegion(QELRegion& region) {
    // Fetched before m_mtxData is taken, which keeps the display state and the data lock apart.
    // The visible region is then cut out: with a display spanning x 0 to 1920 and a visible region
    // covering x 0 to 800 at full height, x 800 to 1920 remains.
    GetDisplayRegion(region);
    std::lock_guard lock(m_mtxData);
    region.CombineRgn(m_rgnVisible, REGION_COMBINE_DIFF);
    return 0;
}

int ShareCapturerContext::GetBackgroundInvisiableRegion(QELRegion& region) {
    GetDisplayRegion(region);
    std::lock_guard lock(m_mtxData);
    region.CombineRgn(m_rgnVisible, REGION_COMBINE_DIFF);
    // Differs from GetInvisiableRegion by this step: the overlap region is removed too, so what
    // remains is neither visible nor overlapped.
    region.CombineRgn(m_rgnOverlap, REGION_COMBINE_DIFF);
    return 0;
}

int ShareCapturerContext::GetSharedPortion(QELRect& rect) {
    std::lock_guard lock(m_mtxData);
    // With no portion enabled the caller's rectangle is left untouched, so the return code has to
    // be checked before reading it.
    if (!m_bPortionEnabled) return kro::SHARE_ERROR_FAILURE;
    rect = m_rectPortion;
    return 0;
}

bool ShareCapturerContext::IsTarvoAnnotationStarted() {
    std::lock_guard lock(m_mtxData);
    return m_bTarvoAnnotationStarted;
}
