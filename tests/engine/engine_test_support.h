#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dexmo/platform/clock.h"
#include "dexmo/platform/trace.h"
#include "dexmo/share_engine.h"
#include "dexmo/share_engine_api.h"
#include "engine/capture_engine.h"
#include "engine/share_capturer.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/settings_file.h"
#include "tests/support/wait_for.h"

/// White-box reach into an engine, for the tests only.
class CShareCaptureEngineTestAccess {
  public:
    static ShareCapturerContext& Context(kro::IShareCaptureEngine* engine) {
        return *Own(engine)->m_shareCapturerContext;
    }
    /// The capture timer's period, or -1 without a capture thread.
    static int64_t TimerIntervalUs(kro::IShareCaptureEngine* engine) {
        CShareCaptureEngine* own = Own(engine);
        std::lock_guard<std::mutex> lock(own->m_mtxThread);
        return own->m_pCScreenCaptureTaskThread != nullptr
                   ? own->m_pCScreenCaptureTaskThread->GetTimerIntervalUs()
                   : -1;
    }
    /// The display that the engine's capturer grabs.
    static uint32_t CapturerDisplay(kro::IShareCaptureEngine* engine) {
        CShareCaptureEngine* own = Own(engine);
        std::lock_guard<std::recursive_mutex> lock(own->m_mtxExternalCapturer);
        kro::IShareCapturer* capturer = own->_GetIShareCapturer();
        return capturer != nullptr ? capturer->GetCurrentCaptureDisplayId() : kro::INVALID_DISPLAY_ID;
    }
    static uint32_t AppliedFps(kro::IShareCaptureEngine* engine) { return Own(engine)->m_uCaptureFps; }
    static void CheckCpuUsage(kro::IShareCaptureEngine* engine, uint32_t process, uint32_t system) {
        Own(engine)->checkCPUUsage(process, system);
    }
    /// Runs `hook` inside Start, between letting reports through and storing the running status.
    static void OnReportsOpened(kro::IShareCaptureEngine* engine, std::function<void()> hook) {
        Own(engine)->m_fnReportsOpened = std::move(hook);
    }
    static CShareCaptureEngine* Own(kro::IShareCaptureEngine* engine) {
        return static_cast<CShareCaptureEngine*>(engine);
    }
};

namespace engine_test {

using namespace std::chrono_literals;

/// Drives the library's millisecond clock. Starts at 100 s, so no clock reading is ever 0.
class MockClock {
  public:
    MockClock() { Set(kStart); }
    ~MockClock() { set_mock_time(kMockTimeDisabled); }
    MockClock(const MockClock&) = delete;
    MockClock& operator=(const MockClock&) = delete;

    void Advance(std::chrono::milliseconds step) { Set(m_now + step); }
    std::chrono::milliseconds Now() const { return m_now; }

  private:
    static constexpr std::chrono::milliseconds kStart{100000};
    void Set(std::chrono::milliseconds now) {
        m_now = now;
        set_mock_time(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
    }
    std::chrono::milliseconds m_now{0};
};

/// Records every trace line written while it lives.
class TraceRecorder {
  public:
    TraceRecorder();
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    /// The number of lines containing `text`.
    size_t Count(const std::string& text) const;

  private:
    int m_nPreviousMask;
};

/// One step of a scripted capturer: the capture result and, for 0, the picture written into the frame.
struct CaptureStep {
    int result = 0;
    int width = 64;
    int height = 48;
    /// Every byte of the picture.
    uint8_t fill = 0x80;
};

/// A capturer whose Capture follows a script: each call takes the next step, and the last step repeats.
/// Any thread may change the script while the engine captures.
class ScriptedCapturer : public CShareCapturer {
  public:
    ScriptedCapturer();
    ~ScriptedCapturer() override;

    /// Replaces the script; the capturer starts at its first step.
    void Script(std::vector<CaptureStep> steps);
    /// Every capture answers `step` from now on.
    void Always(const CaptureStep& step) { Script({step}); }
    /// Runs on the capture thread inside every Capture, after the step was applied.
    void OnCapture(std::function<void(ScriptedCapturer&)> hook);

