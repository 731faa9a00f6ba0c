/*
 * Keeps the sinks that a pointing object reports to, along with its base display id. Subclasses
 * reach the sinks through _NotifySinks, so the order in which they are added here is the order in
 * which they are called. The list holds plain pointers: removing or clearing entries deletes no
 * sink.
 */
#include "foundation/share_pointing_mouse.h"

#include <algorithm>

#include "foundation/share_trace.h"

CSharePointingMouse::CSharePointingMouse(unsigned int baseDisplayId) : m_uBaseDisplayId(baseDisplayId) {}

CSharePointingMouse::~CSharePointingMouse() {
    m_listSink.clear();
}

int32_t CSharePointingMouse::AddSink(ISharePointingSink* sink) {
    SHARE_TRACE_DETAIL("CSharePointingMouse::AddSink(" << static_cast<const void*>(sink) << ")"
                                                       << " [this=" << static_cast<const void*>(this) << "]");
    // A sink added twice keeps its first place and is called once per report, so a single
    // RemoveSink takes it out.
    if (std::find(m_listSink.begin(), m_listSink.end(), sink) == m_listSink.end()) m_listSink.push_back(sink);
    return kro::SHARE_OK;
}

int32_t CSharePointingMouse::RemoveSink(ISharePointingSink* sink) {
    SHARE_TRACE_DETAIL("CSharePointingMouse::RemoveSink(" << static_cast<const void*>(sink) << ")"
                                                          << " [this=" << static_cast<const void*>(this)
                                                          << "]");
    const auto found = std::find(m_listSink.begin(), m_listSink.end(), sink);
    if (found != m_listSink.end()) m_listSink.erase(found);
    return kro::SHARE_OK;
}

int32_t CSharePointingMouse::CleanSink() {
    m_listSink.clear();
    return kro::SHARE_OK;
}

int32_t CSharePointingMouse::SetBaseDisplayID(unsigned int displayId) {
    m_uBaseDisplayId = displayId;
    return kro::SHARE_OK;
}
