/*
 * Creates and drives real X11 windows for tests, and reads back what the X server holds about
 * them. Operations that change something go through Xlib and end in XSync, so the server has
 * processed them when the call returns. Window queries go through the xcb connection under the
 * same Display, where a failed request comes back as a null reply and becomes a default value. The
 * waiting operations join the two: they send a request, then give WaitFor a condition built on the
 * readers, because the window manager acts later and in its own process.
 */
#include "tests/support/x_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "tests/support/wait_for.h"

namespace dexmo_test {
namespace {

// libxcb allocates replies with malloc and leaves them to the caller, so they have to go to free
// and not to delete.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Xlib and xcb share this one connection, so an xcb query sees the effect of Xlib requests sent
// before it. The connection belongs to the Display and must not be closed here.
xcb_connection_t* Xcb(Display* display) {
    return XGetXCBConnection(display);
}

// Returns 0 both for a window that is gone and for the root, which has no parent. `root` may be
// null and is written only when the query succeeds.
Window ParentOf(Display* display, Window window, Window* root) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(Xcb(display), xcb_query_tree(Xcb(display), window), nullptr));
    if (!tree) return 0;
    if (root) *root = tree->root;
    return tree->parent;
}

// A window that is itself mapped but has an unmapped ancestor is in the unviewable state, so it
// counts as false here.
bool WindowIsViewable(Display* display, Window window) {
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        Xcb(display), xcb_get_window_attributes(Xcb(display), window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The window that a WINDOW property of `window` names; 0 when it names none or `window` is gone.
Window NamedWindow(Display* display, Window window, Atom property) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        Xcb(display), xcb_get_property(Xcb(display), 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // A missing property has format 0. One of another type comes back with its real type but no
    // value bytes, so the length test rejects it.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

bool WindowManagerAnnounced(Display* display) {
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Window named = NamedWindow(display, DefaultRootWindow(display), check);
    // The test for 0 has to come first: a query on window 0 fails and yields 0 too, so the
    // comparison alone would hold with no window manager at all.
    return named != 0 && NamedWindow(display, named, check) == named;
}

// Whether a manager frames the window is decided once, here. A window manager that starts or ends
// later does not change what MapAndWait and IsManaged expect.
TestWindow::TestWindow(Display* display, const WindowSpec& shape)
    : m_pDisplay(display),
      m_bManaged(!shape.overrideRedirect && shape.parent == 0 && WindowManagerAnnounced(display)) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = shape.overrideRedirect ? True : False;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    const Window parent = shape.parent ? shape.parent : DefaultRootWindow(display);
    m_window = XCreateWindow(display, parent, shape.x, shape.y, shape.width, shape.height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (!shape.title.empty()) XStoreName(display, m_window, shape.title.c_str());
    if (!shape.instance.empty() || !shape.className.empty()) {
        // XClassHint takes non-const pointers, so the strings are copied into locals that live
        // until XSetClassHint has read them.
        std::string instance = shape.instance;
        std::string className = shape.className;
        XClassHint hint{instance.data(), className.data()};
        XSetClassHint(display, m_window, &hint);
    }
    if (shape.pid != 0) SetCardinals("_NET_WM_PID", "CARDINAL", {static_cast<long>(shape.pid)});
    // Keep the window manager from choosing a place of its own.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = shape.x;
    hints.y = shape.y;
    XSetWMNormalHints(display, m_window, &hints);
    XSync(display, False);
}

TestWindow::~TestWindow() {
    Destroy();
}

void TestWindow::Map() {
    XMapWindow(m_pDisplay, m_window);
    XSync(m_pDisplay, False);
}

bool TestWindow::MapAndWait() {
    Map();
    return WaitFor([this] { return IsManaged(); }, kDeadline);
}

bool TestWindow::IsManaged() {
    // Without a window manager mapping is done once the server has the request.
    if (!m_bManaged) return true;
    // The window manager brings these conditions about in separate steps, so any one of them can
    // hold before the others. The parent test needs a manager that puts windows into frames; under
    // one that does not, this stays false.
    const std::vector<Window> clients = ReadClientList(m_pDisplay);
    return ReadWmState(m_pDisplay, m_window) == NormalState &&
           ParentOf(m_pDisplay, m_window, nullptr) != DefaultRootWindow(m_pDisplay) &&
           WindowIsViewable(m_pDisplay, m_window) &&
           std::find(clients.begin(), clients.end(), m_window) != clients.end();
}

void TestWindow::Unmap() {
    XUnmapWindow(m_pDisplay, m_window);
    XSync(m_pDisplay, False);
}

bool TestWindow::IconifyAndWait() {
    // XIconifyWindow only sends a message to the root window. The state changes when a window
    // manager acts on it, so without one the condition below has nothing to make it true.
    XIconifyWindow(m_pDisplay, m_window, DefaultScreen(m_pDisplay));
    XSync(m_pDisplay, False);
    return WaitFor([&] { return ReadWmState(m_pDisplay, m_window) == IconicState; }, kDeadline);
}

bool TestWindow::MoveAndWait(int x, int y) {
    // The old area has to be read before the request goes out. Moving the window to where it
    // already is changes nothing, so such a call waits in vain.
    const RootArea before = ReadRootArea(m_pDisplay, m_window);
    XMoveWindow(m_pDisplay, m_window, x, y);
    XSync(m_pDisplay, False);
    return WaitFor([&] { return !(ReadRootArea(m_pDisplay, m_window) == before); }, kDeadline);
}

void TestWindow::Raise() {
    XRaiseWindow(m_pDisplay, m_window);
    XSync(m_pDisplay, False);
}

void TestWindow::Reparent(Window parent) {
    XReparentWindow(m_pDisplay, m_window, parent, 0, 0);
    XSync(m_pDisplay, False);
}

void TestWindow::Destroy() {
    if (!m_window) return;
    XDestroyWindow(m_pDisplay, m_window);
    XSync(m_pDisplay, False);
    // Clearing the id makes a second call a no-op, so a test may destroy the window early and the
    // destructor still runs without a request for a dead window.
    m_window = 0;
}

// Xlib expects 32-bit items as an array of C longs, even where long has 64 bits, which is why the
// items are not uint32_t. An empty list leaves the property in place with no items.
void TestWindow::SetCardinals(const char* property, const char* type, const std::vector<long>& items) {
    XChangeProperty(m_pDisplay, m_window, XInternAtom(m_pDisplay, property, False),
                    XInternAtom(m_pDisplay, type, False), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
    XSync(m_pDisplay, False);
}

void TestWindow::SetAtoms(const char* property, const std::vector<std::string>& atoms) {
    std::vector<long> items;
    for (const std::string& name : atoms)
        items.push_back(static_cast<long>(XInternAtom(m_pDisplay, name.c_str(), False)));
    SetCardinals(property, "ATOM", items);
}

void TestWindow::SetUtf8Title(const std::string& title) {
    // The property type tells this title from the constructor's plain one. With format 8 the
    // length counts bytes, not characters.
    XChangeProperty(m_pDisplay, m_window, XA_WM_NAME, XInternAtom(m_pDisplay, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSync(m_pDisplay, False);
}

int ReadWmState(Display* display, Window window) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        Xcb(display), xcb_get_property(Xcb(display), 0, window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 2),
        nullptr));
    // The result -1 stays apart from WithdrawnState, which is 0 and a real state.
    if (!reply || reply->format != 32 || reply->value_len < 1) return -1;
    return static_cast<int>(static_cast<const uint32_t*>(xcb_get_property_value(reply.get()))[0]);
}

int32_t ReadProcessId(Display* display, Window window) {
    const Atom pid = XInternAtom(display, "_NET_WM_PID", False);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        Xcb(display), xcb_get_property(Xcb(display), 0, window, pid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || reply->value_len < 1) return 0;
    return static_cast<int32_t>(static_cast<const uint32_t*>(xcb_get_property_value(reply.get()))[0]);
}

bool ReadViewable(Display* display, Window window) {
    return WindowIsViewable(display, window);
}

RootArea ReadRootArea(Display* display, Window window) {
    xcb_connection_t* c = Xcb(display);
    // Both requests are sent before either reply is awaited, which costs one round trip instead of
    // two. Both replies are also collected before the check, so none stays queued when the other
    // failed.
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(c, window);
    const xcb_translate_coordinates_cookie_t originCookie =
        xcb_translate_coordinates(c, window, DefaultRootWindow(display), 0, 0);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, originCookie, nullptr));
    if (!geometry || !origin) return {};
    // Adding the size to the origin gives exclusive edges: an origin at x = 100 with width 200
    // yields left 100 and right 300.
    return {origin->dst_x, origin->dst_y, origin->dst_x + geometry->width, origin->dst_y + geometry->height};
}

Window ReadTopLevel(Display* display, Window window) {
    Window root = 0;
    // Climbs one parent at a time until the next one is the root. For a client inside a frame, the
    // first step moves to the frame and the second finds the root above it and returns the frame.
    // The root itself has parent 0 and gives 0.
    for (Window current = window; current;) {
        const Window parent = ParentOf(display, current, &root);
        if (!parent) return 0;
        if (parent == root) return current;
        current = parent;
    }
    return 0;
}

std::vector<Window> ReadTopLevels(Display* display) {
    xcb_connection_t* c = Xcb(display);
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, DefaultRootWindow(display)), nullptr));
    std::vector<Window> tops;
    if (!tree) return tops;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // The server lists children from bottom to top, so the list is walked backwards.
    for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) tops.push_back(children[i]);
    return tops;
}

std::vector<Window> ReadClientList(Display* display) {
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(Xcb(display),
                               xcb_get_property(Xcb(display), 0, DefaultRootWindow(display), clientList,
                                                XCB_ATOM_WINDOW, 0, 0x10000),
                               nullptr));
    if (!reply || reply->format != 32) return {};
    // xcb delivers packed 32-bit ids, while Window is an unsigned long. The range constructor
    // widens them one by one, so the block must not be copied as raw bytes.
    const auto* clients = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return std::vector<Window>(clients, clients + reply->value_len);
}

void WriteClientList(Display* display, const std::vector<Window>& clients) {
    // Widened to longs for the same reason as in SetCardinals.
    const std::vector<long> items(clients.begin(), clients.end());
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(items.data()),
                    static_cast<int>(items.size()));
    XSync(display, False);
}

}  // namespace dexmo_test
