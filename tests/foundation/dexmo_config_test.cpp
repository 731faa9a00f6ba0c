#include "foundation/dexmo_config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/clock.h"
#include "dexmo/platform/trace.h"
#include "foundation/dexmo_config_file.h"
#include "tests/support/scoped_debug_file.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/settings_file.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait_for.h"

namespace {

using dexmo_test::SettingsSandbox;

constexpr uint64_t kMicrosecondsPerSecond = 1'000'000;
// The re-read clock follows the mock time; tests start it at an arbitrary second.
constexpr uint64_t kStartSecond = 1'000'000;

std::vector<std::string> g_traceLines;

void CaptureTrace(int, const char*, const char* text, int length) {
    g_traceLines.emplace_back(text, static_cast<size_t>(length));
}

void SetMockSecond(uint64_t second) {
    set_mock_time(second * kMicrosecondsPerSecond);
}

// Settings pointed at a private folder, with the mock clock set. Every test leaves the settings as it
// found them, so the singleton starts from its defaults.
class DexmoConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMockSecond(kStartSecond);
        config = DexmoConfig::Instance();
        g_traceLines.clear();
    }
    void TearDown() override {
        set_external_trace_function(nullptr);
        set_external_trace_mask(m_nTraceMask);
        set_mock_time(kMockTimeDisabled);
    }

    // Runs CheckConfig() on another thread and answers whether it returned within the deadline. A read
    // stuck on a FIFO is released by opening the FIFO for writing, so the test never hangs.
    bool CheckConfigReturnsPromptly(bool* answer) {
        std::atomic<bool> done{false};
        std::thread reader([&] {
            *answer = config->CheckConfig();
            done = true;
        });
        const bool prompt = dexmo_test::WaitFor([&] { return done.load(); }, std::chrono::seconds(5));
        if (!prompt) {
            const int release = open(sandbox.SettingsPath().c_str(), O_WRONLY | O_NONBLOCK);
            if (release >= 0) close(release);
        }
        reader.join();
        return prompt;
    }

    SettingsSandbox sandbox;
    dexmo_test::ScopedSettings settings{sandbox.BasePath()};
    DexmoConfig* config = nullptr;
    const int m_nTraceMask = get_external_trace_mask();
};

TEST_F(DexmoConfigTest, WithoutSettingsFileEverySettingHasItsDefault) {
    config->InitConfig();
    config->IsDummyCaptureEnabled();
    SetMockSecond(kStartSecond + 3600);

    EXPECT_FALSE(config->IsDummyPointEnabled());
    EXPECT_FALSE(config->IsDummySourceEnabled());
    EXPECT_FALSE(config->IsDummyPointSysPosEnabled());
    EXPECT_FALSE(config->IsDummyCaptureEnabled());
    EXPECT_EQ(config->GetDummyCaptureWidth(), 1024);
    EXPECT_EQ(config->GetDummyCaptureHeight(), 768);
    EXPECT_FALSE(config->IsCaptureDumpPointDataEnabled());
    EXPECT_EQ(config->GetDumpDataEveryFrames(), 10);
    EXPECT_EQ(config->GetDumpDataRingSize(), 100);
    EXPECT_EQ(config->GetFrameTraceFrequency(), 100);
    EXPECT_EQ(config->GetResampleScreenCaptureWidth(), 1920);
    EXPECT_EQ(config->GetResampleScreenCaptureHeight(), 1080);
    EXPECT_FLOAT_EQ(config->GetCurrentScale(), 1.0f);
    EXPECT_EQ(config->GetScreenCaptureMode(), kro::KRO_SCREEN_CAPTURE_MODE_NONE);
    EXPECT_EQ(config->GetDexmoBackgroundColor(), 0x009E9Eu);
    EXPECT_EQ(config->GetContentCheckStatus(), DexmoConfig::CONTENT_CHECK_UNKNOWN);
    EXPECT_TRUE(config->m_bSharePrimary);
    EXPECT_TRUE(config->m_bCaptureCursor);
    EXPECT_FALSE(config->m_bIsWayland);
    json::Value member;
    EXPECT_FALSE(config->GetConfigValue("dummy_capture", member));
}

