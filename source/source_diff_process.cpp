/*
 * Turns a scan of the sources into removal events by comparing two maps: the owner's list as it
 * stood at construction, and what m_mapSeen holds at destruction. The object's scope is therefore
 * the scan, and its end does the removing and reporting.
 */
#include <algorithm>
#include <iterator>

#include "foundation/share_trace.h"
#include "source/share_source_enumerator.h"

CShareSourceEnumerator::SourceDiffProcess::SourceDiffProcess(CShareSourceEnumerator* owner)
    : m_pOwner(owner) {
    if (m_pOwner == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(m_pOwner->m_mutexSources);
    m_mapBefore = m_pOwner->m_mapSources;
}

CShareSourceEnumerator::SourceDiffProcess::~SourceDiffProcess() {
    if (m_pOwner == nullptr) return;
    SourceMap gone;
    // Both maps must be sorted by this comparator; before {1, 2, 3} and seen {2, 3} leave 1.
    std::set_difference(m_mapBefore.begin(), m_mapBefore.end(), m_mapSeen.begin(), m_mapSeen.end(),
                        std::inserter(gone, gone.end()), comparatorStruct());
    for (const auto& entry : gone) {
        SourceHolder source = m_pOwner->RemoveSourceById(entry.first);
        if (!source) continue;
        if (source->GetSourceType() == kro::SST_MONITOR) {
            SHARE_TRACE_INFO(
                "[CShareSourceEnumerator::SourceDiffProcess] EnumMonitor remove display source, id="
                << entry.first << " [this=" << static_cast<const void*>(this) << "]");
        }
        m_vBatch.emplace_back(kro::SSE_SOURCE_REMOVED, std::move(source));
    }
    // Called even when the batch is empty.
    m_pOwner->OnShareSourceEvent(m_vBatch);
}
