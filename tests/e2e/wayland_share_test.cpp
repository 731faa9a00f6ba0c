#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/support/foreign_library_races.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/scoped_environment.h"

// Sharing on a GNOME Wayland session: the real compositor, nested in a private X server, records a
// monitor or a window, and PipeWire carries the pictures. The library is told the session type the way
// a host's environment tells it, and no X display is set.

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using dexmo_test::ChildProcess;
using dexmo_test::NestedMutterSession;
using dexmo_test::PrivateFolder;
using dexmo_test::PrivateSessionBus;
using dexmo_test::ScopedEnvironment;
using dexmo_test::TraceCapture;

/// The compositor renders in software: pictures come slowly, and the first one of a cast needs the
/// whole negotiation.
constexpr std::chrono::seconds kFrameDeadline{30};
constexpr int kMonitorWidth = 800;
constexpr int kMonitorHeight = 600;
/// weston-simple-shm's window.
constexpr int kClientSize = 250;
/// No colour byte of the compositor's own background is above this.
constexpr uint8_t kBackgroundBrightest = 0x80;

/// The environment of a host on the compositor's session: the session type, its bus, its runtime
/// folder (where PipeWire listens), no X display.
class WaylandHost {
  public:
    WaylandHost(const std::string& busAddress, const std::string& runtime)
        : m_type("XDG_SESSION_TYPE", "wayland"),
          m_bus("DBUS_SESSION_BUS_ADDRESS", busAddress),
          m_runtime("XDG_RUNTIME_DIR", runtime),
          m_noDisplay("DISPLAY", std::nullopt) {}

  private:
    ScopedEnvironment m_type;
    ScopedEnvironment m_bus;
    ScopedEnvironment m_runtime;
    ScopedEnvironment m_noDisplay;
};

/// What a delivered picture looked like, with a digest of its pixels to tell pictures apart.
struct Picture {
    int width = 0;
    int height = 0;
    /// Some colour is brighter than the compositor's dark background ever is: a client window or the
    /// pointer is on the picture.
    bool bright = false;
    uint64_t digest = 0;
};

/// A client sink that keeps every picture's look.
class PictureSink : public RecordingSink {
  public:
    int32_t OnShareData(kro::IShareFrame* frame, QELRect& rect) override {
        Picture picture;
        frame->GetFrameSize(picture.width, picture.height);
        const uint8_t* data = frame->GetFrameData();
        const int length = frame->GetFrameDataLen();
        uint64_t digest = 1469598103934665603ull;
        for (int i = 0; data != nullptr && i < length; ++i) {
            if (i % 4 != 3 && data[i] > kBackgroundBrightest) picture.bright = true;
            digest = (digest ^ data[i]) * 1099511628211ull;
        }
        picture.digest = digest;
        {
            std::lock_guard lock(m_mutex);
            m_pictures.push_back(picture);
        }
        return RecordingSink::OnShareData(frame, rect);
    }

    std::vector<Picture> Pictures() {
        std::lock_guard lock(m_mutex);
        return m_pictures;
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_pictures.size();
    }
    /// Waits until `count` more pictures than `seen` arrived.
    bool WaitMore(size_t seen, size_t count = 1) {
        return e2e::WaitFor([&] { return Count() >= seen + count; }, kFrameDeadline);
    }
    /// Waits for a picture after the `seen` first ones that `match` accepts.
    template <class Match>
    bool WaitForPicture(size_t seen, Match match) {
        return e2e::WaitFor(
            [&] {
                std::vector<Picture> pictures = Pictures();
                for (size_t i = seen; i < pictures.size(); ++i) {
                    if (match(pictures[i])) return true;
                }
                return false;
            },
            kFrameDeadline);
    }

  private:
    std::mutex m_mutex;
    std::vector<Picture> m_pictures;
};

