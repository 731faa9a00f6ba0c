#pragma once

#include <cstdint>

namespace kro {

/// Option codes of the process-wide ShareConfig and of an engine's EngineConfig. Each code names the
/// size of its value; a call whose size differs is refused with SHARE_ERROR_INVALID_ARGUMENT and changes
/// nothing. Options marked "stored" are kept for the client's own reading and change nothing that this
/// library does on Linux.
enum KroShareConfigOption : int32_t {
    // ---- ShareConfig ----

    /// uint32_t: the debug flag word (1 no cursor, 0x20 test capturer, 0x100 timing traces, ...).
    SHARE_CONFIG_SET_DEBUG_FLAG = 1,
    /// uint32_t 0xRRGGBB: the colour that application and window frames show where nothing is shared.
    /// A value above 0xFFFFFF also marks the colour as set by the client.
    SHARE_CONFIG_SET_BACKGROUND_COLOR = 2,
    /// uint32_t 0xRRGGBB, with the same "set" rule: stored.
    SHARE_CONFIG_SET_FOREGROUND_COLOR = 3,
    /// bool: engines ask for the cursor in their frames (default true).
    SHARE_CONFIG_ENABLE_CAPTURE_CURSOR = 4,
    /// KroShareCaptureDownSampleQuality (4 bytes): stored.
    SHARE_CONFIG_SET_CAPTURE_DOWNSAMPLE_QUALITY = 5,
    /// bool: application sharing follows the displays the applications are on (default true).
    SHARE_CONFIG_SET_DEXMO_AUTO_SWITCH_DISPLAY = 6,
    /// bool: engines made from now on capture with the test capturer (a white picture with one moving
    /// black row).
    SHARE_CONFIG_SET_DUMMY_CAPTURER_ENABLED = 7,
    /// int: the test capturer's width in pixels.
    SHARE_CONFIG_SET_DUMMY_CAPTURER_WIDTH = 8,
    /// int: the test capturer's height in pixels.
    SHARE_CONFIG_SET_DUMMY_CAPTURER_HEIGHT = 9,
    /// uint32_t 0xRRGGBB: stored.
    SHARE_CONFIG_SET_FOREGROUND_BKCOLOR = 12,
    /// bool: stored.
    SHARE_CONFIG_SET_CAPTURE_CLASSIC_MODE = 14,
    /// uint32_t, a KroScreenCaptureMode: recorded as the capture mode in use. The Linux capturers record
    /// their own mode (X11) when they are made.
    SHARE_CONFIG_SET_CAPTURER_TYPE = 15,
    /// bool: application sharing may span several displays.
    SHARE_CONFIG_SET_APP_WINDOW_CROSS_DISPLAY = 16,
    /// bool: stored (there is no capturer in another process on Linux).
    SHARE_CONFIG_ENABLE_IPC_CAPTURER = 201,
    /// bool: stored.
    SHARE_CONFIG_ENABLE_IPC_LOGGER = 202,
    /// int: stored, and marks the system DPI as set.
    SHARE_CONFIG_SET_IPC_SYSTEM_DPI = 203,
    /// bool: stored; every engine's Stop clears it. With EngineConfig: refused (SHARE_ERROR_FAILURE),
    /// since it is only handed to a capturer in another process.
    SHARE_CONFIG_SET_VDI_SCREENLOCK_STATUS = 204,
    /// bool: stored.
    SHARE_CONFIG_DISABLE_MAC_RETINA = 205,
    /// bool: stored; every engine's Stop clears it. With EngineConfig: refused as code 204.
    SHARE_CONFIG_SET_CAPTURE_TEMPPAUSED = 206,
    /// bool: stored.
    SHARE_CONFIG_USER_CONTROL_JUVHOST = 207,
    /// bool: checked and traced, nothing else.
    SHARE_CONFIG_SET_SHARING_DISABLE_WINDOWMOVE_PAUSE = 209,
    /// bool: the capture context no longer waits for the visible region to settle (default true).
    SHARE_CONFIG_SET_SHARING_SKIP_STRICT_REGION_CHECK = 210,
    /// bool: stored.
    SHARE_CONFIG_ENABLE_NEW_DPC = 214,
    /// bool: stored.
    SHARE_CONFIG_ENABLE_GPU_PIPELINE = 216,
    /// bool: stored.
    SHARE_CONFIG_ENABLE_MAC_SCREEN_CAPTURE_KIT_CONTENT_SHARING_PICKER = 220,

