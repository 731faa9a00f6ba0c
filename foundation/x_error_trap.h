#pragma once

#include <X11/Xlib.h>

/// Catches the X protocol errors of one connection on the calling thread while it is active, so that a
/// request on a window that has just vanished answers an error code instead of reaching the process's
/// Xlib error handler (whose default ends the process).
///
///     XErrorTrap trap(display);
///     const Status ok = XGetWindowAttributes(display, window, &attributes);
///     if (!ok || trap.GetLastErrorAndDisable() != 0) return false;
///
/// How errors are told apart. The library installs one process-wide Xlib error handler, on the first
/// trap; it keeps the handler that was installed before it. Each trap is recorded on a list of its own
/// thread. An error is caught by the innermost active trap of the thread on which Xlib reports it whose
/// connection is the error's connection and which was made before the failed request was sent. Every
/// other error (another connection, another thread, a request older than every trap) goes on to the
/// handler that was installed before, exactly as without the library. So two threads with two
/// connections each see only their own errors, and the host's errors on its own connections still
/// reach the host's handler while a trap is active.
///
/// Xlib reports an error on the thread that reads the reply or event carrying it: for a request with a
/// reply that is the thread that made the request; for a request without reply, call XSync before
/// GetLastErrorAndDisable, or the error may arrive after the trap has ended.
///
/// Another module may replace the handler later. A new trap then installs the library's handler again
/// and hands the errors that it does not catch to that module's handler; should that handler hand an
/// error back, the error is dropped instead of going round in a circle.
///
/// When the library is unloaded, ReleaseProcessHandler puts back the handler that was installed before,
/// if the library's handler is still the installed one; a handler that another module installed since
/// is left in place. A module that keeps a pointer to the library's handler and calls it after the
/// library was unloaded cannot be protected.
///
/// A trap is used on the thread that made it. Traps nest; ending them out of order is allowed.
class XErrorTrap {
  public:
    /// Starts catching the errors of `display` on this thread. A null display catches the errors of
    /// every connection of this thread.
    explicit XErrorTrap(Display* display);
    /// Ends catching when still active.
    ~XErrorTrap();

    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    /// Ends catching and answers the code of the last error caught, 0 when none. Later calls answer the
    /// same code.
    int GetLastErrorAndDisable();
    /// The code of the last error caught so far, 0 when none; the trap stays active.
    int LastError() const { return m_nLastError; }

    /// Puts back the Xlib error handler that was installed before the library's, when the library's is
    /// the one installed. Runs when the library is unloaded; a trap made afterwards installs the
    /// library's handler again. Any thread.
    static void ReleaseProcessHandler();

  private:
    friend int DispatchXError(Display* display, XErrorEvent* event);

    bool Catches(Display* display, unsigned long serial) const;
    void Unlink();

    Display* m_pDisplay;
    // Errors of requests sent before the trap was made belong to someone else.
    unsigned long m_uFirstSerial;
    int m_nLastError = 0;
    bool m_bActive = true;
    // The thread's list of active traps (innermost first) and this trap's link in it.
    XErrorTrap** m_ppThreadTraps;
    XErrorTrap* m_pOuter;
};
