#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_folder.h"
#include "tests/support/private_pipewire.h"
#include "tests/support/x_server.h"

namespace dexmo_test {

/// A D-Bus session bus of the test's own: a dbus-daemon whose only socket lies in a private folder and
/// that starts no service by itself, so nothing runs on it that the test did not start. Ended by its
/// process id when the owner goes.
class PrivateSessionBus {
  public:
    /// Null, with the reason in `error`, when the daemon does not come up.
    static std::unique_ptr<PrivateSessionBus> Start(std::string* error);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    /// The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& Address() const { return m_strAddress; }
    ChildProcess& Process() { return *m_pDaemon; }
    /// True when a call of `method` (interface.Method) without arguments on `object` of `destination`
    /// gets a reply.
    bool Call(const std::string& destination, const std::string& object, const std::string& method) const;

    /// The program's one bus (a SessionBusEnvironment's), on which every NestedMutterSession runs; null
    /// while there is none. Main thread.
    static PrivateSessionBus* ProgramBus();
    static void SetProgramBus(PrivateSessionBus* bus);

  private:
    PrivateSessionBus() = default;

    // The folder outlives the daemon that uses it.
    std::unique_ptr<PrivateFolder> m_pFolder;
    std::unique_ptr<ChildProcess> m_pDaemon;
    std::string m_strAddress;
};

/// GNOME's compositor as a Wayland session nested in a private Xvfb, with PipeWire and WirePlumber, all
/// on a private session bus with a private runtime and home folder. It shows two dummy monitors of
/// 800x600 side by side: connectors LVDS1 and LVDS2 on the CRTCs 0 and 1, at {0, 0, 800, 600} and
/// {800, 0, 1600, 600}. Every process is ended by its id when the owner goes, the compositor first. The
/// session runs on the program's bus (PrivateSessionBus::ProgramBus()) when there is one, else on a bus
/// of its own.
class NestedMutterSession {
  public:
    struct Options {
        /// The compositor numbers windows from 1000 on instead of from a random start, so that a test
        /// knows the id of each window it opens: the first is 1000, the next 1001, and so on.
        bool predictableWindowIds = false;
    };

    /// The id of the first window under Options::predictableWindowIds.
    static constexpr unsigned long kFirstWindowId = 1000;

    /// Once it returns, the compositor answers its display configuration service. Null, with the reason
    /// in `error`, when some part does not come up.
    static std::unique_ptr<NestedMutterSession> Start(std::string* error);
    static std::unique_ptr<NestedMutterSession> Start(const Options& options, std::string* error);
    ~NestedMutterSession();
    NestedMutterSession(const NestedMutterSession&) = delete;
    NestedMutterSession& operator=(const NestedMutterSession&) = delete;

    /// The value for DBUS_SESSION_BUS_ADDRESS.
    const std::string& BusAddress() const { return m_pBus->Address(); }
    /// The private XDG_RUNTIME_DIR: it holds the Wayland socket wayland-0 and the PipeWire socket.
    const std::string& RuntimeDir() const { return m_pRuntime->Path(); }
    /// The X display the compositor runs nested in.
    const std::string& HostDisplay() const { return m_pHost->DisplayName(); }
    ChildProcess& Compositor() { return *m_pMutter; }
    ChildProcess& PipeWire() { return m_pPipeWire->Daemon(); }

    /// Starts a Wayland client of the compositor (weston-simple-shm, say: a 250x250 window whose
    /// content moves all the time). It opens on the monitor under the pointer. Null, with the reason in
    /// `error`, when it cannot be started.
    std::unique_ptr<ChildProcess> StartClient(std::vector<std::string> argv, std::string* error);
    /// Puts the pointer at (x, y) of the compositor's desktop. True on success.
    bool MovePointer(int x, int y);
    /// How many screen-cast sessions the compositor has open now; -1 when it cannot be asked.
    int OpenScreenCastSessions();

    /// Ends PipeWire and WirePlumber (if they still run) and starts them again. False, with the reason
    /// in `error`, when PipeWire makes no socket.
    bool RestartPipeWire(std::string* error);
    /// Ends the compositor (if it still runs) and starts it again with the options it had; its clients
    /// are gone with it. False, with the reason in `error`, when it does not answer.
    bool RestartCompositor(std::string* error);

  private:
    NestedMutterSession() = default;
    /// The variables every program of the session runs with.
    std::vector<std::string> Environment() const;
    std::unique_ptr<ChildProcess> StartProgram(std::vector<std::string> argv, const std::string& log,
                                               const std::vector<std::string>& extra, std::string* error);
    bool StartPipeWire(std::string* error);
    bool StartCompositor(std::string* error);

    /// The compositor's own variables besides Environment().
    std::vector<std::string> m_vCompositorEnvironment;

    // Declared in start order, so they end in reverse.
    std::unique_ptr<PrivateFolder> m_pRuntime;
    std::unique_ptr<XServer> m_pHost;
    std::unique_ptr<PrivateSessionBus> m_pOwnBus;
    PrivateSessionBus* m_pBus = nullptr;  // the program's bus or m_pOwnBus
    std::unique_ptr<PrivatePipeWire> m_pPipeWire;
    std::unique_ptr<ChildProcess> m_pMutter;
};

}  // namespace dexmo_test
