// A host that has Xlib connections and an X error handler of its own loads libdexmo.so with dlopen,
// shares its desktop for a few frames, and unloads the library again, several times over. Once the
// library is gone, nothing of it may remain in the process: not its code, not its threads, and not its
// X error handler, which Xlib would otherwise call on the host's next X error.

// gtest first: Xlib's macros (None, Bool) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dexmo/dexmo.h>
#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/private_desktop.h"
#include "tests/support/process_counts.h"
#include "tests/support/quiet_engine_sink.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::ThreadCount;
using dexmo_test::WaitFor;

const char* const kLibraryFile = DEXMO_LIBRARY_FILE;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr uint32_t kRootColour = 0x3060A0;
constexpr int kLoadCycles = 5;
constexpr int kFramesPerCycle = 3;

// What the host's own X error handler has seen.
std::atomic<int> g_hostErrors{0};
std::atomic<Display*> g_lastErrorDisplay{nullptr};
std::atomic<int> g_lastErrorCode{0};

int HostErrorHandler(Display* display, XErrorEvent* event) {
    g_lastErrorDisplay = display;
    g_lastErrorCode = event->error_code;
    ++g_hostErrors;
    return 0;
}

/// Whether any mapping of this process comes from the file at `path`.
bool IsMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) {
            return true;
        }
    }
    return false;
}

/// Makes an X error on the host's connection (unmapping a window that was never made) and expects the
/// host's handler, and only it, to have been told.
void ExpectHostErrorReachesHost(Display* host) {
    const int before = g_hostErrors;
    XUnmapWindow(host, XAllocID(host));
    XSync(host, False);
    EXPECT_EQ(g_hostErrors, before + 1) << "the host's X error handler was not called";
    EXPECT_EQ(g_lastErrorDisplay, host);
    EXPECT_EQ(g_lastErrorCode, BadWindow);
}

/// The entry points the host finds by name in the loaded library.
struct LibraryApi {
    decltype(&ShareEngineInit) init = nullptr;
    decltype(&ShareEngineUninit) uninit = nullptr;
    decltype(&CreateShareSourceEnumerator) createEnumerator = nullptr;
    decltype(&DestroyShareSourceEnumerator) destroyEnumerator = nullptr;
    decltype(&CreateShareCaptureEngine) createEngine = nullptr;
    decltype(&DestroyShareCaptureEngine) destroyEngine = nullptr;
};

template <class Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    EXPECT_NE(function, nullptr) << name << ": " << dlerror();
    return function != nullptr;
}

/// Whether every entry point was found.
bool ResolveApi(void* library, LibraryApi& api) {
    bool found = Resolve(library, "ShareEngineInit", api.init);
    found &= Resolve(library, "ShareEngineUninit", api.uninit);
    found &= Resolve(library, "CreateShareSourceEnumerator", api.createEnumerator);
    found &= Resolve(library, "DestroyShareSourceEnumerator", api.destroyEnumerator);
    found &= Resolve(library, "CreateShareCaptureEngine", api.createEngine);
    found &= Resolve(library, "DestroyShareCaptureEngine", api.destroyEngine);
    return found;
}

/// Counts the delivered frames that show the whole screen with the root colour in its middle.
class RootFrameSink : public dexmo_test::QuietEngineSink {
  public:
    int RootFrames() const { return m_nRootFrames; }

    int32_t OnShareData(kro::IShareFrame* frame, QELRect&) override {
        int width = 0;
        int height = 0;
        frame->GetFrameSize(width, height);
        const uint8_t* data = frame->GetFrameData();
        if (width != kWidth || height != kHeight || data == nullptr) return 0;
        const uint8_t* pixel = data + (height / 2) * frame->GetFrameLineBytes() + (width / 2) * 4;
        const uint32_t colour = (uint32_t{pixel[2]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[0];
        if (colour == kRootColour) ++m_nRootFrames;
        return 0;
    }

  private:
    std::atomic<int> m_nRootFrames{0};
};

/// A private Xvfb painted in one colour, DISPLAY pointing at it, and the host's own connection with the
/// host's X error handler installed before the library is ever loaded.
class LoadedByHost : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_sessionType = std::make_unique<dexmo_test::ScopedEnvironment>("XDG_SESSION_TYPE", "x11");
        const Window root = DefaultRootWindow(m_desktop->X());
        XSetWindowBackground(m_desktop->X(), root, kRootColour);
        XClearWindow(m_desktop->X(), root);
        // The pointer is painted into the frames; it stays in a corner, away from the pixel looked at.
        m_desktop->PointerToCorner();
        XSetErrorHandler(&HostErrorHandler);

        char resolved[PATH_MAX];
        ASSERT_NE(realpath(kLibraryFile, resolved), nullptr) << kLibraryFile;
        m_libraryPath = resolved;
        ASSERT_FALSE(IsMapped(m_libraryPath)) << "the host must not link the library";
    }

