#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "context/context_observer.h"
#include "dexmo/geometry.h"
#include "dexmo/platform/config_store.h"
#include "dexmo/share_capture_record.h"
#include "dexmo/share_capture_types.h"
#include "dexmo/share_errors.h"
#include "foundation/qel_region.h"

/// The record, for one capture engine, of what is to be shared and of what the last per-capture
/// computation made of it. The engine creates one (a ShareCapturerContextLinux) and shares it with its
/// capturer through a shared pointer; engine operations write the lists, the capturers read them and
/// the committed results on every tick.
///
/// Locks: the data lock guards the window, application, annotation and transparent lists, the portion,
/// the committed results and the capture records; the display lock guards the shared displays, the
/// display rectangles and region, the selected connector and writes of the maximum size. The two are
/// never held together: an operation that needs both takes one, lets it go, then takes the other.
/// The scalar settings are atomics, read and written whole from any thread without a lock.
///
/// Lists treat a duplicate add and an absent remove as success. Window handles are X11 window ids;
/// process and display ids are 32-bit.
class ShareCapturerContext : public ShareCapturerContextObserver, public kroStore::KroConfigHelper {
  public:
    /// What the per-capture computation reads, copied from the lists so that setters wait only for the
    /// copy.
    struct InputContextParamSet {
        std::set<unsigned long> sharedWindows;
        std::set<unsigned long> unsharedWindows;
        std::vector<uint32_t> sharedApps;
        std::vector<uint32_t> unsharedApps;
        std::vector<uint32_t> sharedDisplays;
        /// The union of the shared displays' rectangles when the copy was taken.
        QELRegion displayRegion;
    };

    /// The working set of one computation: its input and its outputs. Owned by the capture thread.
    struct ContextParamSet : InputContextParamSet {
        std::vector<uint32_t> appMonitors;
        QELRegion overlapRegion;
        QELRegion visibleRegion;
        QELRegion sharedWindowRegion;
        QELRegion needMoveRegion;
        bool annotationStarted = false;
        std::vector<unsigned long> capturedWindows;
        std::vector<unsigned long> capturedExcludedWindows;
        std::vector<unsigned long> needMoveWindows;
    };

    ShareCapturerContext();
    ShareCapturerContext(const ShareCapturerContext&) = delete;
    ShareCapturerContext& operator=(const ShareCapturerContext&) = delete;
    ~ShareCapturerContext() override;

    // ---- Virtual operations, in slot order ----

    /// The per-capture computation. The base answers SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int UpdateShareCapturerContext();
    /// Adds a window to share and takes it off the unshared windows. 0 or SHARE_ERROR_INVALID_ARGUMENT
    /// for window 0. Any thread.
    virtual int AddSharedWindow(unsigned long window);
    virtual int RemoveSharedWindow(unsigned long window);
    /// Adds a window never to share and takes it off the shared windows.
    virtual int AddUnSharedWindow(unsigned long window);
    virtual int RemoveUnSharedWindow(unsigned long window);
    /// The windows the last computation captured. The base form makes `windows` a copy of them; when the
    /// shared applications span several displays (and windows may not cross displays) it appends only
    /// those on the first display to `windows` instead.
    virtual void GetCapturedWindows(std::vector<unsigned long>& windows);
    /// Adds an application to share; switches the share mode to application and takes the process off
    /// the unshared applications. SHARE_ERROR_INVALID_ARGUMENT for kro::UNKNOWN_PROCESS_ID.
    virtual int AddSharedApp(uint32_t pid);
    virtual int RemoveSharedApp(uint32_t pid);
    /// Answers SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int PopUpSharedApp(uint32_t pid);
    /// Whether the window and application capturers should skip this grab. The base answers false.
    virtual bool shouldPauseCapturing();
    /// Binds the context to the configuration store and subscribes to the content-filter keys.
    /// SHARE_ERROR_FAILURE when the store cannot be initialised; nothing is subscribed then.
    virtual int InitKroConfig(uint32_t callId, kro::KroSessionType sessionType, kro::KroDirection direction);
    /// Clears the region-changed flag; the engine calls it at every start. Any thread.
    virtual void Reset();
    /// Answers false.
    virtual bool IsScreenLocked();
    /// Does nothing.
    virtual void ForceDoDetectScreenLock();
    /// Leaves `frames` as it is.
    virtual void GetLockScreenFrames(std::vector<unsigned long>& frames);

