/*
 * Brings up a private desktop session from separate programs and talks to it through command-line
 * tools, whose exit status or output is the answer. The start order matters: the runtime folder,
 * the X server and the bus come first because Environment() reads all three, then PipeWire, then
 * the compositor. A step that fails returns null, and the half-built object then ends whatever it
 * had already started. Restarting a part reuses the folder, bus and display of the first start, so
 * programs find the same addresses again.
 */
#include "tests/support/mutter_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/wait_for.h"

namespace dexmo_test {

namespace {

// Each wait counts this anew: once for the bus address, and once for every start of the
// compositor.
constexpr std::chrono::seconds kStartDeadline{30};
/// How long to wait between two questions to a compositor that is still starting.
constexpr std::chrono::milliseconds kRetryInterval{50};
/// The descriptor number on which the bus daemon writes its address.
constexpr int kAddressFdInDaemon = 3;

constexpr const char* kDisplayConfigName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kGetResources = "org.gnome.Mutter.DisplayConfig.GetResources";

/// A session bus configuration that listens on `socket` only, lets every client talk and own names, and
/// names no service folder, so that the bus starts nothing by itself.
std::string BusConfiguration(const std::string& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

/// Reads one line from `fd`; false on time-out, end of file or when `process` ended.
bool ReadLine(int fd, ChildProcess& process, std::string& line) {
    // One deadline covers the whole line, so a daemon that writes a byte now and then cannot
    // stretch the wait.
    const auto end = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < end) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 50) > 0) {
            char c = 0;
            // Reading a single byte after poll reports the descriptor ready does not block, and
            // nothing after the newline is taken from the pipe.
            const ssize_t got = read(fd, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            // An empty line counts as a failure, since no address can be had from it.
            if (c == '\n') return !line.empty();
            line += c;
            continue;
        }
        // Asked only when poll found nothing, so that a line written just before the process ended
        // is still read to its end.
        if (!process.Running()) return false;
    }
    return false;
}

/// Writes and builds a library whose g_random_int answers 999 (the compositor's first window id then is
/// 999 + 1). Built when the session starts, with the system's C compiler, and preloaded into the
/// compositor only.
bool BuildFixedRandomLibrary(const PrivateFolder& folder, std::string& library, std::string* error) {
    const std::string source = folder.File("fixed_random.c");
    library = folder.File("libfixed_random.so");
    // The temporary stream is closed at the end of this statement, so the source is complete on
    // disk before the compiler opens it. The number must stay one below kFirstWindowId.
    std::ofstream(source) << "unsigned int g_random_int(void) { return 999u; }\n";
    ChildProcess::Options options;
    options.argv = {"cc", "-shared", "-fPIC", "-o", library, source};
    options.logPath = folder.File("fixed_random.log");
    if (RunProgram(options, error)) return true;
    if (error) *error += "; cannot build the window id library: " + LogTail(options.logPath);
    return false;
}

}  // namespace

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::Start(std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<PrivateSessionBus>();
    };
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus());
    bus->m_pFolder = std::make_unique<PrivateFolder>();
    if (bus->m_pFolder->Path().empty()) return fail("cannot make a private folder");
    const std::string config = bus->m_pFolder->File("bus.conf");
    const std::string log = bus->m_pFolder->File("bus.log");
    std::ofstream(config) << BusConfiguration(bus->m_pFolder->File("bus.socket"));

    int fds[2];
    // Close-on-exec keeps both ends out of every program started meanwhile; the daemon gets the
    // write end only through the descriptor mapping below, as its number 3.
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    ChildProcess::Options options;
    options.argv = {"dbus-daemon", "--config-file=" + config, "--nofork",
                    "--print-address=" + std::to_string(kAddressFdInDaemon)};
    options.logPath = log;
    options.descriptors = {{fds[1], kAddressFdInDaemon}};
    bus->m_pDaemon = ChildProcess::Start(options, error);
    // Our copy of the write end has to go before reading: while it is open, the pipe gives no end
    // of file even if the daemon has closed its own.
    close(fds[1]);
    std::string address;
    const bool announced = bus->m_pDaemon && ReadLine(fds[0], *bus->m_pDaemon, address);
    close(fds[0]);
    // Returns without `fail`, which would replace the reason that ChildProcess::Start was given
    // `error` for.
    if (!bus->m_pDaemon) return nullptr;
    if (!announced) return fail("dbus-daemon gave no address; log: " + LogTail(log));
    bus->m_strAddress = address;
    return bus;
}

