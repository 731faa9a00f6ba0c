#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <memory>

/// The scope owners of the server and memory resources of one grabber. Each owner holds the connection
/// it was made on; the connection must outlive it.

/// Destroys an image that Xlib allocated (data included).
struct XImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
/// The one owner of an XImage.
using XImagePtr = std::unique_ptr<XImage, XImageDestroyer>;

/// A System V shared-memory segment with an image over it, attached to the server. The segment is
/// private to the owner (0600) and marked for removal as soon as the server has attached it, so it
/// vanishes with the last detach even when the process dies.
class ShmImage {
  public:
    /// Creates the image for `visual` and `depth`, the segment and the attachment. Null when any step
    /// fails (an X error of the attachment included); nothing is left behind then.
    static std::unique_ptr<ShmImage> Create(Display* display, Visual* visual, int depth, int width,
                                            int height);
    ~ShmImage();

    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    XImage* Image() const { return m_pImage; }
    XShmSegmentInfo* Segment() { return &m_segment; }

  private:
    explicit ShmImage(Display* display) : m_pDisplay(display) {}

    Display* m_pDisplay;
    XImage* m_pImage = nullptr;
    XShmSegmentInfo m_segment{};
    bool m_bAttached = false;
};

/// A pixmap, freed with the owner.
class PixmapOwner {
  public:
    PixmapOwner(Display* display, Pixmap pixmap) : m_pDisplay(display), m_pixmap(pixmap) {}
    ~PixmapOwner() {
        if (m_pixmap) XFreePixmap(m_pDisplay, m_pixmap);
    }
    PixmapOwner(const PixmapOwner&) = delete;
    PixmapOwner& operator=(const PixmapOwner&) = delete;
    Pixmap Get() const { return m_pixmap; }

  private:
    Display* m_pDisplay;
    Pixmap m_pixmap;
};

/// A graphics context, freed with the owner.
class GCOwner {
  public:
    GCOwner(Display* display, GC gc) : m_pDisplay(display), m_gc(gc) {}
    ~GCOwner() {
        if (m_gc) XFreeGC(m_pDisplay, m_gc);
    }
    GCOwner(const GCOwner&) = delete;
    GCOwner& operator=(const GCOwner&) = delete;
    GC Get() const { return m_gc; }

  private:
    Display* m_pDisplay;
    GC m_gc;
};

/// Automatic Xcomposite redirection of one window by this connection, undone with the owner.
class CompositeRedirection {
  public:
    CompositeRedirection(Display* display, Window window);
    ~CompositeRedirection();
    CompositeRedirection(const CompositeRedirection&) = delete;
    CompositeRedirection& operator=(const CompositeRedirection&) = delete;

  private:
    Display* m_pDisplay;
    Window m_window;
};
