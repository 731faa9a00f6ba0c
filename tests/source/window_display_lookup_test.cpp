/*
 * Asks on which monitor a window lies, with X servers started for the test and windows at exact
 * places. The lookup gets no connection from the caller, so DISPLAY has to name the test's server
 * before the call. An invalid display id answers both a window off the monitors and a failed
 * query, so the tests also count error traces to tell the two apart.
 */
#include "foundation/share_util.h"

#include <gtest/gtest.h>

#include "dexmo/share_errors.h"
#include "foundation/x_display_ptr.h"
#include "tests/source/source_test_support.h"
#include "tests/support/randr_x_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_monitor_list.h"
#include "tests/support/x_test_window.h"

namespace {

using dexmo_test::RandrXServer;
using dexmo_test::ScopedEnvironment;
using dexmo_test::TestWindow;
using dexmo_test::WindowSpec;
using source_test::TraceCapture;

/// A window placed by the test itself (no window manager), so its rectangle on the root is exact.
WindowSpec PlacedWindow(int x, int y, int width, int height) {
    WindowSpec shape;
    shape.overrideRedirect = true;
    shape.x = x;
    shape.y = y;
    shape.width = width;
    shape.height = height;
    return shape;
}

TEST(WindowDisplayLookup, WindowLiesOnTheFirstMonitorItOverlapsByAPixel) {
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    std::unique_ptr<RandrXServer> server = RandrXServer::StartXorgDummy(&error);
    ASSERT_TRUE(server) << error;
    ScopedEnvironment display("DISPLAY", server->DisplayName());
    // Locals are destroyed in reverse order, so the connection goes before the server it talks to.
    XDisplayPtr connection = server->Server().Connect();
    ASSERT_TRUE(connection);

    // Monitor 48 is {0, 0, 1920, 1080}, monitor 49 {1920, 0, 3840, 1080}.
    struct Case {
        const char* what;
        WindowSpec shape;
        uint32_t display;
    };
    // Right and bottom edges are exclusive, and the first overlap wins, not the largest. The
    // window at 1900 covers columns 1900 to 1999, 20 on monitor 48 and 80 on 49, and still answers
    // 48. The one at 1820 ends with column 1919 and never reaches 49, and the one at 3840 starts
    // just past the last column, 3839.
    const Case cases[] = {
        {"on the seam", PlacedWindow(1900, 100, 100, 100), 48},
        {"at the right monitor's left edge", PlacedWindow(1920, 100, 80, 100), 49},
        {"touching the seam from the left", PlacedWindow(1820, 100, 100, 100), 48},
        {"reaching past the right end", PlacedWindow(3700, 500, 300, 300), 49},
        {"right of every monitor", PlacedWindow(3840, 0, 50, 50), kro::INVALID_DISPLAY_ID},
        {"touching the first monitor's corner", PlacedWindow(-100, -100, 100, 100), kro::INVALID_DISPLAY_ID},
    };
    TraceCapture traces(RK_TRACE_ERROR);
    for (const Case& test : cases) {
        TestWindow window(connection.get(), test.shape);
        window.Map();
        EXPECT_EQ(ShareUtil::GetWindowDisplayID(window.Id()), test.display) << test.what;
    }
    EXPECT_EQ(traces.Count("GetWindowDisplayID"), 0u) << "a window off every monitor is no failure";

    EXPECT_EQ(ShareUtil::GetWindowDisplayID(0), kro::INVALID_DISPLAY_ID);
    EXPECT_EQ(ShareUtil::GetWindowDisplayID(0x7FFFFFF), kro::INVALID_DISPLAY_ID)
        << "a window that does not exist";
    // The windows above left no trace, so these two come from id 0 and the unknown id, one for
    // each.
    EXPECT_EQ(traces.Count("GetWindowDisplayID get window rect fail"), 2u);
}

TEST(WindowDisplayLookup, SessionWithoutMonitorsOrDisplayAnswersInvalid) {
    dexmo_test::ScopedMonitorList monitors;
    std::string error;
    std::unique_ptr<RandrXServer> server = RandrXServer::StartTigerVnc(&error);
    ASSERT_TRUE(server) << error;
    // Unplugged before the window is made, so the window has a valid rectangle but no monitor to
    // overlap. That is an ordinary answer, hence no trace below.
    ASSERT_TRUE(server->UnplugMonitor(&error)) << error;
    ScopedEnvironment display("DISPLAY", server->DisplayName());
    XDisplayPtr connection = server->Server().Connect();
    ASSERT_TRUE(connection);
    TestWindow window(connection.get(), PlacedWindow(10, 10, 100, 100));
    window.Map();

    TraceCapture traces(RK_TRACE_ERROR);
    EXPECT_EQ(ShareUtil::GetWindowDisplayID(window.Id()), kro::INVALID_DISPLAY_ID);
    EXPECT_EQ(traces.Count("GetWindowDisplayID"), 0u);

    // The server, the connection and the window are all still there. The lookup fails only because
    // DISPLAY is gone, and this time it leaves a trace.
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    EXPECT_EQ(ShareUtil::GetWindowDisplayID(window.Id()), kro::INVALID_DISPLAY_ID);
    EXPECT_EQ(traces.Count("GetWindowDisplayID display is not available"), 1u);
}

TEST(WindowDisplayLookup, HostHooksStartAsTheLibrarysOwnQueries) {
    ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    // An unset hook has to end the test here, before the calls below go through it.
    ASSERT_TRUE(ShareUtil::Wrapper::funcGetPIDOfWindowHandle);
    ASSERT_TRUE(ShareUtil::Wrapper::funcGetWindowDisplayID);
    // The id needs no window behind it: without a display there is no server to ask, so the answer
    // is the unknown process.
    EXPECT_EQ(ShareUtil::Wrapper::funcGetPIDOfWindowHandle(0x400001), kro::UNKNOWN_PROCESS_ID);
    TraceCapture traces(RK_TRACE_ERROR);
    EXPECT_EQ(ShareUtil::Wrapper::funcGetWindowDisplayID(0x400001), kro::INVALID_DISPLAY_ID);
    EXPECT_EQ(traces.Count("GetWindowDisplayID display is not available"), 1u)
        << "the hook reaches the lookup";
}

}  // namespace
