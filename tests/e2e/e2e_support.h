#pragma once

// What the end-to-end tests share: a scripted capturer and a recording sink of the client's own, the
// mock clock, a trace log and a thread count. Everything here is written against the public headers
// only, the way a client of libdexmo.so would write it.

#include <dexmo/dexmo.h>
#include <dexmo/platform/clock.h>
#include <dexmo/platform/trace.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_counts.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace e2e {

using dexmo_test::ThreadCount;
using dexmo_test::WaitFor;

/// The mock clock of the platform, switched off again when the owner goes. Times are milliseconds.
class MockClock {
  public:
    explicit MockClock(uint64_t startMs) { SetMs(startMs); }
    ~MockClock() { set_mock_time(kMockTimeDisabled); }
    MockClock(const MockClock&) = delete;
    MockClock& operator=(const MockClock&) = delete;
    static void SetMs(uint64_t ms) { set_mock_time(ms * 1000); }
};

/// Runs `call` on a thread of its own and answers whether it returned within `deadline`. A call that did
/// not is a hang: it is left blocked for the rest of the process, and whatever it uses must stay alive.
inline bool ReturnsWithin(std::function<void()> call, std::chrono::milliseconds deadline) {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([call = std::move(call), returned] {
        call();
        *returned = true;
    }).detach();
    return WaitFor([&] { return returned->load(); }, deadline);
}

/// The longest a Stop may take before a test calls it hung. A deadline, not a speed: a Stop that works
/// returns long before it.
inline constexpr std::chrono::milliseconds kStopDeadline{2000};

/// What a capturer's own worker thread tells its sinks, or asks of its engine, in each round
/// (ScriptedCapturer::ReportFromOwnThread).
enum class WorkerReport { DisplaySize, AppDisplay, AddSharedWindow, SetCaptureThreadCount };

/// One capture of a script: the mock time the capture happens at, what it answers and the size of the
/// picture it paints when it answers 0.
struct Step {
    uint64_t atMs;
    int32_t result;
    int width = 64;
    int height = 48;
};

/// A capturer of the client's own. Without a script every capture answers SetResult's result with a
/// picture of SetSize's size whose every byte is SetFill's value. With a script (Play) each capture
/// takes the next step: it sets the mock clock to the step's time first, so the engine handles the
/// result at that time; after the last step it keeps answering the last step without moving the clock.
///
/// One lock guards its sink list and its pause state: AddSink, RemoveSink, Pause and Resume take it, and
/// so does every report to the sinks, which keeps the promise that no sink is called once RemoveSink
/// returned.
class ScriptedCapturer : public kro::IShareCapturer {
  public:
    ScriptedCapturer() = default;
    ~ScriptedCapturer() override { StopReporting(); }
    ScriptedCapturer(const ScriptedCapturer&) = delete;
    ScriptedCapturer& operator=(const ScriptedCapturer&) = delete;

    /// Called inside Capture, on the engine's capture thread, before the capture answers.
    std::function<void(ScriptedCapturer&)> onCapture;
    /// Called inside Capture with the frame it has just painted (answers 0 only).
    std::function<void(kro::IShareFrame*)> onPainted;

    void SetResult(int32_t result) { m_nResult = result; }
    void SetSize(int width, int height) {
        m_nWidth = width;
        m_nHeight = height;
    }
    void SetFill(uint8_t fill) { m_uFill = fill; }

    void Play(std::vector<Step> steps) {
        std::lock_guard lock(m_mutexScript);
        m_script.assign(steps.begin(), steps.end());
        m_nStepsLeft = static_cast<int>(m_script.size());
    }
    /// Waits until every step of the script was taken and two more captures have finished, so that the
    /// engine has handled the last step.
    bool WaitPlayed() {
        if (!WaitFor([&] { return m_nStepsLeft == 0; })) return false;
        const int seen = m_nCaptures;
        return WaitFor([&] { return m_nCaptures >= seen + 2; });
    }
    /// Waits until `count` more captures have finished.
    bool WaitCaptures(int count) {
        const int seen = m_nCaptures;
        return WaitFor([&] { return m_nCaptures >= seen + count; });
    }
    /// The sinks get OnCaptureError(`code`) from inside the next capture.
    void ReportErrorOnNextCapture(int code) { m_nErrorToReport = code; }

