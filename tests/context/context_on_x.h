#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "foundation/qel_region.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/x_server.h"
#include "tests/support/x_test_window.h"

namespace context_test {

/// The display id of the only output of a private Xvfb.
inline constexpr uint32_t kXvfbDisplayId = 48;

/// A private Xvfb (1920 x 1080 unless the test says otherwise) with openbox, DISPLAY pointing at it, a
/// connection of the test's own for its windows, and a window-sharing context that shares the one
/// display. The context is made after DISPLAY is set, so its connection and the monitor list are this
/// server's.
class ContextOnX : public ::testing::Test {
  protected:
    void SetUp() override { StartServer("1920x1080x24"); }

    /// Starts the server with a root of `screen` (WIDTHxHEIGHTxDEPTH).
    void StartServer(const std::string& screen) {
        std::string error;
        m_server = dexmo_test::XServer::StartXvfb(&error, screen);
        ASSERT_TRUE(m_server) << error;
        m_windowManager = dexmo_test::WindowManager::StartOpenbox(*m_server, &error);
        ASSERT_TRUE(m_windowManager) << error;
        m_environment = std::make_unique<dexmo_test::ScopedEnvironment>("DISPLAY", m_server->DisplayName());
        m_display = m_server->Connect();
        ASSERT_TRUE(m_display);
        m_context = std::make_unique<ShareCapturerContextLinux>();
        ASSERT_NE(m_context->GetContext(), nullptr);
        m_context->SetShareMode(kro::SHARE_MODE_WINDOW);
        ASSERT_EQ(m_context->AddSharedDisplay(kXvfbDisplayId), 0);
    }

    /// A mapped, managed window of process `pid` whose inner area is asked to start at (x, y).
    std::unique_ptr<dexmo_test::TestWindow> MakeWindow(int32_t pid, int x, int y, int width, int height) {
        dexmo_test::WindowSpec shape;
        shape.pid = pid;
        shape.x = x;
        shape.y = y;
        shape.width = width;
        shape.height = height;
        shape.title = "window of " + std::to_string(pid);
        auto window = std::make_unique<dexmo_test::TestWindow>(m_display.get(), shape);
        EXPECT_TRUE(window->MapAndWait());
        return window;
    }

    /// The window's inner area on the root, as the server holds it.
    QELRect RootRect(const dexmo_test::TestWindow& window) {
        const dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_display.get(), window.Id());
        return {area.left, area.top, area.right, area.bottom};
    }

    /// Whether `upper` is stacked above `lower` (their frames among the root's children).
    bool IsAbove(const dexmo_test::TestWindow& upper, const dexmo_test::TestWindow& lower) {
        const std::vector<Window> stack = dexmo_test::ReadTopLevels(m_display.get());  // top-most first
        const auto find = [&](const dexmo_test::TestWindow& window) {
            return std::find(stack.begin(), stack.end(),
                             dexmo_test::ReadTopLevel(m_display.get(), window.Id()));
        };
        return find(upper) < find(lower);
    }

    /// The union of the windows' areas, clipped to the screen.
    QELRegion UnionOnScreen(const std::vector<const dexmo_test::TestWindow*>& windows,
                            const QELRect& screen = {0, 0, 1920, 1080}) {
        QELRegion region;
        for (const dexmo_test::TestWindow* window : windows) region.AddRect(RootRect(*window));
        region.CombineRgn(QELRegion(screen), REGION_COMBINE_AND);
        return region;
    }

    QELRegion Visible() {
        QELRegion region;
        m_context->GetVisiableRegion(region);
        return region;
    }
    QELRegion SharedWindows() {
        QELRegion region;
        m_context->GetSharedWindowRegion(region);
        return region;
    }
    QELRegion Overlap() {
        QELRegion region;
        m_context->GetOverlapRegion(region);
        return region;
    }
    std::vector<unsigned long> Captured() {
        std::vector<unsigned long> windows;
        m_context->GetCapturedWindows(windows);
        return windows;
    }

    dexmo_test::ScopedSettings m_settings;
    dexmo_test::ScopedMonitorList m_monitors;
    std::unique_ptr<dexmo_test::XServer> m_server;
    std::unique_ptr<dexmo_test::WindowManager> m_windowManager;
    std::unique_ptr<dexmo_test::ScopedEnvironment> m_environment;
    dexmo_test::DisplayPtr m_display;
    std::unique_ptr<ShareCapturerContextLinux> m_context;
};

}  // namespace context_test