  protected:
    /// Rebuilds the display region and rectangles from the shared displays; called with the display
    /// lock held. The base answers SHARE_ERROR_NOT_IMPLEMENTED.
    virtual int InitDisplays();
    /// Publishes the outputs of a computation under the data lock and sets the change flags.
    virtual int _CommitParamSet(ContextParamSet& params);

  public:
    /// Answers kro::INVALID_DISPLAY_ID.
    virtual uint32_t GetCustomAppSelectedDisplay();

    // ---- Scalar settings. Any thread. ----

    /// Stores the share mode; 0.
    int SetShareMode(kro::SHARE_MODE mode);
    /// Stores the frame rate; SHARE_ERROR_INVALID_ARGUMENT below 1.
    int SetCaptureFps(int fps);
    /// Stores the shareable-content filter sequence; SHARE_ERROR_INVALID_ARGUMENT for 0.
    int SetShareableContentFilterSeq(uint64_t seq);
    uint64_t GetShareableContentFilterSeq() const { return m_uContentFilterSeq; }
    /// Shares only `portion` of the display (stored unchecked); 0.
    int EnableAndSetSharedPortion(QELRect portion);
    /// Shares the whole display again; 0.
    int DisableSharedPortion();
    /// Empties the shared windows; 0.
    int ClearSharedWindow();

    /// What a change of the shared content can touch on its way to a refusal: the shared and unshared
    /// windows and applications, the portion and the share mode (data lock), and the shared displays and
    /// the selected connector (display lock).
    struct SharedLists {
        std::vector<unsigned long> sharedWindows;
        std::vector<unsigned long> unsharedWindows;
        std::vector<uint32_t> sharedApps;
        std::vector<uint32_t> unsharedApps;
        QELRect portion;
        bool portionEnabled = false;
        kro::SHARE_MODE shareMode = kro::SHARE_MODE_DESKTOP;
        std::vector<uint32_t> sharedDisplays;
        std::string selectedConnector;

        bool operator==(const SharedLists&) const = default;
    };
    /// A copy of the lists, taken under the data lock and then under the display lock.
    SharedLists SaveSharedLists() const;
    /// Puts back lists taken by SaveSharedLists, each under its own lock; displays that come back have
    /// their region rebuilt. The caller keeps every other writer of these lists out between the two
    /// calls, or the changes made in between are lost.
    void RestoreSharedLists(const SharedLists& lists);
    /// The connector name of the selected display. The desktop engine writes it, the Wayland grabber
    /// reads it on its own thread; both under the display lock.
    void SetSelectedConnector(const std::string& connector);
    std::string GetSelectedConnector() const;

    // ---- Lists of annotation and transparent items, and unshared applications. Any thread. ----
    // Each answers 0, or SHARE_ERROR_INVALID_ARGUMENT for window 0, an empty class name, process 0
    // (annotation processes) or kro::UNKNOWN_PROCESS_ID (applications).

    int AddTarvoAnnotationWindow(unsigned long window);
    int RemoveTarvoAnnotationWindow(unsigned long window);
    int AddTarvoAnnotationWindowByClassName(const std::string& className);
    int RemoveTarvoAnnotationWindowByClassName(const std::string& className);
    int AddTarvoAnnotationProcess(uint32_t pid);
    int RemoveTarvoAnnotationProcess(uint32_t pid);
    int AddTransparentWindow(unsigned long window);
    int RemoveTransparentWindow(unsigned long window);
    int AddTransparentWindowByClassName(const std::string& className);
    int RemoveTransparentWindowByClassName(const std::string& className);
    /// Adds an application never to share and takes it off the shared applications.
    int AddUnSharedApp(uint32_t pid);
    int RemoveUnSharedApp(uint32_t pid);