PrivateSessionBus::~PrivateSessionBus() = default;

bool PrivateSessionBus::Call(const std::string& destination, const std::string& object,
                             const std::string& method) const {
    ChildProcess::Options options;
    // With --print-reply the tool waits for the answer and exits with an error when none comes or
    // the answer is an error, so the exit status alone tells the result.
    options.argv = {"dbus-send", "--session", "--print-reply", "--dest=" + destination, object, method};
    options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + m_strAddress};
    return RunProgram(options);
}

namespace {

// Borrowed, not owned: whoever sets it must set it back to null before the bus is destroyed.
PrivateSessionBus* g_pProgramBus = nullptr;

}  // namespace

PrivateSessionBus* PrivateSessionBus::ProgramBus() {
    return g_pProgramBus;
}

// A session copies the pointer when it starts, so a change here reaches later sessions only, and
// the bus must outlive those already running on it.
void PrivateSessionBus::SetProgramBus(PrivateSessionBus* bus) {
    g_pProgramBus = bus;
}

std::unique_ptr<NestedMutterSession> NestedMutterSession::Start(std::string* error) {
    return Start(Options(), error);
}

std::unique_ptr<NestedMutterSession> NestedMutterSession::Start(const Options& sessionOptions,
                                                                std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<NestedMutterSession>();
    };
    std::unique_ptr<NestedMutterSession> session(new NestedMutterSession());
    session->m_pRuntime = std::make_unique<PrivateFolder>();
    const std::string runtime = session->m_pRuntime->Path();
    if (runtime.empty()) return fail("cannot make a private folder");
    // The two dummy monitors side by side take 2 x 800 = 1600 by 600 pixels, which fits in this
    // root window.
    session->m_pHost = XServer::StartXvfb(error, "1920x1080x24");
    if (!session->m_pHost) return nullptr;
    session->m_pBus = PrivateSessionBus::ProgramBus();
    if (!session->m_pBus) {
        session->m_pOwnBus = PrivateSessionBus::Start(error);
        if (!session->m_pOwnBus) return nullptr;
        session->m_pBus = session->m_pOwnBus.get();
    }

    // Kept in a member rather than passed along, so that RestartCompositor starts the compositor
    // with the same monitors and window numbering.
    session->m_vCompositorEnvironment = {"MUTTER_DEBUG_NUM_DUMMY_MONITORS=2",
                                         "MUTTER_DEBUG_DUMMY_MODE_SPECS=800x600"};
    if (sessionOptions.predictableWindowIds) {
        std::string preload;
        // The library lies in the runtime folder, which lives as long as the session, so a
        // restarted compositor can load it again.
        if (!BuildFixedRandomLibrary(*session->m_pRuntime, preload, error)) return nullptr;
        session->m_vCompositorEnvironment.push_back("LD_PRELOAD=" + preload);
    }
    if (!session->StartPipeWire(error) || !session->StartCompositor(error)) return nullptr;
    return session;
}

// Needs m_pRuntime, m_pHost and m_pBus to be set. `log` is a file name within the runtime folder.
std::unique_ptr<ChildProcess> NestedMutterSession::StartProgram(std::vector<std::string> argv,
                                                                const std::string& log,
                                                                const std::vector<std::string>& extra,
                                                                std::string* error) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = Environment();
    options.environment.insert(options.environment.end(), extra.begin(), extra.end());
    options.logPath = m_pRuntime->File(log);
    return ChildProcess::Start(options, error);
}

