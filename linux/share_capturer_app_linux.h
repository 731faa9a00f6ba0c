#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "linux/share_capturer_composite_linux.h"

/// Shares the windows of one or more applications (processes), X11 only. Every frame is composed (see
/// CShareCapturerCompositeLinux) on the display of the applications' first monitor, which the capturer
/// follows as the applications move.
///
/// Threads: every call comes from the engine, one at a time; no lock.
class CShareCapturerAppLinux : public CShareCapturerCompositeLinux {
  public:
    /// Sets the context's share mode to application and builds the back-end.
    explicit CShareCapturerAppLinux(std::shared_ptr<ShareCapturerContext>& context);
    ~CShareCapturerAppLinux() override;

    /// Shares the source's process (the low 32 bits of its unique id) and then lists the source.
    /// SHARE_ERROR_FAILURE for null or a process without a shareable window.
    int32_t AddCaptureShareSource(kro::IShareSource* source) override;
    int32_t RemoveCaptureShareSource(kro::IShareSource* source) override;
    /// SHARE_RESULT_NO_NEW_FRAME while no application is shared (the sinks hear of it once) or while
    /// paused; otherwise as CShareCapturerWindowLinux::Capture, without the monitor check.
    int32_t Capture(kro::IShareFrame* frame) override;
    /// Shares process `pid` and selects the display of its main window. SHARE_ERROR_INVALID_ARGUMENT
    /// for kro::UNKNOWN_PROCESS_ID and for a main window on no display (nothing is selected then);
    /// SHARE_ERROR_FAILURE without back-end or without a shareable window (always on Wayland); the
    /// context's refusal of the process.
    int32_t AddSharedProcess(uint32_t pid) override;
    int32_t RemoveSharedProcess(uint32_t pid) override;

  private:
    /// Selects the applications' first monitor when their monitors changed, and reports whether they
    /// cross several monitors.
    void FollowAppMonitors();

    /// The applications' monitors as last seen.
    std::vector<uint32_t> m_vSharedAppMonitors;
};
