// dexmo-bench: what a share costs, each figure beside a bare Xlib loop that does the least any capture
// must do at the same rate on the same private X server: a shared-memory grab, the cursor image, and one
// copy of the picture into one of two buffers in turn.
//
// Every case starts its own Xvfb (and, where it says so, openbox), ended by process id, so nothing of the
// host's desktop is measured. CPU is the process's own (CLOCK_PROCESS_CPUTIME_ID): the X server's work is
// not counted, and it is the same for both loops. Memory is VmRSS of /proc/self/status. Each targeted
// row says whether its target was met; the program measures and asserts nothing.
//
// The Wayland case (wayland_case.h) starts a nested compositor session of its own instead, and sets its
// rates beside the compositor's own picture rate.

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/capture_loops.h"
#include "bench/process_resources.h"
#include "bench/wayland_case.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_server.h"
#include "tests/support/x_test_window.h"

namespace {

using namespace dexmo_bench;
using namespace std::chrono_literals;

constexpr uint32_t kFirstDisplayId = 48;
constexpr std::chrono::seconds kDefaultMeasure{4};
constexpr int kStartRepeats = 5;
constexpr double kStartTargetMs = 60;
constexpr double kCpuRatioTarget = 1.15;
constexpr double kWindowCpuGrowthTarget = 1.10;
constexpr long kFlatGrowthKiB = 1024;
constexpr int kBusyWindows = 50;
constexpr int kChurnWindows = 300;
constexpr int kChurnBatch = 10;
constexpr std::chrono::milliseconds kChurnDeadline{3000};
constexpr double kCompositionRatioTarget = 1.5;
// A client's buffer lines are this much longer than the picture's.
constexpr int kClientPadding = 64;

// Process ids that the scenes' windows announce in _NET_WM_PID; no such process needs to run.
constexpr int32_t kOtherPidBase = 20000;
constexpr int32_t kWindowPid = 30001;
constexpr int32_t kApplicationPid = 30002;
constexpr int32_t kChurnPid = 30003;

// The hostile desktops: what any other local client may do to the share's desktop.
constexpr std::chrono::milliseconds kForeignPeriod{50};
constexpr int kJunkIds = 100000;
// Far above the ids the server hands out to the few clients of a bench scene.
constexpr unsigned long kJunkIdBase = 0x1F000000;
constexpr int kCrowdWindows = 5000;
constexpr int kHugeSide = 20000;

// ---- Output ----

struct Row {
    std::string what;
    const char* unit;
    double library;
    double baseline;  // 0: none
    std::string target;
    std::optional<bool> met;
};

void PrintHeading(const std::string& title) {
    std::printf("\n%s\n  %-36s %12s %12s %8s  %-5s %-32s %s\n", title.c_str(), "figure", "library",
                "baseline", "ratio", "unit", "target", "verdict");
}

void PrintRow(const Row& row) {
    char ratio[16] = "";
    char baseline[16] = "";
    if (row.baseline != 0) {
        std::snprintf(ratio, sizeof(ratio), "%.2f", row.library / row.baseline);
        std::snprintf(baseline, sizeof(baseline), "%.3f", row.baseline);
    }
    const char* verdict = !row.met ? "" : *row.met ? "target met" : "target NOT met";
    std::printf("  %-36s %12.3f %12s %8s  %-5s %-32s %s\n", row.what.c_str(), row.library, baseline, ratio,
                row.unit, row.target.c_str(), verdict);
}

/// What the frames measured were; a share that delivers less than it should shows here.
void PrintFrameSizes(const std::string& what, const Figures& library, const Figures& baseline) {
    std::printf("  %-36s %12s %12s\n", what.c_str(), library.frameSize.c_str(), baseline.frameSize.c_str());
}

std::string AtLeast(double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof(text), ">= %.1f %s", value, unit);
    return text;
}

std::string AtMost(double value, const char* unit) {
    char text[48];
    std::snprintf(text, sizeof(text), "<= %.2f %s", value, unit);
    return text;
}

// ---- A fresh process ----

/// What a loop run alone in a fresh process of this program measured, as the first share of a client
/// does: "engine" for a desktop engine, "baseline" for the bare loop, on DISPLAY.
Figures RunInFreshProcess(const char* loop, int width, int height, int fps) {
    Figures figures;
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return figures;
    const std::string command = std::string(self) + " --fresh-process " + loop + " " + std::to_string(width) +
                                " " + std::to_string(height) + " " + std::to_string(fps) + " " +
                                std::to_string(MeasureTime().count());
    FILE* child = popen(command.c_str(), "r");
    if (!child) return figures;
    double framesPerSecond = 0;
    double cpuMsPerFrame = 0;
    const bool read = std::fscanf(child, "%lf %lf", &framesPerSecond, &cpuMsPerFrame) == 2;
    if (pclose(child) != 0 || !read) return figures;
    figures.framesPerSecond = framesPerSecond;
    figures.cpuMsPerFrame = cpuMsPerFrame;
    figures.ok = true;
    return figures;
}

