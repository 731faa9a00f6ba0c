// dexmo-capture: a small client of libdexmo. It lists the monitors, shares a display, a connector's
// display, a window or a process for a while, prints what the engine reports and the delivered frame
// rate, and can save the last frame as a BMP file.
//
// It runs on an X11 session and on a GNOME Wayland session. On Wayland the compositor records the
// shared monitor or window, so no X display is needed; a monitor is chosen there by its connector (a
// display id means nothing to the compositor), and applications cannot be shared.
//
// Only the public headers are used, so the program doubles as a starting point for a client of the
// library.

#include <dexmo/dexmo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kDefaultFps = 10;
constexpr double kDefaultSeconds = 5.0;
constexpr uint32_t kMaxFps = 60;
constexpr std::chrono::milliseconds kReportInterval{1000};
constexpr std::chrono::milliseconds kPollInterval{20};

const char* const kUsage =
    "Usage: dexmo-capture [OPTION]...\n"
    "Lists the monitors and shares a display, a window or a process with libdexmo.\n"
    "\n"
    "  --list             list the monitors and exit\n"
    "  --display ID       share the display with id ID (the default: the first monitor); X11 only\n"
    "  --connector NAME   share the display whose device id (output connector) is NAME\n"
    "  --window ID        share window ID (hexadecimal with 0x, or decimal): on X11 the X window id,\n"
    "                     on Wayland the compositor's own window id\n"
    "  --pid PID          share the windows of process PID; X11 only\n"
    "  --fps N            frames per second, 1 to 60 (default 10)\n"
    "  --seconds S        how long to share, in seconds (default 5)\n"
    "  --save FILE        save the last frame as a 24-bit BMP file\n"
    "  --help             show this text and exit\n"
    "\n"
    "On a Wayland session (XDG_SESSION_TYPE=wayland) the compositor records the monitor or window and\n"
    "no DISPLAY is needed; a monitor is chosen by its connector, and applications cannot be shared.\n"
    "\n"
    "The library's own traces go to stderr; DEXMO_TRACE_LEVEL (-1 for none, up to 4) sets how many.\n"
    "Exit status: 0 on success, 1 when sharing fails, 2 for a bad argument.\n";

enum class Target { Display, Connector, Window, Process };

struct Options {
    bool list = false;
    Target target = Target::Display;
    std::optional<uint32_t> displayId;
    std::string connector;
    uint64_t window = 0;
    uint32_t pid = 0;
    uint32_t fps = kDefaultFps;
    double seconds = kDefaultSeconds;
    std::string savePath;
};

/// Parses an unsigned number: hexadecimal with a "0x" prefix, else decimal. Rejects trailing text.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return std::nullopt;
    }
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, base);
    if (errno != 0 || end == copy.c_str() || *end != '\0' || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseSeconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(value > 0.0) || value > 86400.0) {
        return std::nullopt;
    }
    return value;
}

/// Prints the one line that explains a failure; answers `status` for the exit.
int Complain(int status, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "dexmo-capture: %s\n", message.c_str());
    return status;
}

/// Ends the program while nothing of the library is in use yet.
[[noreturn]] void Fail(int status, const std::string& message) {
    std::exit(Complain(status, message));
}

/// Reads the command line; a bad argument ends the program with one line on stderr.
Options ParseOptions(int argc, char** argv) {
    Options options;
    int targets = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--list") {
            options.list = true;
            continue;
        }
        static const char* const kWithValue[] = {"--display", "--connector", "--window", "--pid",
                                                 "--fps",     "--seconds",   "--save"};
        bool known = false;
        for (const char* name : kWithValue) {
            known = known || arg == name;
        }
        if (!known) {
            Fail(kExitUsage, "unknown argument '" + arg + "' (try --help)");
        }
        if (i + 1 >= argc) {
            Fail(kExitUsage, arg + " needs a value (try --help)");
        }
        const std::string value = argv[++i];
        const auto bad = [&] { Fail(kExitUsage, "bad value '" + value + "' for " + arg + " (try --help)"); };
        if (arg == "--display") {
            const auto id = ParseUnsigned(value, UINT32_MAX - 1);
            if (!id) {
                bad();
            }
            options.target = Target::Display;
            options.displayId = static_cast<uint32_t>(*id);
            ++targets;
        } else if (arg == "--connector") {
            if (value.empty()) {
                bad();
            }
            options.target = Target::Connector;
            options.connector = value;
            ++targets;
        } else if (arg == "--window") {
            // X window ids are 32 bits wide; the compositor's window ids on Wayland are 64 bits wide.
            const auto id = ParseUnsigned(value, UINT64_MAX);
            if (!id || *id == 0) {
                bad();
            }
            options.target = Target::Window;
            options.window = *id;
            ++targets;
        } else if (arg == "--pid") {
            const auto pid = ParseUnsigned(value, INT32_MAX);
            if (!pid || *pid == 0) {
                bad();
            }
            options.target = Target::Process;
            options.pid = static_cast<uint32_t>(*pid);
            ++targets;
        } else if (arg == "--fps") {
            const auto fps = ParseUnsigned(value, kMaxFps);
            if (!fps || *fps == 0) {
                bad();
            }
            options.fps = static_cast<uint32_t>(*fps);
        } else if (arg == "--seconds") {
            const auto seconds = ParseSeconds(value);
            if (!seconds) {
                bad();
            }
            options.seconds = *seconds;
        } else {
            if (value.empty()) {
                bad();
            }
            options.savePath = value;
        }
    }
    if (targets > 1) {
        Fail(kExitUsage, "give at most one of --display, --connector, --window and --pid");
    }
    return options;
}

