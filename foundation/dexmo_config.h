#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "dexmo/json.h"
#include "dexmo/platform/duty_cycle_gauge.h"
#include "dexmo/share_capture_types.h"

/// The one process-wide store of the library's settings.
///
/// Settings come in four layers: built-in defaults; setters and the public fields below, written at
/// any time by the exported options, the engines, the capture contexts and the capturers; the JSON
/// settings file <base>/share_config.json (base /tmp/screen_share), read whenever an engine is built
/// and re-read by the refreshing getters; and integer keys of the debug-file configuration.
///
/// Every setting is one atomic bool, integer or float, read and written whole from any thread; no
/// reader needs two settings to agree. The settings document and the file paths are guarded by
/// `m_mutexConfigFile`, the inter-process metrics by `m_mutexIPCMetrics`; the two are never held at
/// once. The presenter-overlay gauge guards itself.
///
/// Built on first use, lives until the library is unloaded. Callers always go through Instance().
class DexmoConfig {
  public:
    /// Bits of `m_uDebugFlag`.
    enum DebugFlag : uint32_t {
        DEBUG_FLAG_NO_CURSOR = 0x1,                ///< engines capture without the cursor
        DEBUG_FLAG_NO_MONITOR_AUTO_REFRESH = 0x2,  ///< the monitor list is not refreshed on a timer
        DEBUG_FLAG_DUMMY_CAPTURE = 0x20,           ///< IsDummyCaptureEnabled() answers true
        DEBUG_FLAG_NO_APP_DISPLAY_SWITCH = 0x40,   ///< application sharing keeps the client's displays
        DEBUG_FLAG_STOP_CONTEXT_UPDATE = 0x80,     ///< the capture context skips its per-tick work
        DEBUG_FLAG_PERFORMANCE_TRACE = 0x100,      ///< "[Performance]" timing traces
    };

    /// Result of the last content check of the multi-threaded capture.
    enum ContentCheckStatus : int32_t {
        CONTENT_CHECK_UNKNOWN = -1,
        CONTENT_CHECK_FAILED = 0,
        CONTENT_CHECK_PASSED = 1,
    };

    /// The kind of downsampling GetDownsampleQuality() is asked about.
    enum ShareDownsampleType : int32_t {
        SHARE_DOWNSAMPLE_TYPE_DEFAULT = 0,
    };

    /// Moments of a sharing's start-up that the capture metrics time; indexes of `m_uMetricTicks`.
    /// Values 2 to 6 belong to capturers that this platform does not have.
    enum CaptureMetricEventType : int32_t {
        CAPTURE_METRIC_START = 1,  ///< Start succeeded while this process is the sharing host
        CAPTURE_METRIC_PS_BEGIN = 2,
        CAPTURE_METRIC_PS_END = 3,
        CAPTURE_METRIC_MAG_BEGIN = 4,
        CAPTURE_METRIC_MAG_INIT = 5,
        CAPTURE_METRIC_MAG_END = 6,
        CAPTURE_METRIC_FIRST_FRAME = 7,      ///< the first frame was delivered by the sharing host
        CAPTURE_METRIC_IPC_START = 8,        ///< Start succeeded in a process that is not the host
        CAPTURE_METRIC_IPC_FIRST_FRAME = 9,  ///< the first frame was delivered there
    };
    static constexpr size_t kMetricEventCount = 10;

    /// The one instance, built on the first call (thread-safe).
    static DexmoConfig* Instance();

    DexmoConfig(const DexmoConfig&) = delete;
    DexmoConfig& operator=(const DexmoConfig&) = delete;

    // ---- Plain accessors: no file read, no trace. Any thread. ----

