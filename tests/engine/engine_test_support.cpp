/*
 * Feeds an engine scripted pictures and records what its sink receives, so a test can compare the
 * two. The engine is given a ScriptedCapturer, whose Capture fills frames from the script, and a
 * RecordingSink, whose callbacks store copies of their arguments. Both keep their state behind a
 * mutex and run the test's hooks after releasing it, so a hook may call back into them. Trace
 * lines go to one list shared by the whole process, and the fixtures put the settings into a
 * sandbox before an engine is made.
 */
#include "tests/engine/engine_test_support.h"

#include <algorithm>

#include "foundation/dexmo_config.h"
#include "foundation/share_util.h"

namespace engine_test {

namespace {

// The trace callback is a plain function with no object to write to, so the lines live here. One
// recorder may live at a time: a second would clear the first one's lines and, when it ends,
// unhook the callback.
std::mutex g_mtxTraceLines;
std::vector<std::string> g_traceLines;

void WriteTraceLine(int, const char*, const char* text, int length) {
    std::lock_guard<std::mutex> lock(g_mtxTraceLines);
    g_traceLines.emplace_back(text, static_cast<size_t>(length));
}

std::shared_ptr<ShareCapturerContext>& NoContext() {
    static std::shared_ptr<ShareCapturerContext> none;
    return none;
}

}  // namespace

// The old mask is read before the body overwrites it. The list is cleared before the callback goes
// in, so lines from an earlier recorder are not counted.
TraceRecorder::TraceRecorder() : m_nPreviousMask(get_external_trace_mask()) {
    {
        std::lock_guard<std::mutex> lock(g_mtxTraceLines);
        g_traceLines.clear();
    }
    set_external_trace_function(&WriteTraceLine);
    set_external_trace_mask(RK_TRACE_VERBOSE);
}

TraceRecorder::~TraceRecorder() {
    set_external_trace_mask(m_nPreviousMask);
    set_external_trace_function(nullptr);
}

// Counts lines, not occurrences: a line that contains the text twice counts once, and an empty
// text matches every line.
size_t TraceRecorder::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(g_mtxTraceLines);
    return static_cast<size_t>(
        std::count_if(g_traceLines.begin(), g_traceLines.end(),
                      [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Capture reads the front step unconditionally, so the script must never be empty. Script keeps
// the same rule by putting a default step in place of an empty list.
ScriptedCapturer::ScriptedCapturer() : CShareCapturer(NoContext()) {
    m_steps.push_back(CaptureStep{});
}

ScriptedCapturer::~ScriptedCapturer() = default;

void ScriptedCapturer::Script(std::vector<CaptureStep> steps) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_steps.assign(steps.begin(), steps.end());
    if (m_steps.empty()) m_steps.push_back(CaptureStep{});
}

void ScriptedCapturer::OnCapture(std::function<void(ScriptedCapturer&)> hook) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_hook = std::move(hook);
}

int32_t ScriptedCapturer::Capture(kro::IShareFrame* frame) {
    CaptureStep step;
    std::function<void(ScriptedCapturer&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        step = m_steps.front();
        // The last step stays in the queue: after Script({A, B}), the calls see A, B, B and so on.
        if (m_steps.size() > 1) m_steps.pop_front();
        // Copied so that it can run without the lock; a hook that calls Script or OnCapture would
        // otherwise deadlock on this mutex.
        hook = m_hook;
    }
    int32_t result = step.result;
    // A paused call has already used up its step, although the frame is left alone.
    if (m_bPaused) {
        result = kro::SHARE_RESULT_NO_NEW_FRAME;
    } else if (result == kro::SHARE_OK) {
        frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, step.width, step.height, 0,
                            ShareUtil::GetCaptureFrameTimeStamp());
        const int length = frame->GetFrameDataLen();
        if (frame->GetFrameData() != nullptr && length > 0)
            std::fill(frame->GetFrameData(), frame->GetFrameData() + length, step.fill);
        kro::IShareFrame::MetaInfo meta;
        meta.captureRect = QELRect(0, 0, step.width, step.height);
        frame->SetMetaInfo(meta);
    }
    if (hook) hook(*this);
    // Counted after the hook, so whoever waits for this capture also knows that its hook has
    // returned.
    ++m_uCaptures;
    return result;
}

void ScriptedCapturer::ReportError(int code) {
    for (size_t i = 0; i < m_vSinks.size(); ++i) m_vSinks[i]->OnCaptureError(code);
}

void ScriptedCapturer::ReportEvent(int type, int value, void* data) {
    for (size_t i = 0; i < m_vSinks.size(); ++i) m_vSinks[i]->OnCaptureEvent(type, value, data);
}

bool ScriptedCapturer::WaitForCaptures(uint32_t count, std::chrono::milliseconds deadline) {
    // A capture already running counts as the first one. With 5 finished and a count of 2 the wait
    // ends at 7, and the seventh began after this call if one thread captures.
    const uint32_t target = m_uCaptures + count;
    return dexmo_test::WaitFor([&] { return m_uCaptures >= target; }, deadline);
}

void RecordingSink::Record(SinkCall call) {
    std::lock_guard<std::mutex> lock(m_mtx);
    m_calls.push_back(std::move(call));
}

int32_t RecordingSink::OnShareDisplaySizeChanged(QELSize& size) {
    Record({SinkCall::DisplaySize, size.width, size.height});
    return 0;
}

int32_t RecordingSink::OnShareCapturedWindowsChanged(const uint64_t* windows, uint32_t count) {
    Record({SinkCall::CapturedWindows, windows == nullptr ? 0 : 1, count});
    return 0;
}

int32_t RecordingSink::OnShareStatusChanged(int status) {
    Record({SinkCall::Status, status});
    if (onStatus) onStatus(status);
    return 0;
}

int32_t RecordingSink::OnShareData(kro::IShareFrame* frame, QELRect& updateRect) {
    // The pixels are copied because the frame may be refilled later. The two pointers are kept
    // without a reference, for comparing identity and not for reading through.
    Frame seen{frame, frame->GetFrameData(), 0, 0, frame->GetFrameDataFormat(), {}, updateRect};
    frame->GetFrameSize(seen.width, seen.height);
    if (frame->GetFrameData() != nullptr && frame->GetFrameDataLen() > 0)
        seen.pixels.assign(frame->GetFrameData(), frame->GetFrameData() + frame->GetFrameDataLen());
    {
        // One lock covers both lists, so the number of frames always matches the number of Data
        // calls.
        std::lock_guard<std::mutex> lock(m_mtx);
        m_frames.push_back(std::move(seen));
        m_calls.push_back({SinkCall::Data});
    }
    if (onData) onData(frame);
    return 0;
}

int32_t RecordingSink::OnShareError(int code) {
    Record({SinkCall::Error, code});
    if (onError) onError(code);
    return 0;
}

int32_t RecordingSink::OnSharePositionChanged(int x, int y, int width, int height) {
    Record({SinkCall::Position, x, y, width, height});
    return 0;
}

int32_t RecordingSink::OnShareEvent(int type, int value, void* data) {
    SinkCall call{SinkCall::Event, type, value};
    // Metrics arrive as text whose length is in value, so no terminating zero is needed.
    if (type == kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS && data != nullptr && value > 0)
        call.text.assign(static_cast<const char*>(data), static_cast<size_t>(value));
    Record(std::move(call));
    if (onEvent) onEvent(type, value);
    return 0;
}

int32_t RecordingSink::OnShareWindowAdded(uint64_t window) {
    Record({SinkCall::WindowAdded, static_cast<int64_t>(window)});
    return 0;
}

int32_t RecordingSink::OnShareWindowRemoved(uint64_t window) {
    Record({SinkCall::WindowRemoved, static_cast<int64_t>(window)});
    return 0;
}

std::vector<SinkCall> RecordingSink::Calls() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_calls;
}

