// gtest first: Xlib's macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include "foundation/linux_x11_utils.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "dexmo/platform/trace.h"
#include "foundation/share_frame.h"
#include "foundation/window_source_watch.h"
#include "foundation/x_display_ptr.h"
#include "foundation/x_error_trap.h"
#include "tests/support/private_desktop.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/wait_for.h"
#include "tests/support/x_test_window.h"

namespace LinuxX11Utils {

bool operator==(const SourceWindowInfo& a, const SourceWindowInfo& b) {
    return a.title == b.title && a.pid == b.pid && a.window == b.window && a.rect == b.rect;
}

void PrintTo(const SourceWindowInfo& info, std::ostream* out) {
    *out << "{" << info.title << ", pid " << info.pid << ", window 0x" << std::hex << info.window << std::dec
         << ", " << info.rect.left << "," << info.rect.top << "," << info.rect.right << ","
         << info.rect.bottom << "}";
}

}  // namespace LinuxX11Utils

namespace {

using namespace LinuxX11Utils;
using dexmo_test::TestWindow;
using dexmo_test::WaitFor;
using dexmo_test::WindowSpec;

// A window id that no client of a fresh server has been given.
constexpr Window kNoSuchWindow = 0x3ffffff;
constexpr int kBadWindow = 3;

QELRect RootRect(Display* display, Window window) {
    const dexmo_test::RootArea area = dexmo_test::ReadRootArea(display, window);
    return QELRect(area.left, area.top, area.right, area.bottom);
}

// The application window as the plain recursive definition finds it, one request at a time.
Window ApplicationWindowOneByOne(Display* display, Window window) {
    const int state = GetWindowState(display, window);
    if (state != 0) return state == 1 ? window : 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XErrorTrap trap(display);
    const Status ok = XQueryTree(display, window, &root, &parent, &children, &count);
    DeferXFree free(children);
    if (!ok || trap.GetLastErrorAndDisable() != 0) return 0;
    for (unsigned i = 0; i < count; ++i) {
        if (const Window app = ApplicationWindowOneByOne(display, children[i])) return app;
    }
    return 0;
}

// The window list as the plain definition gives it, built from the one-window queries.
std::vector<SourceWindowInfo> WindowSourceOneByOne(Display* display) {
    std::vector<SourceWindowInfo> list;
    for (const Window top : dexmo_test::ReadTopLevels(display)) {
        const Window app = ApplicationWindowOneByOne(display, top);
        if (!app || IsDesktopElement(display, app)) continue;
        SourceWindowInfo info(GetWindowName(display, app), 0, app, QELRect());
        if (!GetWindowRect(display, app, nullptr, info.rect)) continue;
        info.pid = GetWindowProcessId(display, app);
        if (info.pid != 0) list.push_back(info);
    }
    return list;
}

std::vector<SourceWindowInfo> WindowSource(Display* display) {
    std::vector<SourceWindowInfo> list;
    GetWindowSource(display, list);
    return list;
}

bool Lists(const std::vector<SourceWindowInfo>& list, Window window) {
    return std::any_of(list.begin(), list.end(),
                       [&](const SourceWindowInfo& info) { return info.window == window; });
}

// A private Xvfb without window manager; the test's windows live on `Apps()` (the desktop's own
// connection), the library asks on `Library()`. A test without manager plays the window manager's part
// itself.
class BareXServer : public testing::Test {
  protected:
    void SetUp() override { StartDesktop(false); }

    void StartDesktop(bool windowManager) {
        std::string error;
        m_desktop = dexmo_test::PrivateDesktop::Start(
            {.screen = "1280x800x24", .windowManager = windowManager}, &error);
        ASSERT_TRUE(m_desktop) << error;
        m_library = m_desktop->Server().Connect();
        ASSERT_TRUE(m_library);
    }

    Display* Apps() const { return m_desktop->X(); }
    Display* Library() const { return m_library.get(); }

    std::unique_ptr<dexmo_test::PrivateDesktop> m_desktop;
    XDisplayPtr m_library;
};

// The same under openbox.
class X11Desktop : public BareXServer {
  protected:
    void SetUp() override { StartDesktop(true); }

    std::unique_ptr<TestWindow> MakeWindow(WindowSpec shape) {
        return std::make_unique<TestWindow>(Apps(), shape);
    }

    // The batched walk agrees with the plain definition on a scene that holds still while it runs.
    void ExpectWalkMatchesDefinition() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto before = WindowSourceOneByOne(Library());
            const auto walked = WindowSource(Library());
            const auto after = WindowSourceOneByOne(Library());
            if (before != after) {  // the window manager was still busy
                std::cerr << testing::PrintToString(before) << "\n" << testing::PrintToString(after) << "\n";
                continue;
            }
            EXPECT_EQ(walked, before);
            return;
        }
        ADD_FAILURE() << "the scene did not hold still";
    }
};

