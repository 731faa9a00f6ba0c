#pragma once

#include <X11/Xlib.h>

/// The process-wide X error handler that the grabbers leave installed.
///
/// Grabbers catch the errors of their own requests with XErrorTrap. An error that reaches no trap (one
/// that arrives late, or one of another module's connection) goes to the handler that the library's
/// trap dispatcher hands on to; once a grabber has registered a connection, that handler is this one.
/// It traces every error: "X Window Error happened, ..." for a grabber's own connection (then dropped)
/// and "Other module's X Window Error happened, ..." for any other connection, which it then passes on
/// to the handler that the host had installed before, if any (the Xlib default, which ends the
/// process, is not called).
///
/// When the library is unloaded both the trap dispatcher and this handler are taken out again, so no
/// Xlib handler is left pointing into unloaded code.
///
/// Any thread.
namespace X11GrabberErrors {

/// Records `display` as a grabber's connection, installing the handler on the first call.
void RegisterConnection(Display* display);
/// Forgets `display`; call before it is closed.
void UnregisterConnection(Display* display);
/// Whether the handler of this file is the one that errors reaching no trap end up in.
bool IsInstalled();

}  // namespace X11GrabberErrors