    void SetDummyPointEnabled(bool enabled) { m_bDummyPoint = enabled; }
    void SetDummySourceEnabled(bool enabled) { m_bDummySource = enabled; }
    void SetDummyPointSysPosEnabled(bool enabled) { m_bDummyPointSysPos = enabled; }
    void SetDummyCaptureEnabled(bool enabled) { m_bDummyCapture = enabled; }
    /// Stored unchecked; the getter answers at least 1.
    void SetDummyCaptureWidth(int width) { m_nDummyCaptureWidth = width; }
    /// Stored unchecked; the getter answers at least 1.
    void SetDummyCaptureHeight(int height) { m_nDummyCaptureHeight = height; }
    /// Stores a scale greater than 0; any other value leaves the scale unchanged.
    void SetCurrentScale(float scale);
    /// The capture scale factor, at least 0.1.
    float GetCurrentScale() const;
    bool IsCaptureDumpDataEnabled() const { return m_bCaptureDumpData; }
    /// The resample width, at least 800.
    int GetResampleScreenCaptureWidth() const;
    /// The resample height, at least 600.
    int GetResampleScreenCaptureHeight() const;
    kro::KroScreenCaptureMode GetUserPreferScreenCaptureMode() const {
        return m_eUserPreferScreenCaptureMode;
    }
    /// Stores `count` when it is at least 1, else 12.
    void SetMagCapturerMaxExcludeWindowCount(int count);
    int GetRealSystemDPI() const { return m_nRealSystemDPI; }
    /// The maximum capture size a new capture context and a new grabber start with.
    static constexpr int GetDefaultMaxCaptureWidth() { return 2880; }
    static constexpr int GetDefaultMaxCaptureHeight() { return 1800; }
    ContentCheckStatus GetContentCheckStatus() const { return m_eContentCheckStatus; }
    bool IsUserControlJUVHostLifecycle() const { return m_bUserControlJUVHostLifecycle; }
    bool IsUserSetDisableMacShareRetina() const { return m_bUserSetDisableMacRetina; }
    /// Colour 0xRRGGBB of what is not shared in application and window frames.
    uint32_t GetDexmoBackgroundColor() const { return m_uBackgroundColor; }

    // ---- Refreshing getters: each first calls Refresh(), then answers. Any thread. ----

    bool IsDummyPointEnabled();
    bool IsDummySourceEnabled();
    bool IsDummyPointSysPosEnabled();
    /// The dummy-capture flag, or true when the debug flag word has DEBUG_FLAG_DUMMY_CAPTURE.
    bool IsDummyCaptureEnabled();
    /// The dummy capture width, at least 1.
    int GetDummyCaptureWidth();
    /// The dummy capture height, at least 1.
    int GetDummyCaptureHeight();
    bool IsCaptureDumpPointDataEnabled();
    /// The bound of the dump name counter, at least 1.
    int GetDumpDataRingSize();
    /// Dump one frame in this many, at least 1.
    int GetDumpDataEveryFrames();
    /// Trace one frame in this many, at least 1.
    int GetFrameTraceFrequency();
    /// The dump folder followed by the next number of the dump name counter, e.g.
    /// /tmp/screen_share/img-dump/7; the caller appends the rest of the file name. The counter runs
    /// 0, 1, ... ring size and starts again at 0, so there are ring size + 1 names.
    std::string GetCaptureDumpPathNamePrefix();

    // ---- Setters that write an information trace. Any thread. ----

    /// Stores the mode; traces when it changed.
    void SetScreenCaptureMode(kro::KroScreenCaptureMode mode);
    /// Stores the mode the client asked for; traces when it changed.
    void SetUserPreferScreenCaptureMode(kro::KroScreenCaptureMode mode);
    /// Stores 0 or 1 as given and every other value as CONTENT_CHECK_UNKNOWN; traces a change.
    void SetContentCheckStatus(ContentCheckStatus status);
    /// Stores and traces the flag when it changes.
    void TempDisableIPCForCurrentSharing(bool disable);
    /// Stores and traces the content type when it changes.
    void SetShareContentType(kro::KroContentType type);
    /// Stores the flag and records that the user set it; traces every call.
    void DisableMacShareRetina(bool disable);
    /// Stores the flag; traces every call.
    void SetUserControlJUVHostLifecycle(bool enable);
    /// Records the presenter-overlay mode that holds from now on; traces every call.
    void SetPresenterOverlayMode(kro::KroPresenterOverlayMode mode);
    /// Forgets the presenter-overlay modes recorded so far; traces every call.
    void ResetPresenterOverlayModeDutyCycleGaugue();