TEST_F(DexmoConfigTest, EveryKeyIsAppliedOnlyWithItsType) {
    sandbox.WriteSettings(R"({
        "dump_point_raw_data": true, "dump_raw_data_ring_size": 7, "dump_raw_data_every_x_frames": 3,
        "dummy_point": true, "dummy_capture": true, "dummy_capture_width": 320, "dummy_capture_height": 240,
        "dummy_point_sys_pos": true, "dummy_enumerator": true, "capture_resample_enable": false,
        "capture_resample_fixsize_enable": true, "capture_resample_width": 1280, "capture_resample_height": 720,
        "EnableWin8MagCapture": true, "trace_one_by_frames": 5, "screen_capturer_type": 11
    })");
    config->InitConfig();

    const auto expectFirstDocument = [&] {
        EXPECT_TRUE(config->m_bCaptureDumpPointData);
        EXPECT_EQ(config->m_nDumpDataRingSize, 7);
        EXPECT_EQ(config->m_nDumpDataEveryFrames, 3);
        EXPECT_TRUE(config->m_bDummyPoint);
        EXPECT_TRUE(config->m_bDummyCapture);
        EXPECT_EQ(config->m_nDummyCaptureWidth, 320);
        EXPECT_EQ(config->m_nDummyCaptureHeight, 240);
        EXPECT_TRUE(config->m_bDummyPointSysPos);
        EXPECT_TRUE(config->m_bDummySource);
        EXPECT_FALSE(config->m_bCaptureResample);
        EXPECT_TRUE(config->m_bCaptureResampleFixSize);
        EXPECT_EQ(config->m_nResampleWidth, 1280);
        EXPECT_EQ(config->m_nResampleHeight, 720);
        EXPECT_TRUE(config->m_bEnableWin8MagCapture);
        EXPECT_EQ(config->m_nFrameTraceFrequency, 5);
        EXPECT_EQ(config->m_eScreenCaptureMode, kro::KRO_SCREEN_CAPTURE_MODE_X11);
    };
    expectFirstDocument();

    // Numbers for flags, flags, fractions, long numbers and texts for integers: nothing applies.
    sandbox.WriteSettings(R"({
        "dump_point_raw_data": 0, "dump_raw_data_ring_size": true, "dump_raw_data_every_x_frames": 2.0,
        "dummy_point": "false", "dummy_capture": 0, "dummy_capture_width": 1.5, "dummy_capture_height": "9",
        "dummy_point_sys_pos": null, "dummy_enumerator": [false], "capture_resample_enable": 1,
        "capture_resample_fixsize_enable": {}, "capture_resample_width": 4294967296,
        "capture_resample_height": 3000000000, "EnableWin8MagCapture": 0.0, "trace_one_by_frames": false,
        "screen_capturer_type": 1e1
    })");
    config->InitConfig();
    expectFirstDocument();
    json::Value member;
    ASSERT_TRUE(config->GetConfigValue("dummy_capture_width", member));
    EXPECT_EQ(member.GetValueType(), json::VALUE_DOUBLE);
}

TEST_F(DexmoConfigTest, GettersBoundWhatTheFileStores) {
    sandbox.WriteSettings(R"({"dummy_capture":true,"dummy_capture_width":0,"dummy_capture_height":-4,
        "dump_raw_data_ring_size":0,"dump_raw_data_every_x_frames":-1,"trace_one_by_frames":0,
        "capture_resample_width":10,"capture_resample_height":599})");
    config->InitConfig();

    EXPECT_EQ(config->m_nDummyCaptureWidth, 0);  // stored as given
    EXPECT_TRUE(config->IsDummyCaptureEnabled());
    EXPECT_EQ(config->GetDummyCaptureWidth(), 1);
    EXPECT_EQ(config->GetDummyCaptureHeight(), 1);
    EXPECT_EQ(config->GetDumpDataRingSize(), 1);
    EXPECT_EQ(config->GetDumpDataEveryFrames(), 1);
    EXPECT_EQ(config->GetFrameTraceFrequency(), 1);
    EXPECT_EQ(config->GetResampleScreenCaptureWidth(), 800);
    EXPECT_EQ(config->GetResampleScreenCaptureHeight(), 600);
}

