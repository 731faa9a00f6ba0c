/*
 * Runs a capture engine against a capturer that returns scripted results and a mock clock that
 * moves only when a test advances it, then checks what the recording sink was given. A test sets
 * the script, starts the engine, lets ticks run, moves the clock to or just past a time limit and
 * looks at frames, statuses and events. Checks that something arrives wait for it; checks that
 * nothing arrives first let several ticks run, since otherwise they could pass before the engine
 * had acted. The sink keeps its records across Stop and Start, so tests with two sharings remember
 * where the first one ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/capture_results.h"
#include "tests/engine/engine_test_support.h"

using namespace engine_test;
using dexmo_test::WaitFor;

namespace {

// Opaque black in BGRA byte order: the alpha byte is 0xFF, so memory that is merely zeroed does
// not count as black.
constexpr uint8_t kBlackPixel[4] = {0x00, 0x00, 0x00, 0xFF};

// Compares byte by byte, with i % 4 choosing the channel: byte 7 is the alpha of the second pixel
// and must be 0xFF. A frame without pixels or in another format is not black.
bool IsBlack(const RecordingSink::Frame& frame) {
    if (frame.pixels.empty() || frame.format != kro::SHARE_FRAME_FORMAT_BGRA) return false;
    for (size_t i = 0; i < frame.pixels.size(); ++i)
        if (frame.pixels[i] != kBlackPixel[i % 4]) return false;
    return true;
}

// The check for emptiness is needed because all_of is true for an empty range.
bool IsFilledWith(const RecordingSink::Frame& frame, uint8_t fill) {
    return !frame.pixels.empty() && std::all_of(frame.pixels.begin(), frame.pixels.end(),
                                                [fill](uint8_t byte) { return byte == fill; });
}

bool Contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

class CaptureLoop : public UserEngineTest {
  protected:
    /// Starts and waits for the first frame of a script that begins with a good capture.
    void StartWithFirstFrame(int then) {
        // The wait below asks for exactly one frame, so `then` must be a result that brings no
        // further frame while the clock stands still. With more good captures the count could pass
        // 1 between two looks.
        m_capturer.Script({CaptureStep{}, CaptureStep{then}});
        ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
        ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 1; }));
    }
    /// Lets a few ticks run at the current mock time.
    void Ticks(uint32_t count = 3) { ASSERT_TRUE(m_capturer.WaitForCaptures(count)); }
};

// What a tick does with each capture result once a frame was delivered: whether the previous frame
// is delivered again after more than a second, and whether the client hears capture event 1001.
struct ResultRow {
    int result;
    bool redelivers;
    bool reportsFailure;
};

class CaptureLoopResult : public CaptureLoop, public ::testing::WithParamInterface<ResultRow> {};

// One good frame is followed by the row's result, first within the same second and then after it.
TEST_P(CaptureLoopResult, RedeliversAndReportsAsTheTableSays) {
    const ResultRow row = GetParam();
    StartWithFirstFrame(row.result);
    Ticks();
    EXPECT_EQ(m_sink.FrameCount(), 1u) << "nothing is repeated within the first second";

    // One millisecond over the second is enough for a repeat. The clock then stands still again,
    // so the ticks that follow cannot add another, and the count is exactly 2 or 1.
    m_clock.Advance(1001ms);
    Ticks();
    m_engine->Stop();
    const std::vector<RecordingSink::Frame> frames = m_sink.Frames();
    // Fatal on a mismatch, because frames[1] is read below.
    ASSERT_EQ(frames.size(), row.redelivers ? 2u : 1u);
    if (row.redelivers) {
        EXPECT_EQ(frames[1].object, frames[0].object) << "the repeat is the same frame, not a copy";
    }
    // The event carries the capture result as its value, so the row's own code is looked for;
    // events with other values do not matter.
    EXPECT_EQ(Contains(m_sink.EventValues(kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED), row.result),
              row.reportsFailure);
}

// All four combinations of the two flags occur. SHARE_RESULT_RECT_EMPTY is the only row that
// repeats the frame without a failure event.
INSTANTIATE_TEST_SUITE_P(Results, CaptureLoopResult,
                         ::testing::Values(ResultRow{kro::SHARE_RESULT_NO_NEW_FRAME, true, true},
                                           ResultRow{kro::SHARE_RESULT_TEMP_PAUSED, true, true},
                                           ResultRow{kro::SHARE_RESULT_TEMP_UNAVAILABLE, true, true},
                                           ResultRow{kro::SHARE_RESULT_RECT_EMPTY, true, false},
                                           ResultRow{kro::SHARE_RESULT_NO_FRAME, false, true},
                                           ResultRow{kro::SHARE_ERROR_FAILURE, false, true},
                                           ResultRow{foreign_result::kMinus306, false, true},
                                           ResultRow{foreign_result::kMinus314, false, true},
                                           ResultRow{foreign_result::kMinus318, false, true},
                                           ResultRow{foreign_result::kCode46004130, false, true},
                                           ResultRow{foreign_result::kMinus309, false, false},
                                           ResultRow{kro::SHARE_ERROR_OUT_OF_MEMORY, false, false},
                                           ResultRow{kro::SHARE_RESULT_FAIL_NO_FALLBACK, false, false}),
                         [](const ::testing::TestParamInfo<ResultRow>& info) {
                             const int result = info.param.result;
                             // Test names may not contain a minus sign, so -5 would become
                             // "minus5" and 7 "code7". Names must also be unique, so a result can
                             // have only one row.
                             return (result < 0 ? "minus" : "code") +
                                    std::to_string(result < 0 ? -result : result);
                         });

// The same result repeats a frame in the table above, but here no frame was ever delivered, so
// there is nothing to repeat even after two seconds.
TEST_F(CaptureLoop, FirstTickWithoutNewFrameDeliversNothing) {
    m_capturer.Always({kro::SHARE_RESULT_NO_NEW_FRAME});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    Ticks();
    m_clock.Advance(2000ms);
    Ticks();
    m_engine->Stop();
    EXPECT_EQ(m_sink.FrameCount(), 0u);
}

TEST_F(CaptureLoop, LongTemporaryPauseIsReportedOnceWithBlackBlankFrames) {
    // The maximum frame size gives the blank frame its size, 32 by 24 here.
    ASSERT_EQ(m_engine->SetCaptureMaxFrameSize(32, 24), kro::SHARE_OK);
    m_capturer.Always({kro::SHARE_RESULT_TEMP_PAUSED});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    Ticks();
    m_clock.Advance(5000ms);
    Ticks();
    EXPECT_EQ(m_sink.FrameCount(), 0u) << "five seconds exactly are not yet more than five";

    m_clock.Advance(1ms);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 1; }));
    const RecordingSink::Frame blank = m_sink.Frames()[0];
    EXPECT_EQ(blank.width, 32);
    EXPECT_EQ(blank.height, 24);
    EXPECT_TRUE(IsBlack(blank)) << "a blank frame never carries what its memory held before";

    // The second blank is timed from the first, which came at 5001 ms: at 6001 ms exactly one
    // second has passed and nothing comes, at 6002 ms the next one does.
    m_clock.Advance(1000ms);
    Ticks();
    EXPECT_EQ(m_sink.FrameCount(), 1u);
    m_clock.Advance(1ms);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 2; }));

    // A good capture ends the pause. The wait is for the third status, as the number of frames
    // delivered by then is not fixed.
    m_capturer.Always({0, 32, 24, 0x80});
    ASSERT_TRUE(WaitFor([&] { return m_sink.Statuses().size() == 3; }));
    EXPECT_EQ(m_sink.Statuses(), (std::vector<int>{kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING,
                                                   kro::SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED,
                                                   kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING}));
}

TEST_F(CaptureLoop, WithoutMaximumFrameSizeNoBlankFrameReachesTheClient) {
    m_capturer.Always({kro::SHARE_RESULT_TEMP_PAUSED});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    Ticks();
    m_clock.Advance(5001ms);
    // The second status shows that the engine has passed the five-second limit, so the missing
    // frame is not just a pause that is still too short.
    ASSERT_TRUE(WaitFor([&] { return m_sink.Statuses().size() == 2; }));
    m_clock.Advance(3000ms);
    Ticks();
    m_engine->Stop();
    EXPECT_EQ(m_sink.FrameCount(), 0u);
}

TEST_F(CaptureLoop, TinyFrameCountsAsTemporarilyPaused) {
    // The capture itself succeeds with result 0, yet the event carries SHARE_RESULT_TEMP_PAUSED: a
    // width of 15 is too small, whatever the height of 900.
    m_capturer.Always({0, 15, 900});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] {
        return Contains(m_sink.EventValues(kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED),
                        kro::SHARE_RESULT_TEMP_PAUSED);
    }));
    m_engine->Stop();
    EXPECT_EQ(m_sink.FrameCount(), 0u);
}

TEST_F(CaptureLoop, EmptyRectangleOnFirstTickDeliversBlackBlankAndNoWindows) {
    ASSERT_EQ(m_engine->SetCaptureMaxFrameSize(16, 16), kro::SHARE_OK);
    m_capturer.Always({kro::SHARE_RESULT_RECT_EMPTY});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    // The clock is never advanced, so this blank does not wait for the five seconds that a
    // temporary pause needs.
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() >= 1; }));
    m_engine->Stop();
    EXPECT_TRUE(IsBlack(m_sink.Frames()[0]));
    const std::vector<SinkCall> calls = m_sink.Calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const SinkCall& call) {
        return call.kind == SinkCall::CapturedWindows && call.a == 0 && call.b == 0;
    })) << "the empty window list arrives as (null, 0)";
}

TEST_F(CaptureLoop, NoPictureOfOneSharingIsDeliveredInTheNext) {
    ASSERT_EQ(m_engine->SetCaptureMaxFrameSize(32, 24), kro::SHARE_OK);
    // First sharing: a long temporary pause (a blank frame is made), then real pictures of 0xAA.
    m_capturer.Always({kro::SHARE_RESULT_TEMP_PAUSED});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    Ticks();
    m_clock.Advance(5001ms);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 1; }));
    m_capturer.Always({0, 32, 24, 0xAA});
    // Three frames are the blank and at least two pictures of 0xAA, so with delivery alternating
    // between two frames both have held the old picture.
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() >= 3; }));
    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    // Taken after Stop, when the first sharing adds no more frames; it is also the index of the
    // second sharing's first frame.
    const size_t firstSharing = m_sink.FrameCount();
    ASSERT_TRUE(IsFilledWith(m_sink.Frames().back(), 0xAA));
    const size_t firstStatuses = m_sink.Statuses().size();

    // Second sharing: temporarily paused from the start.
    m_capturer.Always({kro::SHARE_RESULT_TEMP_PAUSED});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    Ticks();
    // Past one second, a paused engine would repeat a previous frame if it still had one. Such a
    // frame would be found by the loop below, as it is not black. The further 4000 ms make 5001
    // ms, when the blank is due.
    m_clock.Advance(1001ms);
    Ticks();
    m_clock.Advance(4000ms);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() > firstSharing; }));
    m_engine->Stop();

    const std::vector<RecordingSink::Frame> frames = m_sink.Frames();
    for (size_t i = firstSharing; i < frames.size(); ++i) EXPECT_TRUE(IsBlack(frames[i])) << "frame " << i;
    const std::vector<int> statuses = m_sink.Statuses();
    EXPECT_TRUE(std::count(statuses.begin() + static_cast<long>(firstStatuses), statuses.end(),
                           kro::SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED) == 1)
        << "the second sharing reports its own temporary pause";
}

TEST_F(CaptureLoop, IdenticalFramesAreDroppedButOneASecondGetsThrough) {
    const bool on = true;
    ASSERT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME, const_cast<bool*>(&on), 1),
              kro::SHARE_OK);
    m_capturer.Always({0, 64, 48, 0x11});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 1; }));
    Ticks();
    // Exactly one second still holds the duplicate back; the millisecond added below lets one
    // through, and the next second counts from there.
    m_clock.Advance(1000ms);
    Ticks();
    EXPECT_EQ(m_sink.FrameCount(), 1u);

    m_clock.Advance(1ms);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 2; }));
    Ticks();
    EXPECT_EQ(m_sink.FrameCount(), 2u);

    // The clock has not moved since the second frame, so only the forced delivery can bring the
    // third.
    ASSERT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_FORCE_DELIVER, const_cast<bool*>(&on), 1),
              kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 3; }))
        << "a forced delivery skips the duplicate check";
    Ticks();
    EXPECT_EQ(m_sink.FrameCount(), 3u) << "forcing delivers once";

    kro::_tagScreenShareCaptureStatistics statistics{};
    m_engine->GetShareCaptureStatistic(statistics);
    // A lower bound, as the engine is still running. The four calls of Ticks alone ask for twelve
    // captures of the same picture.
    EXPECT_GE(statistics.m_uDuplicateFrames, 6u) << "every identical frame counts, delivered or not";
}

TEST_F(CaptureLoop, FirstFrameOfASharingIsNoDuplicateOfTheLastSharing) {
    const bool on = true;
    ASSERT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME, const_cast<bool*>(&on), 1),
              kro::SHARE_OK);
    // A still screen: after the first delivery the next capture fills the other frame alike.
    m_capturer.Always({0, 64, 48, 0x11});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 1; }));
    Ticks();
    ASSERT_EQ(m_engine->Stop(), kro::SHARE_OK);
    ASSERT_EQ(m_sink.FrameCount(), 1u);

    // The clock stands still, so only a frame that is not held back as a duplicate arrives.
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    // If the last picture of the first sharing were still compared, this frame would be held back
    // and the count would stay at 1.
    EXPECT_TRUE(WaitFor([&] { return m_sink.FrameCount() == 2; }))
        << "the new sharing's first frame is delivered at once";
    m_engine->Stop();
}

TEST_F(CaptureLoop, DeliveryAlternatesTwoFramesAndKeepsTheirMemory) {
    ASSERT_EQ(m_engine->SetCaptureFps(60), kro::SHARE_ERROR_NOT_SUPPORTED);
    m_capturer.Always({0, 640, 480, 0x42});
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    // The duplicate check is not turned on here, so the unchanging picture is delivered again and
    // again without the clock moving.
    ASSERT_TRUE(WaitFor([&] { return m_sink.FrameCount() >= 20; }));
    m_engine->Stop();
    std::vector<kro::IShareFrame*> objects;
    std::vector<uint8_t*> memories;
    for (const RecordingSink::Frame& frame : m_sink.Frames()) {
        objects.push_back(frame.object);
        memories.push_back(frame.memory);
    }
    // std::unique only drops equal neighbours, so the pointers are sorted first: A B A B becomes A
    // A B B and leaves 2.
    std::sort(objects.begin(), objects.end());
    std::sort(memories.begin(), memories.end());
    EXPECT_EQ(std::unique(objects.begin(), objects.end()) - objects.begin(), 2)
        << "no frame is copied for delivery";
    EXPECT_EQ(std::unique(memories.begin(), memories.end()) - memories.begin(), 2)
        << "a steady capture allocates no pixel memory";
}

}  // namespace
