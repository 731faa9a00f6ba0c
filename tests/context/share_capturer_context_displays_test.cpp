/*
 * Checks how a context on a real X server turns its list of shared displays into a region, a box
 * rectangle and the capture scale. Adding, removing or updating a display rebuilds the region,
 * while a new maximum size recomputes the scale, which lives in the DexmoConfig singleton and so
 * outlasts a test. StartServer leaves the server's display already shared. The last two tests read
 * the same data from observer callbacks and from competing threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dexmo/platform/config_store.h"
#include "foundation/dexmo_config.h"
#include "tests/context/context_on_x.h"
#include "tests/support/wait_for.h"

namespace {

using context_test::ContextOnX;
using dexmo_test::kXvfbDisplayId;

constexpr uint32_t kUnknownDisplayId = 77;

float Scale() {
    return DexmoConfig::Instance()->GetCurrentScale();
}

struct ScaleCase {
    const char* screen;
    QELRect rect;
    float scale;
};

// GoogleTest finds this overload by argument lookup and prints the screen string for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.screen;
}

class DisplayScale : public ContextOnX, public ::testing::WithParamInterface<ScaleCase> {
  protected:
    void SetUp() override {
        // A scale that no case expects, set before the server starts, so a match later proves that
        // sharing the display computed it.
        DexmoConfig::Instance()->SetCurrentScale(0.3f);
        StartServer(GetParam().screen);
    }
};

TEST_P(DisplayScale, FollowsTheSharedDisplaysSizeAgainstTheMaximum) {
    std::map<uint32_t, QELRect> rects;
    m_context->GetDisplayRects(rects);
    EXPECT_EQ(rects, (std::map<uint32_t, QELRect>{{kXvfbDisplayId, GetParam().rect}}));
    QELRect box;
    EXPECT_EQ(m_context->GetDisplayBoxRect(box), 0);
    EXPECT_EQ(box, GetParam().rect);
    EXPECT_FLOAT_EQ(Scale(), GetParam().scale);
}

// The scale drops below 1 only when the screen exceeds the maximum in both directions: 3840x1080
// is wider than 2880 but lower than 1800 and stays at 1. For 3840x2160 the smaller ratio counts,
// 2880/3840 = 0.75 rather than 1800/2160 = 0.83. The test name is the first nine characters of the
// screen string, which cuts off the depth.
INSTANTIATE_TEST_SUITE_P(
    Screens, DisplayScale,
    ::testing::Values(ScaleCase{"3840x2160x24", {0, 0, 3840, 2160}, 0.75f},  // 2880 / 3840, the aspect kept
                      ScaleCase{"2880x1800x24", {0, 0, 2880, 1800}, 1.0f},   // exactly the maximum
                      ScaleCase{"3840x1080x24", {0, 0, 3840, 1080}, 1.0f}),  // lower than the maximum
    [](const auto& info) { return std::string(info.param.screen).substr(0, 9); });

class ContextDisplays : public ContextOnX {
  protected:
    void SetUp() override { StartServer("3840x2160x24"); }
    QELRegion DisplayRegion() {
        QELRegion region;
        m_context->GetDisplayRegion(region);
        return region;
    }
};

TEST_F(ContextDisplays, UnknownAndRemovedDisplaysContributeNothingAndKeepTheScale) {
    // An id without a monitor is accepted and listed as shared; it just adds no area to the
    // region.
    EXPECT_EQ(m_context->AddSharedDisplay(kUnknownDisplayId), 0);
    EXPECT_EQ(DisplayRegion().ToString(), QELRegion(0, 0, 3840, 2160).ToString());
    EXPECT_TRUE(m_context->IsDisplayShared(kUnknownDisplayId));

    DexmoConfig::Instance()->SetCurrentScale(0.3f);
    EXPECT_EQ(m_context->RemoveSharedDisplay(kXvfbDisplayId), 0);  // only the unknown display is left
    EXPECT_TRUE(DisplayRegion().IsEmpty());
    // Filled with other values first, because a failing GetDisplayBoxRect must also empty the
    // caller's rectangle.
    QELRect box(1, 2, 3, 4);
    EXPECT_EQ(m_context->GetDisplayBoxRect(box), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(box, QELRect());
    EXPECT_FLOAT_EQ(Scale(), 0.3f);

    EXPECT_EQ(m_context->RemoveSharedDisplay(kUnknownDisplayId), 0);
    EXPECT_EQ(m_context->GetSharedMonitor(), kro::INVALID_DISPLAY_ID);
    EXPECT_FLOAT_EQ(Scale(), 0.3f);
    EXPECT_EQ(m_context->GetAvailableDisplayCount(), 0u);
}

TEST_F(ContextDisplays, ClearingKeepsTheRegionUntilTheNextDisplayOperation) {
    m_context->ClearSharedDisplay();
    EXPECT_EQ(m_context->GetSharedMonitorCount(), 0u);
    EXPECT_FALSE(DisplayRegion().IsEmpty());
    // The id is no longer in the list, yet the call still rebuilds the region from what is listed,
    // which is nothing.
    m_context->UpdateSharedDisplay(kXvfbDisplayId);
    EXPECT_TRUE(DisplayRegion().IsEmpty());
}

TEST_F(ContextDisplays, OnlyANewMaximumSizeRecomputesTheScale) {
    DexmoConfig::Instance()->SetCurrentScale(0.3f);
    // This is the maximum already in force, so the marker 0.3 survives; 1920x1080 is new and gives
    // 1920/3840 = 0.5.
    m_context->SetCaptureMaxSize({2880, 1800});
    EXPECT_FLOAT_EQ(Scale(), 0.3f);
    m_context->SetCaptureMaxSize({1920, 1080});
    EXPECT_FLOAT_EQ(Scale(), 0.5f);
    QELSize size;
    m_context->GetCaptureMaxSize(size);
    EXPECT_EQ(size, QELSize(1920, 1080));
}

TEST_F(ContextDisplays, ASubscriberSeesTheRebuiltRegionWhenToldOfANewDisplay) {
    m_context->RemoveSharedDisplay(kXvfbDisplayId);
    std::mutex mutex;
    std::vector<QELRect> seen;
    const int subscriber = m_context->registerObserver(0xFE, [&](auto& type, auto&, auto&) {
        QELRect box;
        // The box is read before the local mutex is taken, so the lock is not held during a call
        // into the context.
        m_context->GetDisplayBoxRect(box);
        std::lock_guard lock(mutex);
        if (type == CONTEXT_EVENT_DISPLAY_ADDED) seen.push_back(box);
    });
    m_context->AddSharedDisplay(kXvfbDisplayId);
    ASSERT_TRUE(dexmo_test::WaitFor([&] {
        std::lock_guard lock(mutex);
        return !seen.empty();
    }));
    // The callback refers to the locals of this test by reference, so the subscription has to end
    // before they go out of scope.
    m_context->unregisterObserver(subscriber);
    EXPECT_EQ(seen.front(), QELRect(0, 0, 3840, 2160));
}

// The display data are rebuilt on one thread while the observer thread, a client thread and the
// configuration store read or empty them; every reader sees a whole old or new value.
TEST_F(ContextDisplays, RebuildsAndReadsOnSeveralThreadsStayConsistent) {
    const QELRect screen(0, 0, 3840, 2160);
    auto window = MakeWindow(1001, 100, 100, 300, 200);
    m_context->AddSharedApp(1001);
    // Joining the store is what lets the writes of the store thread below reach this context.
    ASSERT_EQ(
        m_context->InitKroConfig(1, static_cast<kro::KroSessionType>(0), static_cast<kro::KroDirection>(0)),
        0);
    std::atomic<int> badBoxes{0};
    std::atomic<int> badConnectors{0};
    const int subscriber = m_context->registerObserver(0xFE, [&](auto&, auto&, auto&) {
        QELRect box;
        const int result = m_context->GetDisplayBoxRect(box);
        // A success must give the whole screen and a failure an empty box; a mixture of old and
        // new coordinates counts as bad.
        if (!(result == 0 ? box == screen : box == QELRect())) ++badBoxes;
    });

    // The values differ in length, so a connector read halfway through a change would match none
    // of them.
    const std::string connectors[] = {"", "DP-1", std::string(200, 'c')};
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
        for (int i = 0; i < 300; ++i) {
            m_context->AddSharedDisplay(kXvfbDisplayId);
            m_context->UpdateSharedDisplay(kXvfbDisplayId);
            // Even rounds set 2880x1800 and odd rounds 1920x1080, so from the second round on each
            // call brings a new maximum and recomputes the scale.
            m_context->SetCaptureMaxSize(i % 2 ? QELSize{1920, 1080} : QELSize{2880, 1800});
            m_context->SetSelectedConnector(connectors[i % 3]);
            m_context->UpdateShareCapturerContext();
            m_context->RemoveSharedDisplay(kXvfbDisplayId);
        }
        // The two other threads loop until this is set; without it their joins below would never
        // return.
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            QELRect box;
            const int result = m_context->GetDisplayBoxRect(box);
            if (!(result == 0 ? box == screen : box == QELRect())) ++badBoxes;
            QELRegion invisible;
            m_context->GetInvisiableRegion(invisible);
            m_context->IsDisplayShared(kXvfbDisplayId);
            std::vector<uint32_t> displays;
            m_context->GetSharedMonitors(displays);
            const std::string connector = m_context->GetSelectedConnector();
            if (connector != connectors[0] && connector != connectors[1] && connector != connectors[2])
                ++badConnectors;
        }
    });
    // Each write empties the lists, the shared displays among them, at an arbitrary point of a
    // round. That is why the readers accept a failed box as well as a full one.
    std::thread store([&] {
        while (!done) kro_config_set_uint64("BeginUpdateSharedContentFilter", 1);
    });
    rebuilder.join();
    reader.join();
    store.join();
    m_context->unregisterObserver(subscriber);
    EXPECT_EQ(badBoxes, 0);
    EXPECT_EQ(badConnectors, 0);
}

}  // namespace
