#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

#include "dexmo/geometry.h"
#include "foundation/x_display_ptr.h"
#include "linux/frame_composition.h"
#include "linux/x11/window_repaint_guard.h"
#include "linux/x11/x11_grab_resources.h"

namespace kro {
class IShareFrame;
}
class ShareCapturerContext;

/// Reads the pixels of one monitor or one window from the X server.
///
/// Monitor mode (`init`) grabs the CRTC rectangle of one RandR output from the root window. Window mode
/// (`initForWinow`) grabs one window that it redirects with Xcomposite, so that its content is readable
/// even where other windows cover it. The fastest grab method the server offers is used: a MIT-SHM
/// pixmap filled by XCopyArea, else XShmGetImage, else XGetImage. The cursor is painted into the grabbed
/// pixels (XFixes). A desktop share gets a new BGRA frame of the grabbed size; an application or window
/// share gets the pixels composed into the frame its capturer prepared, at the window's place in the
/// shared display's box, or hands them to the capturer's composition (GrabWindow).
///
/// In window mode only the part of the window on the box of the shared displays is grabbed, since
/// nothing else can reach a frame: a window far larger than the displays costs what the box costs, in
/// memory and in every grab.
///
/// A window that is unmapped when it is grabbed shows nothing: its picture is empty, since a redirected
/// window that is not shown keeps no content of its own. A window that was unmapped and is shown again
/// is set up afresh, so that what the server put into its new pixmap is kept out until it repaints.
///
/// Each grabber owns its own X connection and every server resource it makes. Every request of a set-up
/// test or a grab runs inside an XErrorTrap of this connection and thread, so an X error fails the step
/// that caused it and never reaches another grabber. Only 32-bit pixels are handled: any other pixmap
/// format fails the set-up.
///
/// All calls to one grabber come from one thread.
class CShareScreenCapturerX11Base {
  public:
    explicit CShareScreenCapturerX11Base(std::shared_ptr<ShareCapturerContext>& context);
    /// Stops, then releases the context.
    ~CShareScreenCapturerX11Base();

    CShareScreenCapturerX11Base(const CShareScreenCapturerX11Base&) = delete;
    CShareScreenCapturerX11Base& operator=(const CShareScreenCapturerX11Base&) = delete;

    /// Monitor mode for display id `monitorId` (RandR output index + 48). Stops a set-up grabber first.
    /// A failure (no server, no such or no connected output, a pixel format other than 32 bits) leaves
    /// it not initialized, with no open connection. `mouse`: paint the cursor.
    void init(int monitorId, bool mouse);
    /// Window mode for `window`. Stops a set-up grabber first. A failure (no server, Xcomposite below
    /// 0.2, an unreadable window, a pixel format other than 32 bits) leaves it not initialized.
    void initForWinow(unsigned long window, bool mouse);
    /// One grab into `frame`: 0, or SHARE_ERROR_FAILURE when not set up, when the grab raised an X
    /// error or when the frame could not take the picture.
    int Capture(kro::IShareFrame* frame);
    /// Window mode: grabs the part of the window, which lies at `place` (root coordinates) for the
    /// caller, that lies on the shared displays' box, and points `picture` at its pixels, with `cursor`
    /// (fetched once for all the windows of a frame; null: none) painted in where it lies over `place`.
    /// A `place` of another size than the window had at the set-up sets the grabber up again first.
    /// 0 (with an empty picture when the window was not shown at the grab or lies off the box), or
    /// SHARE_ERROR_FAILURE when not set up in window mode, when the set-up or the grab failed.
    int GrabWindow(const QELRect& place, const XFixesCursorImage* cursor, WindowPicture& picture);
    /// Releases every server resource, closes the connection and forgets the target, so the next
    /// set-up check sets the grabber up again.
    void Stop();
    /// Releases the plain image, then the pixmap, then the shared-memory image that it lies over.
    void release();
    void releaseImage();
    void releaseShmImage();
    void releasePixmap();

    /// Writes `data` (width x height BGRA pixels, rows packed) to /tmp/capture_<n>.bmp, created for the
    /// owner only; an existing link or a file that is not the caller's is not written. Debug aid.
    void saveAsBMP(char* data, int unused, int width, int height);

