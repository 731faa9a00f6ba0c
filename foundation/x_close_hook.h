#pragma once

#include <X11/Xlib.h>

/// Has XCloseDisplay call `onClose` when it closes `display`, before the connection goes (its answer is
/// not used). False, and nothing will be called, when Xlib cannot take the hook. Called on the thread
/// that uses `display`, as every other call on it.
bool CallOnClose(Display* display, int (*onClose)(Display*, XExtCodes*));