    /// Starts a worker thread of the capturer's own that reports `report` to every sink over and over,
    /// holding the capturer's lock around each round and for a moment longer, as a capturer that watches
    /// its source does. Display sizes alternate between the capture size and one pixel more, so each
    /// report is a change. The engine operations are called on `engine`, once a round, also while the
    /// engine is not among the sinks.
    void ReportFromOwnThread(WorkerReport report, kro::IShareCaptureEngine* engine = nullptr) {
        StopReporting();
        m_bWorkerQuit = false;
        m_worker = std::thread([this, report, engine] {
            bool larger = false;
            while (!m_bWorkerQuit) {
                {
                    std::lock_guard lock(m_mutexSinks);
                    const int width = m_nWidth + (larger ? 1 : 0);
                    const int height = m_nHeight + (larger ? 1 : 0);
                    if (report == WorkerReport::AddSharedWindow) {
                        engine->AddSharedWindow(kWorkerWindow);
                    } else if (report == WorkerReport::SetCaptureThreadCount) {
                        engine->SetCaptureThreadCount(larger ? 2 : 1);
                    }
                    for (kro::IShareCapturerSink* sink : m_vSinks) {
                        if (report == WorkerReport::DisplaySize) {
                            sink->OnCapturedDisplaySizedChanged(QELSize(width, height));
                        } else if (report == WorkerReport::AppDisplay) {
                            sink->OnCapturedAppDisplayChanged(kWorkerDisplayId, 0, 0, width, height);
                        }
                    }
                    ++m_nWorkerRounds;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                larger = !larger;
                // A mutex is not fair: relocking at once would starve the engine's calls for seconds on
                // a loaded machine. Whoever waits for the lock gets it before the next round.
                while (m_nSinkLockWaiters > 0 && !m_bWorkerQuit) std::this_thread::yield();
            }
        });
    }
    /// Ends the worker thread, if one runs.
    void StopReporting() {
        m_bWorkerQuit = true;
        if (m_worker.joinable()) m_worker.join();
    }
    /// Rounds of reports the worker made.
    int WorkerRounds() const { return m_nWorkerRounds; }
    /// True while a Capture call runs.
    bool Capturing() const { return m_bCapturing; }

    int Captures() const { return m_nCaptures; }
    /// The width that SetSize gave.
    int Width() const { return m_nWidth; }
    /// Calls of the queries an engine makes outside captures (display id, source size and position).
    int Queries() const { return m_nQueries; }
    /// The frame the last capture painted.
    const void* LastPainted() const { return m_pLastPainted; }
    int Pauses() const { return m_nPauses; }
    int Resumes() const { return m_nResumes; }
    int SinksAdded() const { return m_nSinksAdded; }
    int SinksRemoved() const { return m_nSinksRemoved; }
    size_t SinkCount() {
        const auto lock = LockSinks();
        return m_vSinks.size();
    }

    // ---- kro::IShareCapturer ----

    int32_t AddCaptureShareSource(kro::IShareSource*) override { return 0; }
    int32_t RemoveCaptureShareSource(kro::IShareSource*) override { return 0; }
    int32_t GetCaptureShareSourceCount() override { return 0; }
    kro::IShareSource* GetCaptureShareSource(int) override { return nullptr; }

    int32_t Capture(kro::IShareFrame* frame) override {
        m_bCapturing = true;
        Step step{0, m_nResult, m_nWidth, m_nHeight};
        {
            std::lock_guard lock(m_mutexScript);
            if (!m_script.empty()) {
                step = m_script.front();
                if (m_script.size() > 1) m_script.pop_front();
                if (m_nStepsLeft > 0) --m_nStepsLeft;
                MockClock::SetMs(step.atMs);
            }
        }
        if (const int code = m_nErrorToReport.exchange(0); code != 0) {
            const auto lock = LockSinks();
            for (kro::IShareCapturerSink* sink : m_vSinks) sink->OnCaptureError(code);
        }
        if (onCapture) onCapture(*this);
        if (m_bPaused) step.result = kro::SHARE_RESULT_NO_NEW_FRAME;
        if (step.result == 0) {
            Paint(frame, step.width, step.height);
            if (onPainted) onPainted(frame);
        }
        ++m_nCaptures;
        m_bCapturing = false;
        return step.result;
    }
    int32_t SetCaptureMaxSize(QELSize) override { return 0; }
    uint32_t GetCurrentCaptureDisplayId() override {
        ++m_nQueries;
        return kro::INVALID_DISPLAY_ID;
    }
    int32_t GetCurrentCaptureSourceSize(QELSize& size) override {
        ++m_nQueries;
        size = QELSize(m_nWidth, m_nHeight);
        return 0;
    }
    int32_t GetCurrentCaptureSourcePosition(int& x, int& y, int& w, int& h) override {
        ++m_nQueries;
        x = 0;
        y = 0;
        w = m_nWidth;
        h = m_nHeight;
        return 0;
    }
    int32_t AddSharedWindow(unsigned long) override { return 0; }
    int32_t RemoveSharedWindow(unsigned long) override { return 0; }
    int32_t AddUnSharedWindow(unsigned long) override { return 0; }
    int32_t RemoveUnSharedWindow(unsigned long) override { return 0; }
    int32_t AddTarvoAnnotationWindow(unsigned long) override { return 0; }
    int32_t RemoveTarvoAnnotationWindow(unsigned long) override { return 0; }
    int32_t AddTarvoAnnotationWindowByClassName(const std::string&) override { return 0; }
    int32_t RemoveTarvoAnnotationWindowByClassName(const std::string&) override { return 0; }
    int32_t AddTarvoAnnotationProcess(uint32_t) override { return 0; }
    int32_t RemoveTarvoAnnotationProcess(uint32_t) override { return 0; }
    int32_t AddTransparentWindow(unsigned long) override { return 0; }
    int32_t RemoveTransparentWindow(unsigned long) override { return 0; }
    int32_t AddTransparentWindowByClassName(const std::string&) override { return 0; }
    int32_t RemoveTransparentWindowByClassName(const std::string&) override { return 0; }
    int32_t AddSharedProcess(uint32_t) override { return 0; }
    int32_t RemoveSharedProcess(uint32_t) override { return 0; }
    int32_t AddUnSharedProcess(uint32_t) override { return 0; }
    int32_t RemoveUnSharedProcess(uint32_t) override { return 0; }
    int32_t SelectSharedDisplay(uint32_t) override { return 0; }
    int32_t SetShareableContentFilterSeq(unsigned long long) override { return 0; }
    int32_t SelectSharedPortion(QELRect) override { return 0; }
    int32_t CapturerConfig(kro::SHARE_CAPTURER_CONFIG, void*, uint32_t) override { return 0; }
    /// The picture needs no cursor from the engine.
    bool PointerCaptured() override { return true; }
    int32_t SetFPS(int) override { return 0; }
    bool Reinit() override { return true; }
    bool IsWindowAreaBaseContentSupport() override { return true; }
    bool IsPortionSupport() override { return true; }
    int32_t SetCaptureThreadCount(uint32_t) override { return 0; }
    float GetScaleFactor() const override { return 1.0f; }
    void Stop() override {}
    void Pause() override {
        const auto lock = LockSinks();
        m_bPaused = true;
        ++m_nPauses;
    }
    void Resume() override {
        const auto lock = LockSinks();
        m_bPaused = false;
        ++m_nResumes;
    }
    int32_t AddSink(kro::IShareCapturerSink* sink) override {
        const auto lock = LockSinks();
        if (sink == nullptr || std::find(m_vSinks.begin(), m_vSinks.end(), sink) != m_vSinks.end()) {
            return kro::SHARE_ERROR_FAILURE;
        }
        m_vSinks.push_back(sink);
        ++m_nSinksAdded;
        return 0;
    }
    int32_t RemoveSink(kro::IShareCapturerSink* sink) override {
        const auto lock = LockSinks();
        auto listed = std::find(m_vSinks.begin(), m_vSinks.end(), sink);
        if (listed == m_vSinks.end()) return kro::SHARE_ERROR_FAILURE;
        m_vSinks.erase(listed);
        ++m_nSinksRemoved;
        return 0;
    }
    int32_t CleanSink() override {
        const auto lock = LockSinks();
        m_vSinks.clear();
        return 0;
    }
    int32_t RemoveCaptureShareSourceApp(uint32_t) override { return kro::SHARE_ERROR_FAILURE; }
    bool IsIpcCapturer() const override { return false; }

  private:
    static constexpr uint32_t kWorkerDisplayId = 7;
    static constexpr uint64_t kWorkerWindow = 0x1234567;

    /// Takes the sink lock, counted as a waiter meanwhile so that the worker lets it in.
    std::unique_lock<std::mutex> LockSinks() {
        ++m_nSinkLockWaiters;
        std::unique_lock lock(m_mutexSinks);
        --m_nSinkLockWaiters;
        return lock;
    }

    void Paint(kro::IShareFrame* frame, int width, int height) {
        if (width <= 0 || height <= 0) {
            // Nothing to show: only the size, as a capturer hands back a frame it has emptied.
            frame->SetFrameSize(width, height);
            m_pLastPainted = frame;
            return;
        }
        const int bytes = width * height * 4;
        m_picture.assign(static_cast<size_t>(bytes), m_uFill);
        frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, width, height, 0, 0);
        frame->WriteFrameData(m_picture.data(), bytes);
        m_pLastPainted = frame;
    }

