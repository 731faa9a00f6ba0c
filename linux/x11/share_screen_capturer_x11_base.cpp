/*
 * Sets up a connection to the X server for one monitor or one redirected window, reads its pixels
 * and passes them on as a filled frame or as a picture that points into the grabbed image. A
 * set-up records the target's area, then chooses between a shared pixmap, a shared image and a
 * plain image; its last step sets the initialized flag, without which a grab is refused. In window
 * mode, pending X events are read around each grab, and a new size or a return to the screen leads
 * to a fresh set-up on a new connection. The cursor is painted into the grabbed image itself, so
 * it has to follow the grab and precede any copy. Resources are released before the connection
 * they belong to, and the shared pixmap before the memory it lies on.
 */
#include "linux/x11/share_screen_capturer_x11_base.h"

#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "context/share_capturer_context.h"
#include "dexmo/share_errors.h"
#include "dexmo/share_frame.h"
#include "foundation/linux_x11_utils.h"
#include "foundation/qel_region.h"
#include "foundation/row_copy.h"
#include "foundation/share_trace.h"
#include "foundation/share_util.h"
#include "foundation/x_error_trap.h"
#include "foundation/xrandr_ptr.h"
#include "linux/x11/x11_grabber_error_handler.h"

namespace {

// Monitor ids start at this value: id 48 is output 0 of the screen resources, id 50 is output 2.
constexpr int kDisplayIdOffset = 48;
// Has to agree with kBitsPerPixel; row sizes and pixel offsets are computed with it, and
// checkPixelFormat turns away targets of another pixel size.
constexpr int kBytesPerPixel = 4;
constexpr int kBitsPerPixel = 32;
// The first refusal of an uninitialised grab is traced, then one in this many.
ShareTraceThinner g_notInitializedThinner(100);
// Numbers the dump files, so two dumps of one process, even from different threads, never share a
// path.
std::atomic<unsigned> g_dumpCounter{1};

// The right edge is exclusive: left 10 and right 30 give 20. A reversed rectangle gives a negative
// width, which is why callers test for less than 1.
int Width(const QELRect& rect) {
    return rect.right - rect.left;
}
int Height(const QELRect& rect) {
    return rect.bottom - rect.top;
}

QELRect Intersection(const QELRect& a, const QELRect& b) {
    const QELRect cut(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                      std::min(a.bottom, b.bottom));
    // Rectangles that merely touch do not overlap: 0..100 and 100..200 cut to 100..100, which
    // fails the test and yields a default rectangle instead of one with reversed edges.
    return cut.left < cut.right && cut.top < cut.bottom ? cut : QELRect();
}

// One pixel channel of a premultiplied cursor over the destination byte.
uint8_t BlendChannel(unsigned source, unsigned alpha, uint8_t destination) {
    // Adding 127 rounds the division to the nearest value. Source 50, alpha 128 over 200 gives 50
    // + (127 * 200 + 127) / 255 = 50 + 100 = 150. The sum stays within a byte because a
    // premultiplied source is no larger than its alpha.
    return static_cast<uint8_t>(source + ((255 - alpha) * destination + 127) / 255);
}

// Writes the lowest byte first whatever the machine's own order: 0x0102 in 2 bytes becomes 02 01.
// The array access is unchecked, so offset + bytes must not exceed 54.
void PutLE(std::array<uint8_t, 54>& header, size_t offset, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) header[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// No connection is opened here; that waits for init or initForWinow. The context may be null, and
// the methods that read it allow for that.
CShareScreenCapturerX11Base::CShareScreenCapturerX11Base(std::shared_ptr<ShareCapturerContext>& context)
    : context(context) {
    SHARE_TRACE_INFO("CShareScreenCapturerX11Base::CShareScreenCapturerX11Base display"
                     << static_cast<const void*>(display.get()));
}

CShareScreenCapturerX11Base::~CShareScreenCapturerX11Base() {
    // Stop releases in the order the X resources need, which the plain destruction of the members
    // would not state.
    Stop();
}

bool CShareScreenCapturerX11Base::openConnection() {
    // An open connection is kept and not registered again, so each registration is matched by the
    // one removal in closeConnection.
    if (display) return true;
    display = OpenXDisplay();
    if (!display) return false;
    X11GrabberErrors::RegisterConnection(display.get());
    return true;
}

// Looks up how the server stores pixels of the target's depth; a depth of 24, for example, is
// commonly stored in 32 bits. windowAttributes must be filled before the call. A depth that is not
// listed counts as unsuitable.
bool CShareScreenCapturerX11Base::checkPixelFormat() {
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display.get(), &count);
    LinuxX11Utils::DeferXFree freeFormats(formats);
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == windowAttributes.depth) return formats[i].bits_per_pixel == kBitsPerPixel;
    }
    return false;
}