/// An engine of the library, owned by the test.
class Engine {
  public:
    Engine(kro::KroShareType type, kro::IShareCaptureEngineSink& sink)
        : m_pEngine(CreateShareCaptureEngine(type)) {
        if (m_pEngine) m_pEngine->SetSink(&sink);
    }
    ~Engine() {
        if (m_pEngine) DestroyShareCaptureEngine(m_pEngine);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    kro::IShareCaptureEngine* operator->() const { return m_pEngine; }
    explicit operator bool() const { return m_pEngine != nullptr; }

  private:
    kro::IShareCaptureEngine* m_pEngine;
};

/// The compositor with weston-simple-shm moving on the left monitor (LVDS1), and the host's
/// environment on its session; the right monitor (LVDS2) shows nothing.
class WaylandShare : public ::testing::Test {
  protected:
    void StartSession(NestedMutterSession::Options options = {}) {
        std::string error;
        m_pSession = NestedMutterSession::Start(options, &error);
        ASSERT_TRUE(m_pSession) << error;
        StartMovingClient();
        m_pHost = std::make_unique<WaylandHost>(m_pSession->BusAddress(), m_pSession->RuntimeDir());
        // A host lists the monitors before it picks one.
        m_pSources = CreateShareSourceEnumerator(2);
        ASSERT_NE(m_pSources, nullptr);
    }
    void TearDown() override {
        if (m_pSources) DestroyShareSourceEnumerator(m_pSources);
    }
    /// weston-simple-shm on the left monitor.
    void StartMovingClient() {
        ASSERT_TRUE(m_pSession->MovePointer(kMonitorWidth / 2, kMonitorHeight / 2));
        std::string error;
        m_pClient = m_pSession->StartClient({"weston-simple-shm"}, &error);
        ASSERT_TRUE(m_pClient) << error;
    }

    /// A desktop engine sharing `connector`, started.
    std::unique_ptr<Engine> StartDesktop(PictureSink& sink, const char* connector) {
        auto engine = std::make_unique<Engine>(kro::KroShareTypeDesktop, sink);
        if (!*engine) return nullptr;
        (*engine)->SetCaptureFps(10);
        if ((*engine)->SelectSharedDisplay(connector) != 0) return nullptr;
        if ((*engine)->Start() != 0) return nullptr;
        return engine;
    }

    std::unique_ptr<NestedMutterSession> m_pSession;
    std::unique_ptr<ChildProcess> m_pClient;
    std::unique_ptr<WaylandHost> m_pHost;
    kro::IShareSourceEnumerator* m_pSources = nullptr;
};

std::string Describe(const std::vector<Picture>& pictures) {
    std::string text;
    for (const Picture& p : pictures) {
        text += " ";
        text += std::to_string(p.width);
        text += "x";
        text += std::to_string(p.height);
        text += p.bright ? " content" : " background";
    }
    return text;
}

bool MonitorSized(const Picture& picture) {
    return picture.width == kMonitorWidth && picture.height == kMonitorHeight;
}
bool ShowsTheClient(const Picture& picture) {
    return MonitorSized(picture) && picture.bright;
}
bool ShowsNothing(const Picture& picture) {
    return MonitorSized(picture) && !picture.bright;
}

TEST_F(WaylandShare, EachMonitorIsToldApartByItsContentAndAnotherSelectionSwitchesTheCast) {
    StartSession();
    PictureSink sink;
    std::unique_ptr<Engine> engine = StartDesktop(sink, "LVDS2");
    ASSERT_TRUE(engine);
    ASSERT_TRUE(sink.WaitForPicture(0, ShowsNothing))
        << "the right monitor is empty" << Describe(sink.Pictures());
    for (const Picture& picture : sink.Pictures()) EXPECT_TRUE(ShowsNothing(picture));

    // Another monitor during the cast: its pictures follow, and none of the old one after them.
    const size_t before = sink.Count();
    ASSERT_EQ((*engine)->SelectSharedDisplay("LVDS1"), 0);
    ASSERT_TRUE(sink.WaitForPicture(before, ShowsTheClient));
    ASSERT_TRUE(sink.WaitMore(sink.Count(), 3));
    const std::vector<Picture> pictures = sink.Pictures();
    size_t first = before;
    while (!ShowsTheClient(pictures[first])) ++first;
    for (size_t i = first; i < pictures.size(); ++i) EXPECT_TRUE(ShowsTheClient(pictures[i])) << i;

    // The same monitor again changes nothing: the cast goes on.
    TraceCapture traces(RK_TRACE_INFO);
    const size_t again = sink.Count();
    ASSERT_EQ((*engine)->SelectSharedDisplay("LVDS1"), 0);
    ASSERT_TRUE(sink.WaitMore(again, 3));
    EXPECT_EQ(traces.Count("start CShareScreenCapturerWaylandMutter::InitMutter"), 0u);
    EXPECT_EQ((*engine)->Stop(), 0);
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
}

TEST_F(WaylandShare, AWindowIsCroppedToItsSizeAndItsContentMoves) {
    StartSession({.predictableWindowIds = true});
    PictureSink sink;
    Engine engine(kro::KroShareTypeWindow, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedWindow(NestedMutterSession::kFirstWindowId), 0);
    ASSERT_EQ(engine->Start(), 0);
    const auto clientSized = [](const Picture& picture) {
        return picture.width == kClientSize && picture.height == kClientSize && picture.bright;
    };
    ASSERT_TRUE(sink.WaitForPicture(0, clientSized)) << Describe(sink.Pictures());
    // The client paints a new picture all the time: the pictures differ.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::set<uint64_t> digests;
            for (const Picture& picture : sink.Pictures()) {
                if (clientSized(picture)) digests.insert(picture.digest);
            }
            return digests.size() >= 3;
        },
        kFrameDeadline));
    for (const Picture& picture : sink.Pictures()) EXPECT_TRUE(clientSized(picture)) << Describe({picture});
    EXPECT_EQ(engine->Stop(), 0);
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
}