TEST_F(X11Desktop, ManagedWindowsAnswerTitlePidStateAndFrame) {
    auto plain = MakeWindow({.title = "plain title", .pid = 4242, .x = 40, .y = 60});
    auto utf8 = MakeWindow({.title = "", .pid = 256, .x = 400, .y = 300, .width = 120, .height = 90});
    utf8->SetUtf8Title("Grüße ✓");
    ASSERT_TRUE(plain->MapAndWait());
    ASSERT_TRUE(utf8->MapAndWait());

    EXPECT_EQ(GetWindowName(Library(), plain->Id()), "plain title");
    EXPECT_EQ(GetWindowName(Library(), utf8->Id()), "Grüße ✓");
    EXPECT_EQ(GetWindowProcessId(Library(), plain->Id()), 4242);
    EXPECT_EQ(GetWindowProcessId(Library(), utf8->Id()), 256);
    EXPECT_EQ(GetWindowState(Library(), plain->Id()), 1);
    EXPECT_FALSE(IsDesktopElement(Library(), plain->Id()));

    const Window frame = dexmo_test::ReadTopLevel(Library(), plain->Id());
    ASSERT_NE(frame, plain->Id());
    EXPECT_EQ(GetWindowState(Library(), frame), 0);
    EXPECT_EQ(GetApplicationWindow(Library(), frame), plain->Id());
    EXPECT_EQ(GetApplicationWindow(Library(), plain->Id()), plain->Id());

    QELRect rect;
    XWindowAttributes attributes{};
    ASSERT_TRUE(GetWindowRect(Library(), plain->Id(), &attributes, rect));
    EXPECT_EQ(rect, RootRect(Library(), plain->Id()));
    EXPECT_EQ(rect.right - rect.left, 200);
    EXPECT_EQ(attributes.width, 200);

    // openbox puts a title bar above the window and reports it in the frame extents.
    int left = -1, top = -1, right = -1, bottom = -1;
    ASSERT_TRUE(
        WaitFor([&] { return GetWindowFrameExtends(Library(), plain->Id(), left, top, right, bottom); }));
    EXPECT_GT(top, 0);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(GetWindowRect(Library(), plain->Id(), nullptr, x, y, width, height, true));
    EXPECT_EQ(QELRect(x, y, x + width, y + height),
              QELRect(rect.left - left, rect.top - top, rect.right + right, rect.bottom + bottom));

    ASSERT_TRUE(plain->IconifyAndWait());
    EXPECT_EQ(GetWindowState(Library(), plain->Id()), 3);
    EXPECT_EQ(GetApplicationWindow(Library(), frame), 0u);
}

TEST_F(X11Desktop, DesktopElementsAreToldByTypeListOrClassHint) {
    struct Case {
        const char* what;
        std::vector<std::string> types;  // empty: no _NET_WM_WINDOW_TYPE
        std::string instance;
        bool desktop;
    };
    const Case cases[] = {
        {"normal listed second",
         {"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL"},
         "gnome-panel",
         false},
        {"dock only", {"_NET_WM_WINDOW_TYPE_DOCK"}, "app", true},
        {"dialog", {"_NET_WM_WINDOW_TYPE_DIALOG"}, "zenity", false},
        {"dialog listed second", {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DIALOG"}, "app", false},
        {"utility only", {"_NET_WM_WINDOW_TYPE_UTILITY"}, "app", true},
        {"popup menu only", {"_NET_WM_WINDOW_TYPE_POPUP_MENU"}, "app", true},
        {"desktop only", {"_NET_WM_WINDOW_TYPE_DESKTOP"}, "app", true},
        {"panel instance", {}, "gnome-panel", true},
        {"one character short", {}, "gnome-pane", false},
        {"one character more", {}, "gnome-panell", false},
        {"desktop instance", {}, "desktop_window", true},
        {"plain application", {}, "xterm", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWindow window(Apps(), {.instance = c.instance, .className = "Class"});
        if (!c.types.empty()) window.SetAtoms("_NET_WM_WINDOW_TYPE", c.types);
        EXPECT_EQ(IsDesktopElement(Library(), window.Id()), c.desktop);
    }
}

TEST_F(X11Desktop, MalformedPropertiesAnswerNeutrally) {
    TestWindow window(Apps(), {.pid = 77});
    const QELRect frameless = RootRect(Library(), window.Id());
    const auto setBytes = [&](const char* property, int count) {
        const std::vector<unsigned char> bytes(count, 0x11);
        XChangeProperty(Apps(), window.Id(), XInternAtom(Apps(), property, False), XA_CARDINAL, 8,
                        PropModeReplace, bytes.data(), count);
        XSync(Apps(), False);
    };
    struct Extents {
        const char* what;
        std::vector<long> items;
    };
    for (const Extents& e : {Extents{"two items", {5, 6}}, Extents{"five items", {1, 2, 3, 4, 5}}}) {
        SCOPED_TRACE(e.what);
        window.SetCardinals("_NET_FRAME_EXTENTS", "CARDINAL", e.items);
        int left = -1, top = -1, right = -1, bottom = -1;
        EXPECT_FALSE(GetWindowFrameExtends(Library(), window.Id(), left, top, right, bottom));
        EXPECT_EQ((std::vector<int>{left, top, right, bottom}), (std::vector<int>{0, 0, 0, 0}));
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(GetWindowRect(Library(), window.Id(), nullptr, x, y, width, height, true));
        EXPECT_EQ(QELRect(x, y, x + width, y + height), frameless);
    }
    // Four 8-bit items are not four 32-bit ones: nothing may be read past the bytes the server sent.
    setBytes("_NET_FRAME_EXTENTS", 4);
    int left = -1, top = -1, right = -1, bottom = -1;
    EXPECT_FALSE(GetWindowFrameExtends(Library(), window.Id(), left, top, right, bottom));
    setBytes("_NET_WM_PID", 1);
    EXPECT_EQ(GetWindowProcessId(Library(), window.Id()), 0);
    setBytes("WM_STATE", 1);
    EXPECT_EQ(GetWindowState(Library(), window.Id()), 0);
}

TEST_F(X11Desktop, VanishedWindowAnswersNeutrallyAndTheProcessGoesOn) {
    // No handler is installed by the test: an unguarded request on a vanished window would reach Xlib's
    // default handler, which ends the process.
    auto window = MakeWindow({.title = "short-lived", .pid = 9});
    const Window id = window->Id();
    window->Destroy();
    for (const Window gone : {id, kNoSuchWindow}) {
        EXPECT_EQ(GetWindowName(Library(), gone), "");
        EXPECT_EQ(GetWindowProcessId(Library(), gone), 0);
        EXPECT_EQ(GetWindowState(Library(), gone), 0);
        EXPECT_FALSE(IsDesktopElement(Library(), gone));
        int left = 0, top = 0, right = 0, bottom = 0;
        EXPECT_FALSE(GetWindowFrameExtends(Library(), gone, left, top, right, bottom));
        QELRect rect(1, 2, 3, 4);
        EXPECT_FALSE(GetWindowRect(Library(), gone, nullptr, rect));
        EXPECT_EQ(rect, QELRect(1, 2, 3, 4));
        EXPECT_EQ(GetApplicationWindow(Library(), gone), 0u);
    }
}

TEST_F(X11Desktop, WindowsVanishingDuringTheWalkAreLeftOut) {
    auto steady = MakeWindow({.title = "steady", .pid = 500});
    ASSERT_TRUE(steady->MapAndWait());
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        XDisplayPtr own = m_desktop->Server().Connect();
        for (int i = 0; !stop.load(); ++i) {
            TestWindow flicker(own.get(), {.title = "flicker", .pid = 600 + i % 7, .x = 10 * (i % 50)});
            flicker.Map();
        }
    });
    for (int walk = 0; walk < 150; ++walk) {
        const auto list = WindowSource(Library());
        for (const SourceWindowInfo& info : list) EXPECT_NE(info.pid, 0);
        EXPECT_TRUE(Lists(list, steady->Id()));
    }
    stop = true;
    churn.join();
}

TEST_F(BareXServer, AChainOfTwoThousandWindowsIsWalkedOnASmallStack) {
    // A client may nest windows as deep as it likes; none of them has a state.
    Window parent = DefaultRootWindow(Apps());
    std::vector<Window> chain;
    for (int depth = 0; depth < 2000; ++depth) {
        parent = XCreateSimpleWindow(Apps(), parent, 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(Apps(), parent);
        chain.push_back(parent);
    }
    TestWindow beside(Apps(), {.title = "beside", .pid = 6001, .x = 300, .y = 300});
    beside.SetCardinals("WM_STATE", "WM_STATE", {1, 0});  // normal
    beside.Map();
    XSync(Apps(), False);

    // Every walk of the connection reads further down the chain than the last one remembered. The walks
    // run on a thread of 512 KiB of stack, as a host's thread may be.
    struct Walks {
        Display* display;
        std::vector<size_t> listed;
    } walks{Library(), {}};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* state = static_cast<Walks*>(argument);
                      for (int walk = 0; walk < 80; ++walk)
                          state->listed.push_back(WindowSource(state->display).size());
                      return nullptr;
                  },
                  &walks),
              0);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    ASSERT_EQ(walks.listed.size(), 80u);
    EXPECT_EQ(walks.listed.back(), 1u) << "the window beside the chain";
}

