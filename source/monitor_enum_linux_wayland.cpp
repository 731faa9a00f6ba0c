#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/glib_ptr.h"
#include "foundation/share_trace.h"
#include "source/monitor_enum_linux.h"

namespace {

constexpr const char* kDisplayConfigBusName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kDisplayConfigObjectPath = "/org/gnome/Mutter/DisplayConfig";
constexpr const char* kDisplayConfigInterface = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kGetResourcesMethod = "GetResources";
/// The reply of GetResources: serial, CRTCs, outputs, modes, maximum screen width and height.
constexpr const char* kGetResourcesReplyType = "(ua(uxiiiiiuaua{sv})a(uxiausauaua{sv})a(uxuudu)ii)";
/// The compositor is outside input: a call it never answers holds the caller's thread this long at most.
constexpr int kCallTimeoutMs = 5000;
/// An output's current CRTC when it drives none.
constexpr gint32 kNoCrtc = -1;

/// The proxy of the compositor's display configuration, made on the first Wayland pass of the process;
/// a failure is not retried. Its creation asks only the bus daemon: the proxy loads no properties and
/// subscribes to no signal, so a compositor that never answers cannot hold it, and every call on it
/// carries its own time-out. Calls go to the well-known name, whoever owns it at the time.
GDBusProxy* DisplayConfigProxy() {
    static const GObjectPtr<GDBusProxy> proxy = [] {
        GError* rawError = nullptr;
        constexpr auto kFlags = static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES |
                                                             G_DBUS_PROXY_FLAGS_DO_NOT_CONNECT_SIGNALS);
        GDBusProxy* made = g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SESSION, kFlags, nullptr,
                                                         kDisplayConfigBusName, kDisplayConfigObjectPath,
                                                         kDisplayConfigInterface, nullptr, &rawError);
        GErrorPtr error(rawError);
        return GObjectPtr<GDBusProxy>(made);
    }();
    return proxy.get();
}

struct CompositorMonitor {
    unsigned int id = 0;
    QELRect rect;
    std::string connector;
    /// False for a CRTC whose rectangle cannot be a monitor's; it keeps its place, which outputs name.
    bool usable = false;
};

/// The rectangle {x, y, x + width, y + height} of a CRTC, when it has a size of at least 1x1 and its
/// right and bottom edges fit in 32 bits: the values come from the bus, and every user of a monitor
/// computes with its rectangle. False, with a warning, otherwise.
bool MonitorRect(guint32 id, gint32 x, gint32 y, gint32 width, gint32 height, QELRect& rect) {
    constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
    const int64_t right = static_cast<int64_t>(x) + width;
    const int64_t bottom = static_cast<int64_t>(y) + height;
    if (width < 1 || height < 1 || right > kLargest || bottom > kLargest) {
        SHARE_TRACE_WARNING("CMonitorEnumLinux::EnumMonitorWayland, monitor "
                            << id << " left out: its rectangle at " << x << "," << y << " of " << width << "x"
                            << height << " is no monitor's");
        return false;
    }
    rect = QELRect(x, y, static_cast<int32_t>(right), static_cast<int32_t>(bottom));
    return true;
}

/// The monitors of a GetResources reply: one per CRTC in reply order, each named after the last output
/// that the CRTC drives (empty when none does).
std::vector<CompositorMonitor> ParseResources(GVariant* reply) {
    GVariant* rawCrtcs = nullptr;
    GVariant* rawOutputs = nullptr;
    g_variant_get(reply, "(u@a(uxiiiiiuaua{sv})@a(uxiausauaua{sv})@a(uxuudu)ii)", nullptr, &rawCrtcs,
                  &rawOutputs, nullptr, nullptr, nullptr);
    GVariantPtr crtcs(rawCrtcs);
    GVariantPtr outputs(rawOutputs);

    std::vector<CompositorMonitor> monitors;
    GVariantIter iter;
    g_variant_iter_init(&iter, crtcs.get());
    while (GVariant* rawCrtc = g_variant_iter_next_value(&iter)) {
        GVariantPtr crtc(rawCrtc);
        guint32 id = 0;
        gint32 x = 0, y = 0, width = 0, height = 0;
        g_variant_get(crtc.get(), "(uxiiiiiuaua{sv})", &id, nullptr, &x, &y, &width, &height, nullptr,
                      nullptr, nullptr, nullptr);
        SHARE_TRACE_INFO("CMonitorEnumLinux::EnumMonitorWayland, id:"
                         << id << ", x:" << x << ", y:" << y << ", width:" << width << ", height:" << height);
        CompositorMonitor monitor;
        monitor.id = id;
        monitor.usable = MonitorRect(id, x, y, width, height, monitor.rect);
        monitors.push_back(monitor);
    }

    g_variant_iter_init(&iter, outputs.get());
    while (GVariant* rawOutput = g_variant_iter_next_value(&iter)) {
        GVariantPtr output(rawOutput);
        gint32 currentCrtc = kNoCrtc;
        const gchar* name = nullptr;
        g_variant_get(output.get(), "(uxiau&sauaua{sv})", nullptr, nullptr, &currentCrtc, nullptr, &name,
                      nullptr, nullptr, nullptr);
        if (name == nullptr || currentCrtc == kNoCrtc) continue;
        SHARE_TRACE_INFO(
            "CMonitorEnumLinux::EnumMonitorWayland, connector:" << name << ", current_crtc:" << currentCrtc);
        if (currentCrtc >= 0 && static_cast<size_t>(currentCrtc) < monitors.size()) {
            monitors[static_cast<size_t>(currentCrtc)].connector = name;
        }
    }
    return monitors;
}

}  // namespace

void CMonitorEnumLinux::EnumMonitorWayland() {
    GDBusProxy* proxy = DisplayConfigProxy();
    if (proxy == nullptr) {
        // Every pass without the proxy says so: the monitor list stays empty for as long.
        SHARE_TRACE_ERROR(
            "CMonitorEnumLinux::EnumMonitorWayland, Failed to acquire org.gnome.Mutter.DisplayConfig proxy");
        return;
    }
    GError* rawError = nullptr;
    GVariantPtr reply(g_dbus_proxy_call_sync(proxy, kGetResourcesMethod, g_variant_new("()"),
                                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &rawError));
    GErrorPtr error(rawError);
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE(kGetResourcesReplyType))) {
        SHARE_TRACE_ERROR("CMonitorEnumLinux::EnumMonitorWayland, DisplayConfigCallGetResourcesSync failed!");
        return;
    }
    // Monitors are only ever added here: one listed before keeps its rectangle, and no sink is told.
    for (CompositorMonitor& monitor : ParseResources(reply.get())) {
        if (monitor.usable) AddOneMonitor(monitor.id, monitor.rect, monitor.connector);
    }
}
