#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/foreign_library_races.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"

// The example client, run as its own process on a GNOME Wayland session: the real compositor, nested
// in a private X server, records what the client names, and the client saves the last picture it got.
// The client gets the session's bus, runtime folder and type, and no X display.

#if defined(DEXMO_CAPTURE_CLIENT)

namespace {

using dexmo_test::ChildProcess;
using dexmo_test::NestedMutterSession;
using dexmo_test::PrivateFolder;
using dexmo_test::ScopedEnvironment;
using dexmo_test::WaitFor;

constexpr int kMonitorWidth = 800;
constexpr int kMonitorHeight = 600;
/// weston-simple-shm's window.
constexpr int kClientSize = 250;
/// No colour byte of the compositor's own background is above this.
constexpr uint8_t kBackgroundBrightest = 0x80;
/// How long the client shares: the compositor renders in software, and the first picture of a cast
/// needs the whole negotiation.
constexpr const char* kShareSeconds = "4";
/// The client's run: its sharing time, plus the negotiation and its own start and end.
constexpr std::chrono::seconds kRunDeadline{40};

/// How a run of the client ended, and what it wrote to stdout and stderr.
struct Outcome {
    /// The exit status; -1 when it did not exit by itself in time.
    int exitStatus = -1;
    std::string output;
};

/// A saved picture, as far as a test cares.
struct Bitmap {
    int width = 0;
    int height = 0;
    /// Some colour is brighter than the compositor's dark background ever is: the client window or
    /// the pointer is on the picture.
    bool bright = false;
};

uint32_t Little(const std::string& bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

/// Reads an uncompressed 24-bit BMP file; null when it is missing, of another kind or cut short.
std::optional<Bitmap> ReadBitmap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kHeaderSize = 54;
    if (bytes.size() < kHeaderSize || bytes.compare(0, 2, "BM") != 0 || Little(bytes, 28, 2) != 24) {
        return std::nullopt;
    }
    Bitmap bitmap;
    bitmap.width = static_cast<int32_t>(Little(bytes, 18, 4));
    const int32_t height = static_cast<int32_t>(Little(bytes, 22, 4));
    bitmap.height = height < 0 ? -height : height;
    const size_t pixels = Little(bytes, 10, 4);
    const size_t rowBytes = static_cast<size_t>(bitmap.width) * 3;
    const size_t stride = (rowBytes + 3) / 4 * 4;
    if (bitmap.width <= 0 || bitmap.height <= 0 || bytes.size() < pixels + stride * size_t(bitmap.height)) {
        return std::nullopt;
    }
    for (int row = 0; row < bitmap.height && !bitmap.bright; ++row) {
        for (size_t i = 0; i < rowBytes; ++i) {
            if (uint8_t(bytes[pixels + size_t(row) * stride + i]) > kBackgroundBrightest)
                bitmap.bright = true;
        }
    }
    return bitmap;
}

/// Runs the client with `arguments` and `environment` added to the test's own, which has no X display;
/// its output goes to a file of `folder`.
Outcome RunClient(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const PrivateFolder& folder) {
    static int runs = 0;
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    ChildProcess::Options options;
    options.argv = {DEXMO_CAPTURE_CLIENT};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.logPath = folder.File("client-" + std::to_string(++runs) + ".log");
    Outcome outcome;
    std::string error;
    std::unique_ptr<ChildProcess> client = ChildProcess::Start(options, &error);
    if (!client) {
        outcome.output = error;
        return outcome;
    }
    const bool ended = WaitFor([&] { return !client->Running(); }, kRunDeadline);
    const int status = client->Stop();
    if (ended && WIFEXITED(status)) outcome.exitStatus = WEXITSTATUS(status);
    std::ifstream in(options.logPath);
    outcome.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return outcome;
}

/// The environment of a client on a Wayland session whose bus and runtime folder are given.
std::vector<std::string> WaylandEnvironment(const std::string& busAddress, const std::string& runtime) {
    std::vector<std::string> environment = {
        "XDG_SESSION_TYPE=wayland", "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "XDG_RUNTIME_DIR=" + runtime};
#if defined(__SANITIZE_THREAD__)
    // The client is built with the thread sanitizer too: it gets the same suppressions as this program.
    const std::string suppressions = runtime + "/foreign-library-races.supp";
    std::ofstream(suppressions) << dexmo_test::kForeignLibraryRaces;
    environment.push_back("TSAN_OPTIONS=suppressions=" + suppressions);
#endif
    return environment;
}

TEST(DexmoCaptureOnWayland, SharesAMonitorByConnectorAndAWindowByTheCompositorsId) {
    std::string error;
    std::unique_ptr<NestedMutterSession> session =
        NestedMutterSession::Start({.predictableWindowIds = true}, &error);
    ASSERT_TRUE(session) << error;
    // weston-simple-shm opens on the left monitor, under the pointer, and moves all the time.
    ASSERT_TRUE(session->MovePointer(kMonitorWidth / 2, kMonitorHeight / 2));
    std::unique_ptr<ChildProcess> window = session->StartClient({"weston-simple-shm"}, &error);
    ASSERT_TRUE(window) << error;
    const std::vector<std::string> environment =
        WaylandEnvironment(session->BusAddress(), session->RuntimeDir());
    PrivateFolder folder;

    const Outcome list = RunClient({"--list"}, environment, folder);
    ASSERT_EQ(list.exitStatus, 0) << list.output;
    EXPECT_NE(list.output.find("800x600 at 0,0  connector LVDS1"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("800x600 at 800,0  connector LVDS2"), std::string::npos) << list.output;

    // The two monitors are told apart by their content: only the left one shows the window.
    struct Case {
        std::vector<std::string> target;
        int width;
        int height;
        bool bright;
    };
    const std::string windowId = std::to_string(NestedMutterSession::kFirstWindowId);
    const Case cases[] = {
        {{"--connector", "LVDS1"}, kMonitorWidth, kMonitorHeight, true},
        {{"--connector", "LVDS2"}, kMonitorWidth, kMonitorHeight, false},
        {{"--window", windowId}, kClientSize, kClientSize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target[0] + " " + c.target[1]);
        const std::string picture = folder.File("picture-" + c.target[1] + ".bmp");
        std::vector<std::string> arguments = c.target;
        arguments.insert(arguments.end(), {"--seconds", kShareSeconds, "--save", picture});
        const Outcome run = RunClient(arguments, environment, folder);
        ASSERT_EQ(run.exitStatus, 0) << run.output;
        const std::optional<Bitmap> bitmap = ReadBitmap(picture);
        ASSERT_TRUE(bitmap) << run.output;
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        EXPECT_EQ(bitmap->bright, c.bright);
    }
    EXPECT_EQ(session->OpenScreenCastSessions(), 0);
}

TEST(DexmoCaptureOnWayland, ADisplayIdOrAProcessIsRefusedInOneLine) {
    PrivateFolder folder;
    // The refusal comes before the client asks the session anything, so none is needed.
    const std::vector<std::string> environment =
        WaylandEnvironment("unix:path=" + folder.File("bus"), folder.Path());
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--display", "0"}, std::vector<std::string>{"--pid", "1"}}) {
        SCOPED_TRACE(arguments[0]);
        const Outcome run = RunClient(arguments, environment, folder);
        EXPECT_EQ(run.exitStatus, 1) << run.output;
        EXPECT_EQ(run.output.rfind("dexmo-capture: ", 0), 0u) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    }
}

}  // namespace

#endif
