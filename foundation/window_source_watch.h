#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <unordered_set>
#include <vector>

#include "foundation/linux_x11_utils.h"

namespace LinuxX11Utils {

/// The shareable windows of one connection, as GetWindowSource lists them, walked again only when the
/// X server has reported something since the last walk that could change the list.
///
/// After each walk every window that the walk read and found is watched: its own changes (moves,
/// resizes, restacking, mapping, reparenting, destruction), its children coming and going, and the
/// properties that the walk reads (WM_STATE, _NET_WM_PID, _NET_WM_WINDOW_TYPE, WM_CLASS, WM_NAME and the
/// roots' _NET_CLIENT_LIST). Any such report makes the next answer a fresh walk. A walk that found
/// windows not watched yet is made once more, so that what changed on them before they were watched is
/// seen; then the answer is the last walk's until the server reports a change. So each answer is what a
/// fresh walk gives at that moment, with one bound: a state given inside a part of the tree that the
/// walk takes unread (see GetWindowSource) is seen within 64 answers, since every 64th answer is a walk
/// that reads every window again.
///
/// The reports come on a connection of the watch's own, so the walk's connection never holds any. Each
/// call takes in at most a bounded number of them, as they come; past that bound the watch drops them
/// all by closing that connection (the server then frees what it held for it) and walks afresh, so
/// neither the server nor this process holds more than a bounded number of reports, whatever other
/// clients do. Stop closes it as well: its cost does not grow with the windows watched.
///
/// Not thread-safe: the owner serialises the calls and every other use of the connection.
class WindowSourceWatch {
  public:
    /// Watches on `display`, which must outlive the watch; null answers no window.
    explicit WindowSourceWatch(Display* display);
    /// Stops watching.
    ~WindowSourceWatch();
    WindowSourceWatch(const WindowSourceWatch&) = delete;
    WindowSourceWatch& operator=(const WindowSourceWatch&) = delete;

    /// Takes in everything the server reported until now (one round trip) and answers the windows, top-most
    /// first, walking again when anything could have changed.
    const std::vector<SourceWindowInfo>& Update();
    /// Takes in the reports that have arrived already, without a round trip and without walking; the
    /// next answer walks when one of them could change the list. A tick that answers nothing calls it,
    /// so that no more than a tick's worth of reports waits on the connection.
    void TakeReports();
    /// Stops watching every window and forgets the last walk.
    void Stop();
    /// Whether Update was called since the watch was made or last stopped.
    bool Watching() const { return m_bWatching; }

  private:
    // Reads the reports that have come (all up to a reply of the server to a request sent now, when
    // `roundTrip`); answers whether one of them could change the list. Past the bound it drops the
    // watch, which also answers true.
    bool TakeEvents(bool roundTrip);
    // Takes in one report; answers whether it could change the list.
    bool Take(const xcb_generic_event_t& event);
    void Walk();
    // Starts watching the windows in `read` that are not watched yet (a window that does not exist is
    // not watched), opening the watch's connection first when there is none. Answers whether the list
    // may have changed since they were read: some are watched now that were not, or a report came.
    bool Watch(const std::vector<Window>& read);
    // Closes the watch's connection, with every report it held; the next walk starts afresh.
    void Drop();
    // Counts an answer; true (with the walks' memory dropped) when this one must read every window.
    bool FullWalkDue();

    Display* m_pDisplay;
    std::vector<Atom> m_watchedProperties;
    std::vector<SourceWindowInfo> m_windows;
    // The watch's own connection, on which the reports come; null while none is open.
    xcb_connection_t* m_pWatch = nullptr;
    std::unordered_set<Window> m_watched;
    // Update started watching, and Stop has not ended it.
    bool m_bWatching = false;
    // The last walk's answer holds until a report says otherwise.
    bool m_bValid = false;
    // Answers since the last walk that read every window.
    unsigned m_uAnswers = 0;
};

}  // namespace LinuxX11Utils