void CShareScreenCapturerX11Base::init(int monitorId, bool mouse) {
    // Stop also sets monitorId to -1, so the new id has to be stored after it.
    if (initialized) Stop();
    windowMode = false;
    this->monitorId = monitorId;
    if (!openConnection()) {
        SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::init display = NULL");
        return;
    }
    Display* dpy = display.get();
    targetWindow = DefaultRootWindow(dpy);
    SHARE_TRACE_INFO("CShareScreenCapturerX11Base::init DISPLAY = " << static_cast<const void*>(dpy)
                                                                    << ",rootWindow = " << targetWindow);
    XGetWindowAttributes(dpy, targetWindow, &windowAttributes);
    SHARE_TRACE_INFO("CShareScreenCapturerX11Base::init rootWindow attr.width =  "
                     << windowAttributes.width << ",attrs.height = " << windowAttributes.height
                     << "attr.visual =  " << static_cast<const void*>(windowAttributes.visual)
                     << ",attrs.depth = " << windowAttributes.depth);

    XRRScreenResourcesPtr resources(XRRGetScreenResources(dpy, targetWindow));
    if (!resources) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerX11Base::init XRRGetScreenResources error, cannot get screen resource");
        closeConnection();
        return;
    }
    SHARE_TRACE_INFO(
        "CShareScreenCapturerX11Base::init XRRGetScreenResources success, scrNumber, scrNum-48 = "
        << (monitorId - kDisplayIdOffset) << " ,res->noutput = " << resources->noutput);
    const int index = monitorId - kDisplayIdOffset;
    XRROutputInfoPtr output;
    // An index outside the outputs leaves output null, and the next test then treats it like a
    // monitor that is not connected.
    if (index >= 0 && index < resources->noutput)
        output.reset(XRRGetOutputInfo(dpy, resources.get(), resources->outputs[index]));
    // A connected output that is switched off has no crtc, and so no area on the root window to
    // grab.
    if (!output || output->connection != RR_Connected || !output->crtc) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerX11Base::init There's no monitor connected. updateCaptureRect failed.");
        closeConnection();
        return;
    }
    XRRCrtcInfoPtr crtc(XRRGetCrtcInfo(dpy, resources.get(), output->crtc));
    if (!crtc) {
        SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::init getCrtcInfo failed. number=" << monitorId);
        closeConnection();
        return;
    }
    // The area is in root coordinates: a monitor 2560 wide placed at x = 1920 spans 1920 to 4480.
    captureArea = QELRect(crtc->x, crtc->y, crtc->x + static_cast<int>(crtc->width),
                          crtc->y + static_cast<int>(crtc->height));
    if (!checkPixelFormat()) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerX11Base::init pixels are not 32 bits, depth=" << windowAttributes.depth);
        closeConnection();
        return;
    }
    // Cursor-change events are not selected here: nothing would read them in monitor mode.
    if (mouse) drawCursor = setupMouse(false);
    // Needs windowAttributes and captureArea as set above, since the shared image is created with
    // their visual, depth and size.
    setupGrabMethods(false);
    SHARE_TRACE_INFO("CShareScreenCapturerX11Base::init X Server capability: canUseShmXImageWithPixmap = "
                     << canUseShmXImageWithPixmap << ", canUseShmXImage = " << canUseShmXImage
                     << ", canUseXImage = " << canUseXImage);
    // Set last, so a set-up that returned early leaves a grabber that refuses to capture.
    initialized = true;
}