std::vector<RecordingSink::Frame> RecordingSink::Frames() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_frames;
}

size_t RecordingSink::FrameCount() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_frames.size();
}

size_t RecordingSink::CallCount() const {
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_calls.size();
}

std::vector<int> RecordingSink::Statuses() const {
    std::vector<int> statuses;
    for (const SinkCall& call : Calls())
        if (call.kind == SinkCall::Status) statuses.push_back(static_cast<int>(call.a));
    return statuses;
}

std::vector<int> RecordingSink::EventValues(int type) const {
    std::vector<int> values;
    for (const SinkCall& call : Calls())
        if (call.kind == SinkCall::Event && call.a == type) values.push_back(static_cast<int>(call.b));
    return values;
}

EngineTest::EngineTest() {
    DexmoConfig::Instance()->SetBasePathForTesting(m_sandbox.BasePath());
}

EngineTest::~EngineTest() = default;

kro::IShareCaptureEngine* EngineTest::MakeUserEngine(ScriptedCapturer& capturer, RecordingSink& sink) {
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeUserCustomization);
    if (engine == nullptr) return nullptr;
    // The engine gets plain pointers, so capturer and sink must outlive it; the caller destroys
    // the engine.
    engine->SetExternalIShareCapturer(&capturer);
    engine->SetSink(&sink);
    return engine;
}

UserEngineTest::UserEngineTest() {
    m_engine = MakeUserEngine(m_capturer, m_sink);
}

UserEngineTest::~UserEngineTest() {
    // Done in the body, while the capturer, the sink and the mock clock still exist; members are
    // destroyed after it.
    if (m_engine != nullptr) DestroyShareCaptureEngine(m_engine);
}

}  // namespace engine_test
