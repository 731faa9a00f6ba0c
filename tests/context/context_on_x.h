#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "context/share_capturer_context_linux.h"
#include "foundation/qel_region.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/scoped_settings.h"
#include "tests/support/window_share_context.h"
#include "tests/support/x_test_window.h"

namespace context_test {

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
        m_desktop = dexmo_test::PrivateDesktop::Start({.screen = screen, .windowManager = true}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_context = dexmo_test::WindowShareContext(&error);
        ASSERT_TRUE(m_context) << error;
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
        auto window = std::make_unique<dexmo_test::TestWindow>(m_desktop->X(), shape);
        EXPECT_TRUE(window->MapAndWait());
        return window;
    }

    /// The window's inner area on the root, as the server holds it.
    QELRect RootRect(const dexmo_test::TestWindow& window) {
        const dexmo_test::RootArea area = dexmo_test::ReadRootArea(m_desktop->X(), window.Id());
        return {area.left, area.top, area.right, area.bottom};
    }

    /// Whether `upper` is stacked above `lower` (their frames among the root's children).
    bool IsAbove(const dexmo_test::TestWindow& upper, const dexmo_test::TestWindow& lower) {
        const std::vector<Window> stack = dexmo_test::ReadTopLevels(m_desktop->X());  // top-most first
        const auto find = [&](const dexmo_test::TestWindow& window) {
            return std::find(stack.begin(), stack.end(),
                             dexmo_test::ReadTopLevel(m_desktop->X(), window.Id()));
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
    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    std::shared_ptr<ShareCapturerContextLinux> m_context;
};

}  // namespace context_test