    std::atomic<int32_t> m_nResult{0};
    std::atomic<int> m_nWidth{64};
    std::atomic<int> m_nHeight{48};
    std::atomic<uint8_t> m_uFill{0x80};
    std::atomic<int> m_nErrorToReport{0};
    std::atomic<int> m_nCaptures{0};
    std::atomic<int> m_nQueries{0};
    std::atomic<const void*> m_pLastPainted{nullptr};
    std::atomic<int> m_nPauses{0};
    std::atomic<int> m_nResumes{0};
    std::atomic<int> m_nSinksAdded{0};
    std::atomic<int> m_nSinksRemoved{0};
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bCapturing{false};
    std::vector<uint8_t> m_picture;  // capture thread only

    std::mutex m_mutexScript;
    std::deque<Step> m_script;
    std::atomic<int> m_nStepsLeft{0};

    std::mutex m_mutexSinks;
    std::atomic<int> m_nSinkLockWaiters{0};
    std::vector<kro::IShareCapturerSink*> m_vSinks;

    std::thread m_worker;
    std::atomic<bool> m_bWorkerQuit{false};
    std::atomic<int> m_nWorkerRounds{0};
};

/// A display source of the client's own, reference-counted like the library's: the Release that reaches
/// 0 deletes it, and `alive` says whether it still exists.
class CountedSource : public kro::IShareSource {
  public:
    CountedSource(uint32_t displayId, std::atomic<bool>& alive) : m_uId(displayId), m_alive(alive) {
        m_alive = true;
        AddRef();
    }
    uint64_t GetSourceUniqueId() override { return m_uId; }
    kro::ShareSourceType GetSourceType() override { return kro::SST_MONITOR; }
    bool IsShared() override { return true; }
    QELRect GetSourceRect(bool) override { return QELRect(0, 0, 64, 48); }
    void SetSourceRect(const QELRect&) override {}
    void SetSourceDeviceId(const char*, int) override {}
    uint32_t AddRef() override { return ++m_nReferences; }
    uint32_t Release() override {
        const uint32_t left = --m_nReferences;
        if (left == 0) delete this;
        return left;
    }
    uint32_t GetReference() override { return m_nReferences; }

