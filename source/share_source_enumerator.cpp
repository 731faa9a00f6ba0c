/*
 * Keeps the source map and the sink list, and carries batches from the thread that finds a change
 * to the assist thread. Adding or removing a sink changes the list under the sink lock and then
 * lets UpdateThreadStatus take or give back the thread. Posting copies the batch along with a
 * shared pointer to the sink list, and the delivery later walks that list on the assist thread.
 * Subclasses fill the map through the protected helpers; clients read it by position or by id.
 */
#include "source/share_source_enumerator.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

#include "dexmo/platform/thread.h"
#include "foundation/share_trace.h"

namespace {

/// Suffix of every assist thread's name.
constexpr const char* kAssistThreadSuffix = "_share_source";
/// How long posting waits before its second and last try for the assist lock.
constexpr std::chrono::milliseconds kAssistLockRetryDelay{100};

}  // namespace

std::atomic<uint16_t> CShareSourceEnumerator::s_threadIndexCounter{1};

// Members are built in the order the header declares them, so the base name exists before the
// thread name made from it, and that name before the thread holder that is given it. With the base
// name "dummy" the name starts as "dummy_share_source"; a number is appended when the first sink
// comes.
CShareSourceEnumerator::CShareSourceEnumerator(const char* baseName)
    : m_pSinks(std::make_shared<SinkList>(this)),
      m_strBaseName(baseName != nullptr ? baseName : ""),
      m_strAssistThreadName(m_strBaseName + kAssistThreadSuffix),
      m_assistThread(false, m_strAssistThreadName.c_str()) {}

// The subclass part is already gone here, so the base version of CleanSink is the one that can
// run, and the qualified call says so. Emptying the shared list is what silences batches still
// queued, and the zero count makes UpdateThreadStatus give the thread back.
CShareSourceEnumerator::~CShareSourceEnumerator() {
    CleanShareSource();
    CShareSourceEnumerator::CleanSink();
}

int32_t CShareSourceEnumerator::AddSink(kro::IShareSourceEnumSink* sink) {
    SHARE_TRACE_INFO("[CShareSourceEnumerator::AddSink]>>pIShareSourceEnumSink="
                     << static_cast<const void*>(sink) << " [this=" << static_cast<const void*>(this) << "]");
    if (sink == nullptr) return kro::SHARE_ERROR_FAILURE;
    {
        // The lookup and the insertion share one hold of the lock; otherwise two threads could
        // both miss the sink and list it twice.
        std::lock_guard<std::recursive_mutex> lock(m_pSinks->mutex);
        if (FindSink(sink)) {
            SHARE_TRACE_WARNING("[CShareSourceEnumerator::AddSink] fail already exist"
                                << " [this=" << static_cast<const void*>(this) << "]");
            return kro::SHARE_ERROR_FAILURE;
        }
        m_pSinks->sinks.push_back(sink);
        m_pSinks->PublishCount();
    }
    UpdateThreadStatus(true);
    return 0;
}

int32_t CShareSourceEnumerator::RemoveSink(kro::IShareSourceEnumSink* sink) {
    SHARE_TRACE_INFO("[CShareSourceEnumerator::RemoveSink]>>pIShareSourceEnumSink="
                     << static_cast<const void*>(sink) << " [this=" << static_cast<const void*>(this) << "]");
    if (sink == nullptr) return kro::SHARE_ERROR_FAILURE;
    int32_t result = kro::SHARE_ERROR_FAILURE;
    {
        // Waits for a delivery running on another thread: once this block ends, the sink is not called.
        std::lock_guard<std::recursive_mutex> lock(m_pSinks->mutex);
        auto& sinks = m_pSinks->sinks;
        auto found = std::find(sinks.begin(), sinks.end(), sink);
        if (found != sinks.end()) {
            sinks.erase(found);
            m_pSinks->PublishCount();
            SHARE_TRACE_INFO("[CShareSourceEnumerator::RemoveSink] success"
                             << " [this=" << static_cast<const void*>(this) << "]");
            result = 0;
        }
    }
    // The block above has ended, so this call does not itself hold the sink lock: giving the
    // thread back can wait for queued deliveries, and each of those takes that lock. It also runs
    // when the sink was not found, which changes nothing as long as the count is unchanged.
    UpdateThreadStatus(false);
    return result;
}

int32_t CShareSourceEnumerator::CleanSink() {
    SHARE_TRACE_DETAIL("[CShareSourceEnumerator::CleanSink]");
    {
        std::lock_guard<std::recursive_mutex> lock(m_pSinks->mutex);
        m_pSinks->sinks.clear();
        m_pSinks->PublishCount();
    }
    UpdateThreadStatus(false);
    return 0;
}

int32_t CShareSourceEnumerator::GetNumber(int& count) {
    count = GetCount();
    return 0;
}