// ---- Scenes ----

/// A private Xvfb of one screen, optionally with openbox, and the windows the bench opened on it (on a
/// connection of its own, as an application would). DISPLAY names it while it exists.
struct Scene {
    std::unique_ptr<dexmo_test::XServer> server;
    std::unique_ptr<dexmo_test::WindowManager> windowManager;
    XDisplayPtr display;
    std::vector<std::unique_ptr<dexmo_test::TestWindow>> windows;

    /// Null, with the reason printed, when the server or the window manager does not start.
    static std::unique_ptr<Scene> Open(int width, int height, bool openbox) {
        auto scene = std::make_unique<Scene>();
        std::string error;
        scene->server = dexmo_test::XServer::StartXvfb(
            &error, std::to_string(width) + "x" + std::to_string(height) + "x24");
        if (scene->server && openbox)
            scene->windowManager = dexmo_test::WindowManager::StartOpenbox(*scene->server, &error);
        if (!scene->server || (openbox && !scene->windowManager)) {
            std::printf("\n%dx%d: no scene: %s\n", width, height, error.c_str());
            return nullptr;
        }
        scene->display = scene->server->Connect();
        if (!scene->display) {
            std::printf("\n%dx%d: cannot connect to %s\n", width, height,
                        scene->server->DisplayName().c_str());
            return nullptr;
        }
        setenv("DISPLAY", scene->server->DisplayName().c_str(), 1);
        return scene;
    }

    const std::string& Name() const { return server->DisplayName(); }

    /// Makes a window, not mapped yet.
    dexmo_test::TestWindow* MakeWindow(int32_t pid, int x, int y, int width, int height) {
        dexmo_test::WindowSpec shape;
        shape.title = "dexmo bench window";
        shape.pid = pid;
        shape.x = x;
        shape.y = y;
        shape.width = width;
        shape.height = height;
        windows.push_back(std::make_unique<dexmo_test::TestWindow>(display.get(), shape));
        return windows.back().get();
    }

    /// Opens a window, mapped and (under openbox) managed; null when it is not managed in time.
    dexmo_test::TestWindow* OpenWindow(int32_t pid, int x, int y, int width, int height) {
        dexmo_test::TestWindow* window = MakeWindow(pid, x, y, width, height);
        return window->MapAndWait() ? window : nullptr;
    }

    /// `count` windows of their own processes, 320 x 200, tiled over a 1920 x 1080 screen with overlaps.
    bool OpenBusyWindows(int count) {
        for (int i = 0; i < count; ++i) {
            if (!OpenWindow(kOtherPidBase + i, 20 + (i % 10) * 150, 40 + (i / 10) * 180, 320, 200))
                return false;
        }
        return true;
    }
};

/// Where `window` lies on the root, clipped to the screen.
GrabArea AreaOf(Display* display, const dexmo_test::TestWindow& window) {
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(display, window.Id());
    const int left = std::max(area.left, 0);
    const int top = std::max(area.top, 0);
    const int right = std::min(area.right, DisplayWidth(display, DefaultScreen(display)));
    const int bottom = std::min(area.bottom, DisplayHeight(display, DefaultScreen(display)));
    return GrabArea{left, top, right - left, bottom - top};
}

EngineSetup DesktopSetup(int width, int height, int fps) {
    EngineSetup setup;
    setup.type = kro::KroShareTypeDesktop;
    setup.share = [](kro::IShareCaptureEngine& engine) {
        return engine.SelectSharedDisplay(kFirstDisplayId);
    };
    setup.maxWidth = static_cast<uint32_t>(width);
    setup.maxHeight = static_cast<uint32_t>(height);
    setup.fps = fps;
    return setup;
}

/// An engine of `type` with a maximum of 1920x1080 at 30 fps that shares what `share` selects.
EngineSetup FullHdSetup(kro::KroShareType type, std::function<int32_t(kro::IShareCaptureEngine&)> share) {
    EngineSetup setup;
    setup.type = type;
    setup.share = std::move(share);
    setup.maxWidth = 1920;
    setup.maxHeight = 1080;
    setup.fps = 30;
    return setup;
}

struct StartFigures {
    double libraryMs = 0;
    double baselineMs = 0;
};

/// Medians of several starts of the engine and of the bare loop, each from nothing to its first frame.
std::optional<StartFigures> MeasureStarts(const Scene& scene, const EngineSetup& setup, GrabArea area) {
    std::vector<double> library;
    std::vector<double> baseline;
    for (int i = 0; i < kStartRepeats; ++i) {
        const auto steps = BaselineStartToFirstFrame(scene.Name(), area);
        auto engine = RunningEngine::Start(setup);
        if (!steps || !engine) return std::nullopt;
        baseline.push_back(steps->Total());
        library.push_back(engine->StartToFirstMs());
    }
    return StartFigures{Median(library), Median(baseline)};
}

// ---- Cases ----

