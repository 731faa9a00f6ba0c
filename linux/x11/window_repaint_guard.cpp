#include "linux/x11/window_repaint_guard.h"

#include <X11/Xlib-xcb.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/linux_x11_utils.h"
#include "foundation/share_trace.h"

namespace {

// The damage extension's wire protocol, version 1.1: the few requests the guard sends.
xcb_extension_t g_damageExtension = {"DAMAGE", 0};
constexpr uint8_t kDamageQueryVersion = 0;
constexpr uint8_t kDamageCreate = 1;
constexpr uint8_t kDamageDestroy = 2;
constexpr uint8_t kDamageSubtract = 3;
constexpr uint8_t kReportNonEmpty = 3;

struct QueryVersionRequest {
    uint8_t major = 0;
    uint8_t minor = kDamageQueryVersion;
    uint16_t length = 0;
    uint32_t majorVersion = 1;
    uint32_t minorVersion = 1;
};
struct CreateRequest {
    uint8_t major = 0;
    uint8_t minor = kDamageCreate;
    uint16_t length = 0;
    uint32_t damage = 0;
    uint32_t drawable = 0;
    uint8_t level = kReportNonEmpty;
    uint8_t pad[3] = {0, 0, 0};
};
struct DestroyRequest {
    uint8_t major = 0;
    uint8_t minor = kDamageDestroy;
    uint16_t length = 0;
    uint32_t damage = 0;
};
struct SubtractRequest {
    uint8_t major = 0;
    uint8_t minor = kDamageSubtract;
    uint16_t length = 0;
    uint32_t damage = 0;
    uint32_t repair = 0;
    uint32_t parts = 0;
};
static_assert(sizeof(QueryVersionRequest) == 12 && sizeof(CreateRequest) == 16 &&
              sizeof(DestroyRequest) == 8 && sizeof(SubtractRequest) == 16);

// Sends one request of the extension; answers its sequence number, 0 when it could not be sent.
template <class Request>
unsigned SendDamageRequest(xcb_connection_t* connection, Request& request, bool hasReply) {
    // xcb uses the two entries before the request for itself.
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    xcb_protocol_request_t info{};
    info.count = 2;
    info.ext = &g_damageExtension;
    info.opcode = request.minor;
    info.isvoid = hasReply ? 0 : 1;
    return xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &info);
}

// Sends a request without reply and answers whether the server took it without error.
template <class Request>
bool SendCheckedDamageRequest(xcb_connection_t* connection, Request& request) {
    const unsigned sequence = SendDamageRequest(connection, request, false);
    if (sequence == 0) return false;
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_void_cookie_t{sequence});
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

// Exposes `window` and all its descendants. A window that vanishes meanwhile is skipped: the caller
// grabs under an X error trap.
void ExposeTree(Display* display, Window window) {
    std::vector<Window> pending{window};
    while (!pending.empty()) {
        const Window current = pending.back();
        pending.pop_back();
        XClearArea(display, current, 0, 0, 0, 0, True);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) continue;
        LinuxX11Utils::DeferXFree freeChildren(children);
        pending.insert(pending.end(), children, children + count);
    }
}

}  // namespace

WindowRepaintGuard::WindowRepaintGuard(Display* display, Window window, int width, int height)
    : m_pDisplay(display), m_window(window), m_untrusted(0, 0, width, height) {
    if (!CreateDamage()) {
        SHARE_TRACE_WARNING(
            "[WindowRepaintGuard::WindowRepaintGuard]>>no damage reports, the window stays blank, window="
            << window);
        return;
    }
    // A full exposure of the window and of every window inside it (a window manager's frame holds the
    // application's window): the application repaints everything, and no pixel changes by it (a window
    // without background keeps its content; one with background gets it painted, which is its own).
    ExposeTree(display, window);
    XFlush(display);
}

WindowRepaintGuard::~WindowRepaintGuard() {
    DestroyDamage();
}

bool WindowRepaintGuard::CreateDamage() {
    xcb_connection_t* connection = XGetXCBConnection(m_pDisplay);
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &g_damageExtension);
    if (!extension || !extension->present) return false;
    QueryVersionRequest version;
    const unsigned sequence = SendDamageRequest(connection, version, true);
    if (sequence == 0) return false;
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(connection, sequence, &error);
    std::free(error);
    if (!reply) return false;
    std::free(reply);

    CreateRequest create;
    create.damage = xcb_generate_id(connection);
    create.drawable = static_cast<uint32_t>(m_window);
    if (!SendCheckedDamageRequest(connection, create)) return false;
    m_damage = create.damage;
    // A new damage object on a window starts with the whole window reported, though nothing was drawn:
    // that report is dropped, so only real drawing counts.
    SubtractRequest clear;
    clear.damage = m_damage;
    SendCheckedDamageRequest(connection, clear);
    m_parts = XFixesCreateRegion(m_pDisplay, nullptr, 0);
    return true;
}

void WindowRepaintGuard::DestroyDamage() {
    if (m_parts) {
        XFixesDestroyRegion(m_pDisplay, m_parts);
        m_parts = 0;
    }
    if (m_damage) {
        // The damage object goes with its window; an error for a window already gone is answered
        // to this request alone.
        DestroyRequest destroy;
        destroy.damage = m_damage;
        SendCheckedDamageRequest(XGetXCBConnection(m_pDisplay), destroy);
        m_damage = 0;
    }
}

void WindowRepaintGuard::Update() {
    if (m_untrusted.IsEmpty() || !m_damage) return;
    SubtractRequest subtract;
    subtract.damage = m_damage;
    subtract.parts = static_cast<uint32_t>(m_parts);
    if (!SendCheckedDamageRequest(XGetXCBConnection(m_pDisplay), subtract)) return;
    int count = 0;
    XRectangle* painted = XFixesFetchRegion(m_pDisplay, m_parts, &count);
    LinuxX11Utils::DeferXFree freePainted(painted);
    for (int i = 0; i < count; ++i) {
        const QELRect rect(painted[i].x, painted[i].y, painted[i].x + painted[i].width,
                           painted[i].y + painted[i].height);
        m_untrusted.CombineRgn(QELRegion(rect), REGION_COMBINE_DIFF);
    }
    if (m_untrusted.IsEmpty()) DestroyDamage();
}

void WindowRepaintGuard::Blank(uint8_t* pixels, int bytesPerLine, int partLeft, int partTop, int width,
                               int height) const {
    if (m_untrusted.IsEmpty() || !pixels) return;
    std::vector<QELRect> rects;
    m_untrusted.GetRects(rects);
    for (const QELRect& rect : rects) {
        const int left = std::max(rect.left, partLeft);
        const int right = std::min(rect.right, partLeft + width);
        if (left >= right) continue;
        for (int y = std::max(rect.top, partTop); y < std::min(rect.bottom, partTop + height); ++y)
            std::memset(pixels + static_cast<size_t>(y - partTop) * bytesPerLine +
                            static_cast<size_t>(left - partLeft) * 4,
                        0, static_cast<size_t>(right - left) * 4);
    }
}