// A refused index leaves *source unwritten, as an unknown id does in GetSourceBySourceId, so
// callers must go by the result.
int32_t CShareSourceEnumerator::GetSource(int index, kro::IShareSource** source) {
    SHARE_TRACE_DETAIL("[CShareSourceEnumerator::GetSource]>>index=" << index << " size=" << GetCount());
    if (source == nullptr) return kro::SHARE_ERROR_FAILURE;
    std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
    if (index < 0 || static_cast<size_t>(index) >= m_mapSources.size()) return kro::SHARE_ERROR_FAILURE;
    // The index is a rank in ascending id order, not an id: with the ids 3, 7 and 9 listed, index
    // 1 gives the source with id 7. A change of the map between two calls can shift the ranks.
    kro::IShareSource* found = std::next(m_mapSources.begin(), index)->second.get();
    // This reference belongs to the caller, who has to release it. It is added under the lock, so
    // another thread cannot unlist and release the source first.
    found->AddRef();
    *source = found;
    return 0;
}

int32_t CShareSourceEnumerator::GetSourceBySourceId(unsigned long id, kro::IShareSource** source) {
    if (source == nullptr) return kro::SHARE_ERROR_FAILURE;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
        auto found = m_mapSources.find(id);
        if (found != m_mapSources.end()) {
            found->second->AddRef();
            *source = found->second.get();
            return 0;
        }
    }
    SHARE_TRACE_WARNING("[CShareSourceEnumerator::GetSourceBySourceId] failed to get source, id="
                        << id << ", enum_type=" << GetShareSourceEnumeratorType()
                        << " [this=" << static_cast<const void*>(this) << "]");
    return kro::SHARE_ERROR_FAILURE;
}

// CleanSink is a virtual call here, so a subclass's override runs, unlike in the destructor. The
// sources go without removal events, since the map is emptied directly and no batch is posted.
int32_t CShareSourceEnumerator::Cleanup() {
    SHARE_TRACE_DETAIL("[CShareSourceEnumerator::Cleanup]");
    CleanShareSource();
    return CleanSink();
}

// Before the first sink the name carries no number. Once assigned, the number stays, also while no
// thread is held and when a later sink brings a thread back.
std::string CShareSourceEnumerator::GetAssistThreadName() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexAssist);
    return m_strAssistThreadName;
}

bool CShareSourceEnumerator::HasAssistThread() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexAssist);
    return m_assistThread.m_pThread != nullptr;
}

int CShareSourceEnumerator::GetCount() {
    std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
    return static_cast<int>(m_mapSources.size());
}

bool CShareSourceEnumerator::AddSource(SourceHolder source) {
    if (!source) return false;
    // Read before the move below, which may leave the holder empty.
    const unsigned long id = static_cast<unsigned long>(source->GetSourceUniqueId());
    std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
    // An id already listed keeps its present source; the reference passed in is then dropped.
    return m_mapSources.emplace(id, std::move(source)).second;
}

CShareSourceEnumerator::SourceHolder CShareSourceEnumerator::RemoveSourceById(unsigned long id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
    auto found = m_mapSources.find(id);
    if (found == m_mapSources.end()) return {};
    // The reference is moved out before the entry is erased, so the source outlives the erase and
    // its release is left to the caller, after the lock is gone.
    SourceHolder source = std::move(found->second);
    m_mapSources.erase(found);
    return source;
}

CShareSourceEnumerator::SourceHolder CShareSourceEnumerator::GetSourceById(unsigned long id) {
    std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
    auto found = m_mapSources.find(id);
    return found != m_mapSources.end() ? found->second : SourceHolder();
}

void CShareSourceEnumerator::CleanShareSource() {
    SHARE_TRACE_DETAIL("[CShareSourceEnumerator::CleanShareSource]");
    SourceMap released;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutexSources);
        released.swap(m_mapSources);
    }
    // The sources are released here, outside the lock: a source's destructor is the client's business.
}

bool CShareSourceEnumerator::FindSink(kro::IShareSourceEnumSink* sink) {
    SHARE_TRACE_DETAIL("[CShareSourceEnumerator::FindSink]>>lpSink=" << static_cast<const void*>(sink));
    const auto& sinks = m_pSinks->sinks;
    if (std::find(sinks.begin(), sinks.end(), sink) == sinks.end()) return false;
    SHARE_TRACE_DETAIL("[CShareSourceEnumerator::FindSink] get it");
    return true;
}

std::vector<kro::IShareSourceEnumSink*> CShareSourceEnumerator::Sinks() {
    std::lock_guard<std::recursive_mutex> lock(m_pSinks->mutex);
    return m_pSinks->sinks;
}