const char* StatusName(int status) {
    switch (status) {
        case kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING:
            return "running";
        case kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED:
            return "stopped";
        case kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED:
            return "paused";
        case kro::SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED:
            return "temporarily paused";
        default:
            return "unknown";
    }
}

/// One monitor as the enumerator lists it.
struct Monitor {
    uint32_t id = 0;
    QELRect rect;
    std::string deviceId;
};

/// Owns a source enumerator for the scope.
class MonitorList {
  public:
    MonitorList() : enumerator_(CreateShareSourceEnumerator(kro::SST_MONITOR)) {
        if (enumerator_ == nullptr) {
            return;
        }
        enumerator_->Refresh();
        int count = 0;
        enumerator_->GetNumber(count);
        for (int i = 0; i < count; ++i) {
            kro::IShareSource* source = nullptr;
            if (enumerator_->GetSource(i, &source) != 0 || source == nullptr) {
                continue;
            }
            Monitor monitor;
            monitor.id = static_cast<uint32_t>(source->GetSourceUniqueId());
            monitor.rect = source->GetSourceRect(false);
            char deviceId[256] = {};
            if (source->GetDeviceId(deviceId, sizeof deviceId) == 0) {
                monitor.deviceId = deviceId;
            }
            source->Release();
            monitors_.push_back(monitor);
        }
    }
    ~MonitorList() {
        if (enumerator_ != nullptr) {
            DestroyShareSourceEnumerator(enumerator_);
        }
    }
    MonitorList(const MonitorList&) = delete;
    MonitorList& operator=(const MonitorList&) = delete;

    const std::vector<Monitor>& monitors() const { return monitors_; }

  private:
    kro::IShareSourceEnumerator* enumerator_;
    std::vector<Monitor> monitors_;
};

/// Prints the engine's reports and keeps a copy of the last frame.
class CaptureSink final : public kro::IShareCaptureEngineSink {
  public:
    CaptureSink() = default;
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;
    ~CaptureSink() {
        if (lastFrame_ != nullptr) {
            lastFrame_->Release();
        }
    }