TEST_F(DexmoConfigTest, TextThatDoesNotParseKeepsTheDocumentAndAnArrayCountsAsRead) {
    EXPECT_TRUE(config->CheckConfig(R"({"dummy_point":true})"));
    config->UpdateConfig();  // no file: nothing changes
    EXPECT_FALSE(config->m_bDummyPoint);

    for (const char* text : {"", "not json", "{\"dummy_point\":", "42", "\"text\""}) {
        EXPECT_FALSE(config->CheckConfig(text)) << text;
    }
    EXPECT_FALSE(config->CheckConfig(nullptr));
    bool dummyPoint = false;
    EXPECT_TRUE(config->GetConfigBool("dummy_point", dummyPoint));
    EXPECT_TRUE(dummyPoint);

    // A zero byte ends the text.
    sandbox.WriteSettings(std::string("{\"dummy_point\":true}\0garbage", 28));
    config->UpdateConfig();
    EXPECT_TRUE(config->m_bDummyPoint);

    sandbox.WriteSettings(R"([{"dummy_capture":true}])");
    EXPECT_TRUE(config->CheckConfig());
    config->UpdateConfig();
    EXPECT_FALSE(config->m_bDummyCapture);
    json::Value member;
    EXPECT_FALSE(config->GetConfigValue("dummy_capture", member));
}

TEST_F(DexmoConfigTest, TypedLookupsWriteOnlyMembersOfTheirOwnType) {
    ASSERT_TRUE(config->CheckConfig(R"({"i":5,"d":1.5,"b":true,"s":" text "})"));
    int i = -1;
    double d = -1;
    bool b = false;
    std::string s = "unchanged";

    EXPECT_FALSE(config->GetConfigInt("d", i));
    EXPECT_FALSE(config->GetConfigInt("missing", i));
    EXPECT_EQ(i, -1);
    EXPECT_FALSE(config->GetConfigDouble("i", d));
    EXPECT_EQ(d, -1);
    EXPECT_FALSE(config->GetConfigBool("i", b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(config->GetConfigString("b", s));
    EXPECT_EQ(s, "unchanged");

    EXPECT_TRUE(config->GetConfigInt("i", i));
    EXPECT_EQ(i, 5);
    EXPECT_TRUE(config->GetConfigDouble("d", d));
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(config->GetConfigBool("b", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(config->GetConfigString("s", s));
    EXPECT_EQ(s, "text");
}

TEST_F(DexmoConfigTest, RefreshingGettersRereadAfterTenSecondsThenSixty) {
    sandbox.WriteSettings(R"({"dummy_capture_width":100})");
    EXPECT_EQ(config->GetDummyCaptureWidth(), 1024);  // the first call only starts the clock
    SetMockSecond(kStartSecond + 10);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 1024);  // 10 s is not more than 10
    SetMockSecond(kStartSecond + 11);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 100);

    sandbox.WriteSettings(R"({"dummy_capture_width":200})");
    SetMockSecond(kStartSecond + 71);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 100);  // once read, the period is 60 s
    SetMockSecond(kStartSecond + 72);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 200);

    // An engine's construction reads at once and leaves the schedule alone.
    sandbox.WriteSettings(R"({"dummy_capture_width":300})");
    config->InitConfig();
    EXPECT_EQ(config->GetDummyCaptureWidth(), 300);
    sandbox.WriteSettings(R"({"dummy_capture_width":400})");
    SetMockSecond(kStartSecond + 133);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 400);

    // A file that vanished, or one that stopped parsing, keeps what was read.
    sandbox.RemoveSettings();
    SetMockSecond(kStartSecond + 194);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 400);
    sandbox.WriteSettings("{broken");
    SetMockSecond(kStartSecond + 255);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 400);
}