bool RunDesktopCase(int width, int height, int fps, double minFps) {
    auto scene = Scene::Open(width, height, false);
    if (!scene) return false;
    const GrabArea root{0, 0, width, height};
    const Figures freshBaseline = RunInFreshProcess("baseline", width, height, fps);
    const Figures freshLibrary = RunInFreshProcess("engine", width, height, fps);
    const Figures baseline = RunBaseline(scene->Name(), root, fps);
    const Figures library = RunEngine(DesktopSetup(width, height, fps));
    const Figures paddedBaseline = RunBaseline(scene->Name(), root, fps, kClientPadding);
    Figures padded;
    {
        PaddedBuffers buffers(kClientPadding);
        padded = RunEngine(DesktopSetup(width, height, fps));
    }
    const auto starts = MeasureStarts(*scene, DesktopSetup(width, height, fps), root);
    PrintHeading(std::to_string(width) + "x" + std::to_string(height) + " desktop at " + std::to_string(fps) +
                 " fps (" + scene->Name() + ", " + std::to_string(MeasureTime().count()) + " s measured)");
    if (!baseline.ok || !library.ok || !starts || !freshBaseline.ok || !freshLibrary.ok || !padded.ok ||
        !paddedBaseline.ok) {
        std::printf("  %s failed\n",
                    !baseline.ok || !freshBaseline.ok || !paddedBaseline.ok ? "baseline" : "library");
        return false;
    }
    PrintFrameSizes("frame size", library, baseline);
    const long frameKiB = static_cast<long>(width) * height * 4 / 1024;
    const long rssLimit = 3 * frameKiB + 10 * 1024;
    PrintRow({"delivered frames/s", "fps", library.framesPerSecond, baseline.framesPerSecond,
              AtLeast(minFps, "fps"), library.framesPerSecond >= minFps});
    PrintRow({"process CPU per frame", "ms", library.cpuMsPerFrame, baseline.cpuMsPerFrame,
              "ratio " + AtMost(kCpuRatioTarget, ""),
              library.cpuMsPerFrame <= kCpuRatioTarget * baseline.cpuMsPerFrame});
    PrintRow({"first share of a fresh process: CPU", "ms", freshLibrary.cpuMsPerFrame,
              freshBaseline.cpuMsPerFrame, "ratio " + AtMost(kCpuRatioTarget, ""),
              freshLibrary.cpuMsPerFrame <= kCpuRatioTarget * freshBaseline.cpuMsPerFrame});
    PrintRow({"client buffer, lines +" + std::to_string(kClientPadding) + " bytes: CPU", "ms",
              padded.cpuMsPerFrame, paddedBaseline.cpuMsPerFrame, "ratio " + AtMost(kCpuRatioTarget, ""),
              padded.cpuMsPerFrame <= kCpuRatioTarget * paddedBaseline.cpuMsPerFrame});
    PrintRow({"Start to first frame (median of " + std::to_string(kStartRepeats) + ")", "ms",
              starts->libraryMs, starts->baselineMs, AtMost(kStartTargetMs, "ms"),
              starts->libraryMs <= kStartTargetMs});
    PrintRow({"RSS over idle", "KiB", static_cast<double>(library.rssOverIdleKiB),
              static_cast<double>(baseline.rssOverIdleKiB),
              "<= " + std::to_string(rssLimit) + " KiB (3 frames + 10 MiB)",
              library.rssOverIdleKiB <= rssLimit});
    PrintRow({"RSS growth while measured", "KiB", static_cast<double>(library.rssGrowthKiB),
              static_cast<double>(baseline.rssGrowthKiB),
              "<= " + std::to_string(kFlatGrowthKiB) + " KiB (flat)",
              library.rssGrowthKiB <= kFlatGrowthKiB});
    return true;
}

/// The mean of two runs of a loop; not ok unless both are.
Figures MeanOf(const Figures& first, const Figures& second) {
    Figures mean = first;
    mean.framesPerSecond = (first.framesPerSecond + second.framesPerSecond) / 2;
    mean.cpuMsPerFrame = (first.cpuMsPerFrame + second.cpuMsPerFrame) / 2;
    mean.ok = first.ok && second.ok;
    return mean;
}

