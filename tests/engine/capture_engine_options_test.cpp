/*
 * Checks how settings, shared content and reported data enter and leave the capture engine.
 * ShareConfig changes the shared DexmoConfig instance, while Config and EngineConfig go through
 * one engine, so the tests read results back from that instance or from the engine's
 * ShareCapturerContext. Option values travel as a pointer and a byte count, which is why the
 * tables hold raw byte vectors. On a stopped engine a call answers with its own result; once Start
 * has run, accepted work is posted and its effect has to be awaited with WaitFor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dexmo/platform/config_store.h"
#include "foundation/dexmo_config.h"
#include "foundation/qel_region.h"
#include "foundation/share_source.h"
#include "tests/engine/engine_test_support.h"

using namespace engine_test;
using dexmo_test::WaitFor;

namespace {

using Access = CShareCaptureEngineTestAccess;

// The length of the returned vector later becomes the size argument of the call under test, so a
// row picks its size through the bytes it holds.
std::vector<uint8_t> Bytes(const void* value, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(value);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// The static type of the argument sets the length, so rows spell the type out: uint32_t{7} gives
// four bytes and uint16_t{7} gives two. The number alone would not show which size is being tried.
template <class T>
std::vector<uint8_t> Bytes(T value) {
    return Bytes(&value, sizeof value);
}

// Counting the terminator is optional so that both forms of a name can be sent: "panel" is 6 bytes
// with it and 5 without. An empty terminated text is a single zero byte, not an empty buffer.
std::vector<uint8_t> Text(const char* text, bool terminated) {
    return Bytes(text, std::strlen(text) + (terminated ? 1 : 0));
}

// ---- ShareConfig ----

struct ShareConfigRow {
    kro::KroShareConfigOption option;
    std::vector<uint8_t> value;
    int expected;
    // True when exactly one "don't support" trace naming this option number is expected.
    bool warned;
};

// Separates two kinds of refusal: a known option with the wrong size is refused without the trace,
// while an unknown number such as 10 or 208 is refused with it. The accepted row comes first, so
// the later refusals have a stored 0x100 that they must leave alone.
TEST(ShareConfigOption, ChecksCodeAndSize) {
    dexmo_test::ScopedSettings settings;
    const ShareConfigRow rows[] = {
        {kro::SHARE_CONFIG_SET_DEBUG_FLAG, Bytes(uint32_t{0x100}), kro::SHARE_OK, false},
        {kro::SHARE_CONFIG_SET_DEBUG_FLAG, Bytes(uint8_t{1}), kro::SHARE_ERROR_INVALID_ARGUMENT, false},
        {kro::SHARE_CONFIG_ENABLE_CAPTURE_CURSOR, Bytes(uint32_t{0}), kro::SHARE_ERROR_INVALID_ARGUMENT,
         false},
        {static_cast<kro::KroShareConfigOption>(10), Bytes(uint32_t{1}), kro::SHARE_ERROR_INVALID_ARGUMENT,
         true},
        {static_cast<kro::KroShareConfigOption>(208), Bytes(uint8_t{1}), kro::SHARE_ERROR_INVALID_ARGUMENT,
         true},
    };
    for (const ShareConfigRow& row : rows) {
        // Declared inside the loop so that each row counts its own traces.
        TraceRecorder traces;
        // The rows are const and ShareConfig takes a pointer to non-const data, hence the copy.
        std::vector<uint8_t> value = row.value;
        EXPECT_EQ(ShareConfig(row.option, value.data(), static_cast<unsigned>(value.size())), row.expected)
            << "option " << row.option << " size " << value.size();
        EXPECT_EQ(traces.Count("[ShareConfig] don't support eSHARE_CONFIG" + std::to_string(row.option)) == 1,
                  row.warned);
    }
    // Size 4 is right for this option, so only the null pointer can cause the refusal.
    EXPECT_EQ(ShareConfig(kro::SHARE_CONFIG_SET_DEBUG_FLAG, nullptr, 4), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(DexmoConfig::Instance()->m_uDebugFlag, 0x100u) << "refused calls stored nothing";
}

// ShareConfig keeps the low 24 bits, so 0x1FF0000 is stored as 0xFF0000. The engine's own setter
// stores the number whole, and callers of the two paths can therefore leave different values in
// the same field.
TEST(ShareConfigOption, BackgroundColourIsMaskedOnlyThroughShareConfig) {
    dexmo_test::ScopedSettings settings;
    uint32_t colour = 0x1FF0000;
    ASSERT_EQ(ShareConfig(kro::SHARE_CONFIG_SET_BACKGROUND_COLOR, &colour, 4), kro::SHARE_OK);
    EXPECT_EQ(DexmoConfig::Instance()->m_uBackgroundColor, 0xFF0000u);
    EXPECT_TRUE(DexmoConfig::Instance()->m_bBackgroundColorSet);
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeUserCustomization);
    ASSERT_NE(engine, nullptr);
    // Runs after the masked write, so the field has to change from 0xFF0000 to 0x1FF0000 to prove
    // that this call stored its value.
    EXPECT_EQ(engine->SetDexmoBackgroundColor(0x1FF0000), kro::SHARE_OK);
    EXPECT_EQ(DexmoConfig::Instance()->m_uBackgroundColor, 0x1FF0000u);
    DestroyShareCaptureEngine(engine);
}

// ---- Config and EngineConfig ----

class EngineOptions : public UserEngineTest {};

// Each refused call is wrong in one respect: a one-byte count, a four-byte switch, an unknown
// code, a null pointer. The accepted calls then show the sizes that do fit, four bytes for the
// count and one for the switch.
TEST_F(EngineOptions, ConfigChecksCodeAndSize) {
    int32_t count = 20;
    bool on = false;
    EXPECT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_MAG_MAX_EXCLUDE_WINDOW_COUNT, &count, 1),
              kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME, &count, 4),
              kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->Config(static_cast<kro::SHARE_CAPTURE_ENGINE_CONFIG>(9), &on, 1),
              kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_CHECK_DUP_FRAME, nullptr, 1),
              kro::SHARE_ERROR_INVALID_ARGUMENT);
    // The variable passed above already holds 20, so a count stored by a refused call would show
    // here instead of 12.
    EXPECT_EQ(DexmoConfig::Instance()->m_nMagMaxExcludeWindowCount, 12);
    EXPECT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_MAG_MAX_EXCLUDE_WINDOW_COUNT, &count, 4),
              kro::SHARE_OK);
    EXPECT_EQ(DexmoConfig::Instance()->m_nMagMaxExcludeWindowCount, 20);
    // The assignment yields the variable itself, so the address taken is that of the switch after
    // it has become true.
    EXPECT_EQ(m_engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_EXCLUDE_MENUBAR, &(on = true), 1),
              kro::SHARE_OK);
    EXPECT_TRUE(Access::Context(m_engine).m_bExcludeMenuBar);
}

struct EngineConfigRow {
    kro::KroShareConfigOption option;
    std::vector<uint8_t> value;
    int expected;
};

// Window handles need eight bytes, process ids four, and class names a terminator and at least one
// character. The last row sends a debug flag of the size that ShareConfig accepts, yet
// EngineConfig refuses the option. All rows act on one engine, so the checks after the loop see
// what the accepted rows left together.
TEST_F(EngineOptions, EngineConfigRefusesValuesThatDoNotFitTheOption) {
    // The types of these two constants matter as much as their values: Bytes(kWindow) is eight
    // bytes long and Bytes(kProcess) four. Widening kProcess to uint64_t in a row keeps the number
    // and changes only the size.
    constexpr uint64_t kWindow = 0x4400001;
    constexpr uint32_t kProcess = 4242;
    const EngineConfigRow rows[] = {
        {kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW, Bytes(uint32_t{7}), kro::SHARE_ERROR_INVALID_ARGUMENT},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW, Bytes(kWindow), kro::SHARE_OK},
        {kro::SHARE_CONFIG_ADD_TRANSPARENT_WINDOW, Bytes(uint16_t{7}), kro::SHARE_ERROR_INVALID_ARGUMENT},
        {kro::SHARE_CONFIG_ADD_TRANSPARENT_WINDOW, Bytes(kWindow), kro::SHARE_OK},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW_BY_CLASSNAME, Text("panel", false),
         kro::SHARE_ERROR_INVALID_ARGUMENT},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW_BY_CLASSNAME, Text("panel", true), kro::SHARE_OK},
        {kro::SHARE_CONFIG_ADD_TRANSPARENT_WINDOW_BY_CLASSNAME, Text("", true),
         kro::SHARE_ERROR_INVALID_ARGUMENT},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_PROCESS, Bytes(uint64_t{kProcess}),
         kro::SHARE_ERROR_INVALID_ARGUMENT},
        {kro::SHARE_CONFIG_ADD_ANNOTATION_PROCESS, Bytes(kProcess), kro::SHARE_OK},
        {kro::SHARE_CONFIG_SET_CAPTURE_TEMPPAUSED, Bytes(uint8_t{1}), kro::SHARE_ERROR_FAILURE},
        {kro::SHARE_CONFIG_SET_VDI_SCREENLOCK_STATUS, Bytes(uint8_t{1}), kro::SHARE_ERROR_FAILURE},
        {kro::SHARE_CONFIG_SET_DEBUG_FLAG, Bytes(uint32_t{1}), kro::SHARE_ERROR_INVALID_ARGUMENT},
    };
    for (const EngineConfigRow& row : rows) {
        std::vector<uint8_t> value = row.value;
        EXPECT_EQ(m_engine->EngineConfig(row.option, value.data(), static_cast<uint32_t>(value.size())),
                  row.expected)
            << "option " << row.option << " size " << value.size();
    }
    // Eight is the right size for a window handle, which leaves the null pointer as the only
    // reason to refuse.
    EXPECT_EQ(m_engine->EngineConfig(kro::SHARE_CONFIG_ADD_ANNOTATION_WINDOW, nullptr, 8),
              kro::SHARE_ERROR_INVALID_ARGUMENT);
    ShareCapturerContext& context = Access::Context(m_engine);
    EXPECT_TRUE(context.IsTarvoAnnotationWindow(kWindow));
    EXPECT_TRUE(context.IsTransparentWindow(kWindow));
    EXPECT_TRUE(context.IsTarvoAnnotationWindow(std::string("panel")));
    EXPECT_TRUE(context.IsTarvoAnnotationProcess(kProcess));
    std::vector<unsigned long> windows;
    // The lookups above ask only for accepted values. Counting the list also catches a wrongly
    // stored handle, since a window 7 from the refused row would make it two.
    context.GetTarvoAnnotationWindows(windows);
    EXPECT_EQ(windows.size(), 1u) << "the refused 4-byte handle was not read as a window";
}

// Reading the metrics hands them over only when they fit. A buffer that is too small leaves them
// waiting, the next read with enough room gets them, and a further read is refused although its
// buffer is large enough, because nothing is left.
TEST_F(EngineOptions, MetricsThatDoNotFitStayToBeReadAgain) {
    DexmoConfig::Instance()->AddMetricsEvent(DexmoConfig::CAPTURE_METRIC_START);
    DexmoConfig::Instance()->AddMetricsEvent(DexmoConfig::CAPTURE_METRIC_FIRST_FRAME);
    // Filled with a known letter and not terminated, so the check below builds its string from an
    // explicit length.
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(m_engine->EngineConfig(kro::SHARE_CONFIG_GET_CAPTURER_METRICS, small, sizeof small),
              kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(small, sizeof small), "xxxx") << "a refused read writes nothing";

    char buffer[1024];
    ASSERT_EQ(m_engine->EngineConfig(kro::SHARE_CONFIG_GET_CAPTURER_METRICS, buffer, sizeof buffer),
              kro::SHARE_OK);
    // Built without a length, so this relies on the engine ending the text with a terminator.
    const std::string metrics(buffer);
    EXPECT_EQ(metrics.front(), '{');
    EXPECT_NE(metrics.find("cap_ff_time"), std::string::npos) << metrics;

    EXPECT_EQ(m_engine->EngineConfig(kro::SHARE_CONFIG_GET_CAPTURER_METRICS, buffer, sizeof buffer),
              kro::SHARE_ERROR_INVALID_ARGUMENT)
        << "the metrics were handed over";
}

// A zero in either dimension is refused, and setting the size already in use is accepted again.
TEST_F(EngineOptions, MaximumFrameSizeAndSingleSettings) {
    EXPECT_EQ(m_engine->SetCaptureMaxFrameSize(0, 1080), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->SetCaptureMaxFrameSize(1920, 0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->SetCaptureMaxFrameSize(1920, 1080), kro::SHARE_OK);
    EXPECT_EQ(m_engine->SetCaptureMaxFrameSize(1920, 1080), kro::SHARE_OK);
    QELSize size;
    Access::Context(m_engine).GetCaptureMaxSize(size);
    EXPECT_EQ(size, QELSize(1920, 1080));

    char report[64];
    EXPECT_EQ(m_engine->GetShareHostCrashReport(report, sizeof report), 0u);
    EXPECT_EQ(m_engine->EnableExternalISharePointing(true), kro::SHARE_OK);
    // Zero threads is a bad argument, while two is a valid number that is not supported, so the
    // two calls answer with different codes.
    EXPECT_EQ(m_engine->SetCaptureThreadCount(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->SetCaptureThreadCount(2), kro::SHARE_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(m_engine->SetCaptureMode(kro::KRO_SCREEN_CAPTURE_MODE_X11), kro::SHARE_ERROR_NOT_SUPPORTED)
        << "every mode is refused";
}

// The out parameter decides what happens: a null address is refused, a null handle is filled with
// a new copy, and a handle that is already set stays while the call still answers SHARE_OK.
TEST_F(EngineOptions, VisibleRegionCopyBelongsToTheCaller) {
    EXPECT_EQ(m_engine->CopySharedRegionForRemoteControl(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    QELRegion reported(10, 20, 110, 70);
    // Hands the engine a visible region directly, so there is something to copy without starting a
    // capture.
    Access::Own(m_engine)->OnCapturedVisibleRegionChanged(reported.GetHandle());
    void* copy = nullptr;
    ASSERT_EQ(m_engine->CopySharedRegionForRemoteControl(&copy), kro::SHARE_OK);
    ASSERT_NE(copy, nullptr);
    QELRegion owned(copy);
    EXPECT_TRUE(owned == reported);
    // Starts from a live handle. A caller that reuses its variable must set it to null first to
    // receive a fresh copy, since the result code does not tell the two outcomes apart.
    void* existing = owned.GetHandle();
    EXPECT_EQ(m_engine->CopySharedRegionForRemoteControl(&existing), kro::SHARE_OK);
    EXPECT_EQ(existing, owned.GetHandle()) << "a handle already there is left as it is";
}

// The text is overwritten with '#' and freed as soon as ReportEvent returns, while the sink is
// told later. An engine that kept the pointer would deliver '#' characters or read freed memory;
// one that copied the text delivers it unchanged.
TEST_F(EngineOptions, MetricsEventOwnsItsText) {
    m_capturer.OnCapture([](ScriptedCapturer& capturer) {
        std::string* text = new std::string(R"({"x_mon":2})");
        capturer.ReportEvent(kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS, static_cast<int>(text->size()),
                             text->data());
        // The sender's text is gone before the report can arrive.
        text->assign(text->size(), '#');
        delete text;
    });
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    ASSERT_TRUE(
        WaitFor([&] { return !m_sink.EventValues(kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS).empty(); }));
    m_engine->Stop();
    // The engine reports its own start-up metrics with the first frame as well.
    size_t ours = 0;
    for (const SinkCall& call : m_sink.Calls()) {
        if (call.kind != SinkCall::Event || call.a != kro::SHARE_CAPTURE_EVENT_CAPTURER_METRICS) continue;
        EXPECT_EQ(call.text.find('#'), std::string::npos) << call.text;
        if (call.text == R"({"x_mon":2})") ++ours;
    }
    EXPECT_GE(ours, 1u);
}

// The configuration store reaches the engine by key: setting the sequence key changes the engine's
// filter sequence, and reading the record key fills the caller's buffer and reports the number of
// bytes.
TEST_F(EngineOptions, StoreSetsTheFilterSequenceAndReadsTheCaptureRecord) {
    ASSERT_EQ(
        m_engine->InitKroConfig(5, static_cast<kro::KroSessionType>(1), static_cast<kro::KroDirection>(0)),
        kro::SHARE_OK);
    ASSERT_EQ(kro_config_set_uint64("SetShareableContentFilterSeq", 77), 0);
    uint64_t seq = 0;
    m_engine->GetShareableContentFilterSeq(seq);
    EXPECT_EQ(seq, 77u);
    char record[sizeof(kro::_ShareScreenCaptureRecord)];
    uint32_t size = 0;
    EXPECT_EQ(kro_config_read("ScreenCaptureRecord", record, sizeof record, &size), 0);
    EXPECT_EQ(size, sizeof(kro::_ShareScreenCaptureRecord));

    // A destroyed engine hears nothing more from the store.
    ASSERT_EQ(DestroyShareCaptureEngine(m_engine), kro::SHARE_OK);
    // The engine is gone, so the fixture must not be left with a pointer to it.
    m_engine = nullptr;
    EXPECT_EQ(kro_config_set_uint64("SetShareableContentFilterSeq", 78), 0);
    kro_config_read("ScreenCaptureRecord", record, sizeof record, &size);
}

// ---- What is shared ----

class SharedContent : public UserEngineTest {};

// The first pass runs on a stopped engine and the Start at the end of the loop makes the second
// pass run on a started one. These checks happen before work is posted, so the refusal reaches the
// caller either way. The second Start also shows that starting a running engine answers SHARE_OK.
TEST_F(SharedContent, RefusedArgumentsAnswerAtOnceInEveryState) {
    for (int state = 0; state < 2; ++state) {
        EXPECT_EQ(m_engine->AddSharedWindow(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_engine->AddTransparentWindow(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_engine->AddTarvoAnnotationWindowByClassName(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_engine->AddTarvoAnnotationProcess(kro::UNKNOWN_PROCESS_ID),
                  kro::SHARE_ERROR_INVALID_ARGUMENT);
        // Removing process 0 is refused by the engine itself, whereas adding it goes on to the
        // capture context and so answers differently while running.
        EXPECT_EQ(m_engine->RemoveTarvoAnnotationProcess(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_engine->AddUnSharedProcess(kro::UNKNOWN_PROCESS_ID), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_engine->SetShareableContentFilterSeq(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(m_engine->AddCaptureShareSource(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
        ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    }
}

// The same call gives two answers. Adding process 0 returns SHARE_ERROR_INVALID_ARGUMENT while
// stopped, because the work runs in place, and SHARE_OK after Start, because the work is only
// queued. A caller therefore cannot take SHARE_OK from a running engine as proof that the work
// succeeded.
TEST_F(SharedContent, WorkAnswersItsResultWhenStoppedAndZeroWhileRunning) {
    // Process 0 passes the engine's check and is refused by the capture context.
    EXPECT_EQ(m_engine->AddTarvoAnnotationProcess(0), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(m_engine->AddSharedProcess(7), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_engine->SelectSharedDisplay(1u), kro::SHARE_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(m_engine->SelectSharedDisplay("DP-1"), kro::SHARE_OK);
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    EXPECT_EQ(m_engine->AddTarvoAnnotationProcess(0), kro::SHARE_OK) << "posted work answers 0";
    EXPECT_EQ(m_engine->AddSharedWindow(0x5000001), kro::SHARE_OK);
    // The call above answered before its work was done, so the window has to be polled for.
    ASSERT_TRUE(WaitFor([&] { return m_engine->IsWindowShared(0x5000001); }));
}

// The client drops its reference straight after each call, possibly before the posted work has
// run. The engine must hold a reference of its own until then; without it the work would use a
// destroyed source.
TEST_F(SharedContent, SourceStaysAliveForPostedWorkAfterTheClientReleasesIt) {
    ASSERT_EQ(m_engine->Start(), kro::SHARE_OK);
    for (uint32_t pid = 100; pid < 110; ++pid) {
        auto* source = new CShareSource();
        ShareSourceInfo info;
        info.uniqueId = pid;
        info.type = kro::SST_APPLICATION;
        source->SetInfo(&info);
        // A new source starts with no references, so this takes the one that the Release below
        // gives back.
        source->AddRef();
        ASSERT_EQ(m_engine->AddCaptureShareSource(source), kro::SHARE_OK);
        source->Release();
    }
    EXPECT_TRUE(WaitFor([&] { return m_engine->GetCaptureShareSourceCount() == 10; }));
    EXPECT_TRUE(m_engine->IsApplicationShared(105));
}

// A source type the engine does not handle is refused with SHARE_ERROR_FAILURE on both adding and
// removing, and neither call may leave the reference count changed.
TEST_F(SharedContent, SourceOfAnotherKindIsRefused) {
    auto* source = new CShareSource();
    ShareSourceInfo info;
    info.uniqueId = 9;
    info.type = static_cast<kro::ShareSourceType>(3);
    source->SetInfo(&info);
    source->AddRef();
    EXPECT_EQ(m_engine->AddCaptureShareSource(source), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(m_engine->RemoveCaptureShareSource(source), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(source->Release(), 0u) << "the engine kept no reference";
}

// Switches on the dummy capturer, 64 by 64, in the constructor, because the settings must be in
// place before a test body creates its engine. Each test here creates and destroys its own engine.
class OwnCapturerEngine : public EngineTest {
  protected:
    OwnCapturerEngine() {
        const bool on = true;
        const int side = 64;
        // The casts drop const only to match the parameter type; the values are const objects, so
        // ShareConfig must do no more than read them. The switch is sent as one byte and each side
        // as four.
        ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_ENABLED, const_cast<bool*>(&on), 1);
        ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_WIDTH, const_cast<int*>(&side), 4);
        ShareConfig(kro::SHARE_CONFIG_SET_DUMMY_CAPTURER_HEIGHT, const_cast<int*>(&side), 4);
    }
};

// A selection clears the earlier one before the capturer is asked, so a refusal has to put the
// earlier one back. With display 3 selected, a refused selection of 4 must end with 3 shared and 4
// not. The connector name and the portion are checked too, because leftovers of a refused call
// would mix with the restored display.
TEST_F(OwnCapturerEngine, DesktopSelectionsThatTheCapturerRefusesKeepTheEarlierSelection) {
    TraceRecorder traces;
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeDesktop);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->SelectSharedDisplay(kro::INVALID_DISPLAY_ID), kro::SHARE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(engine->SelectSharedDisplay(nullptr), kro::SHARE_ERROR_INVALID_ARGUMENT);
    // The test capturer selects no display of its own, so the earlier selection is put into the context
    // directly; each selection below clears it on its way and is then refused by the capturer.
    ShareCapturerContext& context = Access::Context(engine);
    ASSERT_EQ(context.AddSharedDisplay(3), 0);
    EXPECT_NE(engine->SelectSharedDisplay(4u), kro::SHARE_OK);
    EXPECT_TRUE(engine->IsDisplayShared(3));
    EXPECT_FALSE(engine->IsDisplayShared(4));
    EXPECT_NE(engine->SelectSharedDisplay("DP-1"), kro::SHARE_OK);
    EXPECT_TRUE(engine->IsDisplayShared(3));
    // The refused name must not stay behind next to the restored display 3.
    EXPECT_EQ(context.GetSelectedConnector(), "");

    // No display is found for a rectangle, so the portion shares nothing and is refused.
    EXPECT_NE(engine->SelectSharedPortion(QELRect(0, 0, 100, 100)), kro::SHARE_OK);
    EXPECT_TRUE(engine->IsDisplayShared(3));
    QELRect portion;
    // A non-zero answer means that no portion is set, so the refused rectangle was not kept.
    EXPECT_NE(context.GetSharedPortion(portion), 0);
    // The recorder was made before the engine, so this is the total for the whole test.
    EXPECT_EQ(traces.Count(",invalid displayID"), 1u);
    // This engine refuses both external capturer calls, while the EngineOptions engine accepts the
    // same pointing call.
    EXPECT_EQ(engine->SetExternalIShareCapturer(nullptr), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(engine->EnableExternalISharePointing(true), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(DestroyShareCaptureEngine(engine), kro::SHARE_OK);
}

TEST_F(OwnCapturerEngine, UnsharingAProcessTakesItOffTheSharedApplications) {
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeApplication);
    ASSERT_NE(engine, nullptr);
    // The test capturer takes no process of its own, so the process is put into the context directly.
    ASSERT_EQ(Access::Context(engine).AddSharedApp(42), 0);
    EXPECT_TRUE(engine->IsApplicationShared(42));
    // The result is not checked, since the test is about the context losing process 42.
    engine->AddUnSharedProcess(42);
    EXPECT_FALSE(engine->IsApplicationShared(42));
    // Starts at 1 so that the zero expected below has to be written by the call.
    uint32_t count = 1;
    EXPECT_EQ(engine->GetSharedAppCount(count), kro::SHARE_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DestroyShareCaptureEngine(engine), kro::SHARE_OK);
}

// Turning the window area off must send the sink a display size again, here the 64 by 64 given to
// the dummy capturer. The engine is never started, so the report comes from the setting change and
// not from a frame.
TEST_F(OwnCapturerEngine, SwitchingWindowAreaOffReportsTheFullSizeAgain) {
    RecordingSink sink;
    kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(kro::KroShareTypeApplication);
    ASSERT_NE(engine, nullptr);
    engine->SetSink(&sink);
    bool on = true;
    ASSERT_EQ(engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_WINDOW_BASE_AREA, &on, 1), kro::SHARE_OK);
    on = false;
    ASSERT_EQ(engine->Config(kro::SHARE_CAPTURE_ENGINE_CONFIG_WINDOW_BASE_AREA, &on, 1), kro::SHARE_OK);
    // Searches the whole record instead of the last call, so other reports around the expected one
    // do no harm.
    EXPECT_TRUE(WaitFor([&] {
        for (const SinkCall& call : sink.Calls())
            if (call.kind == SinkCall::DisplaySize && call.a == 64 && call.b == 64) return true;
        return false;
    }));
    EXPECT_EQ(DestroyShareCaptureEngine(engine), kro::SHARE_OK);
}

}  // namespace