TEST_F(DexmoConfigTest, AnythingButASmallRegularFileIsRefusedWithoutBlocking) {
    const std::string document = R"({"dummy_capture":true})";

    struct Case {
        const char* what;
        std::function<void()> make;
    };
    int fifoWriter = -1;
    const Case cases[] = {
        {"FIFO without writer", [&] { sandbox.MakeFifoAtSettings(); }},
        {"FIFO holding a document",
         [&] {
             sandbox.MakeFifoAtSettings();
             fifoWriter = open(sandbox.SettingsPath().c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(fifoWriter, 0);
             ASSERT_EQ(write(fifoWriter, document.data(), document.size()), ssize_t(document.size()));
         }},
        {"folder", [&] { sandbox.MakeFolderAtSettings(); }},
        {"device", [&] { sandbox.LinkSettingsTo("/dev/zero"); }},
        {"file over 1 MiB", [&] { sandbox.WriteSparseSettings(document, (1 << 20) + 1); }},
        {"file of 4 GiB", [&] { sandbox.WriteSparseSettings(document, off_t{4} << 30); }},
        {"empty file", [&] { sandbox.WriteSettings(""); }},
    };
    for (const Case& c : cases) {
        c.make();
        bool answer = true;
        EXPECT_TRUE(CheckConfigReturnsPromptly(&answer)) << c.what;
        EXPECT_FALSE(answer) << c.what;
        config->UpdateConfig();
        EXPECT_FALSE(config->IsDummyCaptureEnabled()) << c.what;
        if (fifoWriter >= 0) close(fifoWriter);
        fifoWriter = -1;
    }

    // The sound cases: a file at the limit, and a link to a file of this user.
    sandbox.WriteSparseSettings(document, 1 << 20);
    EXPECT_TRUE(config->CheckConfig());
    const std::string elsewhere = sandbox.BasePath() + "/elsewhere.json";
    std::ofstream(elsewhere) << R"({"dummy_point":true})";
    sandbox.LinkSettingsTo(elsewhere);
    config->UpdateConfig();
    EXPECT_TRUE(config->m_bDummyPoint);
}

TEST_F(DexmoConfigTest, OnlyAFileOfTheReadingUserOrOfRootIsRead) {
    const std::string document = R"({"dummy_capture":true})";
    sandbox.WriteSettings(document);
    const std::string path = sandbox.SettingsPath();

    // The settings file must belong to neither the reading user nor root. Only root can give a file to
    // another user; any other user sets the same scene by having the reader trust someone else.
    constexpr uid_t kOtherUser = 4242;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
    }
    const uid_t owner = root ? kOtherUser : geteuid();
    const uid_t reader = root ? geteuid() : owner + 1;
    {
        // Refused with one warning that says why, however often it is read.
        dexmo_test::TraceCapture traces(RK_TRACE_WARNING);
        EXPECT_EQ(ReadSettingsFile(path, reader), std::nullopt);
        EXPECT_EQ(ReadSettingsFile(path, reader), std::nullopt);
        EXPECT_EQ(traces.Count("is not read: it belongs to user " + std::to_string(owner)), 1u);
    }
    EXPECT_EQ(ReadSettingsFile(path, owner), document);

    // A file of root is read whoever reads.
    struct stat passwd {};
    ASSERT_EQ(stat("/etc/passwd", &passwd), 0);
    ASSERT_EQ(passwd.st_uid, 0u);
    EXPECT_NE(ReadSettingsFile("/etc/passwd", kOtherUser), std::nullopt);

    // The settings hold the process's own user to the rule: as root the file is another user's and
    // refused, otherwise it is the reader's own and read.
    const bool ownFile = !root;
    EXPECT_EQ(config->CheckConfig(), ownFile);
    config->UpdateConfig();
    EXPECT_EQ(config->IsDummyCaptureEnabled(), ownFile);
}

TEST_F(DexmoConfigTest, DumpNamesRunFromZeroToTheRingSizeInTheDumpFolder) {
    const std::string prefix = sandbox.BasePath() + "/img-dump/";
    for (int expected = 0; expected <= 100; ++expected) {
        ASSERT_EQ(config->GetCaptureDumpPathNamePrefix(), prefix + std::to_string(expected));
    }
    EXPECT_EQ(config->GetCaptureDumpPathNamePrefix(), prefix + "0");

    sandbox.WriteSettings(R"({"dump_raw_data_ring_size":2})");
    config->InitConfig();
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) names.push_back(config->GetCaptureDumpPathNamePrefix());
    EXPECT_EQ(names, (std::vector<std::string>{prefix + "1", prefix + "2", prefix + "0", prefix + "1"}));
}

