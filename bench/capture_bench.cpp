// dexmo-bench: what a desktop share costs, each figure beside a bare Xlib loop that does the least any
// capture must do at the same rate on the same private X server: a shared-memory grab of the root, the
// cursor image, and one copy of the picture into one of two buffers in turn.
//
// Every case starts its own Xvfb (-displayfd, ended by its process id), so nothing of the host's desktop
// is measured. CPU is the process's own (CLOCK_PROCESS_CPUTIME_ID): the X server's work is not counted,
// and it is the same for both loops. Memory is VmRSS of /proc/self/status.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/dexmo.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kServerDeadline{15000};
constexpr std::chrono::milliseconds kFirstFrameDeadline{5000};
constexpr std::chrono::milliseconds kWarmUp{500};
constexpr std::chrono::seconds kDefaultMeasure{4};
/// How long each loop is measured after its warm-up; set once by main before any case runs.
std::chrono::seconds g_measure = kDefaultMeasure;
constexpr uint32_t kDisplayId = 48;

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// VmRSS of this process in KiB; 0 when it cannot be read.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

/// A private Xvfb of one screen, ended by its process id when the object goes.
class PrivateXvfb {
  public:
    static std::unique_ptr<PrivateXvfb> Start(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return nullptr;
        char screen[32];
        std::snprintf(screen, sizeof(screen), "%dx%dx24", width, height);
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            return nullptr;
        }
        if (pid == 0) {
            close(fds[0]);
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen,
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::unique_ptr<PrivateXvfb> server(new PrivateXvfb(pid));
        std::string number;
        const auto deadline = Clock::now() + kServerDeadline;
        while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd readable{fds[0], POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            char buffer[16];
            const ssize_t got = read(fds[0], buffer, sizeof(buffer));
            if (got <= 0) break;
            number.append(buffer, static_cast<size_t>(got));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return nullptr;
        char name[16];
        std::snprintf(name, sizeof(name), ":%d", std::atoi(number.c_str()));
        server->m_name = name;
        return server;
    }

    ~PrivateXvfb() {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;

    const std::string& Name() const { return m_name; }

  private:
    explicit PrivateXvfb(pid_t pid) : m_pid(pid) {}

    pid_t m_pid;
    std::string m_name;
};

/// What one loop measured.
struct Figures {
    double startToFirstMs = 0;
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
    long rssOverIdleKiB = 0;  // after the warm-up
    long rssGrowthKiB = 0;    // over the measured seconds
    bool ok = false;
};

/// The bare loop: everything it needs is made between "start" and its first frame, as an engine must.
Figures RunBaseline(const std::string& displayName, int fps) {
    Figures figures;
    const long idle = ResidentKiB();
    const auto start = Clock::now();
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return figures;
    int eventBase = 0;
    int errorBase = 0;
    if (!XShmQueryExtension(display) || !XFixesQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return figures;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XShmSegmentInfo segment{};
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                        nullptr, &segment, DisplayWidth(display, screen), DisplayHeight(display, screen));
    if (!image) {
        XCloseDisplay(display);
        return figures;
    }
    const size_t bytes = static_cast<size_t>(image->bytes_per_line) * image->height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* const memory = segment.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(segment.shmid, nullptr, 0);
    if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    if (memory == reinterpret_cast<void*>(-1)) {
        XDestroyImage(image);
        XCloseDisplay(display);
        return figures;
    }
    segment.shmaddr = image->data = static_cast<char*>(memory);
    segment.readOnly = False;
    XShmAttach(display, &segment);
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(bytes), std::vector<uint8_t>(bytes)};

    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    auto grabOne = [&](int index) {
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) XFree(cursor);
        std::memcpy(buffers[index & 1].data(), image->data, bytes);
    };
    grabOne(0);
    figures.startToFirstMs = Milliseconds(Clock::now() - start);

