/*
 * Drives the X11 capture back-end against a 320x240 virtual X server that is started anew for each
 * test. The fixture brings up the desktop first, then the context, then the back-end. The tests
 * select a monitor, capture into a local frame and check result codes and frame size, not pixels.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "context/share_capturer_context_linux.h"
#include "dexmo/share_errors.h"
#include "foundation/share_frame.h"
#include "linux/x11/share_capturer_linux_x11.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"

namespace {

using dexmo_test::kXvfbDisplayId;

/// The back-end the library builds (single-threaded) on a desktop-sharing context of a private Xvfb.
class X11Backend : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start({.screen = "320x240x24"}, &error);
        // A fatal failure here makes gtest skip the test body, so no test dereferences a null
        // m_backend.
        ASSERT_TRUE(m_desktop) << error;
        m_context = std::make_shared<ShareCapturerContextLinux>();
        m_backend = std::make_unique<ShareCapturerLinuxX11>(m_context, false);
    }

    int Width(CShareFrame& frame) {
        int width = 0;
        int height = 0;
        frame.GetFrameSize(width, height);
        return width;
    }

    // Members are destroyed in reverse order: the back-end goes before its X server, and the
    // settings go last.
    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::shared_ptr<ShareCapturerContext> m_context;
    std::unique_ptr<ShareCapturerLinuxX11> m_backend;
};

TEST_F(X11Backend, GrabsTheSelectedMonitorAndSetsUpAgainAfterStop) {
    CShareFrame frame;
    // Must run before the selection below, since it expects a failure for want of one.
    EXPECT_EQ(m_backend->Capture(&frame), kro::SHARE_ERROR_FAILURE) << "nothing selected yet";
    EXPECT_EQ(m_backend->Capture(nullptr), kro::SHARE_ERROR_FAILURE);
    ASSERT_EQ(m_backend->SelectSharedMonitor(kXvfbDisplayId), 0);
    EXPECT_EQ(m_backend->GetSharedMonitor(), kXvfbDisplayId);
    ASSERT_EQ(m_backend->Capture(&frame), 0);
    EXPECT_EQ(Width(frame), 320);
    m_backend->Stop();
    // A fresh frame, so the width of 320 cannot be left over from the first capture. The monitor
    // is not selected again: the earlier choice has to outlast Stop.
    CShareFrame again;
    EXPECT_EQ(m_backend->Capture(&again), 0);
    EXPECT_EQ(Width(again), 320);
}

TEST_F(X11Backend, PausedBackendLeavesTheFrameUntouched) {
    m_backend->SelectSharedMonitor(kXvfbDisplayId);
    m_backend->Pause();
    CShareFrame frame;
    EXPECT_EQ(m_backend->Capture(&frame), kro::SHARE_RESULT_NO_NEW_FRAME);
    // The frame is new, so a length of 0 shows that the paused call gave it no buffer.
    EXPECT_EQ(frame.GetFrameDataLen(), 0);
    m_backend->Resume();
    EXPECT_EQ(m_backend->Capture(&frame), 0);
}

TEST_F(X11Backend, SingleThreadedBackendRefusesRateAndThreadCount) {
    EXPECT_EQ(m_backend->SetFPS(30), kro::SHARE_ERROR_FAILURE);
    EXPECT_EQ(m_backend->SetCaptureThreadCount(2), kro::SHARE_ERROR_INVALID_ARGUMENT);
    // Only the answer is checked; no frame is captured under this limit.
    EXPECT_EQ(m_backend->SetCaptureMaxSize({2880, 1800}), 0);
    EXPECT_EQ(m_backend->UpdateAllScreenContext(), 0);
    EXPECT_TRUE(m_backend->PointerCaptured());
}

}  // namespace
