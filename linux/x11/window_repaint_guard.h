#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>
#include <memory>

#include "foundation/qel_region.h"

/// Keeps the pixels of a freshly redirected window out of the frames until its application has painted
/// them.
///
/// When a window is redirected, the server gives it a new pixmap whose content is not the window's own:
/// where the window was covered it holds the covering window or leftover server memory, and a window
/// without background keeps that until its application repaints. The guard marks the whole window as
/// not yet painted, asks the application for a full repaint (an exposure of the whole window, which
/// changes no pixel), and follows the server's damage reports: only what the application has drawn since
/// becomes trusted. Until then Blank paints the untrusted part black.
///
/// Without the damage extension nothing ever becomes trusted, so the window stays black rather than
/// showing what is not its own. One owner per redirection, made after it; used on the grabber's thread.
class WindowRepaintGuard {
  public:
    /// Starts watching `window` (`width` x `height`) on `display`, which must outlive the guard.
    WindowRepaintGuard(Display* display, Window window, int width, int height);
    ~WindowRepaintGuard();

    WindowRepaintGuard(const WindowRepaintGuard&) = delete;
    WindowRepaintGuard& operator=(const WindowRepaintGuard&) = delete;

    /// Takes in what the application drew since the last call. A round trip while anything is untrusted,
    /// nothing afterwards.
    void Update();
    /// Paints the untrusted part of `pixels` black: they show the `width` x `height` part of the window
    /// whose top-left pixel is the window's (`partLeft`, `partTop`), 32 bits per pixel, rows
    /// `bytesPerLine` apart.
    void Blank(uint8_t* pixels, int bytesPerLine, int partLeft, int partTop, int width, int height) const;
    /// Nothing is untrusted any more.
    bool AllTrusted() const { return m_untrusted.IsEmpty(); }

  private:
    bool CreateDamage();
    void DestroyDamage();

    Display* m_pDisplay;
    Window m_window;
    QELRegion m_untrusted;
    // The server's damage object and the region its reports are moved into; 0 when none.
    uint32_t m_damage = 0;
    XserverRegion m_parts = 0;
};