/// The trace line of the request that records `window`.
std::string RecordWindowLine(unsigned long window) {
    return "recordWindow start, window id:" + std::to_string(window);
}

bool ClientWindowSized(const Picture& picture) {
    return picture.width == kClientSize && picture.height == kClientSize && picture.bright;
}

TEST_F(WaylandShare, AWindowRemovedFromTheSharedWindowsIsNotCastAfterARestart) {
    StartSession({.predictableWindowIds = true});
    const unsigned long client = NestedMutterSession::kFirstWindowId;
    // No window of the compositor has this id: recording it fails.
    constexpr unsigned long kNoSuchWindow = 4242;
    struct Case {
        const char* name;
        unsigned long first;
        unsigned long second;
        unsigned long removed;
        /// What the restarted sharing records: the first window the engine still shares.
        unsigned long recorded;
        bool clientShown;
    };
    const Case cases[] = {
        {"the client's window added last and removed", kNoSuchWindow, client, client, kNoSuchWindow, false},
        {"the client's window added first, the other removed", client, kNoSuchWindow, kNoSuchWindow, client,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceCapture traces(RK_TRACE_INFO);
        PictureSink sink;
        Engine engine(kro::KroShareTypeWindow, sink);
        ASSERT_TRUE(engine);
        ASSERT_EQ(engine->AddSharedWindow(c.first), 0);
        ASSERT_EQ(engine->AddSharedWindow(c.second), 0);
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(
            WaitFor([&] { return traces.Count("recordWindow start, window id:") > 0; }, kFrameDeadline));
        ASSERT_EQ(engine->RemoveSharedWindow(c.removed), 0);
        ASSERT_EQ(engine->Stop(), 0);

        TraceCapture::Clear();
        const size_t before = sink.Count();
        ASSERT_EQ(engine->Start(), 0);
        if (c.clientShown) {
            ASSERT_TRUE(sink.WaitForPicture(before, ClientWindowSized)) << Describe(sink.Pictures());
        } else {
            ASSERT_TRUE(WaitFor([&] { return traces.Count("OnRecordWindow, call record window failed") > 0; },
                                kFrameDeadline));
            EXPECT_EQ(sink.Count(), before) << Describe(sink.Pictures());
        }
        EXPECT_EQ(traces.Count(RecordWindowLine(c.recorded)), 1u);
        EXPECT_EQ(traces.Count(RecordWindowLine(c.removed)), 0u);
        EXPECT_EQ(engine->Stop(), 0);
        EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
    }
}

TEST_F(WaylandShare, AWindowRemovedDuringItsCastIsCastNoMore) {
    StartSession({.predictableWindowIds = true});
    TraceCapture traces(RK_TRACE_INFO);
    PictureSink sink;
    Engine engine(kro::KroShareTypeWindow, sink);
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddSharedWindow(NestedMutterSession::kFirstWindowId), 0);
    ASSERT_EQ(engine->Start(), 0);
    ASSERT_TRUE(sink.WaitForPicture(0, ClientWindowSized)) << Describe(sink.Pictures());

    TraceCapture::Clear();
    ASSERT_EQ(engine->RemoveSharedWindow(NestedMutterSession::kFirstWindowId), 0);
    // The capture thread ends the cast before it captures again: no picture follows the end.
    ASSERT_TRUE(WaitFor([&] { return traces.Count("CPipewire03CapturerHelper::Stop, finished") > 0; }));
    const size_t ended = sink.Count();
    // The cast that follows has no window to record.
    ASSERT_TRUE(WaitFor([&] { return traces.Count("CShareScreenCapturerWaylandMutter::SourcesRequest") > 0; },
                        kFrameDeadline));
    EXPECT_EQ(traces.Count("recordWindow start"), 0u);
    EXPECT_EQ(sink.Count(), ended);
    EXPECT_EQ(engine->Stop(), 0);
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
}