// The window is taken by value, which lets callers pass targetWindow itself although Stop sets
// that member to 0. Success shows only in the initialized flag, so callers test it afterwards.
void CShareScreenCapturerX11Base::initForWinow(unsigned long window, bool mouse) {
    if (initialized) Stop();
    // Has to be set before setupGrabMethods, because grabCapacity limits the image to the
    // displays' box in window mode only.
    windowMode = true;
    monitorId = -1;
    if (!openConnection()) {
        SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::initForWinow display = NULL");
        return;
    }
    Display* dpy = display.get();
    targetWindow = window;
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 2;
    // Composite 0.1 is refused, while 0.2 and 1.0 pass.
    if (!XCompositeQueryExtension(dpy, &eventBase, &errorBase) ||
        !XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2)) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerX11Base::initForWinow Xcomposite extension not available or too old.");
        return;
    }
    // Supplies both the attributes and the root-coordinate area that the format check and the
    // choice of grab method below rely on.
    if (!LinuxX11Utils::GetWindowRect(dpy, window, &windowAttributes, captureArea)) {
        SHARE_TRACE_INFO("CShareScreenCapturerX11Base::initForWinow GetWindowRect fail DISPLAY = "
                         << static_cast<const void*>(dpy) << ",rootWindow = " << window);
        return;
    }
    if (!checkPixelFormat()) {
        SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::initForWinow pixels are not 32 bits, depth="
                          << windowAttributes.depth);
        return;
    }
    if (mouse) drawCursor = setupMouse(true);
    setupGrabMethods(true);
    SHARE_TRACE_INFO(
        "CShareScreenCapturerX11Base::initForWinow X Server capability: canUseShmXImageWithPixmap = "
        << canUseShmXImageWithPixmap << ", canUseShmXImage = " << canUseShmXImage
        << ", canUseXImage = " << canUseXImage << ShareUtil::QELRectToString(captureArea));
    // X requests are asynchronous, so an error of the selection or the redirection may arrive much
    // later. The XSync below brings it in while this trap is still set.
    XErrorTrap trap(dpy);
    // This mask delivers the configure, map, unmap and destroy events that drainEvents turns into
    // state.
    XSelectInput(dpy, window, StructureNotifyMask);
    redirection = std::make_unique<CompositeRedirection>(dpy, window);
    XSync(dpy, False);
    if (trap.GetLastErrorAndDisable() != 0) {
        SHARE_TRACE_ERROR(
            "CShareScreenCapturerX11Base::initForWinow the window cannot be redirected, window=" << window);
        redirection.reset();
        return;
    }
    repaintGuard = std::make_unique<WindowRepaintGuard>(dpy, window, Width(captureArea), Height(captureArea));
    // Only the starting value comes from the attributes; from here on drainEvents keeps it up to
    // date.
    windowMapped = windowAttributes.map_state == IsViewable;
    // Clearing this ends the cycle in ProcessPendingXEvents, which would otherwise set the window
    // up again on every call.
    windowUnmappedSinceSetUp = false;
    initialized = true;
}

// Tries the fastest way first and leaves the flags telling grab which one to use: shared pixmap,
// then shared image, then XGetImage, which is always left as the fallback. The flags are cleared
// first because the support functions return them unchanged when they fail.
void CShareScreenCapturerX11Base::setupGrabMethods(bool windowTarget) {
    canUseXImage = true;
    canUseShmXImageWithPixmap = false;
    canUseShmXImage = false;
    if (!allowShmImage || !supportShmXImage()) return;
    if (allowShmPixmap) supportShmXImageWithPixmap();
    // A window is read through the pixmap only: XShmGetImage of a redirected window is not used.
    if (windowTarget && !canUseShmXImageWithPixmap) {
        canUseShmXImage = false;
        releaseShmImage();
    }
}

// With the mouse requested, the result becomes drawCursor, so a server without XFixes still allows
// grabs, just without the pointer.
bool CShareScreenCapturerX11Base::setupMouse(bool selectEvents) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XFixesQueryExtension(display.get(), &eventBase, &errorBase)) return false;
    if (selectEvents) XFixesSelectCursorInput(display.get(), targetWindow, XFixesDisplayCursorNotifyMask);
    return true;
}

bool CShareScreenCapturerX11Base::supportShmXImage() {
    if (!XShmQueryExtension(display.get())) return canUseShmXImage;
    // For a window this can be smaller than the window itself, so the image's size must not be
    // taken for the window's; partFits checks whether it still suffices.
    const QELSize capacity = grabCapacity();
    shmImage = ShmImage::Create(display.get(), windowAttributes.visual, windowAttributes.depth,
                                capacity.width, capacity.height);
    if (!shmImage) return canUseShmXImage;
    canUseShmXImage = true;
    SHARE_TRACE_INFO("CShareScreenCapturerX11Base::supportShmXImage Shm Image API can be used.");
    return true;
}

// Needs the shared image to exist, because the pixmap is laid over its memory. A failure leaves
// canUseShmXImage set, so a monitor can still be read with XShmGetImage.
bool CShareScreenCapturerX11Base::supportShmXImageWithPixmap() {
    if (!canUseShmXImage) {
        releaseShmImage();
        return canUseShmXImageWithPixmap;
    }
    canUseShmXImageWithPixmap = initPixmap();
    if (canUseShmXImageWithPixmap) {
        SHARE_TRACE_INFO(
            "CShareScreenCapturerX11Base::supportShmXImageWithPixmap Shm Image Pixmap API can be used.");
    } else {
        releasePixmap();
    }
    return canUseShmXImageWithPixmap;
}