    // ---- Predicates (data lock). Any thread. ----

    /// In desktop mode every process that is not unshared; otherwise the listed shared applications.
    bool IsApplicationShared(uint32_t pid);
    /// Listed as unshared, or the own process while this process is not the sharing host.
    bool IsAppUnShared(uint32_t pid);
    /// False for an unshared window, true for a listed shared one, else whether its process is shared
    /// (`pid` kro::UNKNOWN_PROCESS_ID: the window's process is looked up).
    bool IsWindowShared(unsigned long window, uint32_t pid);
    /// True for an unshared window, else whether its process is unshared or not shared. Does not look
    /// at the shared windows.
    bool IsWindowUnShared(unsigned long window, uint32_t pid);
    bool IsTarvoAnnotationWindow(unsigned long window);
    bool IsTransparentWindow(unsigned long window);
    bool IsTarvoAnnotationWindow(const std::string& className);
    bool IsTransparentWindow(const std::string& className);
    bool IsTarvoAnnotationProcess(uint32_t pid);

    // ---- Getters (data lock). Any thread. Vectors and regions are replaced by a copy. ----

    void GetSharedWindows(std::vector<unsigned long>& windows);
    void GetUnSharedWindows(std::vector<unsigned long>& windows);
    void GetTarvoAnnotationWindows(std::vector<unsigned long>& windows);
    void GetTransparentWindows(std::vector<unsigned long>& windows);
    void GetCapturedExcludedWindows(std::vector<unsigned long>& windows);
    void GetNeedMoveWindows(std::vector<unsigned long>& windows);
    void GetTarvoAnnotationWindowsByClassName(std::vector<std::string>& classNames);
    void GetTransparentWindowsByClassName(std::vector<std::string>& classNames);
    void GetTarvoAnnotationProcesses(std::vector<uint32_t>& pids);
    void GetSharedProcesses(std::vector<uint32_t>& pids);
    void GetUnSharedProcesses(std::vector<uint32_t>& pids);
    /// The displays the shared applications are on, as last computed; 0.
    int GetAppMonitors(std::vector<uint32_t>& displays);
    uint32_t GetSharedWindowCount();
    uint32_t GetUnSharedWindowCount();
    uint32_t GetSharedAppCount();
    uint32_t GetUnSharedAppCount();
    uint32_t GetCapturedExcludedWindowsCount();
    /// Committed regions; each answers 0.
    int GetOverlapRegion(QELRegion& region);
    int GetVisiableRegion(QELRegion& region);
    int GetSharedWindowRegion(QELRegion& region);
    int GetNeedMoveWindowsRegion(QELRegion& region);
    int GetInVisibleOnVirtualDesktopRegion(QELRegion& region);
    /// The bounding box of the shared windows; SHARE_ERROR_FAILURE and all zero when there is none.
    int GetSharedWindowBoxRect(QELRect& rect);
    /// The display region minus the visible region; 0.
    int GetInvisiableRegion(QELRegion& region);
    /// The display region minus the visible and the overlap regions; 0.
    int GetBackgroundInvisiableRegion(QELRegion& region);
    /// The shared portion and 0; SHARE_ERROR_FAILURE with `rect` untouched when none is shared.
    int GetSharedPortion(QELRect& rect);
    bool IsTarvoAnnotationStarted();
    /// Always 0 on this platform.
    uint32_t GetUiEventType() const { return m_uUiEventType; }

    // ---- Displays and maximum size (display lock). Any thread. ----