TEST_F(WaylandShare, PauseResumeRateAndAStopThatIsStartedAgainAllKeepSharing) {
    StartSession();
    PictureSink sink;
    std::unique_ptr<Engine> engine = StartDesktop(sink, "LVDS1");
    ASSERT_TRUE(engine);
    ASSERT_TRUE(sink.WaitForPicture(0, ShowsTheClient));

    ASSERT_EQ((*engine)->Pause(), 0);
    ASSERT_TRUE(
        WaitFor([&] { return (*engine)->GetCaptureStatus() == kro::SHARE_CAPTURE_ENGINE_STATUS_PAUSED; }));
    ASSERT_EQ((*engine)->Resume(), 0);
    ASSERT_TRUE(sink.WaitMore(sink.Count(), 3)) << "resumed";

    ASSERT_EQ((*engine)->SetCaptureFps(5), 0);
    ASSERT_TRUE(sink.WaitMore(sink.Count(), 3)) << "at another rate";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ((*engine)->Stop(), 0);
        EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
        const size_t before = sink.Count();
        ASSERT_EQ((*engine)->Start(), 0);
        ASSERT_TRUE(sink.WaitForPicture(before, ShowsTheClient)) << "shares again after Start";
    }
}

TEST_F(WaylandShare, AnIdleSecondEngineLeavesTheCastAloneAndACastingOneIsRefused) {
    StartSession();
    PictureSink sink;
    std::unique_ptr<Engine> engine = StartDesktop(sink, "LVDS1");
    ASSERT_TRUE(engine);
    ASSERT_TRUE(sink.WaitForPicture(0, ShowsTheClient));

    {
        PictureSink idleSink;
        Engine idle(kro::KroShareTypeDesktop, idleSink);
        ASSERT_TRUE(idle);
        ASSERT_EQ(idle->SelectSharedDisplay("LVDS2"), 0);
        ASSERT_EQ(idle->SetCaptureFps(15), 0);
    }
    ASSERT_TRUE(sink.WaitMore(sink.Count(), 3)) << "the first cast goes on";

    TraceCapture traces(RK_TRACE_WARNING);
    PictureSink secondSink;
    std::unique_ptr<Engine> second = StartDesktop(secondSink, "LVDS2");
    ASSERT_TRUE(second);
    ASSERT_TRUE(WaitFor([&] { return traces.Count("another capturer casts already") > 0; }));
    ASSERT_TRUE(sink.WaitMore(sink.Count(), 3)) << "the first cast goes on";
    EXPECT_EQ(secondSink.Count(), 0u);
    second.reset();
    ASSERT_TRUE(sink.WaitMore(sink.Count(), 3)) << "the first cast goes on";
}

/// One capture of the engine on Wayland: the back-end traces each at detail level.
constexpr const char* kCaptureLine = "CShareScreenCapturerWaylandMutter::Capture, ret=";
/// Longer than the engine waits before it delivers its last frame again.
constexpr uint64_t kPastRedeliveryMs = 5000;

/// A cast that ends for good during a share, and how the servers come back.
struct CastEnding {
    kro::KroShareType type;
    /// Selects what to share on a stopped engine.
    std::function<void(Engine&)> select;
    /// Selects it again once the servers are back, on the stopped engine and on a new one.
    std::function<void(Engine&)> selectAgain;
    /// The pictures of the share.
    std::function<bool(const Picture&)> shows;
    /// Ends the cast: a server killed, or the compositor closing it.
    std::function<void()> end;
    /// Brings back what `end` took.
    std::function<void()> back;
};