/// The 1080p desktop under openbox with no window, then with 50, then with none again: the mean of the
/// two runs without windows cancels a drift of the machine's load over the case.
bool RunBusyDesktopCase() {
    constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
    auto scene = Scene::Open(kWidth, kHeight, true);
    if (!scene) return false;
    const GrabArea root{0, 0, kWidth, kHeight};
    const Figures baselineBefore = RunBaseline(scene->Name(), root, kFps);
    const Figures libraryBefore = RunEngine(DesktopSetup(kWidth, kHeight, kFps));
    const bool opened = scene->OpenBusyWindows(kBusyWindows);
    const Figures baselineBusy = RunBaseline(scene->Name(), root, kFps);
    const Figures libraryBusy = RunEngine(DesktopSetup(kWidth, kHeight, kFps));
    scene->windows.clear();
    const bool closed =
        dexmo_test::WaitFor([&] { return dexmo_test::ReadClientList(scene->display.get()).empty(); });
    const Figures baselineBare = MeanOf(baselineBefore, RunBaseline(scene->Name(), root, kFps));
    const Figures libraryBare = MeanOf(libraryBefore, RunEngine(DesktopSetup(kWidth, kHeight, kFps)));
    PrintHeading(
        "1920x1080 desktop at 60 fps under openbox, no window (mean of the runs before and after) and " +
        std::to_string(kBusyWindows) + " windows (" + scene->Name() + ", " +
        std::to_string(MeasureTime().count()) + " s measured each)");
    if (!opened || !closed || !baselineBare.ok || !libraryBare.ok || !baselineBusy.ok || !libraryBusy.ok) {
        std::printf("  %s failed\n", !opened || !closed ? "opening or closing the windows" : "a loop");
        return false;
    }
    const std::string busy = std::to_string(kBusyWindows) + " windows";
    PrintFrameSizes("frame size, " + busy, libraryBusy, baselineBusy);
    PrintRow({"delivered frames/s, no window", "fps", libraryBare.framesPerSecond,
              baselineBare.framesPerSecond, "", std::nullopt});
    PrintRow({"delivered frames/s, " + busy, "fps", libraryBusy.framesPerSecond, baselineBusy.framesPerSecond,
              AtLeast(59.0, "fps"), libraryBusy.framesPerSecond >= 59.0});
    PrintRow({"process CPU per frame, no window", "ms", libraryBare.cpuMsPerFrame, baselineBare.cpuMsPerFrame,
              "", std::nullopt});
    PrintRow({"process CPU per frame, " + busy, "ms", libraryBusy.cpuMsPerFrame, baselineBusy.cpuMsPerFrame,
              "", std::nullopt});
    // The bare loop does no work per window, so its own change between the two shows the noise.
    const double growth = libraryBusy.cpuMsPerFrame / libraryBare.cpuMsPerFrame;
    PrintRow({"CPU per frame, " + busy + " / none", "x", growth,
              baselineBusy.cpuMsPerFrame / baselineBare.cpuMsPerFrame, AtMost(kWindowCpuGrowthTarget, "x"),
              growth <= kWindowCpuGrowthTarget});
    return true;
}

/// A window engine on one 1280x720 window, then an application engine on a process with three windows,
/// each among 50 other windows under openbox, at 30 fps; the bare loop grabs a 1280x720 area.
bool RunWindowEnginesCase() {
    constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
    constexpr double kMinFps = 29.5;
    auto scene = Scene::Open(kWidth, kHeight, true);
    if (!scene) return false;
    const bool opened = scene->OpenBusyWindows(kBusyWindows);
    dexmo_test::TestWindow* shared = scene->OpenWindow(kWindowPid, 300, 150, 1280, 720);
    const bool application = scene->OpenWindow(kApplicationPid, 60, 80, 640, 480) &&
                             scene->OpenWindow(kApplicationPid, 800, 300, 560, 400) &&
                             scene->OpenWindow(kApplicationPid, 1300, 600, 480, 360);
    PrintHeading("window and application engines at 30 fps among " + std::to_string(kBusyWindows) +
                 " other windows under openbox (" + scene->Name() + ", " +
                 std::to_string(MeasureTime().count()) + " s measured each)");
    if (!opened || !shared || !application) {
        std::printf("  opening the windows failed\n");
        return false;
    }
    // The bare loops: the window's area alone, and a composition of the same work (each area grabbed,
    // the cursor image, a display-sized frame painted with the background and each area copied in).
    const GrabArea windowArea = AreaOf(scene->display.get(), *shared);
    const Figures baseline = RunBaseline(scene->Name(), windowArea, kFps);
    const Figures windowComposition =
        RunCompositionBaseline(scene->Name(), {windowArea}, kWidth, kHeight, kFps);
    std::vector<GrabArea> applicationAreas;
    for (const auto& window : scene->windows) {
        if (dexmo_test::ReadProcessId(scene->display.get(), window->Id()) == kApplicationPid)
            applicationAreas.push_back(AreaOf(scene->display.get(), *window));
    }
    const Figures applicationComposition =
        RunCompositionBaseline(scene->Name(), applicationAreas, kWidth, kHeight, kFps);

    EngineSetup windowSetup;
    windowSetup.type = kro::KroShareTypeWindow;
    const uint64_t windowId = shared->Id();
    windowSetup.share = [windowId](kro::IShareCaptureEngine& engine) {
        return engine.AddSharedWindow(windowId);
    };
    windowSetup.maxWidth = kWidth;
    windowSetup.maxHeight = kHeight;
    windowSetup.fps = kFps;
    const Figures window = RunEngine(windowSetup);

    EngineSetup applicationSetup = windowSetup;
    applicationSetup.type = kro::KroShareTypeApplication;
    applicationSetup.share = [](kro::IShareCaptureEngine& engine) {
        return engine.AddSharedProcess(static_cast<uint32_t>(kApplicationPid));
    };
    const Figures app = RunEngine(applicationSetup);

    if (!baseline.ok || !windowComposition.ok || !applicationComposition.ok || !window.ok || !app.ok) {
        std::printf("  %s failed\n", !window.ok ? "window engine"
                                     : !app.ok  ? "application engine"
                                                : "baseline");
        return false;
    }
    PrintFrameSizes("window engine: frame size", window, baseline);
    PrintFrameSizes("application engine: frame size", app, baseline);
    PrintRow({"window engine, 1280x720: frames/s", "fps", window.framesPerSecond, baseline.framesPerSecond,
              AtLeast(kMinFps, "fps"), window.framesPerSecond >= kMinFps});
    PrintRow({"window engine: CPU per frame", "ms", window.cpuMsPerFrame, baseline.cpuMsPerFrame,
              "bare loop over the area", std::nullopt});
    PrintRow({"window engine: CPU per frame", "ms", window.cpuMsPerFrame, windowComposition.cpuMsPerFrame,
              "ratio " + AtMost(kCompositionRatioTarget, "") + " of a composition",
              window.cpuMsPerFrame <= kCompositionRatioTarget * windowComposition.cpuMsPerFrame});
    PrintRow({"application engine, 3 windows: frames/s", "fps", app.framesPerSecond, baseline.framesPerSecond,
              AtLeast(kMinFps, "fps"), app.framesPerSecond >= kMinFps});
    PrintRow({"application engine: CPU per frame", "ms", app.cpuMsPerFrame, baseline.cpuMsPerFrame,
              "bare loop over the window area", std::nullopt});
    PrintRow({"application engine: CPU per frame", "ms", app.cpuMsPerFrame,
              applicationComposition.cpuMsPerFrame,
              "ratio " + AtMost(kCompositionRatioTarget, "") + " of a composition",
              app.cpuMsPerFrame <= kCompositionRatioTarget * applicationComposition.cpuMsPerFrame});
    return true;
}

