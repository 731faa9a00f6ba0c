#include "foundation/x_close_hook.h"

// Only here: Xlib's internal header defines macros (min, max) that break the standard library's.
#include <X11/Xlibint.h>

bool CallOnClose(Display* display, int (*onClose)(Display*, XExtCodes*)) {
    if (!display || !onClose) return false;
    // A record of its own on the connection, which Xlib ends when the connection closes.
    XExtCodes* codes = XAddExtension(display);
    if (!codes) return false;
    XESetCloseDisplay(display, codes->extension, onClose);
    return true;
}
