#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/private_folder.h"
#include "tests/support/x_server.h"

namespace dexmo_test {

/// A private X server whose monitors (RandR outputs) a test reconfigures through xrandr: Xorg with the
/// dummy driver for several monitors and mode changes, or Xtigervnc for a monitor that is unplugged
/// and plugged in again. Its configuration and socket lie in a private folder; the server is ended by
/// its process id when the object goes.
class RandrXServer {
  public:
    /// Xorg with the dummy video driver and two monitors side by side: output DUMMY0 at
    /// {0, 0, 1920, 1080} and DUMMY1 at {1920, 0, 3840, 1080}, both in the mode "1920x1080_60". Every
    /// connected output also offers the mode "1024x768". An output switched off stays connected, so
    /// this server cannot unplug a monitor. Null, with the reason in `error`, when it does not start.
    static std::unique_ptr<RandrXServer> StartXorgDummy(std::string* error);
    /// Xtigervnc off the network (no TCP port; its one socket lies in the private folder) with one
    /// monitor, output VNC-0 of 1920x1080. Null, with the reason in `error`, when it does not start.
    static std::unique_ptr<RandrXServer> StartTigerVnc(std::string* error);

    ~RandrXServer();
    RandrXServer(const RandrXServer&) = delete;
    RandrXServer& operator=(const RandrXServer&) = delete;

    /// ":N".
    const std::string& DisplayName() const { return m_pServer->DisplayName(); }
    XServer& Server() { return *m_pServer; }
    /// Runs xrandr with `args` against this server; true when it succeeded, else the reason in `error`.
    bool Xrandr(const std::vector<std::string>& args, std::string* error = nullptr) const;
    /// Xtigervnc only: disconnects VNC-0 (the screen shrinks to 800x600).
    bool UnplugMonitor(std::string* error = nullptr) const;
    /// Xtigervnc only: connects VNC-0 again at 1920x1080.
    bool PlugMonitor(std::string* error = nullptr) const;

  private:
    RandrXServer() = default;

    // The folder outlives the server that uses it.
    std::unique_ptr<PrivateFolder> m_pFolder;
    std::unique_ptr<XServer> m_pServer;
};

}  // namespace dexmo_test
