#pragma once

#include <cstdint>
#include <memory>

#include "linux/share_capturer_linux.h"

class CShareScreenCapturerWaylandMutter;

/// The back-end of a GNOME Wayland session: the compositor records the shared monitor or window as a
/// screen cast, and PipeWire delivers its pictures (see CShareScreenCapturerWaylandMutter, which it owns,
/// for what is shared and the one-cast-per-process rule).
///
/// The monitor is the one of the context's connector: the display id given to SelectSharedMonitor is
/// neither stored nor used. Applications cannot be shared on this back-end.
///
/// Threads: every call comes from the engine's capture thread, or from the caller's thread while no
/// capture thread runs.
class ShareCapturerLinuxWayland : public ShareCapturerLinux {
  public:
    /// `flag` has no effect.
    ShareCapturerLinuxWayland(std::shared_ptr<ShareCapturerContext>& context, bool flag);
    /// Stops, then deletes the cast client.
    ~ShareCapturerLinuxWayland() override;

    /// SHARE_ERROR_FAILURE for a null frame; else the cast client's answer.
    int Capture(kro::IShareFrame* frame) override;
    /// Records the context's connector as what to share. Answers 0.
    int SelectSharedMonitor(uint32_t displayId) override;
    /// SHARE_ERROR_FAILURE without receiver; else the cast client's answer.
    int SetFPS(int fps) override;
    /// Marks a window share as selected; the window cast is the first of the context's shared windows
    /// when the compositor is asked to record it, not necessarily `window`. Answers 0.
    int AddSharedWindow(unsigned long window) override;
    /// Ends the cast; the selection stays for the next start.
    void Stop() override;
    void Pause() override;
    void Resume() override;

    /// The cast client, for tests and diagnostics.
    CShareScreenCapturerWaylandMutter* Mutter() const { return m_pMutter.get(); }

  private:
    std::unique_ptr<CShareScreenCapturerWaylandMutter> m_pMutter;
};