    /// Keeps the shared-memory methods out of the next set-ups (diagnostics and tests): the pixmap copy
    /// unless `shmPixmap`, both unless `shmImage`.
    void LimitGrabMethods(bool shmPixmap, bool shmImage) {
        allowShmPixmap = shmPixmap;
        allowShmImage = shmImage;
    }

    // ---- State, read by the capture templates and tests. ----
    bool IsInitialized() const { return initialized; }
    bool IsWindowMode() const { return windowMode; }
    int GetMonitorId() const { return monitorId; }
    Window GetTargetWindow() const { return targetWindow; }
    const QELRect& GetCaptureArea() const { return captureArea; }
    bool UsesShmPixmap() const { return canUseShmXImageWithPixmap; }
    bool UsesShmImage() const { return canUseShmXImage; }
    bool DrawsCursor() const { return drawCursor; }

  private:
    bool openConnection();
    // Releases every resource and closes the connection; the target stays recorded.
    void closeConnection();
    bool checkPixelFormat();
    void setupGrabMethods(bool windowTarget);
    bool supportShmXImage();
    bool supportShmXImageWithPixmap();
    bool initPixmap();
    bool setupMouse(bool selectEvents);
    // Fetches the cursor image and paints it; false when there is none.
    bool paintMousePointer();
    // Paints `cursor` into the grabbed picture where it lies over the capture area.
    void paintCursor(const XFixesCursorImage& cursor);
    // Window mode: follows the queued events (a move, a resize, a new mapping); answers whether it set
    // the grabber up again.
    bool ProcessPendingXEvents();
    // Takes every queued event; follows the target's mapping (window mode) and answers whether the
    // target was reconfigured.
    bool drainEvents();
    // Grabs, then points `picture` at the pixels unless the target window was not shown at the grab;
    // `withCursor`: the cursor is fetched and painted in.
    int grabPicture(WindowPicture& picture, bool withCursor);
    // Grabs `grabbedPart` into the image of the first usable method; the pixels, or null on failure.
    // `notShown`: the grab failed because the target window exists but is not viewable.
    XImage* grab(bool& notShown);
    // Window mode: the target still exists and is not viewable (unmapped, or inside an unmapped window).
    bool targetExistsUnshown();
    // The box of the shared displays (root coordinates); empty without a context or a display.
    QELRect displayBox() const;
    // The size the shared-memory image and pixmap are made with: the capture area, and in window mode
    // with a context no more than the display box.
    QELSize grabCapacity() const;
    // What a grab of `area` reads (root coordinates): in window mode with a context the part of it on
    // the display box, else all of it.
    QELRect partToGrab(const QELRect& area) const;
    // Whether that part of `area` fits the shared-memory image made at the set-up.
    bool partFits(const QELRect& area) const;
    int fillNewFrame(kro::IShareFrame* frame, const XImage* pixels, bool pointerCaptured);
    XImage* currentImage() const;

    bool canUseShmXImageWithPixmap = false;
    bool canUseShmXImage = false;
    bool canUseXImage = true;
    bool initialized = false;
    bool drawCursor = false;
    bool windowMode = false;
    bool allowShmPixmap = true;
    bool allowShmImage = true;
    // Window mode: the target is mapped, and it was unmapped at some point since the set-up.
    bool windowMapped = false;
    bool windowUnmappedSinceSetUp = false;
    QELRect captureArea;
    // The part of the capture area that the last grab read (root coordinates); the image's first pixel.
    QELRect grabbedPart;
    // Declared before every resource made on it, so it is closed after them.
    XDisplayPtr display;
    int monitorId = -1;
    Window targetWindow = 0;
    XWindowAttributes windowAttributes{};
    std::unique_ptr<ShmImage> shmImage;
    std::unique_ptr<PixmapOwner> shmPixmap;
    std::unique_ptr<GCOwner> gc;
    XImagePtr image;
    std::unique_ptr<CompositeRedirection> redirection;
    // Made after the redirection and gone before it.
    std::unique_ptr<WindowRepaintGuard> repaintGuard;
    std::shared_ptr<ShareCapturerContext> context;
};