bool NestedMutterSession::StartPipeWire(std::string* error) {
    m_pPipeWire = PrivatePipeWire::Start(m_pRuntime->Path(), Environment(), error);
    return m_pPipeWire != nullptr;
}

bool NestedMutterSession::StartCompositor(std::string* error) {
    m_pMutter = StartProgram({"mutter", "--wayland", "--nested", "--no-x11"}, "mutter.log",
                             m_vCompositorEnvironment, error);
    if (!m_pMutter) return false;
    const bool answering = WaitFor(
        [&] {
            // A compositor that has ended will never answer, so this stops the wait at once; the
            // check after the wait tells this case from a real answer.
            if (!m_pMutter->Running()) return true;
            if (m_pBus->Call(kDisplayConfigName, kDisplayConfigPath, kGetResources)) return true;
            // Each question starts a dbus-send process, so the pause keeps the loop from starting
            // them back to back.
            std::this_thread::sleep_for(kRetryInterval);
            return false;
        },
        kStartDeadline);
    if (!answering || !m_pMutter->Running()) {
        if (error) *error = "mutter does not answer; log: " + LogTail(m_pRuntime->File("mutter.log"));
        return false;
    }
    return true;
}

bool NestedMutterSession::RestartPipeWire(std::string* error) {
    return m_pPipeWire->Restart(error);
}

bool NestedMutterSession::RestartCompositor(std::string* error) {
    // The old compositor must be gone before the new one starts, as both would claim the same bus
    // name and Wayland socket; assigning over m_pMutter would start the new one first. If the new
    // one cannot be started, m_pMutter stays null and Compositor() must not be called.
    m_pMutter.reset();
    return StartCompositor(error);
}

// On the program's bus m_pOwnBus is empty, so that bus keeps running for the next session.
NestedMutterSession::~NestedMutterSession() = default;

std::vector<std::string> NestedMutterSession::Environment() const {
    std::vector<std::string> environment = PrivateSessionEnvironment(m_pRuntime->Path(), m_pBus->Address());
    environment.push_back("DISPLAY=" + m_pHost->DisplayName());
    return environment;
}

std::unique_ptr<ChildProcess> NestedMutterSession::StartClient(std::vector<std::string> argv,
                                                               std::string* error) {
    ChildProcess::Options options;
    options.argv = std::move(argv);
    options.environment = Environment();
    // Only clients get this variable; the compositor itself is started without it and reaches its
    // host through DISPLAY.
    options.environment.push_back("WAYLAND_DISPLAY=wayland-0");
    options.logPath = m_pRuntime->File("client.log");
    return ChildProcess::Start(options, error);
}

bool NestedMutterSession::MovePointer(int x, int y) {
    ChildProcess::Options options;
    // The pointer is moved on the host X server, with the coordinates passed on unchanged: x = 900
    // is meant for the second monitor, which starts at 800.
    options.argv = {"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    options.environment = {"DISPLAY=" + m_pHost->DisplayName()};
    return RunProgram(options);
}

int NestedMutterSession::OpenScreenCastSessions() {
    const std::string reply = m_pRuntime->File("introspect.txt");
    // Removes the reply of an earlier call, so that its sessions cannot be counted again.
    std::filesystem::remove(reply);
    ChildProcess::Options options;
    options.argv = {"dbus-send",
                    "--session",
                    "--print-reply",
                    "--dest=org.gnome.Mutter.ScreenCast",
                    "/org/gnome/Mutter/ScreenCast/Session",
                    "org.freedesktop.DBus.Introspectable.Introspect"};
    options.environment = {"DBUS_SESSION_BUS_ADDRESS=" + m_pBus->Address()};
    options.logPath = reply;
    if (!RunProgram(options)) return -1;
    std::ifstream in(reply);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each open session is a child node of the sessions' folder.
    int count = 0;
    // The enclosing node element is not counted as long as it carries no name: a reply with that
    // element and two named children gives 2, and one without children gives 0.
    for (size_t at = text.find("<node name="); at != std::string::npos; at = text.find("<node name=", at + 1))
        ++count;
    return count;
}

}  // namespace dexmo_test