    // ---- Other operations. Any thread. ----

    /// The presenter-overlay mode that held for the largest share of the last minute.
    kro::KroPresenterOverlayMode GetPresenterOverlayMode();
    /// The capture mode: the debug-file key "kro_share_capturer_mode" when it names a mode this platform
    /// accepts (none), else the stored mode.
    kro::KroScreenCaptureMode GetScreenCaptureMode() const;
    /// True when the debug-file key "kro_share_mac_disable_retina" is 1; otherwise the flag the user set,
    /// or false when the user set none.
    bool IsDisableMacShareRetina() const;
    /// Answers `quality`; the debug-file key "kro_share_downsample_quality" is looked up but does not
    /// change the answer.
    int GetDownsampleQuality(ShareDownsampleType type, int quality) const;
    /// Records a Wayland session when XDG_SESSION_TYPE is exactly "wayland". Never clears the flag.
    void CheckIsWayland();
    /// Reads the settings file at once (UpdateConfig()). Called by every engine constructor.
    void InitConfig();

    // ---- The settings file. Any thread; reads and replacements of the document never overlap. ----

    /// Reads the settings file and parses it (CheckConfig(text)). False, with nothing changed, when the
    /// file is missing, not a regular file, not owned by this user or root, empty, larger than 1 MiB, or
    /// does not parse as an object or array.
    bool CheckConfig();
    /// Parses `text` (up to its first zero byte); an object or array replaces the stored document and
    /// answers true; anything else, or a null text, answers false and keeps the document.
    bool CheckConfig(const char* text);
    /// When CheckConfig() answers true, applies every known key of the document that has the right
    /// type to its setting; keys of another type and absent keys leave their setting alone.
    void UpdateConfig();
    /// Re-reads the settings file when more than 10 s (no document read yet) or 60 s (after one was
    /// read) have passed since the last re-read. The first call starts the clock and never reads.
    void Refresh();
    /// Forgets the stored document; the settings it gave stay.
    void ClearConfig();
    /// Copies the member `key` of the stored document into `out`: false unless the document is an object
    /// with that key.
    bool GetConfigValue(const std::string& key, json::Value& out) const;
    /// The typed lookups: each writes `out` and answers true only for a member of its own type.
    bool GetConfigInt(const std::string& key, int& out) const;
    bool GetConfigDouble(const std::string& key, double& out) const;
    bool GetConfigBool(const std::string& key, bool& out) const;
    bool GetConfigString(const std::string& key, std::string& out) const;

    // ---- Capture metrics ----

    /// Records now as the tick of `type` (0 to 9; others are ignored). Any thread.
    void AddMetricsEvent(CaptureMetricEventType type);
    /// Clears every tick, the inter-process metrics and the cross-monitor flag. Any thread.
    void CleanMetricsEvents();
    /// The metrics since the last call as compact JSON text with members in byte-wise key order, or ""
    /// when there is nothing to report; then forgets them (CleanMetricsEvents()). Any thread.
    std::string GetCapturerMetrics();
    /// Merges the members of a JSON object text into the inter-process metrics, replacing members of the
    /// same key; text that is not an object changes nothing. Any thread.
    void AddIPCMetrics(const std::string& text);

    /// Test hook, not part of the library's interface: moves the settings file and the dump folder into
    /// `basePath` (<basePath>/share_config.json, <basePath>/img-dump/), so that a test never touches the
    /// shared folder that every engine on the machine reads. Call it before anything reads the file.
    void SetBasePathForTesting(const std::string& basePath);

