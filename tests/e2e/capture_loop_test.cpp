/*
 * Runs a scripted capturer through a whole capture engine and checks what reaches the client's
 * sink: frames, status changes and events, and for some rules the traces. Most tests load a script
 * with Play, start the engine, wait in WaitPlayed until the script is used up and stop the engine
 * before they read the sink. Script times are mock milliseconds counted from T, so limits of
 * seconds are tested to the millisecond. Three groups are driven by tables: how each capture
 * result is handled, which spoiled frames are refused, and when the engine falls back to another
 * capturer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

constexpr int kRunning = kro::SHARE_CAPTURE_ENGINE_STATUS_RUNNING;
constexpr int kStopped = kro::SHARE_CAPTURE_ENGINE_STATUS_STOPPED;
constexpr int kTempPaused = kro::SHARE_CAPTURE_ENGINE_STATUS_TEMP_PAUSED;
constexpr int kCaptureFailedEvent = kro::SHARE_CAPTURE_EVENT_CAPTURE_FAILED;
/// Mock milliseconds at which every script starts; any value but 0 would do.
constexpr uint64_t T = 100'000;

/// How a tick treats one capture result once a frame has been delivered.
struct ResultCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char* name;
    Step step;             // the result (a 0 result with its picture's size)
    bool redelivered;      // the previous frame goes out again once more than a second has passed
    int failedEventValue;  // the value of the capture-failed event, 0 for none
};

class ClientCaptureResult : public testing::TestWithParam<ResultCase> {};

// Two good captures at T deliver two frames. The result under test then comes three times at T,
// where no time has passed and nothing may go out again, and three times at T + 1500. The first of
// those late ticks re-delivers the previous frame if the case allows it; the other two come 0 ms
// after that delivery and add nothing. That makes three frames with re-delivery and two without.
TEST_P(ClientCaptureResult, IsHandledAsTheTableSays) {
    const ResultCase& c = GetParam();
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // The table leaves the time at 0; the same result is played at two times, so each copy gets
    // its own.
    Step atStart = c.step, later = c.step;
    atStart.atMs = T;
    later.atMs = T + 1500;
    capturer.SetFill(0x5A);
    capturer.Play({{T, 0}, {T, 0}, atStart, atStart, atStart, later, later, later});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);  // every report of the sharing is in when it returns

    const std::vector<FrameSeen> frames = sink.Frames();
    ASSERT_EQ(frames.size(), c.redelivered ? 3u : 2u);
    for (const FrameSeen& frame : frames) {
        EXPECT_EQ(frame.width, 64);
        EXPECT_EQ(frame.first, 0x5A);
        EXPECT_TRUE(frame.uniform) << "a re-delivered frame is the previous picture, untouched";
    }
    // The expected event must be there exactly when the table names a value. For a case with 0 the
    // loop below also rules out a failure event with some other value.
    EXPECT_EQ(sink.HasEvent(kCaptureFailedEvent, c.failedEventValue), c.failedEventValue != 0);
    if (c.failedEventValue == 0) {
        for (const auto& [type, value] : sink.Events()) EXPECT_NE(type, kCaptureFailedEvent) << value;
    }
    // Even the paused case reports no temporary pause here: 1500 ms is well short of the five
    // seconds that status needs.
    EXPECT_EQ(sink.Statuses(), (std::vector<int>{kRunning, kStopped}));
}

// A capture that answers 0 is not yet a success: a picture of 15 x 900 or of no size at all is
// handled like a temporary pause, with the same event value. Re-delivery and the event are
// independent of each other: an empty rectangle repeats the frame silently, the plain failures
// report an event without repeating it, and the last two errors do neither.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientCaptureResult,
    testing::Values(
        ResultCase{"TinyFrame", {0, 0, 15, 900}, true, kro::SHARE_RESULT_TEMP_PAUSED},
        ResultCase{"EmptyFrame", {0, 0, 0, 0}, true, kro::SHARE_RESULT_TEMP_PAUSED},
        ResultCase{"NoNewFrame", {0, kro::SHARE_RESULT_NO_NEW_FRAME}, true, kro::SHARE_RESULT_NO_NEW_FRAME},
        ResultCase{"TempPaused", {0, kro::SHARE_RESULT_TEMP_PAUSED}, true, kro::SHARE_RESULT_TEMP_PAUSED},
        ResultCase{"NoFrame", {0, kro::SHARE_RESULT_NO_FRAME}, false, kro::SHARE_RESULT_NO_FRAME},
        ResultCase{"RectEmpty", {0, kro::SHARE_RESULT_RECT_EMPTY}, true, 0},
        ResultCase{"TempUnavailable",
                   {0, kro::SHARE_RESULT_TEMP_UNAVAILABLE},
                   true,
                   kro::SHARE_RESULT_TEMP_UNAVAILABLE},
        ResultCase{"Minus306", {0, -306}, false, -306}, ResultCase{"Minus314", {0, -314}, false, -314},
        ResultCase{"Minus318", {0, -318}, false, -318},
        ResultCase{"Failure4130", {0, 0x46004130}, false, 0x46004130},
        ResultCase{
            "ContentCheck", {0, kro::SHARE_ERROR_CONTENT_CHECK}, false, kro::SHARE_ERROR_CONTENT_CHECK},
        ResultCase{"Failure", {0, kro::SHARE_ERROR_FAILURE}, false, kro::SHARE_ERROR_FAILURE},
        ResultCase{"OutOfMemory", {0, kro::SHARE_ERROR_OUT_OF_MEMORY}, false, 0},
        ResultCase{"OtherError", {0, 0x46004999}, false, 0}),
    [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

/// How a client capturer spoils the frame it has painted before answering 0.
struct SpoiledCase {
    // Used as the test's name in the same way as in the result table.
    const char* name;
    // A plain function pointer, so only lambdas without captures fit; what a spoiler needs must be
    // reachable without one, as the global pixel memory below is.
    void (*spoil)(kro::IShareFrame* frame);
};

class ClientSpoiledFrame : public testing::TestWithParam<SpoiledCase> {};

// No script is loaded, and each painted frame passes through the spoiler before the engine sees
// it. The capture itself answers 0, so the content check error can only come from the engine's own
// look at the frame.
TEST_P(ClientSpoiledFrame, IsRefusedAndReportedAsAFailedCapture) {
    dexmo_test::TraceCapture traces(RK_TRACE_WARNING);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // Set before Start, so that the very first frame is already spoiled.
    capturer.onPainted = GetParam().spoil;
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return sink.HasEvent(kCaptureFailedEvent, kro::SHARE_ERROR_CONTENT_CHECK); }))
        << "the client hears why nothing arrives";
    // Lets capturing go on for a while, so the zero counts below cover several refused frames and
    // not just the first.
    ASSERT_TRUE(capturer.WaitCaptures(3));
    EXPECT_EQ(engine.DeliveredFrames(), 0u);
    ASSERT_EQ(engine->Stop(), 0);
    EXPECT_EQ(sink.FrameCount(), 0u) << "a frame that is not whole never reaches the client";
    // At least one, because the number of ticks before Stop is not fixed.
    EXPECT_GE(
        dexmo_test::TraceCapture::Count("[CShareCaptureEngine::_CaptureProcess]>>Fail Capture Content, ret=" +
                                        std::to_string(kro::SHARE_ERROR_CONTENT_CHECK)),
        1u);
}

/// Memory for a few pixels only, lent to a frame by a capturer of the client's.
uint8_t g_fewPixels[16];

// The first case leaves the pixels alone and only takes away the format. The second keeps the
// format but lends 16 bytes, which cannot hold even one row of a picture 64 pixels wide.
INSTANTIATE_TEST_SUITE_P(Spoils, ClientSpoiledFrame,
                         testing::Values(SpoiledCase{"FormatZero",
                                                     [](kro::IShareFrame* frame) {
                                                         frame->SetFrameDataFormat(
                                                             kro::SHARE_FRAME_FORMAT_UNKNOWN);
                                                     }},
                                         SpoiledCase{"MemoryShorterThanThePicture",
                                                     [](kro::IShareFrame* frame) {
                                                         frame->SetExternalBuf(g_fewPixels,
                                                                               sizeof g_fewPixels);
                                                     }}),
                         [](const testing::TestParamInfo<SpoiledCase>& info) { return info.param.name; });

// The steps lie 1500 ms apart, long enough for a re-delivery if there were a frame to repeat. Only
// the last step captures a picture, so each frame in the sink must be 64 wide and carry the
// capturer's fill.
TEST(ClientCaptureLoop, NothingIsRedeliveredBeforeTheFirstFrame) {
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    capturer.Play({{T, kro::SHARE_RESULT_NO_NEW_FRAME},
                   {T + 1500, kro::SHARE_RESULT_NO_NEW_FRAME},
                   {T + 3000, kro::SHARE_RESULT_NO_NEW_FRAME},
                   {T + 3000, 0}});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);
    const std::vector<FrameSeen> frames = sink.Frames();
    // Without a frame the loop below would pass without checking anything.
    ASSERT_FALSE(frames.empty());
    for (const FrameSeen& frame : frames) {
        EXPECT_TRUE(frame.hasPixels);
        EXPECT_EQ(frame.width, 64) << "only captured pictures, no frame that was never filled";
        // The fill was not set in this test, so this is the byte the capturer paints by itself.
        EXPECT_EQ(frame.first, 0x80);
    }
}

// Runs on real time without a script, so that captures simply follow one another. Addresses are
// compared instead of contents, because a copied frame would show the same picture.
TEST(ClientCaptureLoop, SteadyCaptureHandsOutTheCapturedFramesThemselvesAndKeepsTheirMemory) {
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    std::atomic<int> copies{0};
    // Called for a delivery whose frame the sink has already recorded, so back() is the frame
    // being handed out. It is compared at once, before the capturer can paint the next one.
    sink.onData = [&](int) {
        const std::vector<FrameSeen> frames = sink.Frames();
        if (frames.back().frameAddress != capturer.LastPainted()) ++copies;
    };
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitFrames(20));
    ASSERT_EQ(engine->Stop(), 0);

    EXPECT_EQ(copies, 0) << "the client gets the frame the capturer filled";
    std::set<const void*> frameObjects, pixelMemory;
    const std::vector<FrameSeen> frames = sink.Frames();
    for (size_t i = 0; i < frames.size(); ++i) {
        frameObjects.insert(frames[i].frameAddress);
        pixelMemory.insert(frames[i].dataAddress);
        if (i > 0) {
            EXPECT_NE(frames[i].frameAddress, frames[i - 1].frameAddress) << "the two frames take turns";
        }
    }
    // With neighbours always different and two objects in all, the frames strictly alternate: 20
    // deliveries use each object ten times.
    EXPECT_EQ(frameObjects.size(), 2u);
    EXPECT_EQ(pixelMemory.size(), 2u) << "a steady capture allocates no pixel memory";
}

/// The script of a capture that stays temporarily paused from the first tick: the status is reported
/// after more than five seconds, blank frames follow more than a second apart, capture returns at the end.
std::vector<Step> TempPausedFromTheStart(uint64_t start) {
    const int32_t paused = kro::SHARE_RESULT_TEMP_PAUSED;
    // At 5001 ms the pause has lasted more than five seconds: the status is reported and the first
    // blank frame goes out. At 5500 only 499 ms have passed since that frame, so nothing follows;
    // at 6100 it is 1099 ms and the second one goes out. The first six steps are the pause and the
    // last two the return, which is why callers cut the script to six to stay paused.
    return {{start, paused},        {start, paused},        {start + 2000, paused}, {start + 5001, paused},
            {start + 5500, paused}, {start + 6100, paused}, {start + 6200, 0},      {start + 6200, 0}};
}

TEST(ClientCaptureLoop, LongTemporaryPauseIsReportedWithBlackBlankFramesUntilCaptureReturns) {
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    // Gives blank frames their size. It differs from the 64 pixels of a captured picture, so the
    // width tells the two kinds apart.
    ASSERT_EQ(engine->SetCaptureMaxFrameSize(32, 24), 0);
    capturer.SetFill(0x77);
    capturer.Play(TempPausedFromTheStart(T));
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);

    // Running appears twice because the first good capture after the pause is reported as a change
    // of status.
    EXPECT_EQ(sink.Statuses(), (std::vector<int>{kRunning, kTempPaused, kRunning, kStopped}));
    const std::vector<FrameSeen> frames = sink.Frames();
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(frames.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].width, 32);
        EXPECT_EQ(frames[i].height, 24);
        EXPECT_EQ(frames[i].format, kro::SHARE_FRAME_FORMAT_BGRA);
        EXPECT_TRUE(frames[i].hasPixels);
        EXPECT_TRUE(frames[i].black) << "a blank frame shows nothing";
    }
    EXPECT_EQ(frames[2].width, 64) << "exactly two blank frames, then the captured picture";
    EXPECT_EQ(frames[2].first, 0x77);
}

// Blank frames take their size from the maximum frame size, which is not set here, so there are no
// pixels to deliver. The pause itself must still be reported, which shows that the script did
// reach the point where blank frames would start.
TEST(ClientCaptureLoop, WithoutAMaximumSizeNoBlankFrameReachesTheClient) {
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    std::vector<Step> script = TempPausedFromTheStart(T);
    script.resize(6);  // stays temporarily paused
    capturer.Play(script);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);
    EXPECT_EQ(sink.Statuses(), (std::vector<int>{kRunning, kTempPaused, kStopped}));
    EXPECT_EQ(sink.FrameCount(), 0u) << "a frame without pixels is never handed out";
}

// One engine shares twice, and its frames may still hold the first sharing's picture when the
// second begins. The second never captures anything, so any further frame could only be that old
// picture.
TEST(ClientCaptureLoop, WithoutAMaximumSizeNoPictureOfAnEarlierSharingGoesOutAsABlankFrame) {
    const uint64_t second = T + 10'000;
    std::vector<Step> emptyRectangle = {{second, kro::SHARE_RESULT_RECT_EMPTY},
                                        {second, kro::SHARE_RESULT_RECT_EMPTY}};
    std::vector<Step> longPause = TempPausedFromTheStart(second);
    longPause.resize(6);  // stays temporarily paused
    // With a maximum size set, both scripts would lead to blank frames, one on its first tick and
    // the other after five seconds. Each pass builds a new engine and sink, so the two do not
    // influence each other.
    for (const std::vector<Step>& secondSharing : {emptyRectangle, longPause}) {
        MockClock clock(T);
        ScriptedCapturer capturer;
        RecordingSink sink;
        ClientEngine engine(capturer, sink);
        capturer.SetFill(0xAB);
        capturer.Play({{T, 0}, {T, 0}, {T, 0}});
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(capturer.WaitPlayed());
        ASSERT_EQ(engine->Stop(), 0);
        // Read after Stop, when the first sharing can add no more frames; an unchanged count at
        // the end proves that the second delivered none.
        const size_t firstSharing = sink.FrameCount();
        ASSERT_GE(firstSharing, 1u);

        capturer.Play(secondSharing);
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(capturer.WaitPlayed());
        ASSERT_EQ(engine->Stop(), 0);
        EXPECT_EQ(sink.FrameCount(), firstSharing) << "the first sharing's last picture went out again";
    }
}

// An empty rectangle needs no five seconds of waiting, unlike a temporary pause: its blank frame
// goes out on the first tick. The second step has the same time, so no second has passed and the
// count stays at one.
TEST(ClientCaptureLoop, EmptyRectangleOnTheFirstTickDeliversOneBlankFrame) {
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    ASSERT_EQ(engine->SetCaptureMaxFrameSize(32, 24), 0);
    capturer.Play({{T, kro::SHARE_RESULT_RECT_EMPTY}, {T, kro::SHARE_RESULT_RECT_EMPTY}});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);
    const std::vector<FrameSeen> frames = sink.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 32);
    EXPECT_TRUE(frames[0].black);
    EXPECT_GE(sink.EmptyWindowLists(), 1u) << "the client hears that no window is captured";
}

// Unlike the tests without a maximum size, blank frames are expected in the second sharing here,
// and they must be black although the same engine delivered pictures filled with 0xAB before.
TEST(ClientCaptureLoop, NoPictureOfOneSharingIsDeliveredInTheNext) {
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    ASSERT_EQ(engine->SetCaptureMaxFrameSize(32, 24), 0);
    const int32_t paused = kro::SHARE_RESULT_TEMP_PAUSED;

    // The first sharing fills a blank frame, then delivers pictures.
    capturer.SetFill(0xAB);
    capturer.Play({{T, paused}, {T + 5001, paused}, {T + 5100, 0}, {T + 5100, 0}});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);
    // The sink collects over both sharings, so these sizes mark where the second one's reports
    // begin.
    const size_t firstStatuses = sink.Statuses().size();
    const size_t firstFrames = sink.FrameCount();

    // The second sharing never captures.
    const uint64_t second = T + 10'000;
    // The pause is counted from this sharing's own start: nothing goes out at 2000 ms, the status
    // and a blank frame come at 5001, and a second blank frame follows 1099 ms later.
    capturer.Play(
        {{second, paused}, {second + 2000, paused}, {second + 5001, paused}, {second + 6100, paused}});
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);

    const std::vector<int> statuses = sink.Statuses();
    EXPECT_EQ(std::vector<int>(statuses.begin() + static_cast<long>(firstStatuses), statuses.end()),
              (std::vector<int>{kRunning, kTempPaused, kStopped}));
    const std::vector<FrameSeen> frames = sink.Frames();
    ASSERT_EQ(frames.size(), firstFrames + 2) << "two blank frames of its own";
    for (size_t i = firstFrames; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].black) << i;
        EXPECT_EQ(frames[i].width, 32) << i;
    }
}

/// A script of results after one delivered frame, and how many times the fallback rule must fire.
struct FallbackCase {
    const char* name;
    std::vector<Step> steps;
    // Compared exactly with the number of fallback traces, so a rule that fires too often fails as
    // well.
    size_t fallbacks;
    // Has a default, so only a row that switches the rule off needs to name it.
    bool fallbackOff = false;
};

// Fallback follows two rules: some failures trigger it at once, while a busy result does so only
// after it has lasted five seconds in all.
class ClientFallbackRule : public testing::TestWithParam<FallbackCase> {};

TEST_P(ClientFallbackRule, FiresWhenTheTableSays) {
    const FallbackCase& c = GetParam();
    dexmo_test::TraceCapture traces(RK_TRACE_INFO);
    MockClock clock(T);
    ScriptedCapturer capturer;
    RecordingSink sink;
    ClientEngine engine(capturer, sink);
    if (c.fallbackOff) {
        // The option is passed by address with its size of one byte, and before Start, so it holds
        // from the first tick.
        bool off = false;
        ASSERT_EQ(engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_ENABLE_CAPTURER_FALLBACK, &off, 1), 0);
    }
    // Each script begins with one delivered frame, so the steps of the table always follow a
    // success.
    std::vector<Step> script = {{T, 0}};
    script.insert(script.end(), c.steps.begin(), c.steps.end());
    capturer.Play(script);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(capturer.WaitPlayed());
    ASSERT_EQ(engine->Stop(), 0);
    EXPECT_EQ(dexmo_test::TraceCapture::Count(
                  "[CShareCaptureEngine::ProcessCapturingFailure fallback screen capturer"),
              c.fallbacks);
}

constexpr int32_t kBusy = kro::SHARE_RESULT_NO_FRAME;  // -304: a failure that falls back only with time
// This result neither triggers the fallback nor ends a run of failures; the time it lasts is just
// not counted.
constexpr int32_t kPaused = kro::SHARE_RESULT_TEMP_PAUSED;

// A busy run falls back at exactly 5000 ms, not at 4999. A pause is left out of the sum: 3000 ms
// before it and 1999 after make 4999, while 2000 after make 5000 and fire. No new frame, an empty
// rectangle or a success ends the run instead, so it starts again at T + 3000 and has lasted 4999
// ms at T + 7999; counted from T it would be far over the limit. The rows named Never stay unfired
// even though they last well beyond five seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, ClientFallbackRule,
    testing::Values(
        FallbackCase{"OneFailureAtOnce", {{T, kro::SHARE_ERROR_FAILURE}, {T, 0}}, 1},
        FallbackCase{"BusyForUnderFiveSeconds", {{T, kBusy}, {T + 4000, kBusy}, {T + 4999, kBusy}}, 0},
        FallbackCase{"BusyForFiveSeconds", {{T, kBusy}, {T + 4000, kBusy}, {T + 5000, kBusy}}, 1},
        FallbackCase{"TemporaryPauseStopsTheClock",
                     {{T, kBusy}, {T + 3000, kPaused}, {T + 7000, kBusy}, {T + 8999, kBusy}},
                     0},
        FallbackCase{"ClockRunsOnAfterThePause",
                     {{T, kBusy}, {T + 3000, kPaused}, {T + 7000, kBusy}, {T + 9000, kBusy}},
                     1},
        FallbackCase{
            "NoNewFrameEndsTheRun",
            {{T, kBusy}, {T + 3000, kro::SHARE_RESULT_NO_NEW_FRAME}, {T + 3000, kBusy}, {T + 7999, kBusy}},
            0},
        FallbackCase{
            "EmptyRectangleEndsTheRun",
            {{T, kBusy}, {T + 3000, kro::SHARE_RESULT_RECT_EMPTY}, {T + 3000, kBusy}, {T + 7999, kBusy}},
            0},
        FallbackCase{
            "SuccessEndsTheRun", {{T, kBusy}, {T + 3000, 0}, {T + 3000, kBusy}, {T + 7999, kBusy}}, 0},
        FallbackCase{
            "TemporaryPauseAloneNever", {{T, kPaused}, {T + 6000, kPaused}, {T + 12000, kPaused}}, 0},
        FallbackCase{"NoFallbackResultNever",
                     {{T, kro::SHARE_RESULT_FAIL_NO_FALLBACK},
                      {T + 6000, kro::SHARE_RESULT_FAIL_NO_FALLBACK},
                      {T + 12000, kro::SHARE_RESULT_FAIL_NO_FALLBACK}},
                     0},
        FallbackCase{"LostDisplayNever",
                     {{T, kro::SHARE_ERROR_DISPLAY_LOST}, {T + 6000, kro::SHARE_ERROR_DISPLAY_LOST}},
                     0},
        FallbackCase{"SwitchedOff", {{T, kro::SHARE_ERROR_FAILURE}, {T, kBusy}, {T + 6000, kBusy}}, 0, true}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

}  // namespace