/// An application engine shares a process that opens and closes 300 windows, ten at a time; what the
/// process holds must come back to where it was before the first of them.
bool RunWindowChurnCase() {
    auto scene = Scene::Open(1920, 1080, true);
    if (!scene) return false;
    std::printf("\napplication engine while its process opens and closes %d windows, %d at a time (%s)\n",
                kChurnWindows, kChurnBatch, scene->Name().c_str());
    if (!scene->OpenWindow(kChurnPid, 1500, 700, 300, 200)) {
        std::printf("  opening the main window failed\n");
        return false;
    }
    auto engine =
        RunningEngine::Start(FullHdSetup(kro::KroShareTypeApplication, [](kro::IShareCaptureEngine& engine) {
            return engine.AddSharedProcess(static_cast<uint32_t>(kChurnPid));
        }));
    if (!engine) {
        std::printf("  the application engine delivered no frame\n");
        return false;
    }
    const CountingSink& sink = engine->Sink();
    dexmo_test::WaitFor([&] { return sink.CapturedWindows() == 1; }, kChurnDeadline);
    const ProcessResources before = ReadProcessResources();
    ProcessResources peak = before;
    int roundsShown = 0;
    int roundsCleared = 0;
    const int rounds = kChurnWindows / kChurnBatch;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<dexmo_test::TestWindow>> batch;
        for (int i = 0; i < kChurnBatch; ++i) {
            dexmo_test::WindowSpec shape;
            shape.pid = kChurnPid;
            shape.x = 20 + (i % 5) * 280;
            shape.y = 40 + (i / 5) * 260;
            shape.width = 240;
            shape.height = 180;
            batch.push_back(std::make_unique<dexmo_test::TestWindow>(scene->display.get(), shape));
            batch.back()->Map();
        }
        for (auto& window : batch) dexmo_test::WaitFor([&] { return window->IsManaged(); }, kChurnDeadline);
        const uint32_t all = static_cast<uint32_t>(kChurnBatch) + 1;
        if (dexmo_test::WaitFor([&] { return sink.CapturedWindows() == all; }, kChurnDeadline)) ++roundsShown;
        const ProcessResources now = ReadProcessResources();
        peak.descriptors = std::max(peak.descriptors, now.descriptors);
        peak.xConnections = std::max(peak.xConnections, now.xConnections);
        peak.shmSegments = std::max(peak.shmSegments, now.shmSegments);
        batch.clear();
        if (dexmo_test::WaitFor([&] { return sink.CapturedWindows() == 1; }, kChurnDeadline)) ++roundsCleared;
    }
    // The engine lets go of a closed window on one of its next ticks.
    dexmo_test::WaitFor([&] { return ReadProcessResources() == before; }, kChurnDeadline);
    const ProcessResources after = ReadProcessResources();
    std::printf(
        "  rounds in which the engine showed all %d new windows: %d of %d; dropped them again: %d of %d\n",
        kChurnBatch, roundsShown, rounds, roundsCleared, rounds);
    std::printf("  %-20s %8s %8s %8s  %-30s %s\n", "resource", "before", "peak", "after", "target",
                "verdict");
    const auto line = [](const char* what, int first, int most, int last) {
        std::printf("  %-20s %8d %8d %8d  %-30s %s\n", what, first, most, last, "after == before",
                    last == first ? "target met" : "target NOT met");
    };
    line("X connections", before.xConnections, peak.xConnections, after.xConnections);
    line("descriptors", before.descriptors, peak.descriptors, after.descriptors);
    line("SysV shm segments", before.shmSegments, peak.shmSegments, after.shmSegments);
    return true;
}

