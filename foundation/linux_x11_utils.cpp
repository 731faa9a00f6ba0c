/*
 * Answers questions about a single X window by reading its properties, attributes and position
 * with one Xlib request at a time, and paints regions into frames. The public queries share one
 * path: reject a null display or window 0, look up the atom, read the property into an
 * XlibProperty, then hand its view to one of the interpreters in `detail`. Those interpreters also
 * take views filled from xcb replies, so a change to one alters the window walk's answers too. No
 * state is kept between calls, apart from the thinner that spaces out class hint warnings.
 */
#include "foundation/linux_x11_utils.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dexmo/share_frame.h"
#include "foundation/linux_x11_utils_properties.h"
#include "foundation/share_trace.h"

namespace LinuxX11Utils {
namespace detail {

int32_t PropertyView::Item32(unsigned long index) const {
    // The index has to step by sizeof(long), which is 8 bytes on 64-bit Linux although each item
    // carries 32 bits. The cast keeps the low 32 bits, so 0xffffffff reads as -1.
    if (longItems) return static_cast<int32_t>(reinterpret_cast<const long*>(data)[index]);
    uint32_t item = 0;
    // Copying the bytes makes no demand on the alignment of `data`.
    std::memcpy(&item, data + index * sizeof item, sizeof item);
    return static_cast<int32_t>(item);
}

namespace {

// Establishes what Item32 requires, so call it before reading an item. A property that the window
// lacks has format 0 and fails here.
bool Has32BitItems(const PropertyView& property, unsigned long minimum) {
    return property.data && property.format == 32 && property.count >= minimum;
}

}  // namespace

int WindowStateFrom(const PropertyView& property) {
    if (!Has32BitItems(property, 1)) return kWithdrawnState;
    return property.Item32(0) & 0xff;
}

bool FrameExtentsFrom(const PropertyView& property, int& left, int& top, int& right, int& bottom) {
    // The Xlib read asks for four items only, so a five-item property also arrives with count 4.
    // Its bytesAfter of 4 is what gives it away.
    if (!Has32BitItems(property, 4) || property.count != 4 || property.bytesAfter != 0) return false;
    left = property.Item32(0);
    // The property's order differs from the parameter order: items {1, 2, 30, 4} mean left 1,
    // right 2, top 30, bottom 4.
    right = property.Item32(1);
    top = property.Item32(2);
    bottom = property.Item32(3);
    return true;
}

int32_t ProcessIdFrom(const PropertyView& property) {
    return Has32BitItems(property, 1) ? property.Item32(0) : 0;
}

WindowTypeVerdict WindowTypeFrom(const PropertyView& property, const ApplicationWindowTypes& types) {
    if (!Has32BitItems(property, 1)) return WindowTypeVerdict::kAskClassHint;
    for (unsigned long i = 0; i < property.count; ++i) {
        // Going through uint32_t stops an item with its top bit set from being sign-extended into
        // a different 64-bit Atom.
        const Atom type = static_cast<Atom>(static_cast<uint32_t>(property.Item32(i)));
        // `types` holds None for an atom that the server lacks; without the first test a zero item
        // would match it and pass for an application type.
        if (type != None && (type == types.normal || type == types.dialog))
            return WindowTypeVerdict::kApplication;
    }
    return WindowTypeVerdict::kDesktopElement;
}

bool IsDesktopInstanceName(const char* name, size_t length) {
    const std::string_view instance(name, length);
    return instance == "gnome-panel" || instance == "desktop_window";
}

bool InstanceNameFrom(const PropertyView& property, std::string& name) {
    if (property.type != XA_STRING || property.format != 8) return false;
    const char* text = reinterpret_cast<const char*>(property.data);
    // The property holds the instance name, a zero byte, then the class name, so "foo\0Foo\0"
    // gives "foo". The bound covers text without any zero byte.
    const size_t length = text ? strnlen(text, property.count) : 0;
    name.assign(text ? text : "", length);
    // Empty text still counts as a class hint; it yields an empty name, which matches no desktop
    // element.
    return true;
}

std::string TitleFrom(Display* display, const PropertyView& property) {
    if (!property.data || property.type == None) return {};
    const size_t bytes = property.count * static_cast<unsigned long>(property.format / 8);
    const char* text = reinterpret_cast<const char*>(property.data);
    if (property.type == XA_STRING && property.format == 8) {
        constexpr size_t kPlainTitleBytes = static_cast<size_t>(kNameFetchLength) * 4;
        return std::string(text, strnlen(text, std::min(bytes, kPlainTitleBytes)));
    }
    if (property.count == 0) return {};
    // Xlib's conversion wants the value terminated, as its own property reads hand it out.
    std::string value(text, bytes);
    XTextProperty textProperty{};
    textProperty.value = reinterpret_cast<unsigned char*>(value.data());
    textProperty.encoding = property.type;
    textProperty.format = property.format;
    textProperty.nitems = property.count;
    char** list = nullptr;
    int listCount = 0;
    const int converted = Xutf8TextPropertyToTextList(display, &textProperty, &list, &listCount);
    std::string title;
    // Xlib answers a negative code on failure and a positive count when some characters could not
    // be converted, so a partly converted title is kept. Only the first string of the list is
    // used.
    if (converted >= 0 && listCount >= 1 && list && list[0]) title = list[0];
    if (list) XFreeStringList(list);
    return title;
}

}  // namespace detail

using namespace detail;

namespace {

// One property read through Xlib, with the memory Xlib handed out.
class XlibProperty {
  public:
    XlibProperty() = default;
    ~XlibProperty() {
        if (m_pData) XFree(m_pData);
    }
    // A copy would free the same Xlib memory twice.
    XlibProperty(const XlibProperty&) = delete;
    XlibProperty& operator=(const XlibProperty&) = delete;