/// Shares, ends the cast with `ending.end`, and checks what the client sees: it is told once, with
/// SHARE_ERROR_DISPLAY_LOST, and no picture follows, not even the last one again; Stop returns and
/// leaves no thread, descriptor or compositor session behind. Once the servers are back, the engine
/// started again shares, and so does a new one.
void ExpectTheEndToldAndSharingAgain(NestedMutterSession& session, const CastEnding& ending) {
    PictureSink sink;
    auto engine = std::make_unique<Engine>(ending.type, sink);
    ASSERT_TRUE(*engine);
    ending.select(*engine);
    // A first round, so that what lives once per process (the bus connection) is there before counting.
    ASSERT_EQ((*engine)->Start(), 0);
    ASSERT_TRUE(sink.WaitForPicture(0, ending.shows)) << Describe(sink.Pictures());
    ASSERT_EQ((*engine)->Stop(), 0);
    const int threads = ThreadCount();
    const int descriptors = dexmo_test::DescriptorCount();

    ASSERT_EQ((*engine)->Start(), 0);
    ASSERT_TRUE(sink.WaitForPicture(sink.Count(), ending.shows)) << Describe(sink.Pictures());
    TraceCapture traces(RK_TRACE_DETAIL);
    ending.end();
    ASSERT_TRUE(sink.WaitError(kro::SHARE_ERROR_DISPLAY_LOST)) << "the client is told";
    const size_t told = sink.Count();
    {
        MockClock clock(QelTickNowMS() + kPastRedeliveryMs);
        const size_t captures = traces.Count(kCaptureLine);
        ASSERT_TRUE(WaitFor([&] { return traces.Count(kCaptureLine) >= captures + 5; }));
        EXPECT_EQ(sink.Count(), told) << "no picture after the end";
    }
    EXPECT_EQ(sink.Errors(), std::vector<int>{kro::SHARE_ERROR_DISPLAY_LOST}) << "told once";
    EXPECT_EQ((*engine)->Stop(), 0);
    // GIO closes its shared bus connection from its own thread once nobody uses it, which may come
    // after either count: fewer is fine, more is a leak.
    EXPECT_TRUE(WaitFor([&] {
        return ThreadCount() <= threads && dexmo_test::DescriptorCount() <= descriptors;
    })) << ThreadCount()
        << " threads, " << threads << " before; " << dexmo_test::DescriptorCount() << " descriptors, "
        << descriptors << " before";

    ending.back();
    ending.selectAgain(*engine);
    ASSERT_EQ((*engine)->Start(), 0);
    ASSERT_TRUE(sink.WaitForPicture(sink.Count(), ending.shows)) << "the same engine shares again";
    ASSERT_EQ((*engine)->Stop(), 0);
    engine.reset();
    PictureSink newSink;
    Engine newEngine(ending.type, newSink);
    ASSERT_TRUE(newEngine);
    ending.selectAgain(newEngine);
    ASSERT_EQ(newEngine->Start(), 0);
    ASSERT_TRUE(newSink.WaitForPicture(0, ending.shows)) << "a new engine shares";
    EXPECT_TRUE(newSink.Errors().empty());
    EXPECT_EQ(newEngine->Stop(), 0);
    EXPECT_EQ(session.OpenScreenCastSessions(), 0);
}

void SelectLeftMonitor(Engine& engine) {
    ASSERT_EQ(engine->SetCaptureFps(10), 0);
    ASSERT_EQ(engine->SelectSharedDisplay("LVDS1"), 0);
}

TEST_F(WaylandShare, PipeWireKilledDuringACastEndsItTheClientIsToldAndABackPipeWireSharesAgain) {
    StartSession();
    ExpectTheEndToldAndSharingAgain(
        *m_pSession, {kro::KroShareTypeDesktop, SelectLeftMonitor, SelectLeftMonitor, ShowsTheClient,
                      [&] { kill(m_pSession->PipeWire().Pid(), SIGKILL); },
                      [&] {
                          std::string error;
                          ASSERT_TRUE(m_pSession->RestartPipeWire(&error)) << error;
                      }});
}

TEST_F(WaylandShare, TheCompositorKilledDuringACastEndsItTheClientIsToldAndABackCompositorSharesAgain) {
    StartSession();
    ExpectTheEndToldAndSharingAgain(
        *m_pSession, {kro::KroShareTypeDesktop, SelectLeftMonitor, SelectLeftMonitor, ShowsTheClient,
                      // Killed outright, it closes nothing: the cast goes with it, unannounced.
                      [&] { kill(m_pSession->Compositor().Pid(), SIGKILL); },
                      [&] {
                          std::string error;
                          ASSERT_TRUE(m_pSession->RestartCompositor(&error)) << error;
                          StartMovingClient();
                      }});
}