/// Another client of a scene's server: on a connection and a thread of its own it acts every 50 ms
/// until it goes, as any local program may.
class ForeignClient {
  public:
    ForeignClient(const std::string& displayName, std::function<void(Display*, int round)> act)
        : m_thread([this, displayName, act = std::move(act)] {
              XDisplayPtr display(XOpenDisplay(displayName.c_str()));
              if (!display) return;
              auto next = std::chrono::steady_clock::now();
              for (int round = 0; !m_bQuit; ++round) {
                  act(display.get(), round);
                  XSync(display.get(), False);
                  next += kForeignPeriod;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~ForeignClient() {
        m_bQuit = true;
        m_thread.join();
    }
    ForeignClient(const ForeignClient&) = delete;
    ForeignClient& operator=(const ForeignClient&) = delete;

  private:
    std::atomic<bool> m_bQuit{false};
    std::thread m_thread;
};

/// A window in normal state by the bench's own hand (the hostile scenes have no window manager).
dexmo_test::TestWindow* OpenNormalWindow(Scene& scene, int32_t pid, int x, int y, int width, int height) {
    dexmo_test::TestWindow* window = scene.MakeWindow(pid, x, y, width, height);
    window->SetCardinals("WM_STATE", "WM_STATE", {NormalState, 0});
    window->Map();
    return window;
}

EngineSetup ShareSetup(kro::KroShareType type, uint64_t what) {
    return FullHdSetup(type, [type, what](kro::IShareCaptureEngine& engine) {
        return type == kro::KroShareTypeWindow ? engine.AddSharedWindow(what)
                                               : engine.AddSharedProcess(static_cast<uint32_t>(what));
    });
}

void PrintHostileRows(const std::string& scene, const Figures& figures) {
    std::printf("  %s\n", scene.c_str());
    PrintRow({"  frames/s", "fps", figures.framesPerSecond, 0, AtLeast(29.5, "fps"),
              figures.framesPerSecond >= 29.5});
    PrintRow({"  Start to first frame", "ms", figures.startToFirstMs, 0, "", std::nullopt});
    PrintRow({"  CPU per frame", "ms", figures.cpuMsPerFrame, 0, "", std::nullopt});
    PrintRow({"  RSS growth while measured", "KiB", static_cast<double>(figures.rssGrowthKiB), 0,
              "<= " + std::to_string(kFlatGrowthKiB) + " KiB (flat)",
              figures.rssGrowthKiB <= kFlatGrowthKiB});
    PrintRow({"  shared memory attached", "KiB", static_cast<double>(figures.sharedMemoryKiB), 0, "",
              std::nullopt});
    PrintRow({"  Stop", "ms", figures.stopMs, 0, "", std::nullopt});
}

/// Window and application shares at 30 fps on a 1920x1080 Xvfb without a window manager while the
/// desktop does what any client may: a client list of ids of no window, renewed every 50 ms; 5,000
/// small top-level windows, one renamed every 50 ms; a shared window far larger than the screen. CPU
/// includes the foreign client's thread.
bool RunHostileDesktopsCase() {
    PrintHeading("hostile desktops, shares at 30 fps, no window manager (" +
                 std::to_string(MeasureTime().count()) + " s measured each)");
    bool ok = true;
    {
        auto scene = Scene::Open(1920, 1080, false);
        if (!scene) return false;
        dexmo_test::TestWindow* shared = OpenNormalWindow(*scene, kWindowPid, 300, 150, 1280, 720);
        Figures figures;
        {
            ForeignClient junk(scene->Name(), [](Display* display, int round) {
                std::vector<long> ids(kJunkIds);
                for (int i = 0; i < kJunkIds; ++i)
                    ids[static_cast<size_t>(i)] =
                        static_cast<long>(kJunkIdBase + static_cast<unsigned long>(round % 64) * kJunkIds +
                                          static_cast<unsigned long>(i));
                XChangeProperty(display, DefaultRootWindow(display),
                                XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()),
                                kJunkIds);
            });
            figures = RunEngine(ShareSetup(kro::KroShareTypeWindow, shared->Id()));
        }
        if (figures.ok) {
            PrintHostileRows("window share, 100,000 ids of no window on the client list every 50 ms",
                             figures);
        } else {
            std::printf("  junk client list: the window engine failed\n");
            ok = false;
        }
    }
    {
        auto scene = Scene::Open(1920, 1080, false);
        if (!scene) return false;
        for (int i = 0; i < kCrowdWindows; ++i)
            OpenNormalWindow(*scene, kOtherPidBase + i % 100, (i % 80) * 24, 20 + (i / 80) * 16, 20, 12);
        OpenNormalWindow(*scene, kApplicationPid, 400, 300, 640, 480);
        const Window renamed = scene->windows.front()->Id();
        Figures figures;
        {
            ForeignClient retitle(scene->Name(), [renamed](Display* display, int round) {
                XStoreName(display, renamed, ("renamed " + std::to_string(round)).c_str());
            });
            figures = RunEngine(ShareSetup(kro::KroShareTypeApplication, kApplicationPid));
        }
        if (figures.ok) {
            PrintHostileRows("application share among " + std::to_string(kCrowdWindows) +
                                 " small windows, one renamed every 50 ms",
                             figures);
        } else {
            std::printf("  %d windows: the application engine failed\n", kCrowdWindows);
            ok = false;
        }
    }
    {
        auto scene = Scene::Open(1920, 1080, false);
        if (!scene) return false;
        dexmo_test::TestWindow* huge = OpenNormalWindow(*scene, kWindowPid, 300, 200, kHugeSide, kHugeSide);
        XSetWindowBackground(scene->display.get(), huge->Id(), 0x40B040);
        XClearWindow(scene->display.get(), huge->Id());
        XSync(scene->display.get(), False);
        const Figures figures = RunEngine(ShareSetup(kro::KroShareTypeWindow, huge->Id()));
        const std::string what = std::to_string(kHugeSide) + "x" + std::to_string(kHugeSide) + " window";
        if (figures.ok) {
            PrintHostileRows("window share of a " + what, figures);
        } else {
            std::printf("  %s: the window engine failed\n", what.c_str());
            ok = false;
        }
    }
    return ok;
}

/// A window engine on Xvfb without a window manager while another client changes a property of the root
/// as fast as it can: the frame rate, what the process grows by, and how long Stop takes.
bool RunRootFloodCase() {
    auto scene = Scene::Open(1920, 1080, false);
    if (!scene) return false;
    dexmo_test::TestWindow* shared = scene->OpenWindow(kWindowPid, 300, 150, 1280, 720);
    PrintHeading("window engine at 30 fps while another client changes a root property as fast as it can (" +
                 scene->Name() + ", " + std::to_string(MeasureTime().count()) + " s measured)");
    if (!shared) {
        std::printf("  opening the window failed\n");
        return false;
    }
    shared->SetCardinals("WM_STATE", "WM_STATE", {1, 0});  // normal, as a window manager would set it
    XSync(scene->display.get(), False);
    const uint64_t windowId = shared->Id();
    auto engine = RunningEngine::Start(FullHdSetup(
        kro::KroShareTypeWindow,
        [windowId](kro::IShareCaptureEngine& engine) { return engine.AddSharedWindow(windowId); }));
    if (!engine) {
        std::printf("  the window engine delivered no frame\n");
        return false;
    }
    // What the engine sets up after its first frame (its other frame buffer) is not counted.
    std::this_thread::sleep_for(1s);
    const long before = ResidentKiB();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const XDisplayPtr other = scene->server->Connect();
        if (!other) return;
        const Atom atom = XInternAtom(other.get(), "DEXMO_BENCH_NOISE", False);
        for (long change = 0; !stop; ++change) {
            for (int batch = 0; batch < 10000; ++batch) {
                XChangeProperty(other.get(), DefaultRootWindow(other.get()), atom, XA_CARDINAL, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&change), 1);
            }
            XFlush(other.get());
        }
        XSync(other.get(), False);
    });
    const long framesBefore = engine->Sink().Frames();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(MeasureTime());
    const double seconds = Milliseconds(Clock::now() - start) / 1000;
    const double framesPerSecond = static_cast<double>(engine->Sink().Frames() - framesBefore) / seconds;
    const long grown = ResidentKiB() - before;
    const Clock::time_point stopping = Clock::now();
    engine.reset();
    const double stopMs = Milliseconds(Clock::now() - stopping);
    stop = true;
    flood.join();
    PrintRow({"frames/s during the flood", "fps", framesPerSecond, 0, "", std::nullopt});
    PrintRow({"RSS growth during the flood", "KiB", static_cast<double>(grown), 0,
              "<= " + std::to_string(kFlatGrowthKiB) + " KiB (flat)", grown <= kFlatGrowthKiB});
    PrintRow({"Stop and destroy during the flood", "ms", stopMs, 0, "", std::nullopt});
    return true;
}

