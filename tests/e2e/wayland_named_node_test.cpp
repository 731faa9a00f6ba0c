#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/mutter_session.h"
#include "tests/support/private_folder.h"
#include "tests/support/private_pipewire.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/stand_in_compositor.h"

// The compositor's answers are outside input: whatever owns its names on the session bus names the node
// that carries a cast. Here a stand-in owns them and names a node; PipeWire, its session manager and two
// video sources are real: the cast's stream, and a camera beside it, which no share may ever show.

namespace {

using namespace e2e;
using dexmo_test::ChildProcess;
using dexmo_test::PrivateFolder;
using dexmo_test::PrivatePipeWire;
using dexmo_test::PrivateSessionBus;
using dexmo_test::ScopedEnvironment;
using dexmo_test::StandInCompositor;
using dexmo_test::TraceCapture;

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kCameraWidth = 320;
constexpr int kCameraHeight = 240;
constexpr uint32_t kScreenColour = 0xFFFFFFFF;
constexpr uint32_t kCameraColour = 0xFFFF0000;
constexpr std::chrono::seconds kDeadline{30};
/// One capture of the engine on Wayland: the back-end traces each at detail level.
constexpr const char* kCaptureLine = "CShareScreenCapturerWaylandMutter::Capture, ret=";
/// Longer than the engine waits before it delivers its last frame again.
constexpr uint64_t kPastRedeliveryMs = 5000;

class NamedNodeShare : public ::testing::Test {
  protected:
    void SetUp() override {
        PrivateSessionBus* bus = PrivateSessionBus::ProgramBus();
        ASSERT_NE(bus, nullptr);
        m_strBus = bus->Address();
        std::string error;
        m_pPipeWire = PrivatePipeWire::Start(
            m_runtime.Path(), dexmo_test::PrivateSessionEnvironment(m_runtime.Path(), m_strBus), &error);
        ASSERT_TRUE(m_pPipeWire) << error;
        m_pCamera = m_pPipeWire->StartVideoSource(DEXMO_TEST_VIDEO_SOURCE, "dexmo-test-camera", kCameraWidth,
                                                  kCameraHeight, kCameraColour, &m_uCamera, &error);
        ASSERT_TRUE(m_pCamera) << error;
        m_pScreen = m_pPipeWire->StartVideoSource(DEXMO_TEST_VIDEO_SOURCE, "dexmo-test-screen", kScreenWidth,
                                                  kScreenHeight, kScreenColour, &m_uScreen, &error);
        ASSERT_TRUE(m_pScreen) << error;
        m_host.emplace_back("XDG_SESSION_TYPE", "wayland");
        m_host.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_strBus);
        m_host.emplace_back("XDG_RUNTIME_DIR", m_runtime.Path());
        m_host.emplace_back("DISPLAY", std::nullopt);
    }

    /// The stand-in compositor, announcing `node` for every cast.
    std::unique_ptr<StandInCompositor> Compositor(uint32_t node) {
        StandInCompositor::Answers answers;
        answers.node = node;
        std::string error;
        std::unique_ptr<StandInCompositor> compositor = StandInCompositor::Start(m_strBus, answers, &error);
        EXPECT_TRUE(compositor) << error;
        return compositor;
    }

    /// A started engine of `type` sharing the left monitor or the window 1000.
    kro::IShareCaptureEngine* StartEngine(kro::KroShareType type, RecordingSink& sink) {
        kro::IShareCaptureEngine* engine = CreateShareCaptureEngine(type);
        if (engine == nullptr) return nullptr;
        engine->SetSink(&sink);
        engine->SetCaptureFps(15);
        if (type == kro::KroShareTypeWindow) {
            engine->AddSharedWindow(1000);
        } else {
            engine->SelectSharedDisplay("LVDS1");
        }
        engine->Start();
        return engine;
    }

