#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/e2e/e2e_support.h"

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
    const size_t framesNow = sink.FrameCount();
    EXPECT_TRUE(sink.WaitFrames(framesNow + 2));
    EXPECT_EQ(engine->Stop(), 0);
}

}  // namespace