    /// Initialises the library, shares the first monitor until a few frames have come, and ends it all.
    void ShareDesktop(const LibraryApi& api) {
        ASSERT_EQ(api.init(nullptr), 0);
        kro::IShareSourceEnumerator* monitors = api.createEnumerator(kro::SST_MONITOR);
        ASSERT_NE(monitors, nullptr);
        monitors->Refresh();
        kro::IShareSource* monitor = nullptr;
        ASSERT_EQ(monitors->GetSource(0, &monitor), 0);
        ASSERT_NE(monitor, nullptr);
        const auto displayId = static_cast<uint32_t>(monitor->GetSourceUniqueId());
        monitor->Release();
        EXPECT_EQ(api.destroyEnumerator(monitors), 0);

        RootFrameSink sink;
        kro::IShareCaptureEngine* engine = api.createEngine(kro::KroShareTypeDesktop);
        ASSERT_NE(engine, nullptr);
        engine->SetSink(&sink);
        engine->SetCaptureMaxFrameSize(kWidth, kHeight);
        EXPECT_EQ(engine->SelectSharedDisplay(displayId), 0);
        EXPECT_EQ(engine->Start(), 0);
        EXPECT_TRUE(WaitFor([&] { return sink.RootFrames() >= kFramesPerCycle; }))
            << sink.RootFrames() << " frames of the screen came";
        // While the library is in use, the host's errors still reach the host.
        ExpectHostErrorReachesHost(m_desktop->X());
        EXPECT_EQ(engine->Stop(), 0);
        EXPECT_EQ(api.destroyEngine(engine), 0);
        EXPECT_EQ(api.uninit(), 0);
    }

    // The desktop's own connection is the host's.
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::unique_ptr<dexmo_test::ScopedEnvironment> m_sessionType;
    std::string m_libraryPath;
};

TEST_F(LoadedByHost, UnloadsCompletelyAfterEachUse) {
    // A sanitizer runtime starts a thread of its own along with the process's first thread; the host
    // runs one before counting, so that such a thread is part of the host's count.
    std::thread([] {}).join();
    const int hostThreads = ThreadCount();
    for (int cycle = 0; cycle < kLoadCycles; ++cycle) {
        SCOPED_TRACE("load " + std::to_string(cycle + 1));
        void* library = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        LibraryApi api;
        ASSERT_TRUE(ResolveApi(library, api));
        ASSERT_NO_FATAL_FAILURE(ShareDesktop(api));
        // The library has put its own handler in front of the host's, so the check after the unload
        // below is not vacuous.
        const XErrorHandler whileLoaded = XSetErrorHandler(&HostErrorHandler);
        XSetErrorHandler(whileLoaded);
        EXPECT_NE(whileLoaded, &HostErrorHandler);

        ASSERT_EQ(dlclose(library), 0) << dlerror();

        if (void* still = dlopen(kLibraryFile, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(still);
            ADD_FAILURE() << "the library is still loaded after dlclose";
        }
        EXPECT_FALSE(IsMapped(m_libraryPath)) << "the library's file is still mapped";
        EXPECT_EQ(XSetErrorHandler(&HostErrorHandler), &HostErrorHandler)
            << "the X error handler is not the host's after the unload";
        ExpectHostErrorReachesHost(m_desktop->X());
        EXPECT_TRUE(WaitFor([&] { return ThreadCount() == hostThreads; }))
            << ThreadCount() << " threads, the host has " << hostThreads;
    }
}

}  // namespace