    /// Test hook, not part of the library's interface: a copy of everything the instance holds (every
    /// setting, the settings document, the paths, the re-read schedule, the dump name counter, the
    /// capture metrics) as it was when the copy was made. Restore() puts it all back, each setting whole,
    /// so other threads may read meanwhile; the presenter-overlay history is not copied and is forgotten.
    class Saved;
    /// Test hook, not part of the library's interface: everything as a newly built instance has it now;
    /// the debug flag word is read again from the debug-file configuration.
    void RebuildForTesting();

    // ---- The settings. Each is written and read whole, from any thread; the test hooks above copy
    // each one, so a new setting joins their list in CopyState(). ----

    std::atomic<bool> m_bAppsCrossMonitors{false};       ///< shared applications spanned monitors (metrics)
    std::atomic<bool> m_bDummyPoint{false};              ///< file "dummy_point": test pointing object
    std::atomic<bool> m_bDummyPointSysPos{false};        ///< file "dummy_point_sys_pos"
    std::atomic<bool> m_bDummySource{false};             ///< file "dummy_enumerator": test enumerators
    std::atomic<bool> m_bDummyCapture{false};            ///< file "dummy_capture": test capturer
    std::atomic<int> m_nDummyCaptureWidth{1024};         ///< file "dummy_capture_width"
    std::atomic<int> m_nDummyCaptureHeight{768};         ///< file "dummy_capture_height"
    std::atomic<bool> m_bCaptureDumpData{false};         ///< frame dumps wanted
    std::atomic<bool> m_bCaptureDumpPointData{false};    ///< file "dump_point_raw_data": dump cursors too
    std::atomic<int> m_nDumpDataEveryFrames{10};         ///< file "dump_raw_data_every_x_frames"
    std::atomic<int> m_nDumpDataRingSize{100};           ///< file "dump_raw_data_ring_size"
    std::atomic<int> m_nFrameTraceFrequency{100};        ///< file "trace_one_by_frames"
    std::atomic<float> m_fCurrentScale{1.0f};            ///< capture scale factor
    std::atomic<bool> m_bCaptureResample{true};          ///< file "capture_resample_enable"
    std::atomic<bool> m_bCaptureResampleFixSize{false};  ///< file "capture_resample_fixsize_enable"
    std::atomic<int> m_nResampleWidth{1920};             ///< file "capture_resample_width"
    std::atomic<int> m_nResampleHeight{1080};            ///< file "capture_resample_height"
    std::atomic<bool> m_bEnableWin8MagCapture{false};    ///< file "EnableWin8MagCapture"
    std::atomic<bool> m_bMagCatchException{true};
    /// File "screen_capturer_type"; the capture mode in use, 0 until a capturer records one.
    std::atomic<kro::KroScreenCaptureMode> m_eScreenCaptureMode{kro::KRO_SCREEN_CAPTURE_MODE_NONE};
    std::atomic<kro::KroScreenCaptureMode> m_eUserPreferScreenCaptureMode{kro::KRO_SCREEN_CAPTURE_MODE_NONE};
    std::atomic<kro::KroContentType> m_eShareContentType{kro::KRO_CONTENT_TYPE_DEFAULT};
    std::atomic<uint32_t> m_uBackgroundColor{0x009E9E};  ///< 0xRRGGBB of what is not shared
    std::atomic<uint32_t> m_uForegroundColor{0x009E9E};
    std::atomic<uint32_t> m_uForegroundBkColor{0xC8C8C8};
    std::atomic<kro::KroShareCaptureDownSampleQuality> m_eDownSampleQuality{
        kro::KRO_DOWNSAMPLE_QUALITY_DEFAULT};
    std::atomic<bool> m_bBackgroundColorSet{false};
    std::atomic<bool> m_bForegroundColorSet{false};
    std::atomic<int> m_nMagMaxExcludeWindowCount{12};
    std::atomic<bool> m_bChangeAeroMode{true};
    std::atomic<bool> m_bMagCaptureState{false};
    std::atomic<bool> m_bDisableSystemAnimation{false};
    std::atomic<bool> m_bSharePrimary{true};  ///< this process is the sharing host
    std::atomic<bool> m_bEnableIPCCapturer{true};
    std::atomic<bool> m_bEnableIPCLogger{true};
    std::atomic<bool> m_bEnableGPUPipeline{false};
    std::atomic<bool> m_bSkipStrictRegionCheck{true};
    std::atomic<bool> m_bHoldFrame{false};
    std::atomic<int> m_nRealSystemDPI{96};
    std::atomic<uint32_t> m_uDebugFlag{0};  ///< DebugFlag bits
    std::atomic<bool> m_bAnnotationStarted{false};
    std::atomic<bool> m_bAutoSwitchDisplay{true};  ///< application sharing follows the apps' displays
    std::atomic<bool> m_bSystemDPISet{false};
    std::atomic<bool> m_bDisableMacRetina{false};
    std::atomic<bool> m_bUserSetDisableMacRetina{false};
    std::atomic<ContentCheckStatus> m_eContentCheckStatus{CONTENT_CHECK_UNKNOWN};
    std::atomic<bool> m_bTempDisableIPC{false};
    std::atomic<bool> m_bVDIScreenLocked{false};
    std::atomic<bool> m_bCaptureTempPaused{false};
    std::atomic<bool> m_bUserControlJUVHostLifecycle{false};
    std::atomic<bool> m_bClassicMode{false};
    std::atomic<bool> m_bEngineRunning{false};
    std::atomic<bool> m_bIsWayland{false};     ///< the session is Wayland
    std::atomic<bool> m_bCaptureCursor{true};  ///< engines ask for the cursor
    std::atomic<bool> m_bEnableNewDPC{false};
    std::atomic<bool> m_bEnableContentSharingPicker{true};
    std::atomic<bool> m_bAppWindowCrossDisplay{false};