  protected:
    ~CountedSource() override { m_alive = false; }

  private:
    const uint32_t m_uId;
    std::atomic<bool>& m_alive;
    std::atomic<uint32_t> m_nReferences{0};
};

/// What a delivered frame looked like.
struct FrameSeen {
    int width = 0;
    int height = 0;
    kro::SHARE_FRAME_FORMAT format = kro::SHARE_FRAME_FORMAT_UNKNOWN;
    bool hasPixels = false;
    /// Every colour byte (alpha aside) is 0.
    bool black = false;
    /// The first byte, and whether every byte equals it.
    uint8_t first = 0;
    bool uniform = false;
    std::thread::id thread;
    /// Where the frame object and its pixels lay.
    const void* frameAddress = nullptr;
    const void* dataAddress = nullptr;
    /// The sharing (RecordingSink::NextSharing) the frame arrived in.
    int sharing = 0;
};

/// The client's sink: records every call, and runs the test's hooks from inside the calls. After Close()
/// any further call counts as late.
class RecordingSink : public kro::IShareCaptureEngineSink {
  public:
    using Hook = std::function<void(int value)>;

    /// Hooks, set while no call can run. Each receives the call's main value (status, error code, frame
    /// count, event type).
    Hook onData, onStatus, onError, onEvent;