    /// Adds a display to share, rebuilds the display data and posts CONTEXT_EVENT_DISPLAY_ADDED; a
    /// listed display changes nothing. SHARE_ERROR_INVALID_ARGUMENT for kro::INVALID_DISPLAY_ID.
    int AddSharedDisplay(uint32_t id);
    /// Removes a display and rebuilds the display data; no event. SHARE_ERROR_INVALID_ARGUMENT for
    /// kro::INVALID_DISPLAY_ID.
    int RemoveSharedDisplay(uint32_t id);
    /// Empties the shared displays; the display region and rectangles keep their values until the next
    /// display operation. 0.
    int ClearSharedDisplay();
    /// Rebuilds the display data, then posts CONTEXT_EVENT_DISPLAY_UPDATED with `id` (not checked); 0.
    int UpdateSharedDisplay(uint32_t id);
    /// Stores a new maximum capture size, posting CONTEXT_EVENT_MAX_SIZE_CHANGED first, and rebuilds the
    /// display data (the capture scale follows the size). The stored size changes nothing. 0.
    int SetCaptureMaxSize(const QELSize& size);
    /// The maximum capture size; 0.
    int GetCaptureMaxSize(QELSize& size) const;
    /// The union of the shared displays' rectangles; 0.
    int GetDisplayRegion(QELRegion& region);
    /// The bounding box of the display region; SHARE_ERROR_FAILURE and all zero when it is empty.
    int GetDisplayBoxRect(QELRect& rect);
    /// The rectangles of the shared displays by display id; 0.
    int GetDisplayRects(std::map<uint32_t, QELRect>& rects);
    /// Always 0: no operation lists every display.
    uint32_t GetAvailableDisplayCount();
    uint32_t GetSharedMonitorCount();
    /// The shared displays in the order added; 0.
    int GetSharedMonitors(std::vector<uint32_t>& displays);
    /// The first shared display, kro::INVALID_DISPLAY_ID when there is none.
    uint32_t GetSharedMonitor();
    bool IsDisplayShared(uint32_t id);

    // ---- Stream and overlay notifiers: each posts its event and answers 0. Any thread. ----

    /// Writes "PresenterOverlayState" into the configuration store, then posts
    /// CONTEXT_EVENT_PRESENTER_OVERLAY.
    int UpdatePresenterOverlayStatus(uint32_t status);
    /// Posts CONTEXT_EVENT_STREAM_ERROR.
    int UpdateScreenStreamError(long code);
    /// Posts CONTEXT_EVENT_STREAM_STATE with `state`, which stays the caller's.
    int NotifyScreenStreamState(void* state);

    // ---- Capture records (data lock). Any thread. ----

    /// Records a value of 1 to 39 characters (at most 24 distinct ones). 0 when it was taken or was
    /// there already; SHARE_ERROR_INVALID_ARGUMENT, with a marker recorded, when it was refused.
    int NotifyScreenCaptureRecord(const std::string& value);
    /// Moves the records into `record` in sorted order and starts a new collection; 0.
    int FetchScreenCaptureRecord(kro::_ShareScreenCaptureRecord& record);

    /// Runs the computation; with the strict region check on, answers 1 until the visible region has
    /// stayed the same for 3 (content type 1) or 20 consecutive calls, else 0. Capture thread.
    int CheckIfRegionChanged();

    /// Whether the last commit changed the visible region.
    bool IsRegionChanged() const { return m_bRegionChanged; }

    // ---- Settings that the engine and the capturers read and write whole. ----

    /// The maximum capture size; written only under the display lock (SetCaptureMaxSize).
    std::atomic<QELSize> m_sizeCaptureMax;
    /// The capture frame rate.
    std::atomic<int> m_nCaptureFps{5};
    /// True while the engine's window-base-area option is off.
    std::atomic<bool> m_bWindowBaseAreaDisabled{true};
    /// The engine's exclude-menu-bar option; nothing reads it on this platform.
    std::atomic<bool> m_bExcludeMenuBar{false};
    /// Set by every commit that changed the visible region; the engine reads and clears it.
    std::atomic<bool> m_bRegionChangedLatch{true};
    /// A portion of the display is shared; written under the data lock with the portion.
    std::atomic<bool> m_bPortionEnabled{false};
    /// What is being shared.
    std::atomic<kro::SHARE_MODE> m_eShareMode{kro::SHARE_MODE_DESKTOP};

