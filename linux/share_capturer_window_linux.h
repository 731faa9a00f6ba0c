#pragma once

#include <cstdint>
#include <memory>

#include "linux/share_capturer_composite_linux.h"

/// Shares one window. On X11 every frame is composed (see CShareCapturerCompositeLinux): the frame has
/// the size of the display the window lies on, the window's pixels at its place and the background
/// colour elsewhere. The shared display follows the window. A Wayland session hands every grab to the
/// back-end.
///
/// Threads: every call comes from the engine, one at a time; no lock.
class CShareCapturerWindowLinux : public CShareCapturerCompositeLinux {
  public:
    /// Sets the context's share mode to window and builds the back-end.
    explicit CShareCapturerWindowLinux(std::shared_ptr<ShareCapturerContext>& context);
    ~CShareCapturerWindowLinux() override;

    /// Shares the window of a window source (type 3) in place of any other; the source is not listed.
    /// SHARE_ERROR_FAILURE for null or another type.
    int32_t AddCaptureShareSource(kro::IShareSource* source) override;
    /// Stops sharing a window source's window. SHARE_ERROR_FAILURE for null or another type.
    int32_t RemoveCaptureShareSource(kro::IShareSource* source) override;
    /// One composed frame. SHARE_ERROR_DISPLAY_LOST while the window's display is disconnected,
    /// SHARE_RESULT_NO_NEW_FRAME while paused or when the frame would repeat a background-only one,
    /// SHARE_RESULT_TEMP_PAUSED when the context asks to skip the grab.
    int32_t Capture(kro::IShareFrame* frame) override;
    /// Makes `window` the one shared window and its display the shared display. Answers the back-end's
    /// selection, SHARE_ERROR_FAILURE without back-end, SHARE_ERROR_INVALID_ARGUMENT for a window on no
    /// display (the context then holds the window shared before, and the shared display stays).
    int32_t AddSharedWindow(unsigned long window) override;
    void Pause() override;
    void Resume() override;

  private:
    /// The monitor check, while a window is shared on X11.
    bool _CheckMonitorUpdate();
    /// Selects the display that `window` lies on when it is not the shared one. Answers 0, or
    /// SHARE_ERROR_INVALID_ARGUMENT when it lies on none.
    int _UpdateSharedDisplay2WindowHandle(unsigned long window);
};