    std::vector<int> Statuses() {
        return Locked([&] { return m_statuses; });
    }
    std::vector<FrameSeen> Frames() {
        return Locked([&] { return m_frames; });
    }
    std::vector<int> Errors() {
        return Locked([&] { return m_errors; });
    }
    std::vector<std::pair<int, int>> Events() {
        return Locked([&] { return m_events; });
    }
    size_t FrameCount() {
        return Locked([&] { return m_frames.size(); });
    }
    size_t EmptyWindowLists() {
        return Locked([&] { return m_nEmptyWindowLists; });
    }
    /// Every captured-window list heard, in order.
    std::vector<std::vector<uint64_t>> WindowLists() {
        return Locked([&] { return m_windowLists; });
    }
    /// Every display size heard, in order, as width and height.
    std::vector<std::pair<int, int>> DisplaySizes() {
        return Locked([&] { return m_displaySizes; });
    }
    bool HasEvent(int type, int value) {
        return Locked([&] {
            return std::find(m_events.begin(), m_events.end(), std::make_pair(type, value)) != m_events.end();
        });
    }
    int LateCalls() const { return m_nLateCalls; }
    /// The threads that made calls other than OnShareData, with the sharing they made them in. Thread ids
    /// are compared within one sharing only, since a thread that ended may pass its id on.
    std::set<std::pair<int, std::thread::id>> NonDataThreads() {
        return Locked([&] { return m_nonDataThreads; });
    }
    /// Marks the start of the next sharing; call it while the engine is stopped.
    void NextSharing() { ++m_nSharing; }

    bool WaitStatuses(size_t count) {
        return WaitFor([&] { return Locked([&] { return m_statuses.size() >= count; }); });
    }
    bool WaitFrames(size_t count) {
        return WaitFor([&] { return FrameCount() >= count; });
    }
    bool WaitError(int code) {
        return WaitFor([&] {
            return Locked(
                [&] { return std::find(m_errors.begin(), m_errors.end(), code) != m_errors.end(); });
        });
    }

    /// From now on every call is late.
    void Close() { m_bClosed = true; }

    // ---- kro::IShareCaptureEngineSink ----

    int32_t OnShareDisplaySizeChanged(QELSize& size) override {
        Note();
        Locked([&] {
            m_displaySizes.emplace_back(size.width, size.height);
            return 0;
        });
        return 0;
    }
    int32_t OnShareCapturedWindowsChanged(const uint64_t* windows, uint32_t count) override {
        Note();
        if (windows == nullptr && count == 0) Locked([&] { return ++m_nEmptyWindowLists; });
        Locked([&] {
            m_windowLists.emplace_back(windows, windows == nullptr ? windows : windows + count);
            return 0;
        });
        return 0;
    }
    int32_t OnShareStatusChanged(int status) override {
        Note();
        Locked([&] {
            m_statuses.push_back(status);
            return 0;
        });
        Run(onStatus, status);
        return 0;
    }
    int32_t OnShareData(kro::IShareFrame* frame, QELRect&) override {
        if (m_bClosed) ++m_nLateCalls;
        FrameSeen seen = Look(frame);
        seen.sharing = m_nSharing;
        const size_t count = Locked([&] {
            m_frames.push_back(seen);
            return m_frames.size();
        });
        Run(onData, static_cast<int>(count));
        return 0;
    }
    int32_t OnShareError(int code) override {
        Note();
        Locked([&] {
            m_errors.push_back(code);
            return 0;
        });
        Run(onError, code);
        return 0;
    }
    int32_t OnSharePositionChanged(int, int, int, int) override { return Note(); }
    int32_t OnShareEvent(int type, int value, void*) override {
        Note();
        Locked([&] {
            m_events.emplace_back(type, value);
            return 0;
        });
        Run(onEvent, type);
        return 0;
    }
    int32_t OnShareWindowAdded(uint64_t) override { return Note(); }
    int32_t OnShareWindowRemoved(uint64_t) override { return Note(); }

