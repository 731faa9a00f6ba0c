/*
 * Drives engines from start to stop while the content they share changes underneath them. One test
 * posts sources to a scripted capture and drops its own references straight away, then waits until
 * every source is gone and checks that frames still flow. The other opens a real window on a
 * private X desktop, shares its process twice, and reads the window lists the sink recorded.
 * Results are polled for, since the engine reports them from its own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/e2e/e2e_support.h"
// Xlib's macros must come after the test framework's and the library's headers.
#include <X11/Xlib.h>

#include <string>

#include "tests/support/host_monitors.h"
#include "tests/support/private_desktop.h"
#include "tests/support/x_test_window.h"

namespace {

using namespace e2e;

TEST(ClientSharedContent, SourcesMayBeReleasedRightAfterTheyArePostedToARunningEngine) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    EXPECT_EQ(engine->AddCaptureShareSource(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(engine->RemoveCaptureShareSource(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitFrames(1));

    // Each operation answers 0 at once and does its work later on the capture thread; the client's own
    // reference goes right after the call, so the posted work must hold one of its own.
    constexpr int kSources = 20;
    std::vector<std::atomic<bool>> alive(kSources);
    for (int i = 0; i < kSources; ++i) {
        auto* source = new CountedSource(48 + i % 3, alive[static_cast<size_t>(i)]);
        // Even indexes are added and odd ones removed. Each source is new, so every removal names
        // one that was never added, and its reference must come back on that path too.
        EXPECT_EQ(
            i % 2 == 0 ? engine->AddCaptureShareSource(source) : engine->RemoveCaptureShareSource(source), 0);
        source->Release();
    }
    EXPECT_TRUE(WaitFor([&] {
        for (const std::atomic<bool>& one : alive) {
            if (one) return false;
        }
        return true;
    })) << "the engine gives back its references once the work has run";
    // Counting starts after the posted work has run, so two further frames show that capture
    // outlived it.
    const size_t framesNow = sink.FrameCount();
    EXPECT_TRUE(sink.WaitFrames(framesNow + 2));
    EXPECT_EQ(engine->Stop(), 0);
}

TEST(ClientSharedContent, ASharingThatCapturesNoneOfTheLastOnesWindowsSaysSo) {
    std::string error;
    auto desktop = dexmo_test::PrivateDesktop::Start({.screen = "640x480x24", .windowManager = true}, &error);
    ASSERT_TRUE(desktop) << error;
    ASSERT_GT(dexmo_test::ListMonitorsAsAHostDoes(), 0);
    constexpr int32_t kPid = 424242;
    dexmo_test::WindowSpec shape;
    shape.pid = kPid;
    auto window = std::make_unique<dexmo_test::TestWindow>(desktop->X(), shape);
    ASSERT_TRUE(window->MapAndWait());
    const uint64_t shown = window->Id();

    RecordingSink sink;
    // Declared after the sink so that it is destroyed first, while the sink it was given still
    // exists.
    std::unique_ptr<kro::IShareCaptureEngine, int32_t (*)(kro::IShareCaptureEngine*)> engine(
        CreateShareCaptureEngine(kro::KroShareTypeApplication), &DestroyShareCaptureEngine);
    ASSERT_NE(engine, nullptr);
    engine->SetSink(&sink);
    engine->SetCaptureFps(30);
    ASSERT_EQ(engine->AddSharedProcess(kPid), 0);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::vector<uint64_t>> lists = sink.WindowLists();
        return !lists.empty() && lists.back() == std::vector<uint64_t>{shown};
    })) << "the first sharing reports the application's window";
    ASSERT_EQ(engine->Stop(), 0);

    // The application's window goes while nothing is shared; the next sharing captures no window.
    window.reset();
    // XSync returns once the server has handled the requests sent so far, so the second Start
    // comes after the window's destruction.
    XSync(desktop->X(), False);
    const size_t frames = sink.FrameCount();
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitFrames(frames + 3));
    ASSERT_EQ(engine->Stop(), 0);
    const std::vector<std::vector<uint64_t>> lists = sink.WindowLists();
    ASSERT_FALSE(lists.empty());
    // The message is evaluated only when the check fails, that is when the list has an element, so
    // front() is not called on an empty list.
    EXPECT_TRUE(lists.back().empty()) << "the client last heard of window " << lists.back().front();
}

}  // namespace