bool CShareScreenCapturerX11Base::initPixmap() {
    Display* dpy = display.get();
    // The pixmap and the image describe the same bytes, so the server's shared pixmaps must use
    // the ZPixmap layout that the pixel code reads.
    if (XShmPixmapFormat(dpy) != ZPixmap) return false;
    XErrorTrap pixmapTrap(dpy);
    // The pixmap uses the image's own segment as its storage: whatever is copied into the pixmap
    // appears in shmImage's data without a further transfer.
    const Pixmap pixmap = XShmCreatePixmap(dpy, targetWindow, shmImage->Image()->data, shmImage->Segment(),
                                           static_cast<unsigned>(shmImage->Image()->width),
                                           static_cast<unsigned>(shmImage->Image()->height),
                                           static_cast<unsigned>(windowAttributes.depth));
    XSync(dpy, False);
    auto pixmapOwner = std::make_unique<PixmapOwner>(dpy, pixmap);
    if (pixmapTrap.GetLastErrorAndDisable() != 0) {
        SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::initPixmap Detected error in XShmCreatePixmap.");
        return false;
    }
    XErrorTrap gcTrap(dpy);
    XGCValues values{};
    // Without IncludeInferiors, a copy from the root or from a window would leave out the areas
    // covered by child windows.
    values.subwindow_mode = IncludeInferiors;
    // Otherwise every XCopyArea would queue exposure events that nothing here uses.
    values.graphics_exposures = False;
    auto gcOwner = std::make_unique<GCOwner>(
        dpy, XCreateGC(dpy, targetWindow, GCSubwindowMode | GCGraphicsExposures, &values));
    XSync(dpy, False);
    if (gcTrap.GetLastErrorAndDisable() != 0) {
        SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::initPixmap Detected error in XCreateGC.");
        return false;
    }
    // The members are filled only after both requests succeeded, so a failed attempt never leaves
    // a pixmap without its graphics context.
    shmPixmap = std::move(pixmapOwner);
    gc = std::move(gcOwner);
    return true;
}

// Follows the choice made in grab, so the cursor lands in the image that was just read. On the
// XGetImage way it is null until a grab has succeeded.
XImage* CShareScreenCapturerX11Base::currentImage() const {
    return (canUseShmXImageWithPixmap || canUseShmXImage) && shmImage ? shmImage->Image() : image.get();
}

// Tells a hidden window from a destroyed one. The window can vanish at any moment, so the query is
// trapped; an error gives false, and grab then reports a failure instead of an empty picture.
bool CShareScreenCapturerX11Base::targetExistsUnshown() {
    Display* dpy = display.get();
    XWindowAttributes attributes{};
    XErrorTrap trap(dpy);
    const Status ok = XGetWindowAttributes(dpy, targetWindow, &attributes);
    if (trap.GetLastErrorAndDisable() != 0 || !ok) return false;
    return attributes.map_state != IsViewable;
}

QELRect CShareScreenCapturerX11Base::displayBox() const {
    QELRect box;
    if (context) context->GetDisplayBoxRect(box);
    return box;
}

QELSize CShareScreenCapturerX11Base::grabCapacity() const {
    QELSize size{Width(captureArea), Height(captureArea)};
    if (!windowMode || !context) return size;
    // Wherever the window lies, the part of it on the box is no larger than the box.
    const QELRect box = displayBox();
    // A 5000x800 window on a 1920x1080 box needs only 1920x800. The lower limit of 1 keeps the
    // image creatable when the box is empty.
    size.width = std::max(1, std::min(size.width, Width(box)));
    size.height = std::max(1, std::min(size.height, Height(box)));
    return size;
}

// Works in root coordinates: a window from -100 to 700 on a box from 0 to 1920 leaves 0 to 700. A
// monitor's area is passed through whole.
QELRect CShareScreenCapturerX11Base::partToGrab(const QELRect& area) const {
    if (!windowMode || !context) return area;
    return Intersection(area, displayBox());
}

bool CShareScreenCapturerX11Base::partFits(const QELRect& area) const {
    // Only a shared image has a fixed size from the set-up; XGetImage allocates a fitting one for
    // each grab, so there everything fits.
    if (!windowMode || !shmImage || !(canUseShmXImageWithPixmap || canUseShmXImage)) return true;
    const QELRect part = partToGrab(area);
    return Width(part) <= shmImage->Image()->width && Height(part) <= shmImage->Image()->height;
}

