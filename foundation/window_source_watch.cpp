#include "foundation/window_source_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "foundation/linux_x11_utils_properties.h"
#include "foundation/x_error_trap.h"

namespace LinuxX11Utils {

namespace {

constexpr long kWindowEvents = StructureNotifyMask | SubstructureNotifyMask | PropertyChangeMask;
// Answers given from the watch between two walks that read every window again. A walk takes parts of
// the tree unread while they look unchanged, and a state that someone other than the window manager
// gives there is reported to nobody; this bounds how long such a change can go unseen.
constexpr unsigned kAnswersBeforeFullWalk = 64;

}  // namespace

WindowSourceWatch::WindowSourceWatch(Display* display) : m_pDisplay(display) {
    if (!m_pDisplay) return;
    for (const char* name :
         {detail::kWmStateAtom, detail::kProcessIdAtom, detail::kWindowTypeAtom, detail::kClientListAtom}) {
        // An atom that does not exist yet cannot be on any window; made now, it is known when it comes.
        m_watchedProperties.push_back(XInternAtom(m_pDisplay, name, False));
    }
    m_watchedProperties.push_back(XA_WM_CLASS);
    m_watchedProperties.push_back(XA_WM_NAME);
}

WindowSourceWatch::~WindowSourceWatch() {
    Stop();
}

const std::vector<SourceWindowInfo>& WindowSourceWatch::Update() {
    if (!m_pDisplay) return m_windows;
    m_bWatching = true;
    XSync(m_pDisplay, False);
    return Answer();
}

const std::vector<SourceWindowInfo>& WindowSourceWatch::Current() {
    if (!m_pDisplay) return m_windows;
    if (!m_bWatching) {
        m_windows.clear();
        GetWindowSource(m_pDisplay, m_windows);
        return m_windows;
    }
    return Answer();
}

void WindowSourceWatch::TakeReports() {
    if (m_pDisplay && m_bWatching && TakeEvents()) m_bValid = false;
}

void WindowSourceWatch::Stop() {
    m_bWatching = false;
    m_bValid = false;
    m_uAnswers = 0;
    m_windows.clear();
    if (!m_pDisplay) return;
    if (!m_watched.empty()) {
        XErrorTrap trap(m_pDisplay);
        for (const Window window : m_watched) XSelectInput(m_pDisplay, window, NoEventMask);
        XSync(m_pDisplay, False);
        trap.GetLastErrorAndDisable();
        m_watched.clear();
    }
    TakeEvents();
    // What the walks took unread was watched; nothing is watched now, so nothing may be taken unread.
    ForgetWindowWalks(m_pDisplay);
}

bool WindowSourceWatch::TakeEvents() {
    bool changed = false;
    while (XPending(m_pDisplay) > 0) {
        XEvent event;
        XNextEvent(m_pDisplay, &event);
        changed = changed || Matters(event);
        if (event.type == DestroyNotify) m_watched.erase(event.xdestroywindow.window);
    }
    return changed;
}

const std::vector<SourceWindowInfo>& WindowSourceWatch::Answer() {
    const bool full = FullWalkDue();
    if (TakeEvents() || !m_bValid || full) Walk();
    return m_windows;
}

bool WindowSourceWatch::FullWalkDue() {
    if (++m_uAnswers < kAnswersBeforeFullWalk) return false;
    m_uAnswers = 0;
    ForgetWindowWalks(m_pDisplay);
    return true;
}

bool WindowSourceWatch::Matters(const XEvent& event) const {
    if (event.type != PropertyNotify) return true;
    return std::find(m_watchedProperties.begin(), m_watchedProperties.end(), event.xproperty.atom) !=
           m_watchedProperties.end();
}

void WindowSourceWatch::Walk() {
    std::vector<Window> read;
    read.reserve(static_cast<size_t>(ScreenCount(m_pDisplay)));
    for (int screen = 0; screen < ScreenCount(m_pDisplay); ++screen)
        read.push_back(RootWindow(m_pDisplay, screen));
    // The roots first: from now on nothing that comes to the top level goes unseen.
    Watch(read);
    m_windows.clear();
    GetWindowSource(m_pDisplay, m_windows, &read);
    const bool unwatched = Watch(read);
    // What changed on the windows just taken in before they were watched is seen by one more walk.
    m_bValid = !unwatched && !TakeEvents();
}

bool WindowSourceWatch::Watch(const std::vector<Window>& read) {
    xcb_connection_t* connection = XGetXCBConnection(m_pDisplay);
    const uint32_t events = kWindowEvents;
    std::vector<std::pair<Window, xcb_void_cookie_t>> asked;
    for (const Window window : read) {
        if (!m_watched.insert(window).second) continue;
        asked.emplace_back(
            window, xcb_change_window_attributes_checked(connection, window, XCB_CW_EVENT_MASK, &events));
    }
    // A window that is gone (or never was) is not watched: a window made later with its id must be.
    // Its answer carries the error, so none reaches an Xlib error handler.
    bool any = false;
    for (const auto& [window, cookie] : asked) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            std::free(error);
            m_watched.erase(window);
        } else {
            any = true;
        }
    }
    return any;
}

}  // namespace LinuxX11Utils
