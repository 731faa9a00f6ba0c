/*
 * Runs a PipeWire daemon and its session manager inside one runtime folder, and starts video
 * sources on them. Every program is launched from the options that Program() builds, so all share
 * one environment and log into that folder. The daemon comes first and its socket must appear
 * before the session manager starts; shutdown goes the other way round. Nodes are found by running
 * pw-cli and parsing the listing from its log file, which StartVideoSource repeats until its node
 * shows up.
 */
#include "tests/support/private_pipewire.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/private_folder.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_server.h"

namespace dexmo_test {

namespace {

constexpr std::chrono::seconds kStartDeadline{30};

}  // namespace

std::vector<std::string> PrivateSessionEnvironment(const std::string& runtime,
                                                   const std::string& busAddress) {
    return {
        "XDG_RUNTIME_DIR=" + runtime,
        "HOME=" + runtime,
        "XDG_CONFIG_HOME=" + runtime + "/config",
        "XDG_DATA_HOME=" + runtime + "/data",
        "XDG_CACHE_HOME=" + runtime + "/cache",
        "XDG_STATE_HOME=" + runtime + "/state",
        "XDG_SESSION_TYPE=wayland",
        "GSETTINGS_BACKEND=memory",
        "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
    };
}

std::unique_ptr<PrivatePipeWire> PrivatePipeWire::Start(const std::string& runtime,
                                                        std::vector<std::string> environment,
                                                        std::string* error) {
    std::unique_ptr<PrivatePipeWire> pipewire(new PrivatePipeWire(runtime, std::move(environment)));
    // On failure the half-started object is destroyed here, which also ends a daemon that did come
    // up.
    if (!pipewire->StartDaemons(error)) return nullptr;
    return pipewire;
}

PrivatePipeWire::~PrivatePipeWire() {
    m_pSessionManager.reset();
    m_pDaemon.reset();
}

ChildProcess::Options PrivatePipeWire::Program(std::vector<std::string> argv, const std::string& log) const {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = m_vEnvironment;
    options.logPath = m_strRuntime + "/" + log;
    return options;
}

bool PrivatePipeWire::StartDaemons(std::string* error) {
    // A killed daemon leaves its socket behind; the new one must be waited for, not the old file.
    const std::string socket = m_strRuntime + "/pipewire-0";
    // Removing a file that does not exist is no error, so the first start passes here as well as a
    // restart.
    std::filesystem::remove(socket);
    m_pDaemon = ChildProcess::Start(Program({"pipewire"}, "pipewire.log"), error);
    if (!m_pDaemon) return false;
    if (!WaitFor([&] { return std::filesystem::exists(socket); }, kStartDeadline)) {
        if (error) *error = "pipewire made no socket; log: " + LogTail(m_strRuntime + "/pipewire.log");
        return false;
    }
    m_pSessionManager = ChildProcess::Start(Program({"wireplumber"}, "wireplumber.log"), error);
    return m_pSessionManager != nullptr;
}

bool PrivatePipeWire::Restart(std::string* error) {
    m_pSessionManager.reset();
    m_pDaemon.reset();
    return StartDaemons(error);
}

uint32_t PrivatePipeWire::NodeId(const std::string& name) {
    ChildProcess::Options options = Program({"pw-cli", "ls", "Node"}, "nodes.txt");
    // StartVideoSource polls through this method with the same file name each time; without the
    // removal an earlier listing could be taken for the new one.
    std::filesystem::remove(options.logPath);
    // A failed listing gives the same 0 as a missing node, so a polling caller simply tries again.
    if (!RunProgram(options)) return 0;
    std::ifstream in(options.logPath);
    // "id 36, type PipeWire:Interface:Node/3" opens each node, its properties follow.
    static const std::regex kNode(R"(^\s*id (\d+), type PipeWire:Interface:Node)");
    // The closing quote makes the match end with the name: wanted "cam" does not match a node
    // called "cam2".
    const std::string wanted = "node.name = \"" + name + "\"";
    uint32_t current = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, kNode)) {
            // Remembers the node whose properties are being read: after "id 36, type
            // PipeWire:Interface:Node/3", a following line with the wanted node.name returns 36.
            current = static_cast<uint32_t>(std::stoul(match[1]));
        } else if (current != 0 && line.find(wanted) != std::string::npos) {
            return current;
        }
    }
    return 0;
}

std::unique_ptr<ChildProcess> PrivatePipeWire::StartVideoSource(const std::string& program,
                                                                const std::string& name, int width,
                                                                int height, uint32_t colour, uint32_t* node,
                                                                std::string* error) {
    // The colour travels as decimal text, so 0xFF0000FF is passed as "4278190335". The node name
    // also forms the log's file name.
    std::unique_ptr<ChildProcess> source = ChildProcess::Start(
        Program({program, name, std::to_string(width), std::to_string(height), std::to_string(colour)},
                name + ".log"),
        error);
    if (!source) return nullptr;
    uint32_t id = 0;
    // The wait also ends when the source exits, which saves sitting out the 30 seconds; the id
    // then tells a listed node from a dead program.
    if (!WaitFor([&] { return (id = NodeId(name)) != 0 || !source->Running(); }, kStartDeadline) || id == 0) {
        if (error) *error = "no node " + name + "; log: " + LogTail(m_strRuntime + "/" + name + ".log");
        return nullptr;
    }
    if (node) *node = id;
    return source;
}

}  // namespace dexmo_test