TEST_F(DexmoConfigTest, SettersKeepTheirBoundsAndTraceChanges) {
    set_external_trace_mask(RK_TRACE_INFO);
    set_external_trace_function(&CaptureTrace);

    config->SetCurrentScale(2.0f);
    config->SetCurrentScale(0.0f);
    config->SetCurrentScale(-1.0f);
    EXPECT_FLOAT_EQ(config->GetCurrentScale(), 2.0f);
    config->SetCurrentScale(0.05f);
    EXPECT_FLOAT_EQ(config->GetCurrentScale(), 0.1f);

    config->SetMagCapturerMaxExcludeWindowCount(3);
    EXPECT_EQ(config->m_nMagMaxExcludeWindowCount, 3);
    config->SetMagCapturerMaxExcludeWindowCount(0);
    EXPECT_EQ(config->m_nMagMaxExcludeWindowCount, 12);
    EXPECT_TRUE(g_traceLines.empty());

    config->SetContentCheckStatus(static_cast<DexmoConfig::ContentCheckStatus>(2));  // already unknown
    config->SetContentCheckStatus(DexmoConfig::CONTENT_CHECK_PASSED);
    config->SetContentCheckStatus(static_cast<DexmoConfig::ContentCheckStatus>(2));
    EXPECT_EQ(config->GetContentCheckStatus(), DexmoConfig::CONTENT_CHECK_UNKNOWN);

    config->SetScreenCaptureMode(kro::KRO_SCREEN_CAPTURE_MODE_X11);
    config->SetScreenCaptureMode(kro::KRO_SCREEN_CAPTURE_MODE_X11);
    config->SetUserPreferScreenCaptureMode(kro::KRO_SCREEN_CAPTURE_MODE_SCK);
    config->SetUserPreferScreenCaptureMode(static_cast<kro::KroScreenCaptureMode>(13));
    config->SetUserPreferScreenCaptureMode(static_cast<kro::KroScreenCaptureMode>(13));
    config->TempDisableIPCForCurrentSharing(false);
    config->TempDisableIPCForCurrentSharing(true);
    config->SetShareContentType(kro::KRO_CONTENT_TYPE_DEFAULT);
    config->SetShareContentType(kro::KRO_CONTENT_TYPE_VIDEO);
    config->DisableMacShareRetina(false);
    config->SetUserControlJUVHostLifecycle(true);

    std::ostringstream self;
    self << static_cast<const void*>(config);
    const std::vector<std::string> expected = {
        "ContentCheckStatus Changed, old=-1,new=1",
        "ContentCheckStatus Changed, old=1,new=-1",
        "DexmoConfig::SetScreenCaptureMode new=11,old=0",
        "[CheckPoint][ScreenShare]DexmoConfig::SetUserPreferScreenCaptureMode new=SCK,old=Unknown [this=" +
            self.str() + "]",
        "[CheckPoint][ScreenShare]DexmoConfig::SetUserPreferScreenCaptureMode new=Unknown,old=SCK [this=" +
            self.str() + "]",
        "DexmoConfig::TempDisableIPCForCurrentSharing bDisable=1",
        "DexmoConfig::SetShareContentType type=2",
        "DexmoConfig::DisableMacShareRetina bDisable=0",
        "DexmoConfig::SetUserControlJUVHostLifecycle bEnable=1",
    };
    EXPECT_EQ(g_traceLines, expected);
    EXPECT_EQ(config->GetUserPreferScreenCaptureMode(), 13);
    EXPECT_FALSE(config->IsDisableMacShareRetina());
    EXPECT_TRUE(config->IsUserSetDisableMacShareRetina());
    EXPECT_TRUE(config->IsUserControlJUVHostLifecycle());
}