TEST_F(WaylandShare, TheCompositorClosingTheCastOfAClosedWindowEndsItAndTheClientIsTold) {
    StartSession({.predictableWindowIds = true});
    ExpectTheEndToldAndSharingAgain(
        *m_pSession,
        {kro::KroShareTypeWindow,
         [](Engine& engine) { ASSERT_EQ(engine->AddSharedWindow(NestedMutterSession::kFirstWindowId), 0); },
         // The compositor numbers its windows on.
         [](Engine& engine) {
             ASSERT_EQ(engine->RemoveSharedWindow(NestedMutterSession::kFirstWindowId), 0);
             ASSERT_EQ(engine->AddSharedWindow(NestedMutterSession::kFirstWindowId + 1), 0);
         },
         ClientWindowSized,
         // The recorded window goes: the compositor closes the cast and says so ("Closed").
         [&] { m_pClient->Stop(); },
         [&] {
             std::string error;
             m_pClient = m_pSession->StartClient({"weston-simple-shm"}, &error);
             ASSERT_TRUE(m_pClient) << error;
         }});
}

TEST_F(WaylandShare, AnUnknownConnectorIsTracedAndSharesNothing) {
    StartSession();
    TraceCapture traces(RK_TRACE_ERROR);
    PictureSink sink;
    std::unique_ptr<Engine> engine = StartDesktop(sink, "HDMI9");
    ASSERT_TRUE(engine);
    ASSERT_TRUE(WaitFor([&] { return traces.Count("OnRecordMonitor, call record window failed") > 0; }));
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ((*engine)->Stop(), 0);
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
}

// A process that never reached a session bus has none to reuse: this runs where no test reached one.
TEST(WaylandShareOutside, WithoutTheServiceOrWithoutAnyBusTheFailureIsTracedAndStopReturns) {
    if (!dexmo_test::InAFreshProcess()) return;
    std::string error;
    std::unique_ptr<PrivateSessionBus> bus = PrivateSessionBus::Start(&error);
    ASSERT_TRUE(bus) << error;
    PrivateFolder emptyRuntime;
    struct Case {
        const char* name;
        std::optional<std::string> bus;
        const char* trace;
    };
    for (const Case& c : {Case{"no service", bus->Address(), "Failed to create screen case session"},
                          Case{"no bus", std::nullopt, "Failed to create a proxy"}}) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment type("XDG_SESSION_TYPE", "wayland");
        ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", c.bus);
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", emptyRuntime.Path());
        ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        TraceCapture traces(RK_TRACE_ERROR);
        PictureSink sink;
        Engine engine(kro::KroShareTypeWindow, sink);
        ASSERT_TRUE(engine);
        ASSERT_EQ(engine->AddSharedWindow(1000), 0);
        ASSERT_EQ(engine->Start(), 0);
        ASSERT_TRUE(WaitFor([&] { return traces.Count(c.trace) > 0; })) << c.trace;
        EXPECT_EQ(engine->Stop(), 0);
        EXPECT_EQ(sink.Count(), 0u);
    }
    EXPECT_TRUE(bus->Process().Running());
}

/// The mappings of this process: the lines of /proc/self/maps.
size_t MappingCount() {
    size_t count = 0;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

TEST_F(WaylandShare, FiftyStartAndStopRoundsLeaveNoThreadDescriptorOrMappingBehind) {
    StartSession();
    PictureSink sink;
    auto engine = std::make_unique<Engine>(kro::KroShareTypeDesktop, sink);
    ASSERT_TRUE(*engine);
    ASSERT_EQ((*engine)->SelectSharedDisplay("LVDS1"), 0);
    const auto round = [&] {
        const size_t before = sink.Count();
        if ((*engine)->Start() != 0) return false;
        const bool shared = sink.WaitMore(before);
        return (*engine)->Stop() == 0 && shared;
    };
    for (int warmUp = 0; warmUp < 3; ++warmUp) ASSERT_TRUE(round());
    const int threads = ThreadCount();
    const int descriptors = dexmo_test::DescriptorCount();
    const size_t mappings = MappingCount();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(round()) << i;
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(dexmo_test::DescriptorCount(), descriptors);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // Neighbouring mappings may merge, so the count may shrink; it must not grow. The sanitizers' own
    // allocators keep mapping regions of their own (freed memory held back, per-thread state), so only
    // a build without them counts mappings.
    EXPECT_LE(MappingCount(), mappings);
#else
    static_cast<void>(mappings);
#endif
    EXPECT_EQ(m_pSession->OpenScreenCastSessions(), 0);
}

}  // namespace
