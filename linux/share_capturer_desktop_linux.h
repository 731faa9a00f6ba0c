#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

#include "engine/share_capturer.h"
#include "foundation/x_display_ptr.h"

class ShareCapturerLinux;

/// Shares one whole display on Linux, and is the base of the window and application capturers. It
/// selects the shared display in the capture context, owns one back-end (chosen once, X11 or Wayland)
/// that reads the pixels, forwards frame-rate, pause and stop requests to it, and on X11 checks on every
/// tick whether the shared display is still connected.
///
/// On X11 the capturer needs a connection of its own for that check; when none can be opened it builds
/// no back-end, and every operation then answers as documented for "no back-end" (Capture:
/// SHARE_ERROR_FAILURE). On a Wayland session the back-end is the compositor's screen cast
/// (ShareCapturerLinuxWayland): the monitor is the context's connector, and a display id is ignored.
///
/// Threads: every call comes from the engine (see kro::IShareCapturer), one at a time; no lock.
class CShareCapturerDesktopLinux : public CShareCapturer {
  public:
    /// Sets the context's share mode to desktop and builds the back-end.
    explicit CShareCapturerDesktopLinux(std::shared_ptr<ShareCapturerContext>& context);
    /// Closes the own connection and deletes the back-end.
    ~CShareCapturerDesktopLinux() override;

    /// With a back-end, selects the source's display (the low 32 bits of its unique id); then lists the
    /// source as the base does, and answers that.
    int32_t AddCaptureShareSource(kro::IShareSource* source) override;
    int32_t GetCaptureShareSourceCount() override;
    /// One grab of the shared display into `frame`, unscaled. SHARE_ERROR_FAILURE for a null frame,
    /// without back-end, or on the tick that sees the root window change size;
    /// SHARE_ERROR_DISPLAY_LOST while the shared display is disconnected, and on Wayland once the
    /// compositor's cast ended for good (the sinks hear of it once).
    int32_t Capture(kro::IShareFrame* frame) override;
    int32_t SetCaptureMaxSize(QELSize size) override;
    /// The back-end's selected display id; SHARE_ERROR_FAILURE (as a number) without back-end.
    uint32_t GetCurrentCaptureDisplayId() override;
    int32_t GetCurrentCaptureSourceSize(QELSize& size) override;
    /// The box of the context's shared displays; SHARE_ERROR_FAILURE (zeros) when it is empty.
    int32_t GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) override;
    /// SHARE_ERROR_FAILURE without back-end; else SelectSharedMonitor.
    int32_t SelectSharedDisplay(uint32_t displayId) override;
    bool PointerCaptured() override;
    int32_t SetFPS(int fps) override;
    /// Builds a missing back-end and selects the context's first shared display and frame rate again.
    bool Reinit() override;
    bool IsWindowAreaBaseContentSupport() override;
    /// SHARE_ERROR_INVALID_ARGUMENT for 0; 0 for the count already set; else the back-end's answer.
    int32_t SetCaptureThreadCount(uint32_t count) override;
    float GetScaleFactor() const override;
    void Stop() override;
    void Pause() override;
    void Resume() override;

    /// The scale of `frame`: its width over its capture rectangle's width, or GetScaleFactor() when the
    /// rectangle has none.
    float GetScaleFactor(kro::IShareFrame* frame);

    /// Builds the back-end when there is none. Answers whether one exists.
    bool InitCapturer();
    /// Makes `displayId` the context's one shared display and the back-end's monitor. Answers 0, or
    /// SHARE_ERROR_INVALID_ARGUMENT for kro::INVALID_DISPLAY_ID, which changes nothing.
    int SelectSharedMonitor(uint32_t displayId);
    /// X11: whether the root window changed size since it was last looked at; when it did, follows the
    /// shared display's connection state (see Capture). False on Wayland or without back-end.
    bool CheckMonitorUpdate();

  protected:
    /// For the window and application capturers: the share mode is set to `mode` directly, so no other
    /// thread ever sees the context in desktop mode for them.
    CShareCapturerDesktopLinux(std::shared_ptr<ShareCapturerContext>& context, kro::SHARE_MODE mode);

    /// Runs once, on the first tick, before anything else of it. Does nothing here.
    virtual void PrepareCapture() {}

    /// The monitor check; a disconnected shared display is marked lost and reported only while the
    /// context's share mode is `reportingMode`.
    bool CheckMonitorUpdateFor(kro::SHARE_MODE reportingMode);
    /// Wayland: the back-end's grab. A cast that ended for good answers SHARE_ERROR_DISPLAY_LOST, which
    /// the sinks hear once (OnCapturedDisplayChanged(false)) until a grab answers otherwise.
    int32_t CaptureOnWayland(kro::IShareFrame* frame);

    std::unique_ptr<ShareCapturerLinux> m_pShareCapturerLinux;
    /// The root window's size when last looked at; {0, 0} before any display is selected.
    QELSize m_sizeRootWindow;
    uint32_t m_uCaptureThreadCount = 0;
    bool m_bFirstCapture = true;
    bool m_bDisplayLost = false;
    /// The capturer's own X connection, used for the monitor check and window lookups only.
    XDisplayPtr m_pDisplay;
    Window m_rootWindow = 0;
    /// Fixed for the capturer's life.
    const bool m_bIsWayland;
};