    int32_t OnShareDisplaySizeChanged(QELSize& size) override {
        std::printf("size: %dx%d\n", size.width, size.height);
        return 0;
    }
    int32_t OnShareCapturedWindowsChanged(const uint64_t* /*windows*/, uint32_t count) override {
        std::printf("captured windows: %u\n", count);
        return 0;
    }
    int32_t OnShareStatusChanged(int status) override {
        std::printf("status: %s\n", StatusName(status));
        return 0;
    }
    int32_t OnShareData(kro::IShareFrame* frame, QELRect& /*updateRect*/) override {
        // The engine reuses `frame`, so the picture is copied into a frame of our own.
        std::lock_guard lock(frameMutex_);
        if (lastFrame_ == nullptr) {
            lastFrame_ = frame->CreateAnotherEmptyFrame();
            if (lastFrame_ == nullptr) {
                return 0;
            }
            lastFrame_->AddRef();
        }
        frame->CopyToIShareFrame(lastFrame_);
        frames_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int32_t OnShareError(int code) override {
        std::printf("error: 0x%08x\n", static_cast<unsigned>(code));
        return 0;
    }
    int32_t OnSharePositionChanged(int x, int y, int width, int height) override {
        std::printf("position: %dx%d at %d,%d\n", width, height, x, y);
        return 0;
    }
    int32_t OnShareEvent(int type, int value, void* /*data*/) override {
        // Some events come with every capture; an event is printed when it differs from the last one.
        if (eventsSeen_ > 0 && type == lastEventType_ && value == lastEventValue_) {
            ++eventRepeats_;
            return 0;
        }
        if (eventRepeats_ > 0) {
            std::printf("event: type %d value %d came %" PRIu64 " more times\n", lastEventType_,
                        lastEventValue_, eventRepeats_);
        }
        std::printf("event: type %d value %d\n", type, value);
        ++eventsSeen_;
        lastEventType_ = type;
        lastEventValue_ = value;
        eventRepeats_ = 0;
        return 0;
    }
    int32_t OnShareWindowAdded(uint64_t window) override {
        std::printf("window added: 0x%" PRIx64 "\n", window);
        return 0;
    }
    int32_t OnShareWindowRemoved(uint64_t window) override {
        std::printf("window removed: 0x%" PRIx64 "\n", window);
        return 0;
    }

    uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

    /// Writes the last frame; false when there is none or it cannot be written.
    bool SaveLastFrame(const std::string& path, int& width, int& height) {
        std::lock_guard lock(frameMutex_);
        if (lastFrame_ == nullptr) {
            return false;
        }
        lastFrame_->GetFrameSize(width, height);
        return SaveFrameToBMP(lastFrame_, path.c_str());
    }

  private:
    // The sink's calls never overlap, so the event counters need no lock.
    uint64_t eventsSeen_ = 0;
    uint64_t eventRepeats_ = 0;
    int lastEventType_ = 0;
    int lastEventValue_ = 0;
    std::atomic<uint64_t> frames_{0};
    std::mutex frameMutex_;
    kro::IShareFrame* lastFrame_ = nullptr;
};

/// Owns an engine for the scope.
class Engine {
  public:
    explicit Engine(kro::KroShareType type) : engine_(CreateShareCaptureEngine(type)) {}
    ~Engine() {
        if (engine_ != nullptr) {
            DestroyShareCaptureEngine(engine_);
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    kro::IShareCaptureEngine* operator->() const { return engine_; }
    kro::IShareCaptureEngine& operator*() const { return *engine_; }
    explicit operator bool() const { return engine_ != nullptr; }

  private:
    kro::IShareCaptureEngine* engine_;
};

/// Counts one use of the library for the scope.
class LibraryUse {
  public:
    LibraryUse() { ShareEngineInit(nullptr); }
    ~LibraryUse() { ShareEngineUninit(); }
    LibraryUse(const LibraryUse&) = delete;
    LibraryUse& operator=(const LibraryUse&) = delete;
};

std::string Hex(int32_t status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(status));
    return text;
}

/// True on a Wayland session. The library decides it the same way, from XDG_SESSION_TYPE, when it is
/// first used.
bool IsWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return type != nullptr && std::string_view(type) == "wayland";
}

/// What the engine is asked to share, and how it is named in messages.
struct Selection {
    kro::KroShareType type = kro::KroShareTypeDesktop;
    uint32_t displayId = 0;
    /// Wayland: the connector of the monitor to share.
    std::string connector;
    std::string what;
};

/// Picks the monitor of the command line from the list (the first one when none is named); null, with
/// the reason in `error`, when the list has no such monitor.
std::optional<Selection> ChooseMonitor(const Options& options, const std::vector<Monitor>& monitors,
                                       bool wayland, std::string& error) {
    auto chosen = monitors.begin();
    if (options.target == Target::Display && options.displayId) {
        chosen = std::find_if(monitors.begin(), monitors.end(),
                              [&](const Monitor& monitor) { return monitor.id == *options.displayId; });
        error = "no display with id " + std::to_string(*options.displayId) + " (see --list)";
    } else if (options.target == Target::Connector) {
        chosen = std::find_if(monitors.begin(), monitors.end(),
                              [&](const Monitor& monitor) { return monitor.deviceId == options.connector; });
        error = "no display on connector '" + options.connector + "' (see --list)";
    }
    if (chosen == monitors.end()) {
        return std::nullopt;
    }
    Selection selection;
    selection.displayId = chosen->id;
    if (wayland) {
        selection.connector = chosen->deviceId;
        selection.what = "connector " + chosen->deviceId;
    } else {
        selection.what = "display " + std::to_string(chosen->id);
    }
    return selection;
}

/// Asks the engine to share the selection; answers the engine's code.
int32_t Share(kro::IShareCaptureEngine& engine, const Selection& selection, const Options& options,
              bool wayland) {
    switch (selection.type) {
        case kro::KroShareTypeWindow:
            return engine.AddSharedWindow(options.window);
        case kro::KroShareTypeApplication:
            return engine.AddSharedProcess(options.pid);
        default:
            // On Wayland the compositor records a monitor by its connector and ignores a display id.
            return wayland ? engine.SelectSharedDisplay(selection.connector.c_str())
                           : engine.SelectSharedDisplay(selection.displayId);
    }
}

int Run(const Options& options) {
    const bool wayland = IsWaylandSession();
    if (wayland && options.target == Target::Process) {
        return Complain(kExitFailure,
                        "applications cannot be shared on a Wayland session (share a --window)");
    }
    if (wayland && options.target == Target::Display && options.displayId) {
        return Complain(
            kExitFailure,
            "on a Wayland session a monitor is chosen by its connector: use --connector (see --list)");
    }

    LibraryUse library;
    MonitorList list;
    const auto& monitors = list.monitors();
    if (monitors.empty()) {
        return Complain(kExitFailure, wayland
                                          ? "no monitor found (is the compositor's session bus reachable?)"
                                          : "no display found (is DISPLAY set and the X server running?)");
    }

    std::printf("monitors:\n");
    QELRect bounds = monitors.front().rect;
    for (const Monitor& monitor : monitors) {
        std::printf("  display %u  %dx%d at %d,%d  connector %s\n", monitor.id,
                    monitor.rect.right - monitor.rect.left, monitor.rect.bottom - monitor.rect.top,
                    monitor.rect.left, monitor.rect.top,
                    monitor.deviceId.empty() ? "-" : monitor.deviceId.c_str());
        bounds.left = std::min(bounds.left, monitor.rect.left);
        bounds.top = std::min(bounds.top, monitor.rect.top);
        bounds.right = std::max(bounds.right, monitor.rect.right);
        bounds.bottom = std::max(bounds.bottom, monitor.rect.bottom);
    }
    if (options.list) {
        return 0;
    }

    Selection selection;
    if (options.target == Target::Window) {
        selection.type = kro::KroShareTypeWindow;
        // X window ids read best in hexadecimal; the compositor counts its windows in decimal.
        char id[32];
        if (wayland) {
            std::snprintf(id, sizeof id, "%" PRIu64, options.window);
        } else {
            std::snprintf(id, sizeof id, "0x%" PRIx64, options.window);
        }
        selection.what = std::string("window ") + id;
    } else if (options.target == Target::Process) {
        selection.type = kro::KroShareTypeApplication;
        selection.what = "process " + std::to_string(options.pid);
    } else {
        std::string error;
        const std::optional<Selection> monitor = ChooseMonitor(options, monitors, wayland, error);
        if (!monitor) {
            return Complain(kExitUsage, error);
        }
        selection = *monitor;
    }

    // The sink outlives the engine, which may call it until it is destroyed.
    CaptureSink sink;
    Engine engine(selection.type);
    if (!engine) {
        return Complain(kExitFailure, "the capture engine cannot be made");
    }
    engine->SetSink(&sink);

    // Without a maximum frame size the engine hands out no frame; the monitors' bounding box holds
    // anything that can be shared, since frames are never scaled up.
    engine->SetCaptureMaxFrameSize(static_cast<uint32_t>(std::max(1, bounds.right - bounds.left)),
                                   static_cast<uint32_t>(std::max(1, bounds.bottom - bounds.top)));
    int32_t status = Share(*engine, selection, options, wayland);
    if (status != 0) {
        return Complain(kExitFailure, "cannot share " + selection.what + ": " + Hex(status));
    }

    // The rate was checked above, so the engine takes it. Before Start the capturer that would also
    // confirm it does not run yet and the answer may be a refusal, which is harmless here.
    engine->SetCaptureFps(options.fps);

    std::printf("sharing %s at %u fps for %.1f s\n", selection.what.c_str(), options.fps, options.seconds);
    std::fflush(stdout);
    status = engine->Start();
    if (status != 0) {
        return Complain(kExitFailure, "the sharing does not start: " + Hex(status));
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    auto nextReport = start + kReportInterval;
    uint64_t reportedFrames = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, end - Clock::now()));
        const auto now = Clock::now();
        if (now >= nextReport) {
            const uint64_t frames = sink.frames();
            std::printf("rate: %" PRIu64 " frames in the last second\n", frames - reportedFrames);
            std::fflush(stdout);
            reportedFrames = frames;
            nextReport += kReportInterval;
        }
    }
    engine->Stop();
    engine->SetSink(nullptr);

    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t frames = sink.frames();
    std::printf("delivered %" PRIu64 " frames in %.2f s: %.1f fps\n", frames, elapsed,
                elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0);
    std::fflush(stdout);
    if (frames == 0) {
        return Complain(kExitFailure, "the sharing of " + selection.what + " delivered no frame");
    }
    if (!options.savePath.empty()) {
        int width = 0;
        int height = 0;
        if (!sink.SaveLastFrame(options.savePath, width, height)) {
            return Complain(kExitFailure, "cannot save the last frame to " + options.savePath);
        }
        std::printf("saved the last frame (%dx%d) to %s\n", width, height, options.savePath.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    return Run(options);
}
