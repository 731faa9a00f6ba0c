/*
 * Runs two engines in one process, each with its own capturer and sink, to show that neither
 * disturbs the other. In the first test the capturers differ in fill byte and picture size, so a
 * frame that reached the wrong sink gives itself away. That test pauses and then stops the first
 * engine, the second test destroys it while it is running, and both then require new frames from
 * the other engine.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

constexpr int kRunning = kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING;
constexpr int kStopped = kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED;
constexpr int kPaused = kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED;

/// Every frame of `sink` is a picture of `width` x `height` filled with `fill`.
void ExpectOnlyOwnPictures(RecordingSink& sink, int width, int height, uint8_t fill) {
    // With no frames recorded this loop checks nothing, so the caller must have waited for some
    // first.
    for (const FrameSeen& frame : sink.Frames()) {
        EXPECT_EQ(frame.width, width);
        EXPECT_EQ(frame.height, height);
        EXPECT_EQ(frame.first, fill);
        EXPECT_TRUE(frame.uniform);
    }
}

// The set folds repeated ids together: three frames delivered by one thread give a single entry.
std::set<std::thread::id> DataThreads(RecordingSink& sink) {
    std::set<std::thread::id> threads;
    for (const FrameSeen& frame : sink.Frames()) threads.insert(frame.thread);
    return threads;
}

TEST(ClientSideBySide, TwoEnginesRunWithoutDisturbingEachOther) {
    ScriptedCapturer firstCapturer, secondCapturer;
    firstCapturer.SetFill(0x11);
    secondCapturer.SetFill(0x22);
    secondCapturer.SetSize(32, 16);
    RecordingSink firstSink, secondSink;
    ClientEngine first(firstCapturer, firstSink);
    ClientEngine second(secondCapturer, secondSink);

    ASSERT_EQ(first->Start(), 0);
    ASSERT_EQ(second->Start(), 0);
    ASSERT_TRUE(firstSink.WaitFrames(3));
    ASSERT_TRUE(secondSink.WaitFrames(3));
    EXPECT_GT(first.DeliveredFrames(), 0u);
    EXPECT_GT(second.DeliveredFrames(), 0u);

    // Pausing and stopping the first leaves the second capturing.
    ASSERT_EQ(first->Pause(), 0);
    // The target is the count read after Pause returned plus three, so frames from before the
    // pause cannot satisfy it.
    EXPECT_TRUE(secondSink.WaitFrames(secondSink.FrameCount() + 3));
    EXPECT_EQ(second->GetCaptureStatus(), kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING);
    ASSERT_EQ(first->Stop(), 0);
    EXPECT_TRUE(secondSink.WaitFrames(secondSink.FrameCount() + 3));
    ASSERT_EQ(second->Stop(), 0);

    // Stop follows Pause directly, so no second running status comes between them.
    EXPECT_EQ(firstSink.Statuses(), (std::vector<int>{kRunning, kPaused, kStopped}));
    EXPECT_EQ(secondSink.Statuses(), (std::vector<int>{kRunning, kStopped}));
    ExpectOnlyOwnPictures(firstSink, 64, 48, 0x11);
    ExpectOnlyOwnPictures(secondSink, 32, 16, 0x22);

    // Both engines were capturing at the same time, which makes the ids comparable: a thread id
    // may be reused only after its thread has ended.
    const std::set<std::thread::id> firstThreads = DataThreads(firstSink);
    for (std::thread::id thread : DataThreads(secondSink)) {
        EXPECT_EQ(firstThreads.count(thread), 0u) << "each engine captures on a thread of its own";
    }
    EXPECT_EQ(firstCapturer.SinkCount(), 0u);
    EXPECT_EQ(secondCapturer.SinkCount(), 0u);
}

TEST(ClientSideBySide, DestroyingOneEngineLeavesTheOtherCapturing) {
    ScriptedCapturer firstCapturer, secondCapturer;
    RecordingSink firstSink, secondSink;
    ClientEngine first(firstCapturer, firstSink);
    ClientEngine second(secondCapturer, secondSink);
    ASSERT_EQ(first->Start(), 0);
    ASSERT_EQ(second->Start(), 0);
    ASSERT_TRUE(firstSink.WaitFrames(1));
    ASSERT_EQ(first.Destroy(), 0);
    EXPECT_TRUE(secondSink.WaitFrames(secondSink.FrameCount() + 5));
    EXPECT_EQ(second->Stop(), 0);
    EXPECT_EQ(secondSink.Statuses(), (std::vector<int>{kRunning, kStopped}));
}

}  // namespace