TEST_F(DexmoConfigTest, PresenterOverlayModeIsTheOneHeldLongestInTheLastMinute) {
    constexpr uint64_t kMs = 1000;
    set_mock_time(kStartSecond * kMicrosecondsPerSecond);
    EXPECT_EQ(config->GetPresenterOverlayMode(), kro::KRO_PRESENTER_OVERLAY_MODE_NONE);
    config->SetPresenterOverlayMode(static_cast<kro::KroPresenterOverlayMode>(1));
    set_mock_time(kStartSecond * kMicrosecondsPerSecond + 10'000 * kMs);
    config->SetPresenterOverlayMode(static_cast<kro::KroPresenterOverlayMode>(2));
    set_mock_time(kStartSecond * kMicrosecondsPerSecond + 15'000 * kMs);
    EXPECT_EQ(config->GetPresenterOverlayMode(), 1);
    set_mock_time(kStartSecond * kMicrosecondsPerSecond + 25'000 * kMs);
    EXPECT_EQ(config->GetPresenterOverlayMode(), 2);

    // After a reset only the mode held since counts, though the old one led within the minute.
    config->SetPresenterOverlayMode(static_cast<kro::KroPresenterOverlayMode>(1));
    set_mock_time(kStartSecond * kMicrosecondsPerSecond + 55'000 * kMs);
    config->SetPresenterOverlayMode(static_cast<kro::KroPresenterOverlayMode>(3));
    config->ResetPresenterOverlayModeDutyCycleGaugue();
    set_mock_time(kStartSecond * kMicrosecondsPerSecond + 56'000 * kMs);
    EXPECT_EQ(config->GetPresenterOverlayMode(), 3);
}

TEST_F(DexmoConfigTest, OnlyTheExactSessionTypeWaylandCountsAndTheFlagStays) {
    dexmo_test::ScopedEnvironment sessionType("XDG_SESSION_TYPE", std::nullopt);
    for (const char* session : {"Wayland", "WAYLAND", "wayland2", "waylandx", " wayland", "x11", ""}) {
        ASSERT_EQ(setenv("XDG_SESSION_TYPE", session, 1), 0);
        config->CheckIsWayland();
        EXPECT_FALSE(config->m_bIsWayland) << '"' << session << '"';
    }
    unsetenv("XDG_SESSION_TYPE");
    config->CheckIsWayland();
    EXPECT_FALSE(config->m_bIsWayland);

    setenv("XDG_SESSION_TYPE", "wayland", 1);
    config->CheckIsWayland();
    EXPECT_TRUE(config->m_bIsWayland);
    setenv("XDG_SESSION_TYPE", "x11", 1);
    config->CheckIsWayland();
    EXPECT_TRUE(config->m_bIsWayland);
}

TEST_F(DexmoConfigTest, ASavedCopyPutsBackEverythingTheSettingsHold) {
    const std::string prefix = sandbox.BasePath() + "/img-dump/";
    sandbox.WriteSettings(R"({"dummy_capture_width":100})");
    config->InitConfig();
    EXPECT_EQ(config->GetDummyCaptureWidth(), 100);  // starts the re-read clock
    EXPECT_EQ(config->GetCaptureDumpPathNamePrefix(), prefix + "0");
    {
        const DexmoConfig::Saved saved;
        SettingsSandbox elsewhere;
        config->SetBasePathForTesting(elsewhere.BasePath());
        config->m_bIsWayland = true;
        config->m_uDebugFlag = DexmoConfig::DEBUG_FLAG_DUMMY_CAPTURE;
        config->SetCurrentScale(0.5f);
        config->SetScreenCaptureMode(kro::KRO_SCREEN_CAPTURE_MODE_X11);
        config->m_nDummyCaptureWidth = 7;
        ASSERT_TRUE(config->CheckConfig(R"({"other":1})"));
        config->GetCaptureDumpPathNamePrefix();
        config->AddIPCMetrics(R"({"ipc":3})");
        config->SetPresenterOverlayMode(static_cast<kro::KroPresenterOverlayMode>(2));
        SetMockSecond(kStartSecond + 100);
        config->GetDummyCaptureWidth();  // re-reads and moves the schedule
        SetMockSecond(kStartSecond);
        saved.Restore();
    }
    EXPECT_FALSE(config->m_bIsWayland);
    EXPECT_EQ(config->m_uDebugFlag, 0u);
    EXPECT_FLOAT_EQ(config->GetCurrentScale(), 1.0f);
    EXPECT_EQ(config->m_eScreenCaptureMode, kro::KRO_SCREEN_CAPTURE_MODE_NONE);
    EXPECT_EQ(config->m_nDummyCaptureWidth, 100);
    int width = 0;
    EXPECT_TRUE(config->GetConfigInt("dummy_capture_width", width));
    EXPECT_EQ(width, 100);
    json::Value member;
    EXPECT_FALSE(config->GetConfigValue("other", member));
    EXPECT_EQ(config->GetCaptureDumpPathNamePrefix(), prefix + "1") << "the folder and the counter";
    EXPECT_EQ(config->GetCapturerMetrics(), "");
    EXPECT_EQ(config->GetPresenterOverlayMode(), kro::KRO_PRESENTER_OVERLAY_MODE_NONE)
        << "the presenter-overlay history is forgotten";
    // The schedule as it was: once read, the file is read again only more than 60 s after the clock started.
    sandbox.WriteSettings(R"({"dummy_capture_width":200})");
    SetMockSecond(kStartSecond + 60);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 100);
    SetMockSecond(kStartSecond + 61);
    EXPECT_EQ(config->GetDummyCaptureWidth(), 200);
}

TEST_F(DexmoConfigTest, RefreshesAndReadersOnManyThreadsNeverRace) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                const int width = config->GetDummyCaptureWidth();
                EXPECT_TRUE(width == 1024 || (width >= 1 && width <= 50)) << width;
                int fromDocument = 0;
                if (config->GetConfigInt("dummy_capture_width", fromDocument)) {
                    EXPECT_TRUE(fromDocument >= 1 && fromDocument <= 50) << fromDocument;
                }
                config->GetCaptureDumpPathNamePrefix();
            }
        });
    }
    for (int round = 1; round <= 50; ++round) {
        sandbox.WriteSettings("{\"dummy_capture_width\":" + std::to_string(round) + "}");
        SetMockSecond(kStartSecond + uint64_t(round) * 61);
        if (round % 5 == 0) config->InitConfig();
    }
    // Let the readers see the last schedule step before stopping them.
    EXPECT_TRUE(dexmo_test::WaitFor([&] { return config->m_nDummyCaptureWidth == 50; }));
    stop = true;
    for (std::thread& reader : readers) reader.join();
}

