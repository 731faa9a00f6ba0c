#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace dexmo_test {

/// The variables every program of a private session runs with: everything they read or write stays in
/// `runtime` (which is also their home), settings live in memory, and `busAddress` is their session bus.
std::vector<std::string> PrivateSessionEnvironment(const std::string& runtime, const std::string& busAddress);

/// PipeWire and WirePlumber of the test's own: they listen in a private runtime folder and run with the
/// variables they are given (that folder, a private home, a session bus). Each process is ended by its
/// id when the owner goes.
class PrivatePipeWire {
  public:
    /// Once it returns, the daemon's socket exists in `runtime`. Null, with the reason in `error`, when
    /// a daemon does not come up.
    static std::unique_ptr<PrivatePipeWire> Start(const std::string& runtime,
                                                  std::vector<std::string> environment, std::string* error);
    ~PrivatePipeWire();
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    ChildProcess& Daemon() { return *m_pDaemon; }
    /// Ends both (if they still run) and starts them again. False, with the reason in `error`, when the
    /// daemon makes no socket.
    bool Restart(std::string* error);

    /// Starts `program` (the tests' video source) as a live source of `width` x `height` pictures in one
    /// colour (0xAARRGGBB), as a camera or the compositor's screen-cast stream offers them: a node of
    /// class Video/Source named `name`. Once it returns, the node is listed; its id is in `node`. Null,
    /// with the reason in `error`, when it does not come up.
    std::unique_ptr<ChildProcess> StartVideoSource(const std::string& program, const std::string& name,
                                                   int width, int height, uint32_t colour, uint32_t* node,
                                                   std::string* error);
    /// The id of the node named `name`; 0 when none is listed.
    uint32_t NodeId(const std::string& name);

  private:
    PrivatePipeWire(std::string runtime, std::vector<std::string> environment)
        : m_strRuntime(std::move(runtime)), m_vEnvironment(std::move(environment)) {}
    bool StartDaemons(std::string* error);
    ChildProcess::Options Program(std::vector<std::string> argv, const std::string& log) const;

    std::string m_strRuntime;
    std::vector<std::string> m_vEnvironment;
    // The session manager ends before the daemon.
    std::unique_ptr<ChildProcess> m_pDaemon;
    std::unique_ptr<ChildProcess> m_pSessionManager;
};

}  // namespace dexmo_test
