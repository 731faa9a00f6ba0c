#pragma once

// What the window queries make of the properties and replies they read. The one-window queries read
// through Xlib and the window walk through xcb; both interpret the answers here, so they agree.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>

#include "foundation/share_trace.h"

namespace LinuxX11Utils::detail {

inline constexpr const char* kFrameExtentsAtom = "_NET_FRAME_EXTENTS";
inline constexpr const char* kWmStateAtom = "WM_STATE";
inline constexpr const char* kWindowTypeAtom = "_NET_WM_WINDOW_TYPE";
inline constexpr const char* kWindowTypeNormalAtom = "_NET_WM_WINDOW_TYPE_NORMAL";
inline constexpr const char* kWindowTypeDialogAtom = "_NET_WM_WINDOW_TYPE_DIALOG";
inline constexpr const char* kProcessIdAtom = "_NET_WM_PID";
inline constexpr const char* kClientListAtom = "_NET_CLIENT_LIST";

// Request lengths, in 32-bit units, as the queries have always asked them.
inline constexpr long kFrameExtentsItems = 4;
inline constexpr long kWholeProperty = 0x7fffffffL;  // the server caps it at the property's size
inline constexpr long kNameFetchLength = 8192;       // a plain-text title is cut after 32 KiB
inline constexpr long kTextPropertyLength = 1000000;
inline constexpr long kClassHintLength = 8192;

// The failure traces, one per kind of request.
inline constexpr const char* kTraceFrameExtentsFailed = "GetWindowFrameExtends fail get window property";
inline constexpr const char* kTraceAttributesFailed = "GetApplicationWindow fail get window attributes";
inline constexpr const char* kTraceTranslateFailed = "GetApplicationWindow fail translate window coordinates";
inline constexpr const char* kTraceStateFailed = "IsDesktopElement fail to get window property";
inline constexpr const char* kTraceWindowTypeFailed = "IsDesktopElement fail to get window property";
inline constexpr const char* kTraceClassHintFailed = "IsDesktopElement fail to get class hint";
inline constexpr const char* kTraceQueryTreeFailed = "GetApplicationWindow fail to query window";
inline constexpr const char* kTraceProcessIdFailed = "GetWindowProcessId fail to get window property";
inline constexpr const char* kTraceScreenTreeFailed = "GetWindowSource fail to query window for screen:";

/// A window without class hint is asked about on every walk, so its warning is written once in 100.
inline ShareTraceThinner g_classHintTraceThinner(100);

/// ICCCM states that the queries tell apart.
inline constexpr int kWithdrawnState = 0;
inline constexpr int kNormalState = 1;

/// One property as the server answered it, read through Xlib or xcb.
struct PropertyView {
    Atom type = None;
    int format = 0;
    /// Items of `format` bits.
    unsigned long count = 0;
    unsigned long bytesAfter = 0;
    const unsigned char* data = nullptr;
    /// Xlib hands the items of a 32-bit property out as longs, xcb as 32-bit values.
    bool longItems = false;

    /// Item `index` of a 32-bit property, as a signed 32-bit value. Requires format 32 and
    /// index < count.
    int32_t Item32(unsigned long index) const;
};

/// The ICCCM state in a WM_STATE property: the low byte of its first item; 0 for anything else.
int WindowStateFrom(const PropertyView& property);

/// The four frame widths in a _NET_FRAME_EXTENTS property (items left, right, top, bottom). False when
/// it does not hold exactly four 32-bit items.
bool FrameExtentsFrom(const PropertyView& property, int& left, int& top, int& right, int& bottom);

/// The process id in a _NET_WM_PID property; 0 when it holds no 32-bit item.
int32_t ProcessIdFrom(const PropertyView& property);

/// The window types that make a window an application's own top-level window: a normal window and a
/// dialog. None where the server has no such atom yet (then no window can carry it).
struct ApplicationWindowTypes {
    Atom normal = None;
    Atom dialog = None;
};

/// What a _NET_WM_WINDOW_TYPE property says about a window: an application window when it lists one of
/// `types`, a desktop element when it lists others only, no verdict without a list.
enum class WindowTypeVerdict { kDesktopElement, kApplication, kAskClassHint };
WindowTypeVerdict WindowTypeFrom(const PropertyView& property, const ApplicationWindowTypes& types);

/// True for a class hint instance name that marks a desktop element. `name` is not necessarily
/// terminated; `length` bytes are valid.
bool IsDesktopInstanceName(const char* name, size_t length);

/// The instance name in a WM_CLASS property read as a string: the text up to the first zero byte.
/// False when the property is not 8-bit text (then the window has no class hint).
bool InstanceNameFrom(const PropertyView& property, std::string& name);

/// The title in a WM_NAME property. A plain-text property (STRING, 8 bits) gives its first 32 KiB up to
/// the first zero byte; any other encoding is converted to UTF-8 by Xlib. "" when there is none.
std::string TitleFrom(Display* display, const PropertyView& property);

}  // namespace LinuxX11Utils::detail