    /// Paused: SHARE_RESULT_NO_NEW_FRAME and the frame untouched, as the library's capturers do.
    int32_t Capture(kro::IShareFrame* frame) override;

    uint32_t Captures() const { return m_uCaptures; }
    bool IsPausedNow() const { return m_bPaused; }
    /// Calls every sink's OnCaptureError, as a capturer reporting a failure does.
    void ReportError(int code);
    /// Calls every sink's OnCaptureEvent.
    void ReportEvent(int type, int value, void* data);
    /// Waits until `count` more captures than now have finished.
    bool WaitForCaptures(uint32_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10));

  private:
    mutable std::mutex m_mtx;
    std::deque<CaptureStep> m_steps;
    std::function<void(ScriptedCapturer&)> m_hook;
    std::atomic<uint32_t> m_uCaptures{0};
};

/// One call the client's sink received.
struct SinkCall {
    enum Kind {
        DisplaySize,
        CapturedWindows,
        Status,
        Data,
        Error,
        Position,
        Event,
        WindowAdded,
        WindowRemoved
    };

    SinkCall(Kind callKind, int64_t first = 0, int64_t second = 0, int64_t third = 0, int64_t fourth = 0)
        : kind(callKind), a(first), b(second), c(third), d(fourth) {}

    Kind kind;
    int64_t a;
    int64_t b;
    int64_t c;
    int64_t d;
    std::string text;
};

/// A sink that records every call, with optional hooks that run inside the calls.
class RecordingSink : public kro::IShareCaptureEngineSink {
  public:
    /// What OnShareData saw of a frame.
    struct Frame {
        kro::IShareFrame* object;
        uint8_t* memory;
        int width;
        int height;
        kro::SHARE_FRAME_FORMAT format;
        std::vector<uint8_t> pixels;
        QELRect updateRect;
    };

    int32_t OnShareDisplaySizeChanged(QELSize& size) override;
    int32_t OnShareCapturedWindowsChanged(const uint64_t* windows, uint32_t count) override;
    int32_t OnShareStatusChanged(int status) override;
    int32_t OnShareData(kro::IShareFrame* frame, QELRect& updateRect) override;
    int32_t OnShareError(int code) override;
    int32_t OnSharePositionChanged(int x, int y, int width, int height) override;
    int32_t OnShareEvent(int type, int value, void* data) override;
    int32_t OnShareWindowAdded(uint64_t window) override;
    int32_t OnShareWindowRemoved(uint64_t window) override;

    std::function<void(kro::IShareFrame*)> onData;
    std::function<void(int)> onStatus;
    std::function<void(int)> onError;
    std::function<void(int, int)> onEvent;

    std::vector<SinkCall> Calls() const;
    std::vector<Frame> Frames() const;
    std::vector<int> Statuses() const;
    size_t FrameCount() const;
    /// The values of capture events of `type`.
    std::vector<int> EventValues(int type) const;
    /// Calls made on any thread since construction.
    size_t CallCount() const;

  private:
    void Record(SinkCall call);

    mutable std::mutex m_mtx;
    std::vector<SinkCall> m_calls;
    std::vector<Frame> m_frames;
};

/// The settings sandbox every engine test runs in: no test reads the machine's settings file.
class EngineTest : public ::testing::Test {
  protected:
    EngineTest();
    ~EngineTest() override;

    /// An engine of share type 1 driven by `capturer`, with `sink` set.
    kro::IShareCaptureEngine* MakeUserEngine(ScriptedCapturer& capturer, RecordingSink& sink);

    dexmo_test::SettingsSandbox m_sandbox;
    dexmo_test::ScopedSettings m_settings;
};

/// A share type 1 engine with a scripted capturer, a recording sink and the mock clock; destroyed at the
/// end of the test.
class UserEngineTest : public EngineTest {
  protected:
    UserEngineTest();
    ~UserEngineTest() override;

    MockClock m_clock;
    ScriptedCapturer m_capturer;
    RecordingSink m_sink;
    kro::IShareCaptureEngine* m_engine = nullptr;
};

}  // namespace engine_test