    /// Captures go on well past the engine's redelivery time; no frame comes, and the loss is told once.
    void ExpectNoFrameAfterTheLoss(RecordingSink& sink, TraceCapture& traces) {
        const size_t told = sink.FrameCount();
        MockClock clock(QelTickNowMS() + kPastRedeliveryMs);
        const size_t captures = traces.Count(kCaptureLine);
        ASSERT_TRUE(WaitFor([&] { return traces.Count(kCaptureLine) >= captures + 10; }, kDeadline));
        EXPECT_EQ(sink.FrameCount(), told) << "no frame after the loss";
        EXPECT_EQ(sink.Errors(), std::vector<int>{kro::SHARE_ERROR_DISPLAY_LOST}) << "told once";
    }

    /// Whether some frame had the camera's size.
    static bool CameraSeen(RecordingSink& sink) {
        for (const FrameSeen& frame : sink.Frames()) {
            if (frame.width == kCameraWidth && frame.height == kCameraHeight) return true;
        }
        return false;
    }

    PrivateFolder m_runtime;
    std::string m_strBus;
    std::unique_ptr<PrivatePipeWire> m_pPipeWire;
    std::unique_ptr<ChildProcess> m_pCamera;
    std::unique_ptr<ChildProcess> m_pScreen;
    uint32_t m_uCamera = 0;
    uint32_t m_uScreen = 0;
    std::deque<ScopedEnvironment> m_host;
};

TEST_F(NamedNodeShare, ANodeThatIsMissingOrNoVideoSourceIsALostCastAndTheCameraIsNeverShown) {
    struct Case {
        const char* name;
        uint32_t node;
    };
    // Ids 0 and 1 are the daemon's core and a module, not nodes; the highest id is no object's; the
    // daemon's driver is a node without any output.
    const uint32_t driver = m_pPipeWire->NodeId("Dummy-Driver");
    ASSERT_NE(driver, 0u);
    const Case nodes[] = {
        {"absent", 4242}, {"core", 0}, {"module", 1}, {"highest", 0xFFFFFFFFu}, {"driver", driver}};
    for (kro::KroShareType type : {kro::KroShareTypeDesktop, kro::KroShareTypeWindow}) {
        for (const Case& c : nodes) {
            SCOPED_TRACE(std::string(c.name) + (type == kro::KroShareTypeWindow ? ", window" : ", desktop"));
            std::unique_ptr<StandInCompositor> compositor = Compositor(c.node);
            ASSERT_TRUE(compositor);
            TraceCapture traces(RK_TRACE_DETAIL);
            RecordingSink sink;
            kro::IShareCaptureEngine* engine = StartEngine(type, sink);
            ASSERT_NE(engine, nullptr);
            EXPECT_TRUE(sink.WaitError(kro::SHARE_ERROR_DISPLAY_LOST)) << "the client is told";
            ExpectNoFrameAfterTheLoss(sink, traces);
            EXPECT_EQ(sink.FrameCount(), 0u);
            EXPECT_EQ(compositor->Calls("Start"), 1);
            EXPECT_EQ(engine->Stop(), 0);
            DestroyShareCaptureEngine(engine);
        }
    }
}

TEST_F(NamedNodeShare, TheNamedNodeGoingMidShareIsALostCastAndTheStreamNeverMovesToTheCamera) {
    std::unique_ptr<StandInCompositor> compositor = Compositor(m_uScreen);
    ASSERT_TRUE(compositor);
    RecordingSink sink;
    kro::IShareCaptureEngine* engine = StartEngine(kro::KroShareTypeDesktop, sink);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(WaitFor([&] { return sink.FrameCount() >= 3; }, kDeadline)) << "the named node is shared";
    for (const FrameSeen& frame : sink.Frames()) {
        EXPECT_EQ(frame.width, kScreenWidth);
        EXPECT_EQ(frame.height, kScreenHeight);
    }

    TraceCapture traces(RK_TRACE_DETAIL);
    m_pScreen->Stop();
    EXPECT_TRUE(sink.WaitError(kro::SHARE_ERROR_DISPLAY_LOST)) << "the client is told";
    ExpectNoFrameAfterTheLoss(sink, traces);
    EXPECT_FALSE(CameraSeen(sink));
    EXPECT_EQ(engine->Stop(), 0);
    DestroyShareCaptureEngine(engine);
}

}  // namespace
