#pragma once

#include <cstdint>

#include "dexmo/export.h"
#include "dexmo/share_engine.h"
#include "dexmo/share_engine_options.h"
#include "dexmo/share_frame.h"
#include "dexmo/share_pointing.h"

extern "C" {

// ---- Library life cycle ----

/// Installs the client's frame-buffer factory for every frame of the process (null: frames keep to
/// their own memory) and counts one use of the library. The first use records whether the session is
/// Wayland (XDG_SESSION_TYPE is "wayland"). The factory stays installed after ShareEngineUninit; the
/// client keeps it alive while any engine exists. Any thread. Answers 0.
DEXMO_API int32_t ShareEngineInit(kro::ShareFrameBufferFactory* factory);

/// Gives back one use counted by ShareEngineInit. Releases nothing: the library stays usable. A call
/// without a use left to give back changes nothing. Any thread. Answers 0.
DEXMO_API int32_t ShareEngineUninit();

// ---- Engines ----

/// Makes an engine of `type`: 1 for a capturer of the client's (SetExternalIShareCapturer), 2 desktop,
/// 3 application, 4 window. The engine is stopped, has no sink, and counts as a use of the library until
/// it is destroyed. Answers null for any other type and when the engine cannot be made. The caller owns
/// the engine and ends it with DestroyShareCaptureEngine. Any thread.
DEXMO_API kro::IShareCaptureEngine* CreateShareCaptureEngine(kro::KroShareType type);

/// Stops `engine` as IShareCaptureEngine::Stop does from a client thread, then deletes it: when this
/// returns no call of the engine to its sink or its capturer is running and none follows. Answers 0;
/// SHARE_ERROR_INVALID_ARGUMENT for null; SHARE_ERROR_FAILURE, deleting nothing, when called from inside
/// one of the engine's own sink callbacks or from its capture thread (a capturer's Capture, for
/// example): destroy it from another thread instead. Any other thread.
DEXMO_API int32_t DestroyShareCaptureEngine(kro::IShareCaptureEngine* engine);

// ---- Process-wide options ----

/// Sets a process-wide option (the ShareConfig codes of kro::KroShareConfigOption) from `size` bytes at
/// `value`: 4 for the uint32_t, int and enum options, 1 for the bool options. Answers 0, or
/// SHARE_ERROR_INVALID_ARGUMENT, changing nothing, for an unknown code, a null value or another size.
/// Any thread; engines pick up a change at their next use of the option.
DEXMO_API int32_t ShareConfig(kro::KroShareConfigOption option, void* value, unsigned int size);

/// Turns frame dumps on or off. While on, engines hand one frame in ten (setting
/// "dump_raw_data_every_x_frames") to SaveFrameToPNG, which writes nothing on Linux, so in effect the
/// flag is stored. Any thread. Answers 0.
DEXMO_API int32_t EnableScreenShareDump(bool enable);

/// Stored; nothing acts on it on Linux. Any thread. Answers 0.
DEXMO_API int32_t EnableChangeAeroMode(bool enable);

/// Tells the library whether this process hosts the sharing: 0 (the default) marks it as the host, 1 as
/// a helper process; only the low byte of `flag` XOR 1 counts (non-zero: host). Any thread.
DEXMO_API void SetShareHostFlag(int flag);

// ---- Pointing objects ----

/// Makes a pointing object of `type` for display `displayId`: type 1 (the mouse) gives a pointing object
/// without a cursor image of the screen's own (it reports a test image and test positions only when
/// asked to capture the pointer). Answers null for any other type. The caller owns it and ends it with
/// DestroySharePointing. Any thread.
DEXMO_API ISharePointing* CreateSharePointing(uint32_t type, uint32_t displayId);

/// Deletes a pointing object made by CreateSharePointing (null does nothing), while nothing else uses
/// it. Answers 0.
DEXMO_API int32_t DestroySharePointing(ISharePointing* pointing);

// ---- Entry points that have a fixed answer on Linux. None of them reads its arguments. ----

/// SHARE_ERROR_NOT_SUPPORTED: there is no hardware encoding here.
DEXMO_API int32_t EnableScreenShareHWEncode(bool enable);
/// SHARE_ERROR_INVALID_ARGUMENT for a null `windows`, else SHARE_ERROR_NOT_IMPLEMENTED (nothing written).
DEXMO_API int32_t QelEnumWindows(void* windows);
/// 0: no content check runs.
DEXMO_API int32_t GetCapturerContentCheckFlag();
/// SHARE_ERROR_NOT_IMPLEMENTED: there is no capture host process.
DEXMO_API int32_t LaunchJUVHost();
/// SHARE_ERROR_NOT_IMPLEMENTED.
DEXMO_API int32_t StopJUVHost();
/// 0: no graphics detection runs.
DEXMO_API int32_t GetGPUDetectorResult();
/// 0; writes nothing to `affinity`.
DEXMO_API int32_t DxGetWindowDisplayAffinity(uint64_t window, uint32_t* affinity);
/// 0; changes nothing.
DEXMO_API int32_t DxSetWindowDisplayAffinity(uint64_t window, uint32_t affinity);
// The content-sharing picker does not exist here: each of its functions writes the warning
// "[<function>]>>Your OS doesn't support ContentSharingPicker". Any thread.

/// SHARE_ERROR_FAILURE.
DEXMO_API int32_t SetContentSharingPickerSink(void* sink);
/// SHARE_ERROR_FAILURE.
DEXMO_API int32_t ActivateContentSharingPicker(int32_t filterType);
/// SHARE_ERROR_FAILURE.
DEXMO_API int32_t HandleShareCaptureEvent(int32_t event, void* data);
/// SHARE_ERROR_FAILURE.
DEXMO_API int32_t UpdateContentSharingPickerExcludedWindow(const uint64_t* windows, uint32_t count);
/// SHARE_ERROR_FAILURE.
DEXMO_API int32_t UpdateContentSharingPickerExcludedApplication(const uint32_t* pids, uint32_t count);
/// 0: no filter type.
DEXMO_API int32_t GetContentSharingPickerFilterType();
/// SHARE_ERROR_FAILURE.
DEXMO_API int32_t ConfigureContentSharingPicker(void* configuration, uint32_t size);
}

/// Counts one use of the library, as ShareEngineInit does without touching the factory. Any thread.
DEXMO_API void UseShareLib();
/// Gives back one use, as ShareEngineUninit. Any thread.
DEXMO_API void ReleaseShareLib();