    // Reads `property` of `window` from offset 0 for any type, without deleting it. False, with the
    // warning `failure` when one is given, when the request failed or raised an X error.
    bool Read(Display* display, Window window, Atom property, long length, const char* failure) {
        XErrorTrap trap(display);
        const int status =
            XGetWindowProperty(display, window, property, 0, length, False, AnyPropertyType, &m_view.type,
                               &m_view.format, &m_view.count, &m_view.bytesAfter, &m_pData);
        m_view.data = m_pData;
        m_view.longItems = true;
        if (status == Success && trap.GetLastErrorAndDisable() == 0) return true;
        if (failure) SHARE_TRACE_WARNING(failure);
        return false;
    }

    const PropertyView& View() const { return m_view; }

  private:
    unsigned char* m_pData = nullptr;
    PropertyView m_view;
};

Atom LookUpAtom(Display* display, const char* name) {
    // True asks for an existing atom only, so a query never creates one on the server.
    return XInternAtom(display, name, True);
}

}  // namespace

std::string GetWindowName(Display* display, Window window) {
    if (!display || window == 0) return {};
    XlibProperty name;
    // No failure text is passed, so an unreadable title leaves no trace.
    if (!name.Read(display, window, XA_WM_NAME, kTextPropertyLength, nullptr)) return {};
    return TitleFrom(display, name.View());
}

bool GetWindowFrameExtends(Display* display, Window window, int& left, int& top, int& right, int& bottom) {
    if (!display || window == 0) return false;
    left = top = right = bottom = 0;
    // An atom that does not exist yet names no property of any window.
    const Atom atom = LookUpAtom(display, kFrameExtentsAtom);
    if (atom == None) return false;
    XlibProperty extents;
    if (!extents.Read(display, window, atom, kFrameExtentsItems, kTraceFrameExtentsFailed)) return false;
    int l = 0, t = 0, r = 0, b = 0;
    if (!FrameExtentsFrom(extents.View(), l, t, r, b)) return false;
    left = l;
    top = t;
    right = r;
    bottom = b;
    return true;
}

bool GetWindowRect(Display* display, Window window, XWindowAttributes* attributes, int& x, int& y, int& width,
                   int& height, bool withFrame) {
    if (!display || window == 0) return false;
    XWindowAttributes local{};
    // The caller's struct is filled directly when there is one, so it may be written even if the
    // translation below fails.
    XWindowAttributes& attrs = attributes ? *attributes : local;
    {
        XErrorTrap trap(display);
        if (!XGetWindowAttributes(display, window, &attrs) || trap.GetLastErrorAndDisable() != 0) {
            SHARE_TRACE_WARNING(kTraceAttributesFailed);
            return false;
        }
    }
    x = attrs.x;
    y = attrs.y;
    width = attrs.width;
    height = attrs.height;
    {
        XErrorTrap trap(display);
        int dx = 0, dy = 0;
        Window child = 0;
        // attrs.x and attrs.y are relative to the parent. Translating (-x, -y) and adding x and y
        // back gives the window's origin on the root. With x = 5 in a parent starting at root
        // column 100, dx is 100 and the result is 105.
        if (!XTranslateCoordinates(display, window, attrs.root, -x, -y, &dx, &dy, &child) ||
            trap.GetLastErrorAndDisable() != 0) {
            SHARE_TRACE_WARNING(kTraceTranslateFailed);
            return false;
        }
        x += dx;
        y += dy;
    }
    if (!withFrame) return true;
    int left = 0, top = 0, right = 0, bottom = 0;
    // Missing extents are no failure: the caller gets the frameless area.
    if (!GetWindowFrameExtends(display, window, left, top, right, bottom)) return true;
    x -= left;
    y -= top;
    // With left and right extents of 2, a width of 800 becomes 804 and x moves 2 to the left.
    width += left + right;
    height += top + bottom;
    return true;
}

bool GetWindowRect(Display* display, Window window, XWindowAttributes* attributes, QELRect& rect) {
    int x = 0, y = 0, width = 0, height = 0;
    if (!GetWindowRect(display, window, attributes, x, y, width, height, false)) return false;
    rect = QELRect(x, y, x + width, y + height);
    return true;
}

int GetWindowState(Display* display, Window window) {
    if (!display || window == 0) return kWithdrawnState;
    const Atom atom = LookUpAtom(display, kWmStateAtom);
    if (atom == None) return kWithdrawnState;
    XlibProperty state;
    if (!state.Read(display, window, atom, kWholeProperty, kTraceStateFailed)) return kWithdrawnState;
    return WindowStateFrom(state.View());
}

bool IsDesktopElement(Display* display, Window window) {
    if (!display || window == 0) return false;
    const Atom typeAtom = LookUpAtom(display, kWindowTypeAtom);
    if (typeAtom != None) {
        XlibProperty types;
        // A failed read ends the query here; the class hint is consulted only when the property
        // could be read but lists no types, or when its atom does not exist.
        if (!types.Read(display, window, typeAtom, kWholeProperty, kTraceWindowTypeFailed)) return false;
        const WindowTypeVerdict verdict = WindowTypeFrom(
            types.View(),
            {LookUpAtom(display, kWindowTypeNormalAtom), LookUpAtom(display, kWindowTypeDialogAtom)});
        if (verdict != WindowTypeVerdict::kAskClassHint) return verdict == WindowTypeVerdict::kDesktopElement;
    }
    // Zeroed so that the two guards below hold null if the request fills nothing in. They are set
    // up before the check, so every return path frees the names.
    XClassHint hint{};
    XErrorTrap trap(display);
    const Status got = XGetClassHint(display, window, &hint);
    DeferXFree name(hint.res_name);
    DeferXFree className(hint.res_class);
    if (!got || trap.GetLastErrorAndDisable() != 0) {
        SHARE_TRACE_THINNED(g_classHintTraceThinner, RK_TRACE_WARNING, kTraceClassHintFailed);
        return false;
    }
    return hint.res_name && IsDesktopInstanceName(hint.res_name, std::strlen(hint.res_name));
}

int32_t GetWindowProcessId(Display* display, Window window) {
    if (!display || window == 0) return 0;
    const Atom atom = LookUpAtom(display, kProcessIdAtom);
    if (atom == None) return 0;
    XlibProperty pid;
    if (!pid.Read(display, window, atom, kWholeProperty, kTraceProcessIdFailed)) return 0;
    return ProcessIdFrom(pid.View());
}

Window GetMainWindowByPID(Display* display, unsigned int pid) {
    if (!display) return 0;
    std::vector<SourceWindowInfo> windows;
    GetWindowSource(display, windows);
    for (const SourceWindowInfo& info : windows) {
        // The list runs from the top of the stacking order down, so the first match is the
        // top-most. Screens follow one another, so a match on screen 0 wins over one on screen 1.
        if (static_cast<unsigned int>(info.pid) == pid) return info.window;
    }
    return 0;
}

void FillFrame(kro::IShareFrame* frame, const QELRegion& region, int colour) {
    if (!frame || region.IsEmpty()) return;
    int width = 0, height = 0;
    frame->GetFrameSize(width, height);
    constexpr int kPixelBytes = 4;
    // Columns beyond a short line are outside the memory of that line.
    const int columns = std::min(width, frame->GetFrameLineBytes() / kPixelBytes);
    std::vector<QELRect> rects;
    region.GetRects(rects);
    for (const QELRect& rect : rects) {
        // Region rectangles may reach beyond the frame on any side. One that lies wholly outside
        // ends up with left >= right or top >= bottom, and the loops write nothing.
        const int left = std::max(rect.left, 0);
        const int right = std::min(rect.right, columns);
        const int top = std::max(rect.top, 0);
        const int bottom = std::min(rect.bottom, height);
        for (int row = top; row < bottom && left < right; ++row) {
            // Null for a line that does not lie wholly inside the frame's memory.
            uint8_t* line = frame->GetFrameLineData(row);
            if (!line) continue;
            for (int column = left; column < right; ++column) {
                std::memcpy(line + column * kPixelBytes, &colour, kPixelBytes);
            }
        }
    }
}

}  // namespace LinuxX11Utils