  private:
    template <class Body>
    auto Locked(Body&& body) -> decltype(body()) {
        std::lock_guard lock(m_mutex);
        return body();
    }
    int32_t Note() {
        if (m_bClosed) ++m_nLateCalls;
        Locked(
            [&] { return m_nonDataThreads.emplace(m_nSharing.load(), std::this_thread::get_id()).second; });
        return 0;
    }
    static void Run(const Hook& hook, int value) {
        if (hook) hook(value);
    }
    static FrameSeen Look(kro::IShareFrame* frame) {
        FrameSeen seen;
        seen.thread = std::this_thread::get_id();
        seen.frameAddress = frame;
        seen.dataAddress = frame->GetFrameData();
        frame->GetFrameSize(seen.width, seen.height);
        seen.format = frame->GetFrameDataFormat();
        const uint8_t* data = frame->GetFrameData();
        const int length = frame->GetFrameDataLen();
        seen.hasPixels = data != nullptr && length > 0 && seen.width > 0 && seen.height > 0;
        if (!seen.hasPixels) return seen;
        seen.first = data[0];
        seen.uniform = std::all_of(data, data + length, [&](uint8_t byte) { return byte == seen.first; });
        seen.black = true;
        for (int i = 0; i < length; ++i) {
            if (i % 4 != 3 && data[i] != 0) seen.black = false;
        }
        return seen;
    }

    std::mutex m_mutex;
    std::vector<int> m_statuses;
    std::vector<FrameSeen> m_frames;
    std::vector<int> m_errors;
    std::vector<std::pair<int, int>> m_events;
    size_t m_nEmptyWindowLists = 0;
    std::vector<std::vector<uint64_t>> m_windowLists;
    std::vector<std::pair<int, int>> m_displaySizes;
    std::set<std::pair<int, std::thread::id>> m_nonDataThreads;
    std::atomic<int> m_nSharing{0};
    std::atomic<bool> m_bClosed{false};
    std::atomic<int> m_nLateCalls{0};
};

/// An engine of share type 1 with the given capturer and sink, owned by the test. The frame rate is 60,
/// so ticks come quickly once the first frame is delivered.
class ClientEngine {
  public:
    ClientEngine(ScriptedCapturer& capturer, RecordingSink& sink)
        : m_pEngine(CreateShareCaptureEngine(kro::KroShareTypeUserCustomization)) {
        if (m_pEngine == nullptr) return;
        m_pEngine->SetExternalIShareCapturer(&capturer);
        m_pEngine->SetSink(&sink);
        m_pEngine->SetCaptureFps(60);
    }
    ~ClientEngine() { Destroy(); }
    ClientEngine(const ClientEngine&) = delete;
    ClientEngine& operator=(const ClientEngine&) = delete;

    kro::IShareCaptureEngine* operator->() const { return m_pEngine; }
    kro::IShareCaptureEngine* get() const { return m_pEngine; }
    /// Destroys the engine now; answers DestroyShareCaptureEngine's answer.
    int32_t Destroy() {
        if (m_pEngine == nullptr) return 0;
        const int32_t result = DestroyShareCaptureEngine(m_pEngine);
        m_pEngine = nullptr;
        return result;
    }
    uint32_t DeliveredFrames() const {
        kro::_tagScreenShareCaptureStatistics statistics{};
        m_pEngine->GetShareCaptureStatistic(statistics);
        return statistics.m_uTotalFrames;
    }

  private:
    kro::IShareCaptureEngine* m_pEngine;
};

}  // namespace e2e
