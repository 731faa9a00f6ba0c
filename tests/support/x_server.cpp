#include "tests/support/x_server.h"

#include <X11/Xlib-xcb.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/wait_for.h"
#include "tests/support/x_test_window.h"

namespace dexmo_test {
namespace {

// The descriptor number on which the server writes its display number.
constexpr int kDisplayFdInServer = 3;

std::string MakePrivateFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Reads the display number that the server writes once it listens: digits and a newline.
bool ReadDisplayNumber(int fd, ChildProcess& process, std::chrono::milliseconds deadline,
                       std::string& number) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, 50);
        if (ready > 0) {
            char c = 0;
            const ssize_t got = read(fd, &c, 1);
            if (got == 1) {
                if (c == '\n') return !number.empty();
                number += c;
                continue;
            }
            if (got == 0) return false;  // the server closed it without a number
        }
        if (!process.Running()) return false;
    }
    return false;
}

constexpr const char* kOpenboxConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><animateIconify>no</animateIconify></theme>
</openbox_config>
)";

// How long one probe window is given to be managed before the next is tried.
constexpr auto kProbeWait = std::chrono::milliseconds(500);

// Reads the first 32-bit item of a property through xcb (errors come back as answers, never to an Xlib
// handler).
uint32_t ReadWindowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                            xcb_atom_t type) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr);
    uint32_t value = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
        std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    }
    std::free(reply);
    return value;
}

}  // namespace

std::string LogTail(const std::string& path, size_t bytes) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

std::unique_ptr<XServer> XServer::Start(std::vector<std::string> argv, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<XServer>();
    };
    if (argv.empty()) return fail("no server given");
    std::unique_ptr<XServer> server(new XServer());
    server->m_folder = MakePrivateFolder("dexmo-x");
    if (server->m_folder.empty()) return fail("cannot make a private folder");
    const std::string log = server->m_folder + "/server.log";

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    argv.insert(argv.end(), {"-displayfd", std::to_string(kDisplayFdInServer), "-noreset"});
    ChildProcess::Options options;
    options.argv = argv;
    options.logPath = log;
    options.descriptors = {{pipeFds[1], kDisplayFdInServer}};
    std::string why;
    server->m_process = ChildProcess::Start(options, &why);
    close(pipeFds[1]);
    if (!server->m_process) {
        close(pipeFds[0]);
        return fail(why);
    }
    std::string number;
    const bool announced = ReadDisplayNumber(pipeFds[0], *server->m_process, kStartDeadline, number);
    close(pipeFds[0]);
    if (!announced) return fail(argv.front() + " gave no display number; log: " + LogTail(log));
    server->m_displayName = ":" + number;
    const bool answers =
        WaitFor([&server] { return server->Connect() != nullptr || !server->m_process->Running(); },
                kStartDeadline) &&
        server->m_process->Running();
    if (!answers)
        return fail(argv.front() + " does not answer on " + server->m_displayName + "; log: " + LogTail(log));
    return server;
}

std::unique_ptr<XServer> XServer::StartXvfb(std::string* error, const std::string& screen,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"Xvfb", "-screen", "0", screen, "-nolisten", "tcp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return Start(argv, error);
}

XServer::~XServer() {
    if (m_process) m_process->Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

XDisplayPtr XServer::Connect() const {
    return XDisplayPtr(XOpenDisplay(m_displayName.c_str()));
}

std::unique_ptr<WindowManager> WindowManager::StartOpenbox(const XServer& server, std::string* error) {
    const auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<WindowManager>();
    };
    const std::string log = server.Folder() + "/openbox.log";
    const std::string home = server.Folder() + "/openbox-home";
    std::filesystem::create_directories(home);
    // The system's defaults, but without animations, so that a window is where it goes once its state says
    // so.
    const std::string config = server.Folder() + "/openbox-rc.xml";
    std::ofstream(config) << kOpenboxConfig;
    ChildProcess::Options options;
    options.argv = {"openbox", "--sm-disable", "--config-file", config};
    // Its own folders, so that it writes nothing of the user's.
    options.environment = {"DISPLAY=" + server.DisplayName(), "HOME=" + home,
                           "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache",
                           "XDG_DATA_HOME=" + home + "/data"};
    options.logPath = log;
    std::string why;
    std::unique_ptr<WindowManager> manager(new WindowManager());
    manager->m_process = ChildProcess::Start(options, &why);
    if (!manager->m_process) return fail(why);

    XDisplayPtr display = server.Connect();
    if (!display) return fail("cannot connect to " + server.DisplayName());
    // It announces itself on the root (_NET_SUPPORTING_WM_CHECK names a window that names itself the same
    // way) a moment before it handles map requests, and a window mapped in that moment waits unseen for its
    // next event. So it has taken over only once it manages a window mapped after the announcement (one
    // mapped before is taken in by its start-up scan): a probe window is mapped until one gets a WM_STATE,
    // and each new probe also wakes it.
    xcb_connection_t* connection = XGetXCBConnection(display.get());
    const Atom wmState = XInternAtom(display.get(), "WM_STATE", False);
    const Window root = DefaultRootWindow(display.get());
    const auto end = std::chrono::steady_clock::now() + XServer::kStartDeadline;
    const bool announced =
        WaitFor([&] { return !manager->m_process->Running() || WindowManagerAnnounced(display.get()); },
                XServer::kStartDeadline);
    if (!announced || !manager->m_process->Running())
        return fail("openbox did not announce itself; log: " + LogTail(log));
    bool managed = false;
    while (!managed && manager->m_process->Running() && std::chrono::steady_clock::now() < end) {
        const Window probe = XCreateSimpleWindow(display.get(), root, 0, 0, 1, 1, 0, 0, 0);
        XMapWindow(display.get(), probe);
        XSync(display.get(), False);
        managed = WaitFor([&] { return ReadWindowProperty(connection, probe, wmState, XCB_ATOM_ANY) != 0; },
                          kProbeWait);
        const Window frame = ReadTopLevel(display.get(), probe);
        XDestroyWindow(display.get(), probe);
        XSync(display.get(), False);
        // The probe's id may come back as a test's first window: the manager must be done with it.
        WaitFor([&] {
            const std::vector<Window> tops = ReadTopLevels(display.get());
            return std::find(tops.begin(), tops.end(), frame) == tops.end();
        });
    }
    if (!managed || !manager->m_process->Running())
        return fail("openbox did not take over; log: " + LogTail(log));
    return manager;
}

}  // namespace dexmo_test
