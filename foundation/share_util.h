#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "dexmo/export.h"
#include "dexmo/geometry.h"
#include "dexmo/share_capture_types.h"

/// Process-wide queries that every part of the library asks. On Linux most of them have a fixed
/// answer: the platform has no inter-process capturer, no magnifier and no alternative capture mode.
/// Every function may be called from any thread.
class ShareUtil {
  public:
    ShareUtil() = delete;

    /// The process id of the library's process.
    static uint32_t GetCurrentPID();
    /// The process that owns a window: always kro::UNKNOWN_PROCESS_ID, so callers treat the owner as
    /// unknown.
    static uint32_t GetPIDOfWindowHandle(unsigned long window);
    /// The display an application shows on: always kro::INVALID_DISPLAY_ID.
    static uint32_t GetAppDisplayID(uint32_t pid);
    /// The display a rectangle lies on: always kro::INVALID_DISPLAY_ID.
    static uint32_t GetRectDisplayID(QELRect rect);
    /// Whether a process is a system process that sharing leaves out: always false.
    static bool IsFilterOutSystemProcess(uint32_t pid, bool checkAll);
    /// Always false: there is no magnifier capturer.
    static bool CanEnableMagnifierCapturer();
    /// Always false: there is no magnifier capturer.
    static bool CanUseMagnifierCapturer();
    /// Always false: there is no inter-process capturer.
    static bool CanUseIPCCapturer();
    /// Whether a capture mode asked for by a client or a debug key may be taken: always false, so the
    /// recorded mode stays.
    static bool IsValidateScreenCapturerType(kro::KroScreenCaptureMode mode);
    /// The mode to fall back to after a capture failure: `mode` itself, since there is no other. Writes
    /// an information line with the mode and reason and a warning that fallback is not supported.
    static kro::KroScreenCaptureMode GetFallbackCapturerType(kro::KroScreenCaptureMode mode,
                                                             kro::SCREEN_CAPTURER_FALLBACK_REASON reason,
                                                             bool allowAlternative);

    /// The timestamp of a frame: monotonic milliseconds (the mock time when one is set) cut to 32 bits.
    /// Never 0, so 0 can mean "no timestamp"; a clock reading of 0 gives 1.
    static uint32_t GetCaptureFrameTimeStamp();

    /// Text form of a rectangle for trace lines, e.g.
    /// {left:10,top:20,right:110,bottom:70,width:100,height:50}.
    static std::string QELRectToString(const QELRect& rect);

    /// The display id of the first monitor (ascending display id) that X11 window `window` overlaps by
    /// at least one pixel; a window that only touches a monitor's edge does not lie on it. Refreshes the
    /// process-wide monitor list (throttled) first. kro::INVALID_DISPLAY_ID when no monitor matches,
    /// when no X display can be opened and when the window cannot be read. Opens and closes an X
    /// connection of its own on every call. Defined with the monitor enumerator.
    static uint32_t GetWindowDisplayID(unsigned long window);

    /// Two exported hooks that hand the window queries to a host: preset when the library is loaded to
    /// GetPIDOfWindowHandle and GetWindowDisplayID, destroyed when it is unloaded. The library itself
    /// never calls through them; a host may read or replace them (not while another thread calls one).
    struct DEXMO_API Wrapper {
        static std::function<unsigned int(unsigned long)> funcGetPIDOfWindowHandle;
        static std::function<unsigned int(unsigned long)> funcGetWindowDisplayID;
    };
};

/// The module tag that trace lines written by shared code carry: `tag` when it is a non-empty text,
/// else "UTIL". The answer stays valid for the life of the process. Any thread.
const char* GetCurrentModuleName(const char* tag);

/// A lap timer for performance traces. Each Stop() measures the lap since construction, Start() or the
/// previous Stop(), and begins the next lap. One owner; not thread-safe.
class ShareDumpTimeUsage {
  public:
    ShareDumpTimeUsage() { Start(); }

    /// Begins a new lap now.
    void Start() { m_lapStart = std::chrono::steady_clock::now(); }
    /// Answers the lap's length in whole milliseconds (truncated) and begins the next lap.
    int Stop();

  private:
    std::chrono::steady_clock::time_point m_lapStart;
};