// The caller must set grabbedPart first. The returned image stays owned by this object and is
// overwritten or freed by the next grab or set-up. notShown is set to true only together with a
// null result.
XImage* CShareScreenCapturerX11Base::grab(bool& notShown) {
    notShown = false;
    Display* dpy = display.get();
    // The window's pixels are read relative to the window, the monitor's relative to the root.
    const int x = windowMode ? grabbedPart.left - captureArea.left : grabbedPart.left;
    // With the window's top at 100 and the grabbed part starting at 150, y is 50.
    const int y = windowMode ? grabbedPart.top - captureArea.top : grabbedPart.top;
    const unsigned width = static_cast<unsigned>(Width(grabbedPart));
    const unsigned height = static_cast<unsigned>(Height(grabbedPart));
    XErrorTrap trap(dpy);
    XImage* pixels = nullptr;
    if (canUseShmXImageWithPixmap && shmImage && shmPixmap && gc) {
        // The part is copied to the pixmap's corner, so image row 0 is the part's first row. The
        // XSync after it waits until the server has finished writing the segment; reading earlier
        // could show a half-copied picture.
        XCopyArea(dpy, targetWindow, shmPixmap->Get(), gc->Get(), x, y, width, height, 0, 0);
        XSync(dpy, False);
        pixels = shmImage->Image();
    } else if (canUseShmXImage && shmImage) {
        // XShmGetImage takes its size from the image, not from width and height. Only monitors
        // come here, and their image was created exactly as large as the capture area.
        const Status ok = XShmGetImage(dpy, targetWindow, shmImage->Image(), x, y, AllPlanes);
        XSync(dpy, False);
        pixels = ok ? shmImage->Image() : nullptr;
    } else {
        // Frees the previous picture before the next is fetched, so two full images are never held
        // at once.
        image.reset();
        image.reset(XGetImage(dpy, targetWindow, x, y, width, height, AllPlanes, ZPixmap));
        if (!image) {
            // The server answers no image of a window that is not viewable; such a window has no
            // content of its own, as the pixmap copy finds it too.
            notShown = windowMode && targetExistsUnshown();
            if (!notShown) SHARE_TRACE_ERROR("CShareScreenCapturerX11Base::Capture XGetImage fail!");
            return nullptr;
        }
        XSync(dpy, False);
        pixels = image.get();
    }
    const int error = trap.GetLastErrorAndDisable();
    if (error != 0) {
        // The segment still holds an older picture: never deliver it.
        SHARE_TRACE_ERROR("X Window Error happened during a grab, error_code = "
                          << error << " [this=" << static_cast<const void*>(this) << "]");
        return nullptr;
    }
    // The code that reads or paints these pixels relies on this check. A shared image may be
    // larger than the part, hence the comparison by less-than; a width of 100 needs at least 400
    // bytes per line.
    if (!pixels || pixels->bits_per_pixel != kBitsPerPixel || pixels->width < static_cast<int>(width) ||
        pixels->height < static_cast<int>(height) || pixels->bytes_per_line < pixels->width * kBytesPerPixel)
        return nullptr;
    // The pixels begin at the grabbed part, so the guard is given that part's offset within the
    // window, not a screen position.
    if (windowMode && repaintGuard) {
        repaintGuard->Update();
        repaintGuard->Blank(reinterpret_cast<uint8_t*>(pixels->data), pixels->bytes_per_line, x, y,
                            static_cast<int>(width), static_cast<int>(height));
    }
    return pixels;
}

int CShareScreenCapturerX11Base::Capture(kro::IShareFrame* frame) {
    if (!initialized) {
        SHARE_TRACE_THINNED(g_notInitializedThinner, RK_TRACE_ERROR,
                            "CShareScreenCapturerX11Base::Capture not initialized");
        return kro::SHARE_ERROR_FAILURE;
    }
    if (!frame) return kro::SHARE_ERROR_FAILURE;
    ProcessPendingXEvents();
    // Handling the events may have set the window up again, and that can fail.
    if (!initialized) return kro::SHARE_ERROR_FAILURE;
    const kro::SHARE_MODE mode = context ? context->m_eShareMode.load() : kro::SHARE_MODE_DESKTOP;
    if (mode == kro::SHARE_MODE_APPLICATION || mode == kro::SHARE_MODE_WINDOW) {
        // The shared displays' box grew past what the set-up made room for.
        if (!partFits(captureArea)) initForWinow(targetWindow, drawCursor);
        if (!initialized) return kro::SHARE_ERROR_FAILURE;
        WindowPicture picture;
        const int result = grabPicture(picture, true);
        // A window that is hidden or off the displays also gives 0, with an empty picture, and is
        // still handed to DrawWindowPicture.
        if (result != 0) return result;
        QELRegion displayRegion;
        // The context cannot be null here: without one, the mode above is the desktop's.
        context->GetDisplayRegion(displayRegion);
        QELRect box;
        displayRegion.GetRgnBox(box);
        DrawWindowPicture(frame, box, displayRegion, picture, captureArea);
        return 0;
    }
    grabbedPart = captureArea;
    bool notShown = false;
    const XImage* pixels = grab(notShown);
    if (!pixels) return kro::SHARE_ERROR_FAILURE;
    // Paints into the very image that pixels points to, so it has to run before fillNewFrame
    // copies the rows.
    const bool pointerCaptured = drawCursor ? paintMousePointer() : false;
    return fillNewFrame(frame, pixels, pointerCaptured);
}

