#include "foundation/window_source_watch.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "foundation/linux_x11_utils_properties.h"

namespace LinuxX11Utils {

namespace {

constexpr uint32_t kWindowEvents =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
// Answers given from the watch between two walks that read every window again. A walk takes parts of
// the tree unread while they look unchanged, and a state that someone other than the window manager
// gives there is reported to nobody; this bounds how long such a change can go unseen.
constexpr unsigned kAnswersBeforeFullWalk = 64;
// Reports that one call takes in at most. A desktop in use sends a few dozen a tick; a client that
// changes properties of the root as fast as it can sends millions a second, and costs this many and a
// walk.
constexpr unsigned kMaxReportsPerCall = 4096;
// A round trip on the watch's connection that takes longer than this drops the watch.
constexpr std::chrono::milliseconds kRoundTripTimeout{1000};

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
    const bool full = FullWalkDue();
    if (TakeEvents(true) || !m_bValid || full) Walk();
    return m_windows;
}

void WindowSourceWatch::TakeReports() {
    if (m_pDisplay && m_bWatching && TakeEvents(false)) m_bValid = false;
}

void WindowSourceWatch::Stop() {
    m_bWatching = false;
    m_uAnswers = 0;
    m_windows.clear();
    Drop();
    // What the walks took unread was watched; nothing is watched now, so nothing may be taken unread.
    if (m_pDisplay) ForgetWindowWalks(m_pDisplay);
}

bool WindowSourceWatch::TakeEvents(bool roundTrip) {
    if (!m_pWatch) return false;
    bool changed = false;
    unsigned taken = 0;
    // Takes in the reports queued (and, when `read`, those that have come on the connection since);
    // false past the bound.
    const auto take = [&](bool read) {
        while (xcb_generic_event_t* event =
                   read ? xcb_poll_for_event(m_pWatch) : xcb_poll_for_queued_event(m_pWatch)) {
            changed = Take(*event) || changed;
            std::free(event);
            if (++taken > kMaxReportsPerCall) return false;
        }
        return true;
    };
    bool within = take(!roundTrip);
    if (within && roundTrip) {
        // Everything the server sent before its answer to this request is read on the way to the answer,
        // one read at a time, and taken in as it comes.
        const unsigned int sequence = xcb_get_input_focus(m_pWatch).sequence;
        xcb_flush(m_pWatch);
        const auto deadline = std::chrono::steady_clock::now() + kRoundTripTimeout;
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            const bool answered = xcb_poll_for_reply(m_pWatch, sequence, &reply, &error) != 0;
            std::free(reply);
            std::free(error);
            within = take(false);
            if (answered || !within || xcb_connection_has_error(m_pWatch)) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd descriptor{xcb_get_file_descriptor(m_pWatch), POLLIN, 0};
            if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
                within = false;
                break;
            }
        }
    }
    if (!within || xcb_connection_has_error(m_pWatch)) {
        Drop();
        return true;
    }
    return changed;
}

bool WindowSourceWatch::Take(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
        case 0: {
            // A selection that failed: the window is gone (or never was), and is not watched.
            const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
            if (error.error_code == XCB_WINDOW) m_watched.erase(error.resource_id);
            return false;
        }
        case XCB_DESTROY_NOTIFY:
            m_watched.erase(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
            return true;
        case XCB_PROPERTY_NOTIFY: {
            const Atom atom = reinterpret_cast<const xcb_property_notify_event_t&>(event).atom;
            return std::find(m_watchedProperties.begin(), m_watchedProperties.end(), atom) !=
                   m_watchedProperties.end();
        }
        default:
            return true;
    }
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
    // What changed on the windows just taken in before they were watched is seen by one more walk.
    const bool again = Watch(read);
    const bool changed = TakeEvents(false);
    m_bValid = m_pWatch && !again && !changed;
}

bool WindowSourceWatch::Watch(const std::vector<Window>& read) {
    if (!m_pWatch) {
        m_pWatch = xcb_connect(DisplayString(m_pDisplay), nullptr);
        if (xcb_connection_has_error(m_pWatch)) {
            xcb_disconnect(m_pWatch);
            m_pWatch = nullptr;
            return false;
        }
    }
    std::vector<Window> asked;
    for (const Window window : read) {
        if (!m_watched.insert(window).second) continue;
        xcb_change_window_attributes(m_pWatch, window, XCB_CW_EVENT_MASK, &kWindowEvents);
        asked.push_back(window);
    }
    if (asked.empty()) return false;
    // Once the server has answered, every selection is in effect, and each that failed has said so.
    const bool changed = TakeEvents(true);
    return changed ||
           std::any_of(asked.begin(), asked.end(), [this](Window window) { return m_watched.count(window); });
}

void WindowSourceWatch::Drop() {
    m_bValid = false;
    m_watched.clear();
    if (!m_pWatch) return;
    xcb_disconnect(m_pWatch);
    m_pWatch = nullptr;
}

bool WindowSourceWatch::FullWalkDue() {
    if (++m_uAnswers < kAnswersBeforeFullWalk) return false;
    m_uAnswers = 0;
    ForgetWindowWalks(m_pDisplay);
    return true;
}

}  // namespace LinuxX11Utils