    auto next = Clock::now();
    int frame = 1;
    const auto warmEnd = next + kWarmUp;
    while (Clock::now() < warmEnd) {
        next += interval;
        std::this_thread::sleep_until(next);
        grabOne(frame++);
    }
    const long warm = ResidentKiB();
    const double cpuBefore = ProcessCpuSeconds();
    const auto measureStart = Clock::now();
    const auto measureEnd = measureStart + g_measure;
    int frames = 0;
    while (Clock::now() < measureEnd) {
        next += interval;
        std::this_thread::sleep_until(next);
        grabOne(frame++);
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    figures.framesPerSecond = frames / seconds;
    figures.cpuMsPerFrame = frames ? cpu * 1000.0 / frames : 0;
    figures.rssOverIdleKiB = warm - idle;
    figures.rssGrowthKiB = ResidentKiB() - warm;
    figures.ok = true;

    XShmDetach(display, &segment);
    XSync(display, False);
    shmdt(segment.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(display);
    return figures;
}

/// Counts delivered frames; remembers when the first one came.
class CountingSink : public kro::IShareCaptureEngineSink {
  public:
    int32_t OnShareDisplaySizeChanged(QELSize&) override { return 0; }
    int32_t OnShareCapturedWindowsChanged(const uint64_t*, uint32_t) override { return 0; }
    int32_t OnShareStatusChanged(int) override { return 0; }
    int32_t OnShareData(kro::IShareFrame*, QELRect&) override {
        if (m_frames.fetch_add(1, std::memory_order_relaxed) == 0) {
            m_firstAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
        return 0;
    }
    int32_t OnShareError(int) override { return 0; }
    int32_t OnSharePositionChanged(int, int, int, int) override { return 0; }
    int32_t OnShareEvent(int, int, void*) override { return 0; }
    int32_t OnShareWindowAdded(uint64_t) override { return 0; }
    int32_t OnShareWindowRemoved(uint64_t) override { return 0; }

    long Frames() const { return m_frames.load(std::memory_order_relaxed); }
    /// When the first frame arrived; nullopt before it.
    std::optional<Clock::time_point> FirstAt() const {
        const auto ticks = m_firstAt.load(std::memory_order_acquire);
        if (ticks == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(ticks));
    }

  private:
    std::atomic<long> m_frames{0};
    std::atomic<Clock::rep> m_firstAt{0};
};

struct EngineDestroy {
    void operator()(kro::IShareCaptureEngine* engine) const { DestroyShareCaptureEngine(engine); }
};
using EnginePtr = std::unique_ptr<kro::IShareCaptureEngine, EngineDestroy>;

/// The library's desktop share through its public headers. DISPLAY names the private server.
Figures RunDesktopEngine(int width, int height, int fps) {
    Figures figures;
    const long idle = ResidentKiB();
    CountingSink sink;
    {
        EnginePtr engine(CreateShareCaptureEngine(kro::KroShareTypeDesktop));
        if (!engine) return figures;
        engine->SetSink(&sink);
        if (engine->SelectSharedDisplay(kDisplayId) != 0) return figures;
        engine->SetCaptureMaxFrameSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        engine->SetCaptureFps(static_cast<uint32_t>(fps));
        const auto start = Clock::now();
        if (engine->Start() != 0) return figures;
        const auto firstDeadline = start + kFirstFrameDeadline;
        while (!sink.FirstAt() && Clock::now() < firstDeadline) std::this_thread::sleep_for(1ms);
        const auto first = sink.FirstAt();
        if (!first) {
            engine->Stop();
            return figures;
        }
        figures.startToFirstMs = Milliseconds(*first - start);
        std::this_thread::sleep_for(kWarmUp);

        const long warm = ResidentKiB();
        const long framesBefore = sink.Frames();
        const double cpuBefore = ProcessCpuSeconds();
        const auto measureStart = Clock::now();
        std::this_thread::sleep_for(g_measure);
        const long frames = sink.Frames() - framesBefore;
        const double cpu = ProcessCpuSeconds() - cpuBefore;
        const double seconds = std::chrono::duration<double>(Clock::now() - measureStart).count();
        figures.framesPerSecond = static_cast<double>(frames) / seconds;
        figures.cpuMsPerFrame = frames ? cpu * 1000.0 / static_cast<double>(frames) : 0;
        figures.rssOverIdleKiB = warm - idle;
        figures.rssGrowthKiB = ResidentKiB() - warm;
        figures.ok = true;
        engine->Stop();
    }
    return figures;
}

void PrintRow(const char* what, const char* unit, double library, double baseline, const char* target) {
    const double ratio = baseline != 0 ? library / baseline : 0;
    std::printf("  %-26s %12.3f %12.3f %8.2f  %-6s %s\n", what, library, baseline, ratio, unit, target);
}

/// One case on a server of its own; false when it could not run.
bool RunCase(int width, int height, int fps, double minFps, long frameKiB) {
    auto server = PrivateXvfb::Start(width, height);
    if (!server) {
        std::printf("%dx%d at %d fps: Xvfb did not start\n", width, height, fps);
        return false;
    }
    setenv("DISPLAY", server->Name().c_str(), 1);
    const Figures baseline = RunBaseline(server->Name(), fps);
    const Figures library = RunDesktopEngine(width, height, fps);
    std::printf("%dx%d desktop at %d fps (%s, %lld s measured)\n", width, height, fps, server->Name().c_str(),
                static_cast<long long>(g_measure.count()));
    if (!baseline.ok || !library.ok) {
        std::printf("  %s failed\n", !baseline.ok ? "baseline" : "library");
        return false;
    }
    std::printf("  %-26s %12s %12s %8s  %-6s %s\n", "figure", "library", "baseline", "ratio", "unit",
                "target");
    char target[96];
    std::snprintf(target, sizeof(target), ">= %.1f", minFps);
    PrintRow("delivered frames/s", "fps", library.framesPerSecond, baseline.framesPerSecond, target);
    PrintRow("process CPU per frame", "ms", library.cpuMsPerFrame, baseline.cpuMsPerFrame, "ratio <= 1.15");
    PrintRow("Start to first frame", "ms", library.startToFirstMs, baseline.startToFirstMs, "<= 60 ms");
    std::snprintf(target, sizeof(target), "<= %ld KiB (3 frames + 10 MiB)", 3 * frameKiB + 10 * 1024);
    PrintRow("RSS over idle", "KiB", static_cast<double>(library.rssOverIdleKiB),
             static_cast<double>(baseline.rssOverIdleKiB), target);
    PrintRow("RSS growth while measured", "KiB", static_cast<double>(library.rssGrowthKiB),
             static_cast<double>(baseline.rssGrowthKiB), "flat");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            const long seconds = std::strtol(argv[++i], nullptr, 10);
            if (seconds < 1 || seconds > 3600) {
                std::fprintf(stderr, "dexmo-bench: --seconds takes 1 to 3600\n");
                return 2;
            }
            g_measure = std::chrono::seconds(seconds);
        } else {
            std::fprintf(stderr,
                         "usage: dexmo-bench [--seconds N]\n"
                         "  Measures a desktop share beside a bare Xlib loop on private Xvfb servers;\n"
                         "  each loop is measured N seconds (default %lld) after a short warm-up.\n",
                         static_cast<long long>(kDefaultMeasure.count()));
            return argument == "--help" ? 0 : 2;
        }
    }
    struct Case {
        int width;
        int height;
        int fps;
        double minFps;
    };
    const Case cases[] = {{1920, 1080, 60, 59.0}, {3840, 2160, 30, 29.5}};
    bool ok = true;
    for (const Case& c : cases) {
        const long frameKiB = static_cast<long>(c.width) * c.height * 4 / 1024;
        ok = RunCase(c.width, c.height, c.fps, c.minFps, frameKiB) && ok;
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