void CShareSourceEnumerator::UpdateThreadStatus(bool added) {
    // A thread that is given back is released after the assist lock, since the last give-back runs the
    // events queued on it first, and those may need that lock.
    ShareSingletonThread released(false, nullptr);
    std::lock_guard<std::recursive_mutex> lock(m_mutexAssist);
    // The decision follows the sink count rather than the change that preceded it, so that concurrent
    // adds and removes always leave a thread exactly while a sink is listed.
    const bool wanted = GetSinkCount() > 0;
    const bool held = m_assistThread.m_pThread != nullptr;
    // Of three sinks added in turn, the first finds no thread held and takes one, and the other
    // two change nothing; the thread goes back when the count is 0 again. Testing `added` keeps a
    // removal from ever taking a thread.
    if (added && wanted && !held) {
        if (!m_bThreadIndexAssigned) {
            m_uThreadIndex = s_threadIndexCounter.fetch_add(1, std::memory_order_relaxed);
            m_bThreadIndexAssigned = true;
            m_strAssistThreadName =
                m_strBaseName + kAssistThreadSuffix + "_" + std::to_string(m_uThreadIndex);
            SHARE_TRACE_INFO("[CShareSourceEnumerator::UpdateThreadStatus]>>m_strAssistThreadName="
                             << m_strAssistThreadName << " [this=" << static_cast<const void*>(this) << "]");
        }
        m_assistThread.m_strName = m_strAssistThreadName;
        m_assistThread.init();
    } else if (!wanted && held) {
        released.m_strName = m_assistThread.m_strName;
        // From here on posting finds no thread. The local holder was declared before the lock
        // guard and is therefore destroyed after it, which is what puts the give-back outside the
        // lock.
        released.m_pThread = std::exchange(m_assistThread.m_pThread, nullptr);
    }
}

int32_t CShareSourceEnumerator::OnShareSourceEvent(SourceBatch& batch) {
    // With auto update off an empty batch goes on, so the sinks still hear a begin and an end
    // event for a pass that found no change.
    if (batch.empty() && m_bAutoUpdate) return 0;
    // Trying instead of waiting bounds the delay for the caller to about one pause. If the second
    // try fails too, the batch is lost and the answer is still 0, so 0 does not prove a delivery.
    std::unique_lock<std::recursive_mutex> lock(m_mutexAssist, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::this_thread::sleep_for(kAssistLockRetryDelay);
        if (!lock.try_lock()) return 0;
    }
    // The lock is held from this check until the event is posted, so UpdateThreadStatus cannot
    // take the thread away in between.
    if (m_assistThread.m_pThread == nullptr || !HasSourceObserver()) return 0;
    // Copying the batch adds a reference to each source in it, so a source that was just unlisted
    // still exists when the sinks hear of its removal.
    RkInvokeOnThread(m_assistThread.m_pThread,
                     [list = m_pSinks, copy = batch]() { NotifySinksShareSourceEvents(*list, copy); });
    return 0;
}

int32_t CShareSourceEnumerator::OnShareSourceEvent(kro::SHARE_SOURCE_EVENT event, kro::IShareSource* source) {
    if (source == nullptr) return kro::SHARE_ERROR_FAILURE;
    SourceBatch batch;
    batch.emplace_back(event, SourceHolder(source));
    return OnShareSourceEvent(batch);
}

// For a batch of "removed 7, added 7" and the sinks A and B, A hears begin, removed, added and
// end, and then B hears the same. If A takes itself off the list on "removed", it hears neither
// "added" nor end. A sink added during a delivery is not in the copy and waits for the next batch.
void CShareSourceEnumerator::NotifySinksShareSourceEvents(SinkList& list, const SourceBatch& batch) {
    std::lock_guard<std::recursive_mutex> lock(list.mutex);
    // A sink may add or remove sinks, itself included, from inside its callback (the lock is
    // recursive): the walk follows a copy of the list and skips whatever is no longer listed.
    const std::vector<kro::IShareSourceEnumSink*> sinks = list.sinks;
    // Compares addresses and never touches the sink, so it can be asked about a sink whose object
    // is already gone.
    auto listed = [&list](kro::IShareSourceEnumSink* sink) {
        return std::find(list.sinks.begin(), list.sinks.end(), sink) != list.sinks.end();
    };
    for (kro::IShareSourceEnumSink* sink : sinks) {
        if (!listed(sink)) continue;
        sink->OnShareSourceEvent(kro::SSE_BATCH_BEGIN, nullptr);
        bool stillListed = listed(sink);
        for (auto it = batch.begin(); stillListed && it != batch.end(); ++it) {
            kro::IShareSource* source = it->second.get();
            // Sinks get a null source with the begin and end events, so an empty entry is passed
            // over.
            if (source == nullptr) continue;
            sink->OnShareSourceEvent(it->first, source);
            SHARE_TRACE_INFO(
                "[CShareSourceEnumerator::OnShareSourceEvent] event="
                << static_cast<int>(it->first) << " SourceType=" << static_cast<int>(source->GetSourceType())
                << " SourceUniqueId=" << static_cast<unsigned long long>(source->GetSourceUniqueId())
                << " lpSource=" << static_cast<const void*>(source)
                << " sink=" << static_cast<const void*>(sink) << " [this=" << list.owner << "]");
            // Asked again after each callback, because the callback may have removed this sink,
            // and a removed sink may no longer exist.
            stillListed = listed(sink);
        }
        if (stillListed) sink->OnShareSourceEvent(kro::SSE_BATCH_END, nullptr);
    }
}