// The debug-file keys are read through the process's debug file, named by an environment variable;
// the debug flag word is taken when the settings are built, so this test sets the file up first and
// then builds the settings anew.
TEST(DexmoConfigDebugFile, DebugKeysOverrideOrJoinTheStoredSettings) {
    SettingsSandbox sandbox;
    dexmo_test::ScopedSettings settings(sandbox.BasePath());
    const std::string debugFile = sandbox.BasePath() + "/debug.conf";
    std::ofstream(debugFile)
        << "kro_share_debug_flag=32\nkro_share_capturer_mode=11\nkro_share_mac_disable_retina=1\n"
        << "kro_share_downsample_quality=9\n";
    dexmo_test::ScopedDebugFile debugKeys(debugFile);

    DexmoConfig* config = DexmoConfig::Instance();
    config->RebuildForTesting();
    config->SetBasePathForTesting(sandbox.BasePath());
    EXPECT_EQ(config->m_uDebugFlag, 32u);
    EXPECT_FALSE(config->m_bDummyCapture);
    EXPECT_TRUE(config->IsDummyCaptureEnabled());
    // This platform takes no capture mode from outside, so the stored one stands.
    EXPECT_EQ(config->GetScreenCaptureMode(), kro::KRO_SCREEN_CAPTURE_MODE_NONE);
    EXPECT_TRUE(config->IsDisableMacShareRetina());
    EXPECT_EQ(config->GetDownsampleQuality(DexmoConfig::SHARE_DOWNSAMPLE_TYPE_DEFAULT, 2), 2);

    std::ofstream(debugFile) << "kro_share_mac_disable_retina=0\n";
    debugKeys.Reload();
    EXPECT_FALSE(config->IsDisableMacShareRetina());
    config->DisableMacShareRetina(true);
    EXPECT_TRUE(config->IsDisableMacShareRetina());
}

}  // namespace