  protected:
    // Bodies without the lock, for callers that hold the data lock.
    bool __IsApplicationShared(uint32_t pid) const;
    bool __IsAppUnShared(uint32_t pid) const;
    bool _IsAppUnShared(uint32_t pid) const;
    bool _IsApplicationShared(uint32_t pid) const;
    bool __IsWindowShared(unsigned long window) const;
    bool __IsWindowUnShared(unsigned long window) const;
    bool _IsWindowShared(unsigned long window, uint32_t pid) const;
    bool _IsTarvoAnnotationWindow(unsigned long window) const;
    bool _IsTransparentWnd(unsigned long window) const;
    bool _IsTarvoAnnotationWindow(const std::string& className) const;
    bool _IsTransparentWnd(const std::string& className) const;
    bool _IsTarvoAnnotationProcess(uint32_t pid) const;

    /// Copies the input of a computation: the lists under the data lock, then the displays and the
    /// display region under the display lock.
    void _InitParamSet(ContextParamSet& params);
    /// The lists of the data lock that SaveSharedLists copies, for a caller that holds that lock; the
    /// display lists stay empty.
    SharedLists _SharedDataLists() const;
    /// Fills the application monitors of a computation.
    void _UpdateAppsDisplay(ContextParamSet& params);

    void OnBeginUpdateSharedContentFilter(const kroStore::KroConfigEvent& event);
    void OnEndUpdateSharedContentFilter(const kroStore::KroConfigEvent& event);

    std::atomic<uint32_t> m_nRegionStableCount{0};
    std::atomic<bool> m_bRegionCheckFirst{true};

    mutable std::mutex m_mtxData;
    std::atomic<uint64_t> m_uContentFilterSeq{0};  // written under m_mtxData
    std::vector<unsigned long> m_vSharedWindows;
    std::vector<unsigned long> m_vUnSharedWindows;
    std::vector<unsigned long> m_vTarvoAnnotationWindows;
    std::vector<unsigned long> m_vTransparentWindows;
    std::vector<std::string> m_vTarvoAnnotationClassNames;
    std::vector<uint32_t> m_vTarvoAnnotationProcesses;
    std::vector<std::string> m_vTransparentClassNames;
    std::vector<uint32_t> m_vSharedApps;
    std::vector<uint32_t> m_vUnSharedApps;
    std::vector<uint32_t> m_vAppMonitors;
    QELRect m_rectPortion;
    std::vector<unsigned long> m_vCapturedWindows;
    std::vector<unsigned long> m_vCapturedExcludedWindows;
    std::vector<unsigned long> m_vNeedMoveWindows;
    QELRegion m_rgnNeedMove;
    QELRegion m_rgnInvisibleOnVirtualDesktop;
    QELRegion m_rgnOverlap;
    QELRegion m_rgnVisible;
    QELRegion m_rgnSharedWindow;
    bool m_bTarvoAnnotationStarted = false;
    std::set<std::string> m_setCaptureRecords;
    std::set<std::string> m_setInvalidRecordValues;
    std::set<std::string> m_setDiscardedRecordValues;

    mutable std::mutex m_mtxDisplay;
    std::vector<uint32_t> m_vSharedDisplays;
    QELRegion m_rgnDisplay;
    std::map<uint32_t, QELRect> m_mapDisplayRects;
    std::map<uint32_t, QELRect> m_mapAllDisplayRects;
    std::string m_strSelectedConnector;

    std::atomic<bool> m_bRegionChanged{false};
    std::atomic<uint32_t> m_uUiEventType{0};

    /// Working set of the per-capture computation; capture thread only.
    ContextParamSet m_paramSet;
};
