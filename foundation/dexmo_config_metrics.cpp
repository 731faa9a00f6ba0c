#include "foundation/dexmo_config.h"
#include "foundation/qel_common_util.h"

namespace {

// A timing member: the ticks of `end` minus those of `begin`, reported only when both were recorded.
struct MetricSpan {
    const char* name;
    DexmoConfig::CaptureMetricEventType begin;
    DexmoConfig::CaptureMetricEventType end;
};

constexpr MetricSpan kMetricSpans[] = {
    {"cap_ps_time", DexmoConfig::CAPTURE_METRIC_PS_BEGIN, DexmoConfig::CAPTURE_METRIC_PS_END},
    {"cap_mag_time", DexmoConfig::CAPTURE_METRIC_MAG_BEGIN, DexmoConfig::CAPTURE_METRIC_MAG_END},
    {"cap_mag_init_time", DexmoConfig::CAPTURE_METRIC_MAG_INIT, DexmoConfig::CAPTURE_METRIC_MAG_END},
    {"cap_ff_time", DexmoConfig::CAPTURE_METRIC_START, DexmoConfig::CAPTURE_METRIC_FIRST_FRAME},
    {"cap_ipc_ff_time", DexmoConfig::CAPTURE_METRIC_IPC_START, DexmoConfig::CAPTURE_METRIC_IPC_FIRST_FRAME},
};

}  // namespace

void DexmoConfig::AddMetricsEvent(CaptureMetricEventType type) {
    if (type < 0 || static_cast<size_t>(type) >= kMetricEventCount) return;
    m_uMetricTicks[static_cast<size_t>(type)] = static_cast<uint32_t>(QelCommonUtil::TickNowMS());
}

void DexmoConfig::CleanMetricsEvents() {
    for (std::atomic<uint32_t>& tick : m_uMetricTicks) tick = 0;
    {
        std::lock_guard lock(m_mutexIPCMetrics);
        m_mapIPCMetrics.clear();
    }
    m_bAppsCrossMonitors = false;
}

std::string DexmoConfig::GetCapturerMetrics() {
    json::Object metrics;
    {
        std::lock_guard lock(m_mutexIPCMetrics);
        for (const auto& [key, value] : m_mapIPCMetrics) metrics[key] = value;
    }
    for (const MetricSpan& span : kMetricSpans) {
        const uint32_t begin = m_uMetricTicks[span.begin];
        const uint32_t end = m_uMetricTicks[span.end];
        // The difference of two 32-bit ticks, read as signed: a tick that wrapped gives a negative span.
        if (begin != 0 && end != 0) metrics[span.name] = json::Value(static_cast<int32_t>(end - begin));
    }
    if (m_bAppsCrossMonitors) metrics["x_mon"] = json::Value(1);
    CleanMetricsEvents();

    if (metrics.begin() == metrics.end()) return std::string();
    return json::Serialize(json::Value(metrics));
}

void DexmoConfig::AddIPCMetrics(const std::string& text) {
    const json::Value parsed = json::Deserialize(text);
    if (parsed.GetValueType() != json::VALUE_OBJECT) return;
    std::lock_guard lock(m_mutexIPCMetrics);
    for (const auto& [key, value] : parsed.GetObject()) m_mapIPCMetrics[key] = value;
}