// Takes only the position from place; the size stays the one read at set-up. The picture points
// into the grabber's image, so it must be used before the next grab. A null cursor means none is
// painted.
int CShareScreenCapturerX11Base::GrabWindow(const QELRect& place, const XFixesCursorImage* cursor,
                                            WindowPicture& picture) {
    picture = WindowPicture();
    if (!initialized || !windowMode) {
        SHARE_TRACE_THINNED(g_notInitializedThinner, RK_TRACE_ERROR,
                            "CShareScreenCapturerX11Base::Capture not initialized");
        return kro::SHARE_ERROR_FAILURE;
    }
    // At most one set-up per grab. One made for the grabber's own events read the window's size from
    // the server, so a place of another size is only the walk's older view, which catches up next tick.
    const bool setUp = ProcessPendingXEvents();
    const bool resized =
        !setUp && (Width(place) != Width(captureArea) || Height(place) != Height(captureArea));
    // The fit is tested at the caller's position, since the visible part depends on where the
    // window lies.
    const QELRect placed(place.left, place.top, place.left + Width(captureArea),
                         place.top + Height(captureArea));
    if (initialized && (resized || !partFits(placed))) initForWinow(targetWindow, drawCursor);
    if (!initialized) return kro::SHARE_ERROR_FAILURE;
    // The caller's place is where the picture goes, so the cursor is painted relative to it.
    captureArea =
        QELRect(place.left, place.top, place.left + Width(captureArea), place.top + Height(captureArea));
    // The cursor is left out here because the caller supplies it; fetching it as well would paint
    // it twice.
    const int result = grabPicture(picture, false);
    if (result == 0 && picture.pixels && drawCursor && cursor) paintCursor(*cursor);
    return result;
}

// Returns 0 with an empty picture when there is nothing to show, and an error only when the grab
// itself failed, so callers must look at picture.pixels too.
int CShareScreenCapturerX11Base::grabPicture(WindowPicture& picture, bool withCursor) {
    picture = WindowPicture();
    // Only what can reach the frame is grabbed: a window far larger than the displays costs no more.
    grabbedPart = partToGrab(captureArea);
    if (Width(grabbedPart) < 1 || Height(grabbedPart) < 1) {
        // Even with nothing to grab, the events are read, so the queue does not grow and the
        // mapped state stays current.
        if (windowMode) drainEvents();
        return 0;
    }
    bool notShown = false;
    XImage* pixels = grab(notShown);
    // The grab waited for the server, so an unmapping that it came after is queued by now. The pixels
    // of a window that was not shown are not its own.
    if (windowMode) drainEvents();
    if (notShown) return 0;
    if (!pixels) return kro::SHARE_ERROR_FAILURE;
    if (windowMode && (!windowMapped || windowUnmappedSinceSetUp)) return 0;
    if (withCursor && drawCursor) paintMousePointer();
    picture.pixels = reinterpret_cast<const uint8_t*>(pixels->data);
    picture.lineBytes = static_cast<size_t>(pixels->bytes_per_line);
    // Offsets within the window: with the window's left at -100 and the grabbed part starting at
    // 0, picture.left is 100.
    picture.left = grabbedPart.left - captureArea.left;
    picture.top = grabbedPart.top - captureArea.top;
    picture.width = Width(grabbedPart);
    picture.height = Height(grabbedPart);
    return 0;
}

int CShareScreenCapturerX11Base::fillNewFrame(kro::IShareFrame* frame, const XImage* pixels,
                                              bool pointerCaptured) {
    const int width = Width(captureArea);
    const int height = Height(captureArea);
    // Has to come first: the line size and line addresses read below belong to the format and size
    // set here.
    if (frame->SetFrameInfo(kro::SHARE_FRAME_FORMAT_BGRA, width, height, width * kBytesPerPixel,
                            ShareUtil::GetCaptureFrameTimeStamp()) != 0)
        return kro::SHARE_ERROR_FAILURE;
    const size_t rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
    if (static_cast<size_t>(frame->GetFrameLineBytes()) < rowBytes) return kro::SHARE_ERROR_FAILURE;
    // Every line must lie inside the frame's memory; the last one is checked, the others lie before it.
    uint8_t* first = frame->GetFrameLineData(0);
    if (!first || !frame->GetFrameLineData(height - 1)) return kro::SHARE_ERROR_FAILURE;
    // The two line sizes may differ, as either side can pad its rows; only rowBytes of each row
    // are copied, 7680 for a width of 1920.
    RowCopy::CopyRows(first, static_cast<size_t>(frame->GetFrameLineBytes()),
                      reinterpret_cast<const uint8_t*>(pixels->data),
                      static_cast<size_t>(pixels->bytes_per_line), rowBytes, static_cast<size_t>(height));
    // The existing values are read and written back, so fields other than these two are kept.
    kro::IShareFrame::MetaInfo info = frame->GetMetaInfo();
    info.captureRect = captureArea;
    info.pointerCaptured = pointerCaptured;
    frame->SetMetaInfo(info);
    return 0;
}

