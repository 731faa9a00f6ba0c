// The Wayland case of dexmo-bench: a desktop engine shares one monitor of GNOME's compositor, nested in a
// private X server with a private bus, PipeWire and WirePlumber, while a client window moves on it.
#pragma once

namespace dexmo_bench {

/// Measures the time from Start to the first frame (with where it goes), the receiver's CPU per picture
/// beside one map and copy of a picture, and the process's CPU per delivered frame; then kills PipeWire
/// and the compositor during a share and measures how long the client waited to hear of it. Prints
/// them. False, with the reason printed, when the session or the share fails.
///
/// Once a process has shared on Wayland the library takes every later engine of the process for a
/// Wayland one, so this case runs after every X11 case.
bool RunWaylandCase();

}  // namespace dexmo_bench