  private:
    DexmoConfig();
    ~DexmoConfig();

    /// Copies everything but the presenter-overlay history from `from` into `to` and forgets `to`'s
    /// history.
    static void CopyState(const DexmoConfig& from, DexmoConfig& to);

    bool CheckConfigLocked();
    bool CheckConfigTextLocked(const char* text);
    void UpdateConfigLocked();
    void ApplyDocument(const json::Value& document);
    void SetPathsLocked(const std::string& basePath);

    // Millisecond tick of each metric event; 0 means not recorded.
    std::array<std::atomic<uint32_t>, kMetricEventCount> m_uMetricTicks{};

    // Guards m_mapIPCMetrics only.
    mutable std::recursive_mutex m_mutexIPCMetrics;
    std::map<std::string, json::Value> m_mapIPCMetrics;

    // Guards the settings document and the paths; held across a whole read of the file, so that no two
    // reads overlap and no reader sees a document being replaced.
    mutable std::mutex m_mutexConfigFile;
    json::Value m_jsonConfig;  // the last document that parsed; null until one did
    std::string m_strBasePath;
    std::string m_strDumpPath;
    std::string m_strConfigFile;

    // The re-read schedule of Refresh(), in whole seconds. Kept outside the lock so that the refreshing
    // getters, called for every frame, take it only when a re-read is due.
    std::atomic<int64_t> m_nLastReadSeconds;
    std::atomic<bool> m_bConfigRead{false};  // m_jsonConfig is not null
    std::atomic<int> m_nDumpNameCounter{0};

    // Presenter-overlay modes over the last minute.
    time_util::DutyCycleGauge m_gaugePresenterOverlay;
};

class DexmoConfig::Saved {
  public:
    /// Copies DexmoConfig::Instance().
    Saved();
    /// Puts the copy back into DexmoConfig::Instance().
    void Restore() const;

  private:
    DexmoConfig m_copy;
};