// True means the cursor's image was obtained, even if paintCursor then finds it outside the area.
// In that case the grabbed image is unchanged.
bool CShareScreenCapturerX11Base::paintMousePointer() {
    SHARE_TRACE_VERBOSE("CaptureEngineLinux::paintMousePointer Start paintting mouse path. ");
    XFixesCursorImage* cursor = XFixesGetCursorImage(display.get());
    if (!cursor) {
        SHARE_TRACE_ERROR("CaptureEngineLinux::paintMousePointer Paint mouse error. ");
        return false;
    }
    LinuxX11Utils::DeferXFree freeCursor(cursor);
    SHARE_TRACE_VERBOSE("CaptureEngineLinux::paintMousePointer: Get the icon of mouse. ");
    paintCursor(*cursor);
    return true;
}

void CShareScreenCapturerX11Base::paintCursor(const XFixesCursorImage& image) {
    const XFixesCursorImage* cursor = &image;
    XImage* target = currentImage();
    if (!target) return;
    // The hot spot is the cursor image's point that lies at the pointer position. A pointer at x =
    // 500 with xhot 4 and an area starting at 100 puts the image's first column at 396.
    const int column0 = cursor->x - cursor->xhot - captureArea.left;
    const int row0 = cursor->y - cursor->yhot - captureArea.top;
    const int W = Width(captureArea);
    const int H = Height(captureArea);
    if (column0 < 0 || cursor->x - cursor->xhot > captureArea.right || row0 < 0 || H < 0) {
        SHARE_TRACE_VERBOSE(
            "CaptureEngineLinux::paintMousePointer Cursor is not in capture screen, do not paint it.");
        return;
    }
    // Rows and columns count from the capture area's corner; the image holds only the grabbed part of
    // it, and is written only there.
    const int partLeft = grabbedPart.left - captureArea.left;
    const int partTop = grabbedPart.top - captureArea.top;
    // The tightest of the cursor, the area, the grabbed part and the image wins. A 24-row cursor
    // at row 1070 of a fully grabbed 1080-row area ends at 1080, so 10 rows are considered.
    const int rowEnd = std::min({row0 + static_cast<int>(cursor->height), H, partTop + Height(grabbedPart),
                                 partTop + target->height});
    const int columnEnd = std::min({column0 + static_cast<int>(cursor->width), W,
                                    partLeft + Width(grabbedPart), partLeft + target->width});
    // Starting at the part's first row keeps r - partTop from going negative and addressing memory
    // before the image.
    for (int r = std::max(row0, partTop); r < rowEnd; ++r) {
        uint8_t* line = reinterpret_cast<uint8_t*>(target->data) +
                        static_cast<size_t>(r - partTop) * target->bytes_per_line;
        for (int c = std::max(column0, partLeft); c < columnEnd; ++c) {
            if (c == 0 || r == 0) {
                SHARE_TRACE_VERBOSE("CaptureEngineLinux::paintMousePointer line = " << r);
                SHARE_TRACE_VERBOSE("CaptureEngineLinux::paintMousePointer column = " << c);
                continue;
            }
            // XFixes stores each pixel in an unsigned long, which may be 8 bytes wide with the
            // colour in the low 32 bits. The index therefore counts elements, not bytes.
            const unsigned long argb = cursor->pixels[static_cast<size_t>(r - row0) * cursor->width +
                                                      static_cast<size_t>(c - column0)];
            const unsigned alpha = (argb >> 24) & 0xFF;
            if (alpha == 0) continue;
            uint8_t* pixel = line + static_cast<size_t>(c - partLeft) * kBytesPerPixel;
            // Ordered blue, green, red to match the bytes in memory; the fourth byte of the pixel
            // stays as grabbed.
            const unsigned channels[3] = {static_cast<unsigned>(argb & 0xFF),
                                          static_cast<unsigned>((argb >> 8) & 0xFF),
                                          static_cast<unsigned>((argb >> 16) & 0xFF)};
            for (int i = 0; i < 3; ++i)
                pixel[i] = alpha == 255 ? static_cast<uint8_t>(channels[i])
                                        : BlendChannel(channels[i], alpha, pixel[i]);
        }
    }
}

// Returns true when a set-up was attempted, not that it succeeded, so callers have to test
// initialized afterwards.
bool CShareScreenCapturerX11Base::ProcessPendingXEvents() {
    if (!windowMode) return false;
    const bool configured = drainEvents();
    // Shown again after an unmapping: the server gave the window a new pixmap, which a fresh set-up
    // keeps out of the frames until the application repaints it.
    if (windowMapped && windowUnmappedSinceSetUp) {
        initForWinow(targetWindow, drawCursor);
        return true;
    }
    if (!configured) return false;
    // The event's position is relative to the parent; the area is compared in root coordinates. A new
    // size needs a new pixmap; a new position only a new place.
    QELRect area = captureArea;
    // If the window can no longer be queried, the last known area stays in force.
    if (!LinuxX11Utils::GetWindowRect(display.get(), targetWindow, nullptr, area)) return false;
    if (Width(area) != Width(captureArea) || Height(area) != Height(captureArea)) {
        initForWinow(targetWindow, drawCursor);
        return true;
    }
    captureArea = area;
    return false;
}

