/*
 * Ties shared-memory images and window redirection to the lifetime of an owner object.
 * ShmImage::Create makes the image, the segment and the server attachment in that order, and an
 * early return lets the destructor undo just the steps already done. Both destructors sync under
 * an error trap, so a late X error is caught there.
 */
#include "linux/x11/x11_grab_resources.h"

#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "foundation/share_trace.h"
#include "foundation/x_error_trap.h"

namespace {
char* const kNoSegmentAddress = reinterpret_cast<char*>(-1);
}

std::unique_ptr<ShmImage> ShmImage::Create(Display* display, Visual* visual, int depth, int width,
                                           int height) {
    std::unique_ptr<ShmImage> owner(new ShmImage(display));
    // Zero is a valid segment id, so -1 stands for no segment; with 0 here, an early return would
    // make the destructor remove segment 0.
    owner->m_segment.shmid = -1;
    owner->m_segment.shmaddr = kNoSegmentAddress;
    owner->m_segment.readOnly = False;
    owner->m_pImage =
        XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &owner->m_segment,
                        static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!owner->m_pImage) return nullptr;
    SHARE_TRACE_INFO("XShmCreateImage success.");
    SHARE_TRACE_INFO("Start to initialize X server share memory.");
    // Takes the row stride from the image, padding included: 1920 x 1080 at 32 bits gives 7680 *
    // 1080 = 8294400 bytes.
    const size_t bytes = static_cast<size_t>(owner->m_pImage->bytes_per_line) * static_cast<size_t>(height);
    owner->m_segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (owner->m_segment.shmid == -1) return nullptr;
    void* address = shmat(owner->m_segment.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    owner->m_segment.shmaddr = static_cast<char*>(address);
    owner->m_pImage->data = owner->m_segment.shmaddr;

    XErrorTrap trap(display);
    const Bool sent = XShmAttach(display, &owner->m_segment);
    // XShmAttach only queues the request; this round trip brings the server's error in before the
    // trap is read.
    XSync(display, False);
    const int error = trap.GetLastErrorAndDisable();
    if (!sent || error != 0) return nullptr;
    owner->m_bAttached = true;
    // The server holds its own attachment now: the segment goes with the last detach.
    shmctl(owner->m_segment.shmid, IPC_RMID, nullptr);
    owner->m_segment.shmid = -1;
    return owner;
}

ShmImage::~ShmImage() {
    if (m_bAttached) {
        XErrorTrap trap(m_pDisplay);
        XShmDetach(m_pDisplay, &m_segment);
        XSync(m_pDisplay, False);
    }
    if (m_pImage) {
        // The data is the segment, which is not Xlib's to free.
        m_pImage->data = nullptr;
        XDestroyImage(m_pImage);
    }
    if (m_segment.shmaddr != kNoSegmentAddress) shmdt(m_segment.shmaddr);
    if (m_segment.shmid != -1) shmctl(m_segment.shmid, IPC_RMID, nullptr);
}

CompositeRedirection::CompositeRedirection(Display* display, Window window)
    : m_pDisplay(display), m_window(window) {
    // The request is only queued, so its X error arrives at a later round trip; a caller that has
    // to detect it keeps a trap open until then.
    XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
}

CompositeRedirection::~CompositeRedirection() {
    // The window may be gone by now; its error is caught here.
    XErrorTrap trap(m_pDisplay);
    XCompositeUnredirectWindow(m_pDisplay, m_window, CompositeRedirectAutomatic);
    XSync(m_pDisplay, False);
}