/// Where the time to the first desktop frame goes: the bare loop's steps, then the library's trace lines
/// from Start to the first frame, each with its time since Start.
bool ProfileStart(int width, int height) {
    auto scene = Scene::Open(width, height, false);
    if (!scene) return false;
    const auto steps = BaselineStartToFirstFrame(scene->Name(), GrabArea{0, 0, width, height});
    if (!steps) return false;
    std::printf(
        "\n%dx%d: bare loop to its first frame %.2f ms: connect %.2f, shared image %.2f, buffers %.2f, "
        "grab %.2f, cursor %.2f, copy %.2f\n",
        width, height, steps->Total(), steps->connect, steps->sharedImage, steps->buffers, steps->grab,
        steps->cursor, steps->copy);
    std::fflush(stdout);
    EngineSetup setup = DesktopSetup(width, height, 30);
    setup.beforeStart = [] {
        MarkTraceOrigin();
        TraceWithTimes(true);
    };
    auto engine = RunningEngine::Start(setup);
    TraceWithTimes(false);
    if (!engine) return false;
    std::printf("%dx%d: library Start to first frame %.2f ms (trace lines above, times since Start)\n", width,
                height, engine->StartToFirstMs());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The Wayland case comes last whatever the order asked: after it the library takes the process's
    // engines for Wayland ones.
    const std::vector<std::string> allCases = {"desktop",      "busy-desktop",     "window-engines",
                                               "window-churn", "hostile-desktops", "root-flood",
                                               "wayland"};
    std::vector<std::string> cases;
    bool profile = false;
    SetMeasureTime(kDefaultMeasure);
    // A loop of its own in a fresh process (RunInFreshProcess): prints frames a second and CPU per frame.
    if (argc == 7 && std::string(argv[1]) == "--fresh-process") {
        const int width = std::atoi(argv[3]);
        const int height = std::atoi(argv[4]);
        const int fps = std::atoi(argv[5]);
        SetMeasureTime(std::chrono::seconds(std::atoi(argv[6])));
        TraceErrorsOnly();
        const char* display = std::getenv("DISPLAY");
        const Figures figures = std::string(argv[2]) == "engine"
                                    ? RunEngine(DesktopSetup(width, height, fps))
                                    : RunBaseline(display ? display : "", GrabArea{0, 0, width, height}, fps);
        if (!figures.ok) return 1;
        std::printf("%f %f\n", figures.framesPerSecond, figures.cpuMsPerFrame);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc) {
            const long seconds = std::strtol(argv[++i], nullptr, 10);
            if (seconds < 1 || seconds > 3600) {
                std::fprintf(stderr, "dexmo-bench: --seconds takes 1 to 3600\n");
                return 2;
            }
            SetMeasureTime(std::chrono::seconds(seconds));
        } else if (argument == "--case" && i + 1 < argc) {
            cases.push_back(argv[++i]);
            if (std::find(allCases.begin(), allCases.end(), cases.back()) == allCases.end()) {
                std::fprintf(stderr, "dexmo-bench: no case '%s'\n", cases.back().c_str());
                return 2;
            }
        } else if (argument == "--profile-start") {
            profile = true;
        } else {
            std::fprintf(
                stderr,
                "usage: dexmo-bench [--seconds N] [--case NAME]... [--profile-start]\n"
                "  Measures the library's shares beside a bare Xlib loop on private Xvfb servers;\n"
                "  each loop is measured N seconds (default %lld) after a short warm-up.\n"
                "  Cases (default all): desktop, busy-desktop, window-engines, window-churn,\n"
                "  hostile-desktops, root-flood, wayland\n"
                "  (a nested GNOME compositor with PipeWire; measured 10 s at least, and always last).\n"
                "  --profile-start: instead, shows where the time to the first desktop frame goes.\n",
                static_cast<long long>(kDefaultMeasure.count()));
            return argument == "--help" ? 0 : 2;
        }
    }
    TraceErrorsOnly();
    if (profile) {
        const bool ok = ProfileStart(1920, 1080) && ProfileStart(3840, 2160);
        return ok ? 0 : 1;
    }
    if (cases.empty()) cases = allCases;
    std::stable_partition(cases.begin(), cases.end(),
                          [](const std::string& name) { return name != "wayland"; });
    bool ok = true;
    for (const std::string& name : cases) {
        if (name == "desktop") {
            ok = RunDesktopCase(1920, 1080, 60, 59.0) && ok;
            std::fflush(stdout);
            ok = RunDesktopCase(3840, 2160, 30, 29.5) && ok;
        } else if (name == "busy-desktop") {
            ok = RunBusyDesktopCase() && ok;
        } else if (name == "wayland") {
            ok = RunWaylandCase() && ok;
        } else if (name == "window-engines") {
            ok = RunWindowEnginesCase() && ok;
        } else if (name == "hostile-desktops") {
            ok = RunHostileDesktopsCase() && ok;
        } else if (name == "root-flood") {
            ok = RunRootFloodCase() && ok;
        } else {
            ok = RunWindowChurnCase() && ok;
        }
        std::fflush(stdout);
    }
    return ok ? 0 : 1;
}