bool CShareScreenCapturerX11Base::drainEvents() {
    Display* dpy = display.get();
    bool configured = false;
    // The count is taken once, so a steady stream of events cannot hold up the grab, and
    // XNextEvent never blocks because that many events are already queued.
    for (int pending = XPending(dpy); pending > 0; --pending) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (!windowMode) continue;
        switch (event.type) {
            case ConfigureNotify:
                // Several moves or resizes in one batch merge into a single answer; the caller
                // asks for the final geometry itself.
                configured = configured || event.xconfigure.window == targetWindow;
                break;
            case MapNotify:
                if (event.xmap.window == targetWindow) windowMapped = true;
                break;
            case UnmapNotify:
            case DestroyNotify:
                // For these events xany.window is the window they were selected on, which is the
                // target, as initForWinow selects them there.
                if (event.xany.window == targetWindow) {
                    windowMapped = false;
                    // Stays set when the window is mapped again; only a new set-up clears it. An
                    // unmap and map within one batch is therefore still noticed.
                    windowUnmappedSinceSetUp = true;
                }
                break;
            default:
                break;
        }
    }
    return configured;
}

void CShareScreenCapturerX11Base::releaseImage() {
    image.reset();
}

void CShareScreenCapturerX11Base::releaseShmImage() {
    shmImage.reset();
}

void CShareScreenCapturerX11Base::releasePixmap() {
    gc.reset();
    shmPixmap.reset();
}

// The pixmap lies on the shared image's memory, so it goes before the segment does.
void CShareScreenCapturerX11Base::release() {
    releaseImage();
    releasePixmap();
    releaseShmImage();
}

// Can be called repeatedly: once the connection is gone, closeConnection finds nothing left to
// release. A new init or initForWinow is needed before the next grab.
void CShareScreenCapturerX11Base::Stop() {
    closeConnection();
    targetWindow = 0;
    monitorId = -1;
    initialized = false;
}

// Everything that keeps the Display pointer is released while the connection is still open. The
// initialized flag is not touched here; Stop clears it, and init calls this only before setting
// it.
void CShareScreenCapturerX11Base::closeConnection() {
    repaintGuard.reset();
    redirection.reset();
    release();
    if (display) {
        Display* dpy = display.get();
        {
            // Closing flushes what is still queued; errors of it belong to this connection.
            XErrorTrap trap(dpy);
            XSync(dpy, False);
        }
        // Done while the pointer is still valid: a later connection could get the same address and
        // would otherwise meet the old entry.
        X11GrabberErrors::UnregisterConnection(dpy);
        display.reset();
    }
}

// The second parameter is ignored, so the rows must be packed, each exactly width * 4 bytes. Every
// failure ends the dump silently.
void CShareScreenCapturerX11Base::saveAsBMP(char* data, int, int width, int height) {
    if (!data || width <= 0 || height <= 0) return;
    // Computed in 64 bits, because 40000x30000 pixels are 4,800,000,000 bytes. The next test
    // refuses such a size, as the header's file size field has only 32 bits.
    const uint64_t pixelBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * kBytesPerPixel;
    constexpr uint32_t kHeaderBytes = 54;
    if (pixelBytes > UINT32_MAX - kHeaderBytes) return;
    const std::string path = "/tmp/capture_" + std::to_string(g_dumpCounter.fetch_add(1)) + ".bmp";
    // The path is predictable and the directory shared, so a symbolic link in its place is not
    // followed, and a new file is accessible to its owner only.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat status {};
    // The open may also have found an existing file, to which the mode passed there does not
    // apply. So its type and owner are checked and its mode is set before anything is written.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        fchmod(fd, 0600) != 0) {
        close(fd);
        return;
    }
    std::array<uint8_t, kHeaderBytes> header{};
    header[0] = 'B';
    header[1] = 'M';
    // The file size is the header plus the pixels: a 10x10 image gives 54 + 400 = 454.
    PutLE(header, 2, kHeaderBytes + static_cast<uint32_t>(pixelBytes), 4);
    PutLE(header, 10, kHeaderBytes, 4);
    PutLE(header, 14, 40, 4);
    PutLE(header, 18, static_cast<uint32_t>(width), 4);
    // A negative height marks the rows as stored from top to bottom, the order they have in data;
    // a positive one would show the picture upside down.
    PutLE(header, 22, static_cast<uint32_t>(-height), 4);
    PutLE(header, 26, 1, 2);
    PutLE(header, 28, kBitsPerPixel, 2);
    bool ok = write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    for (uint64_t done = 0; ok && done < pixelBytes;) {
        // A write may take fewer bytes than offered, so the loop goes on from where it stopped; an
        // error or a zero count ends it.
        const ssize_t n = write(fd, data + done, pixelBytes - done);
        ok = n > 0;
        if (ok) done += static_cast<uint64_t>(n);
    }
    close(fd);
}