    // ---- EngineConfig ----

    /// uint64_t window handle (8 bytes): AddTarvoAnnotationWindow.
    SHARE_CONFIG_ADD_ANNOTATION_WINDOW = 1001,
    /// A zero-terminated class name; the terminator must lie within the given size.
    SHARE_CONFIG_ADD_ANNOTATION_WINDOW_BY_CLASSNAME = 1002,
    /// uint64_t window handle: RemoveTarvoAnnotationWindow.
    SHARE_CONFIG_REMOVE_ANNOTATION_WINDOW = 1003,
    /// A zero-terminated class name: RemoveTarvoAnnotationWindowByClassName.
    SHARE_CONFIG_REMOVE_ANNOTATION_WINDOW_BY_CLASSNAME = 1004,
    /// uint64_t window handle: AddTransparentWindow.
    SHARE_CONFIG_ADD_TRANSPARENT_WINDOW = 1005,
    /// A zero-terminated class name: AddTransparentWindowByClassName.
    SHARE_CONFIG_ADD_TRANSPARENT_WINDOW_BY_CLASSNAME = 1006,
    /// uint64_t window handle: RemoveTransparentWindow.
    SHARE_CONFIG_REMOVE_TRANSPARENT_WINDOW = 1007,
    /// A zero-terminated class name: RemoveTransparentWindowByClassName.
    SHARE_CONFIG_REMOVE_TRANSPARENT_WINDOW_BY_CLASSNAME = 1008,
    /// uint32_t process id (4 bytes): AddTarvoAnnotationProcess.
    SHARE_CONFIG_ADD_ANNOTATION_PROCESS = 1009,
    /// uint32_t process id: RemoveTarvoAnnotationProcess.
    SHARE_CONFIG_REMOVE_ANNOTATION_PROCESS = 1010,
    /// An output buffer: receives the capture metrics text (see EngineConfig).
    SHARE_CONFIG_GET_CAPTURER_METRICS = 0x40000001,
};
static_assert(sizeof(KroShareConfigOption) == 4);

/// Option codes of an engine's Config. The value of a bool option is one byte, of an int option 4 bytes.
enum SHARE_CAPTURE_ENGINE_CONFIG : int32_t {
    /// bool (default false): a frame byte-identical to the one before it is dropped, except that one is
    /// still delivered about every second.
    SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME = 1,
    /// bool (default false): application and window engines report the position and capture size of
    /// the shared windows' area instead of the whole display. Switching it off on an application or
    /// window engine reports the full capture size again.
    SHARE_CAPTURE_ENGINE_CONFIG_WINDOW_BASE_AREA = 2,
    /// bool (default false): the next tick delivers a frame even when it is a duplicate or nothing new
    /// was captured (the previous frame again). Cleared by that delivery.
    SHARE_CAPTURE_ENGINE_CONFIG_FORCE_DELIVER = 3,
    /// bool: stored in the engine's capture context; nothing reads it on Linux.
    SHARE_CAPTURE_ENGINE_CONFIG_EXCLUDE_MENUBAR = 4,
    /// bool, process-wide: stored.
    SHARE_CAPTURE_ENGINE_CONFIG_DISABLE_SYSTEM_ANIMATION = 5,
    /// bool, process-wide (default true): stored.
    SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_MAG_CATCH_EXCEPTION = 6,
    /// int, process-wide (default 12; values below 1 store 12): stored.
    SHARE_CAPTURE_ENGINE_CONFIG_MAG_MAX_EXCLUDE_WINDOW_COUNT = 7,
    /// int, process-wide, a KroContentType (default 1): 2 (video) repeats the previous frame on every
    /// tick without a new one and lets the visible region settle over 20 captures instead of 3.
    SHARE_CAPTURE_ENGINE_CONFIG_SHARE_CONTENT_TYPE = 8,
    /// bool, process-wide (default true): this process is the sharing host, which decides which
    /// start-up metrics are recorded.
    SHARE_CAPTURE_ENGINE_CONFIG_SET_SHARE_PRIMARY = 0x200,
    /// bool (default true): a failing capturer asks for another capture mode (on Linux there is none,
    /// so the mode stays).
    SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_CAPTURER_FALLBACK = 0x201,
};
static_assert(sizeof(SHARE_CAPTURE_ENGINE_CONFIG) == 4);

}  // namespace kro