TEST_F(X11Desktop, WatchedWindowListIsAlwaysWhatAFreshWalkGives) {
    LinuxX11Utils::WindowSourceWatch watch(Library());
    // Fresh walks on a connection of their own, with nothing remembered from the watch's walks.
    const XDisplayPtr fresh = m_desktop->Server().Connect();
    ASSERT_TRUE(fresh);
    auto a = MakeWindow({.title = "a", .pid = 5001, .x = 50, .y = 50});
    auto b = MakeWindow({.title = "b", .pid = 5002, .x = 200, .y = 150});
    auto c = MakeWindow({.title = "c", .pid = 5003, .x = 400, .y = 300});
    for (auto* w : {a.get(), b.get(), c.get()}) ASSERT_TRUE(w->MapAndWait());
    // The watch is compared while the scene holds still: a fresh walk before and after agree.
    const auto agree = [&](const char* step) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto before = WindowSource(fresh.get());
            const auto watched = watch.Update();
            if (before != WindowSource(fresh.get())) continue;  // the window manager was still busy
            EXPECT_EQ(watched, before) << step;
            return;
        }
        ADD_FAILURE() << step << ": the scene did not hold still";
    };
    // Waits until `upper`'s frame stands above the frames of the other two.
    const auto waitAbove = [&](const TestWindow& upper) {
        return WaitFor([&] {
            const auto tops = dexmo_test::ReadTopLevels(Apps());
            const auto at = [&](const TestWindow& w) {
                return std::find(tops.begin(), tops.end(), dexmo_test::ReadTopLevel(Apps(), w.Id())) -
                       tops.begin();
            };
            const TestWindow* const all[] = {a.get(), b.get(), c.get()};
            return std::all_of(std::begin(all), std::end(all),
                               [&](const TestWindow* w) { return w == &upper || at(upper) < at(*w); });
        });
    };
    agree("at first");
    agree("unchanged");

    a->Raise();
    ASSERT_TRUE(waitAbove(*a));
    agree("raised");
    ASSERT_TRUE(b->MoveAndWait(600, 400));
    agree("moved");
    c->Raise();
    ASSERT_TRUE(waitAbove(*c));
    b->Raise();
    ASSERT_TRUE(waitAbove(*b));
    agree("restacked");
    ASSERT_TRUE(c->IconifyAndWait());
    agree("iconified");
    b->Unmap();
    ASSERT_TRUE(WaitFor([&] { return !dexmo_test::ReadViewable(Apps(), b->Id()); }));
    agree("unmapped");
    ASSERT_TRUE(b->MapAndWait());
    agree("mapped again");
    // Another client than the window's own changes what the walk reads.
    const XDisplayPtr other = m_desktop->Server().Connect();
    ASSERT_TRUE(other);
    XStoreName(other.get(), a->Id(), "renamed");
    XSync(other.get(), False);
    agree("renamed by another client");
    const Atom type = XInternAtom(other.get(), "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(other.get(), "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(other.get(), a->Id(), type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    XSync(other.get(), False);
    agree("turned into a dock by another client");
    // Closed between two answers.
    b->Destroy();
    agree("closed");
}

// A state that another client than the window manager gives inside a part of the tree that held no
// state is seen by a walk only when it reads that part again; the watched list finds it within 64
// answers all the same, with or without a report about it.
TEST_F(X11Desktop, WatchedListFindsAStateGivenInsideAStatelessPartWithin64Answers) {
    struct Case {
        const char* what;
        bool decoration;  // else a window inside a stateless override-redirect window
    };
    for (const Case& c :
         {Case{"inside an override-redirect window", false}, Case{"a frame's decoration", true}}) {
        SCOPED_TRACE(c.what);
        auto managed = MakeWindow({.title = "managed", .pid = 6101, .x = 100, .y = 100});
        ASSERT_TRUE(managed->MapAndWait());
        TestWindow container(Apps(), {.title = "", .x = 600, .y = 300, .overrideRedirect = true});
        TestWindow inner(Apps(), {.title = "", .width = 10, .height = 10, .parent = container.Id()});
        container.Map();
        inner.Map();
        XSync(Apps(), False);
        // The frame's bottom-most child that does not hold the managed window: given a state, it comes
        // before the managed window in a search of the frame.
        Window target = inner.Id();
        if (c.decoration) {
            const Window frame = dexmo_test::ReadTopLevel(Apps(), managed->Id());
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            ASSERT_TRUE(XQueryTree(Apps(), frame, &root, &parent, &children, &count));
            DeferXFree free(children);
            ASSERT_GT(count, 1u);
            target = children[0];
            ASSERT_NE(dexmo_test::ReadTopLevel(Apps(), target), 0u);
        }
        LinuxX11Utils::WindowSourceWatch watch(Library());
        watch.Update();
        watch.Update();

        const XDisplayPtr other = m_desktop->Server().Connect();
        ASSERT_TRUE(other);
        const long state[] = {1, 0};  // normal
        const long pid = 6102;
        XChangeProperty(other.get(), target, XInternAtom(other.get(), "WM_STATE", False),
                        XInternAtom(other.get(), "WM_STATE", False), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        XChangeProperty(other.get(), target, XInternAtom(other.get(), "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        XSync(other.get(), False);
        // A fresh walk, on a connection of its own that remembers nothing.
        const XDisplayPtr fresh = m_desktop->Server().Connect();
        ASSERT_TRUE(fresh);
        ForgetWindowWalks(fresh.get());
        const auto walked = WindowSource(fresh.get());
        ASSERT_TRUE(Lists(walked, target));
        int answers = 1;
        while (watch.Update() != walked && answers <= 300) ++answers;
        EXPECT_LE(answers, 64);
    }
}

// What the walks of a connection remember ends with it: a connection that is placed where a closed one
// was starts with nothing remembered.
TEST_F(BareXServer, AConnectionAtAClosedOnesAddressRemembersNothingOfIt) {
    dexmo_test::WriteClientList(Apps(), {});  // parts without a state may be taken unread
    TestWindow container(Apps(), {.title = "", .overrideRedirect = true});
    TestWindow inner(Apps(),
                     {.title = "inner", .pid = 6201, .width = 10, .height = 10, .parent = container.Id()});
    container.Map();
    inner.Map();
    XSync(Apps(), False);
    XDisplayPtr first = m_desktop->Server().Connect();
    ASSERT_TRUE(first);
    const Display* const address = first.get();
    EXPECT_FALSE(Lists(WindowSource(first.get()), inner.Id()));
    EXPECT_FALSE(Lists(WindowSource(first.get()), inner.Id()));
    EXPECT_TRUE(LinuxX11Utils::RemembersWindowWalks(address));
    inner.SetCardinals("WM_STATE", "WM_STATE", {1, 0});  // normal
    first.reset();
    // Whichever connection the allocator places at that address next starts with no memory.
    EXPECT_FALSE(LinuxX11Utils::RemembersWindowWalks(address));

    XDisplayPtr second = m_desktop->Server().Connect();
    ASSERT_TRUE(second);
    EXPECT_TRUE(Lists(WindowSource(second.get()), inner.Id()));
}

// An id on the client list that names no window cannot be watched; when a window is later made with
// that id, it is watched like any other, and its changes are seen at once.
TEST_F(BareXServer, AWindowMadeWithAnIdThatCouldNotBeWatchedBeforeIsWatched) {
    const XDisplayPtr other = m_desktop->Server().Connect();
    ASSERT_TRUE(other);
    xcb_connection_t* xcb = XGetXCBConnection(other.get());
    const Window reused = xcb_generate_id(xcb);
    dexmo_test::WriteClientList(Apps(), {reused});
    LinuxX11Utils::WindowSourceWatch watch(Library());
    EXPECT_TRUE(watch.Update().empty());
    EXPECT_TRUE(watch.Update().empty());

    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, reused, screen->root, 100, 100, 200, 150, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto setCardinals = [&](const char* name, const char* type, std::vector<uint32_t> items) {
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, reused, XInternAtom(other.get(), name, False),
                            XInternAtom(other.get(), type, False), 32, static_cast<uint32_t>(items.size()),
                            items.data());
    };
    const auto setTitle = [&](const std::string& title) {
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, reused, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(title.size()), title.data());
        XSync(other.get(), False);
    };
    setCardinals("WM_STATE", "WM_STATE", {1, 0});  // normal
    setCardinals("_NET_WM_PID", "CARDINAL", {6301});
    xcb_map_window(xcb, reused);
    setTitle("before");
    const auto title = [&] {
        for (const SourceWindowInfo& info : watch.Update()) {
            if (info.window == reused) return info.title;
        }
        return std::string("not listed");
    };
    ASSERT_TRUE(WaitFor([&] { return title() == "before"; }, std::chrono::milliseconds(500)));

    setTitle("after");
    EXPECT_EQ(title(), "after");
}

// Ids on the client list that name no window cost one failed request each, once, however often the
// list is written again; the watch keeps none of them, so stopping it costs nothing for them.
TEST_F(BareXServer, IdsOfNoWindowOnTheClientListAreAskedAboutOnce) {
    TestWindow window(Apps(), {.title = "real", .pid = 6401, .x = 100, .y = 100});
    window.SetCardinals("WM_STATE", "WM_STATE", {1, 0});  // normal
    window.Map();
    constexpr unsigned kJunk = 2000;
    // The real window and kJunk ids of no window, new ones in each round.
    const auto list = [&](unsigned round) {
        std::vector<Window> windows{window.Id()};
        for (unsigned i = 0; i < kJunk; ++i) windows.push_back(0x3e00000 + round * kJunk + i);
        return windows;
    };
    // Requests sent on the library's connection so far.
    xcb_connection_t* xcb = XGetXCBConnection(Library());
    const auto sent = [&] {
        const unsigned sequence = xcb_get_input_focus(xcb).sequence;
        xcb_discard_reply(xcb, sequence);
        return sequence;
    };
    LinuxX11Utils::WindowSourceWatch watch(Library());
    dexmo_test::WriteClientList(Apps(), list(0));
    ASSERT_EQ(watch.Update().size(), 1u);

    unsigned before = sent();
    for (int again = 0; again < 10; ++again) {
        dexmo_test::WriteClientList(Apps(), list(0));
        ASSERT_EQ(watch.Update().size(), 1u);
    }
    EXPECT_LT(sent() - before, kJunk) << "ten walks of a list of the same ids";
    for (unsigned round = 1; round <= 10; ++round) {
        before = sent();
        dexmo_test::WriteClientList(Apps(), list(round));
        ASSERT_EQ(watch.Update().size(), 1u);
        EXPECT_LT(sent() - before, kJunk + kJunk / 2) << "a list of new ids, round " << round;
    }
    before = sent();
    watch.Stop();
    EXPECT_LT(sent() - before, 100u) << "stopping";
}

// The resident memory of this process in KiB, from /proc.
long OwnResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Another client changes a property of the root as fast as it can. Each answer takes in only a bounded
// number of the reports; past that it drops them and walks afresh, so the library's memory does not
// follow the flood, and the answers stay what a fresh walk gives.
TEST_F(BareXServer, AFloodOfReportsIsDroppedPastABoundAndTheListStaysRight) {
    TestWindow window(Apps(), {.title = "steady", .pid = 6501, .x = 100, .y = 100});
    window.SetCardinals("WM_STATE", "WM_STATE", {1, 0});  // normal
    window.Map();
    XSync(Apps(), False);
    LinuxX11Utils::WindowSourceWatch watch(Library());
    const auto expected = WindowSource(Library());
    ASSERT_EQ(watch.Update(), expected);

    const long before = OwnResidentKiB();
    std::atomic<bool> done{false};
    std::thread flood([&] {
        const XDisplayPtr other = m_desktop->Server().Connect();
        const Atom atom = XInternAtom(other.get(), "DEXMO_TEST_NOISE", False);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (long change = 0; std::chrono::steady_clock::now() < end; ++change) {
            for (int batch = 0; batch < 10000; ++batch) {
                XChangeProperty(other.get(), DefaultRootWindow(other.get()), atom, XA_CARDINAL, 32,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(&change), 1);
            }
            XFlush(other.get());
        }
        XSync(other.get(), False);
        done = true;
    });
    long grown = 0;
    for (int tick = 0; !done || tick < 20; ++tick) {
        EXPECT_EQ(watch.Update(), expected) << "tick " << tick;
        grown = std::max(grown, OwnResidentKiB() - before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    flood.join();
    EXPECT_LT(grown, 32 * 1024) << "grew by " << grown << " KiB";
    EXPECT_EQ(watch.Update(), expected);
}

TEST_F(X11Desktop, WalkListsApplicationWindowsTopMostFirstAndFollowsChanges) {
    auto bottom = MakeWindow({.title = "bottom", .pid = 1001, .x = 50, .y = 50});
    auto middle = MakeWindow({.title = "middle", .pid = 1002, .x = 120, .y = 90});  // overlaps bottom
    auto iconic = MakeWindow({.title = "iconic", .pid = 1003, .x = 300, .y = 300});
    auto unmapped = MakeWindow({.title = "unmapped", .pid = 1004});
    auto ownerless = MakeWindow({.title = "no pid", .x = 600, .y = 100});
    auto dock = MakeWindow({.title = "dock", .pid = 1005, .x = 0, .y = 700, .height = 40});
    dock->SetAtoms("_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    auto top = MakeWindow({.title = "top", .pid = 1001, .x = 700, .y = 400});  // bottom's process again
    for (auto* w : {bottom.get(), middle.get(), iconic.get(), ownerless.get(), dock.get(), top.get()}) {
        ASSERT_TRUE(w->MapAndWait());
    }
    const QELRect iconicPlace = RootRect(Apps(), iconic->Id());
    ASSERT_TRUE(iconic->IconifyAndWait());

    std::vector<SourceWindowInfo> list = {SourceWindowInfo("kept", 1, 1, QELRect())};
    GetWindowSource(Library(), list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].title, "kept");
    EXPECT_EQ(list[1], SourceWindowInfo("top", 1001, top->Id(), RootRect(Library(), top->Id())));
    EXPECT_EQ(list[2], SourceWindowInfo("middle", 1002, middle->Id(), RootRect(Library(), middle->Id())));
    EXPECT_EQ(list[3], SourceWindowInfo("bottom", 1001, bottom->Id(), RootRect(Library(), bottom->Id())));
    EXPECT_EQ(GetMainWindowByPID(Library(), 1001), top->Id());
    EXPECT_EQ(GetMainWindowByPID(Library(), 1004), 0u);

    // Every change below is seen by the next walk, although it re-reads what it remembered.
    // Whether `upper`'s frame stands above `lower`'s.
    const auto above = [&](const TestWindow& upper, const TestWindow& lower) {
        const auto tops = dexmo_test::ReadTopLevels(Apps());
        const auto at = [&](const TestWindow& w) {
            return std::find(tops.begin(), tops.end(), dexmo_test::ReadTopLevel(Apps(), w.Id())) -
                   tops.begin();
        };
        return at(upper) < at(lower);
    };
    bottom->Raise();
    ASSERT_TRUE(WaitFor([&] { return above(*bottom, *top); }));
    ExpectWalkMatchesDefinition();
    EXPECT_EQ(GetMainWindowByPID(Library(), 1001), bottom->Id());

    ASSERT_TRUE(middle->MoveAndWait(500, 200));
    ExpectWalkMatchesDefinition();

    iconic->Map();
    ASSERT_TRUE(WaitFor([&] {
        return dexmo_test::ReadWmState(Apps(), iconic->Id()) == 1 &&
               RootRect(Apps(), iconic->Id()) == iconicPlace;
    }));
    ExpectWalkMatchesDefinition();

    top->Unmap();
    ASSERT_TRUE(WaitFor([&] { return dexmo_test::ReadWmState(Apps(), top->Id()) != 1; }));
    ExpectWalkMatchesDefinition();

    unmapped->SetCardinals("_NET_WM_PID", "CARDINAL", {2004});
    ASSERT_TRUE(unmapped->MapAndWait());
    middle->Destroy();
    ExpectWalkMatchesDefinition();

    const auto final = WindowSource(Library());
    ASSERT_EQ(final.size(), 3u);
    EXPECT_EQ(final[0].title, "unmapped");
    EXPECT_EQ(final[0].pid, 2004);
}

TEST_F(X11Desktop, RememberedSearchesAreReadAgain) {
    // A container out of the window manager's hands, with children that carry their own states:
    // a bare window, then an iconic one, then one in normal state (bottom-most first).
    TestWindow container(Apps(), {.title = "", .overrideRedirect = true});
    TestWindow bare(Apps(),
                    {.title = "bare", .pid = 10, .width = 10, .height = 10, .parent = container.Id()});
    TestWindow iconic(Apps(),
                      {.title = "iconic", .pid = 11, .width = 20, .height = 20, .parent = container.Id()});
    TestWindow normal(Apps(),
                      {.title = "normal", .pid = 12, .width = 30, .height = 30, .parent = container.Id()});
    iconic.SetCardinals("WM_STATE", "WM_STATE", {3, 0});
    normal.SetCardinals("WM_STATE", "WM_STATE", {1, 0});
    container.Map();
    const auto listed = [&] {
        for (const SourceWindowInfo& info : WindowSource(Library())) {
            if (info.pid >= 10 && info.pid <= 12) return info.title;
        }
        return std::string("none");
    };
    EXPECT_EQ(listed(), "normal");
    EXPECT_EQ(listed(), "normal");

    iconic.SetCardinals("WM_STATE", "WM_STATE", {1, 0});
    EXPECT_EQ(listed(), "iconic");
    XDeleteProperty(Apps(), iconic.Id(), XInternAtom(Apps(), "WM_STATE", False));
    XSync(Apps(), False);
    EXPECT_EQ(listed(), "normal");

    // A new window among the container's children is seen at once.
    TestWindow newcomer(Apps(), {.title = "newcomer", .pid = 11, .parent = container.Id()});
    newcomer.SetCardinals("WM_STATE", "WM_STATE", {1, 0});
    normal.Destroy();
    EXPECT_EQ(listed(), "newcomer");

    // A part that had neither state nor children is taken to be unchanged while its parent is. A state
    // that the window manager did not give (and so does not list) is found when the container is
    // searched in full again, within 64 walks.
    bare.SetCardinals("WM_STATE", "WM_STATE", {1, 0});
    int walks = 1;
    while (listed() != "bare" && walks <= 64) ++walks;
    EXPECT_LE(walks, 64);
}

TEST_F(X11Desktop, WindowManagedWhileWalksRunIsListedOnceManaged) {
    // openbox takes a window into its frame a moment before it gives it a state; walks made in that
    // moment see a frame without any state, and the walk after the window is managed must not trust it.
    for (int i = 0; i < 10; ++i) {
        TestWindow window(Apps(), {.title = "arriving", .pid = 3000 + i, .x = 20 * i});
        window.Map();
        ASSERT_TRUE(WaitFor([&] {
            WindowSource(Library());
            return window.IsManaged();
        }));
        EXPECT_TRUE(Lists(WindowSource(Library()), window.Id())) << i;
    }
}

TEST_F(X11Desktop, MissingClassHintIsWarnedOnceInAHundredWalks) {
    static std::atomic<int> s_warnings;
    s_warnings = 0;
    set_external_trace_mask(RK_TRACE_WARNING);
    set_external_trace_function([](int, const char*, const char* text, int length) {
        if (std::string_view(text, length) == "IsDesktopElement fail to get class hint") ++s_warnings;
    });
    auto classless = MakeWindow({.title = "classless", .pid = 77, .instance = "", .className = ""});
    ASSERT_TRUE(classless->MapAndWait());
    for (int walk = 0; walk < 100; ++walk) ASSERT_TRUE(Lists(WindowSource(Library()), classless->Id()));
    set_external_trace_function(nullptr);
    EXPECT_EQ(s_warnings.load(), 1);
}

TEST_F(BareXServer, WindowGivenAStateInsideAFrameIsListedByTheNextWalk) {
    struct Case {
        const char* what;
        bool intoWrapper;  // else straight into the frame, above its decoration
        bool clientList;   // the window manager lists the windows it manages
    };
    const Case cases[] = {
        {"into the frame", false, true},
        {"into an empty wrapper", true, true},
        {"without client list", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A frame as a reparenting window manager builds it: decoration, and a wrapper for the client.
        TestWindow frame(Apps(), {.title = "", .instance = "", .className = ""});
        TestWindow decoration(Apps(), {.title = "", .width = 10, .height = 10, .parent = frame.Id()});
        TestWindow wrapper(Apps(), {.title = "", .parent = frame.Id()});
        TestWindow client(Apps(), {.title = "client", .pid = 4321});
        for (TestWindow* w : {&frame, &decoration, &wrapper, &client}) w->Map();
        if (c.clientList) {
            dexmo_test::WriteClientList(Apps(), {});
        } else {
            XDeleteProperty(Apps(), DefaultRootWindow(Apps()),
                            XInternAtom(Apps(), "_NET_CLIENT_LIST", False));
        }
        EXPECT_FALSE(Lists(WindowSource(Library()), client.Id()));

        // The window is taken in and listed before it gets its state; the walks meanwhile find no state
        // in the frame.
        client.Reparent(c.intoWrapper ? wrapper.Id() : frame.Id());
        if (c.clientList) dexmo_test::WriteClientList(Apps(), {client.Id()});
        EXPECT_FALSE(Lists(WindowSource(Library()), client.Id()));
        EXPECT_FALSE(Lists(WindowSource(Library()), client.Id()));

        client.SetCardinals("WM_STATE", "WM_STATE", {1, 0});
        EXPECT_TRUE(Lists(WindowSource(Library()), client.Id()));
    }
}

TEST_F(X11Desktop, TwoThreadsEachCatchOnlyTheirOwnErrors) {
    static std::atomic<int> s_leaked{0};
    XSetErrorHandler([](Display*, XErrorEvent*) {
        ++s_leaked;
        return 0;
    });
    constexpr int kRounds = 400;
    std::atomic<int> wrong{0};
    const auto run = [&](bool failing) {
        XDisplayPtr own = m_desktop->Server().Connect();
        const Window target = failing ? kNoSuchWindow : DefaultRootWindow(own.get());
        for (int i = 0; i < kRounds; ++i) {
            XErrorTrap trap(own.get());
            XWindowAttributes attributes{};
            XGetWindowAttributes(own.get(), target, &attributes);
            if (trap.GetLastErrorAndDisable() != (failing ? kBadWindow : 0)) ++wrong;
        }
    };
    std::thread failing(run, true);
    std::thread succeeding(run, false);
    failing.join();
    succeeding.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(s_leaked.load(), 0);
}

TEST_F(X11Desktop, HostHandlerKeepsTheErrorsOfItsOwnConnections) {
    static std::atomic<int> s_host;
    static std::atomic<int> s_replacement;
    s_host = 0;
    s_replacement = 0;
    static Display* s_hostDisplay = nullptr;
    const XErrorHandler host = [](Display* display, XErrorEvent*) {
        if (display == s_hostDisplay) ++s_host;
        return 0;
    };
    const XErrorHandler replacement = [](Display* display, XErrorEvent*) {
        if (display == s_hostDisplay) ++s_replacement;
        return 0;
    };
    XSetErrorHandler(host);
    s_hostDisplay = Apps();
    const auto failOn = [](Display* display) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, kNoSuchWindow, &attributes);
    };

    {
        XErrorTrap trap(Library());
        failOn(Apps());  // the host's connection: its handler hears of it
        EXPECT_EQ(s_host.load(), 1);
        EXPECT_EQ(trap.LastError(), 0);
        failOn(Library());
        EXPECT_EQ(trap.GetLastErrorAndDisable(), kBadWindow);
        EXPECT_EQ(s_host.load(), 1);
    }
    {
        // An error of a request sent before the trap was made is not the trap's.
        XMapWindow(Library(), kNoSuchWindow);
        XErrorTrap trap(Library());
        XSync(Library(), False);
        EXPECT_EQ(trap.GetLastErrorAndDisable(), 0);
    }
    {
        // Traps nest: the innermost active one catches; ending them out of order is fine.
        XErrorTrap outer(Library());
        auto inner = std::make_unique<XErrorTrap>(Library());
        failOn(Library());
        EXPECT_EQ(inner->LastError(), kBadWindow);
        EXPECT_EQ(outer.LastError(), 0);
        XErrorTrap innermost(Library());
        inner.reset();
        failOn(Library());
        EXPECT_EQ(innermost.GetLastErrorAndDisable(), kBadWindow);
        failOn(Library());
        EXPECT_EQ(outer.GetLastErrorAndDisable(), kBadWindow);
    }

    // The host replaces the handler: the next trap still catches, and the replacement gets the rest.
    XSetErrorHandler(replacement);
    {
        XErrorTrap trap(Library());
        failOn(Library());
        failOn(Apps());
        EXPECT_EQ(trap.GetLastErrorAndDisable(), kBadWindow);
    }
    EXPECT_EQ(s_replacement.load(), 1);
    EXPECT_EQ(s_host.load(), 1);

    // Unloading puts back the handler found installed, but never one that another module set since.
    XErrorTrap::ReleaseProcessHandler();
    EXPECT_EQ(XSetErrorHandler(replacement), replacement);
    { XErrorTrap reinstall(Library()); }
    XSetErrorHandler(host);
    XErrorTrap::ReleaseProcessHandler();
    EXPECT_EQ(XSetErrorHandler(host), host);
}

TEST(LinuxX11Utils, WithoutDisplayEverythingAnswersNeutrally) {
    dexmo_test::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    ASSERT_EQ(XOpenDisplay(nullptr), nullptr);
    Display* none = nullptr;
    EXPECT_EQ(GetWindowName(none, 1), "");
    int l = 7, t = 7, r = 7, b = 7;
    EXPECT_FALSE(GetWindowFrameExtends(none, 1, l, t, r, b));
    EXPECT_EQ(l + t + r + b, 28);
    QELRect rect(1, 1, 1, 1);
    EXPECT_FALSE(GetWindowRect(none, 1, nullptr, rect));
    EXPECT_EQ(GetWindowState(none, 1), 0);
    EXPECT_FALSE(IsDesktopElement(none, 1));
    EXPECT_EQ(GetApplicationWindow(none, 1), 0u);
    EXPECT_EQ(GetWindowProcessId(none, 1), 0);
    std::vector<SourceWindowInfo> list(1);
    GetWindowSource(none, list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(GetMainWindowByPID(none, 1), 0u);
    XErrorTrap trap(none);
    EXPECT_EQ(trap.GetLastErrorAndDisable(), 0);
}

// A frame of `width` x `height` whose memory is cleared.
struct FrameOwner {
    FrameOwner(kro::SHARE_FRAME_FORMAT format, int width, int height) : frame(new CShareFrame()) {
        frame->AddRef();
        frame->SetFrameInfo(format, width, height, 0, 0);
        std::memset(frame->GetFrameData(), 0, static_cast<size_t>(frame->GetFrameDataLen()));
    }
    ~FrameOwner() { frame->Release(); }
    uint32_t Pixel(int x, int y) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, frame->GetFrameLineData(y) + x * 4, 4);
        return pixel;
    }
    CShareFrame* frame;
};

TEST(LinuxX11Utils, FillFramePaintsTheRegionClippedToTheFrame) {
    constexpr int kColour = 0x11223344;
    FrameOwner owner(kro::SHARE_FRAME_FORMAT_BGRA, 10, 8);
    QELRegion region(-5, -5, 3, 3);
    region.AddRect(QELRect(8, 6, 20, 20));
    region.AddRect(QELRect(2, 2, 4, 4));  // overlaps the first
    FillFrame(owner.frame, region, kColour);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            const bool inside =
                (x < 3 && y < 3) || (x >= 8 && y >= 6) || (x >= 2 && x < 4 && y >= 2 && y < 4);
            EXPECT_EQ(owner.Pixel(x, y), inside ? static_cast<uint32_t>(kColour) : 0u) << x << "," << y;
        }
    }

    FrameOwner untouched(kro::SHARE_FRAME_FORMAT_BGRA, 4, 4);
    FillFrame(untouched.frame, QELRegion(), kColour);
    FillFrame(nullptr, QELRegion(0, 0, 4, 4), kColour);
    EXPECT_EQ(untouched.Pixel(0, 0), 0u);
}

TEST(LinuxX11Utils, FillFrameStaysInsideTheFramesMemory) {
    // A caller's buffer of three lines behind a frame of eight: only those three lines are painted.
    FrameOwner owner(kro::SHARE_FRAME_FORMAT_BGRA, 10, 8);
    std::vector<uint8_t> lines(3 * 40, 0);
    ASSERT_EQ(owner.frame->SetExternalBuf(lines.data(), static_cast<int>(lines.size())), 0);
    FillFrame(owner.frame, QELRegion(0, 0, 10, 8), -1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 0xff), static_cast<long>(lines.size()));

    // Lines of three bytes a pixel hold fewer 32-bit pixels than the width: nothing goes past a line.
    FrameOwner narrow(kro::SHARE_FRAME_FORMAT_RGB, 10, 2);
    FillFrame(narrow.frame, QELRegion(0, 0, 10, 2), -1);
    const uint8_t* first = narrow.frame->GetFrameLineData(0);
    EXPECT_EQ(std::count(first, first + 30, 0xff), 28);
}

}  // namespace
