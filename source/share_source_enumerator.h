#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dexmo/share_source_enum.h"
#include "foundation/referenced_type_wrapper.h"
#include "foundation/share_singleton_thread.h"

/// The base of every enumerator: a map of share sources by unique id and a list of client sinks that
/// hear of additions and removals in batches.
///
/// A batch never reaches a sink on the thread that found the change: it is copied into an event and
/// posted to the enumerator's assist thread, a named shared thread held while at least one sink is
/// listed. The event holds the sink list (not the enumerator), so a batch still queued when the
/// enumerator goes finds the list empty and calls nobody.
///
/// Locks, each recursive and never held while another of them is taken except as stated:
/// - the source lock guards the map; a subclass's pass takes it for each single map operation;
/// - the sink lock guards the sink list and is held for the whole delivery of a batch, so RemoveSink
///   and the destructor wait for a delivery that is running (on another thread) to finish;
/// - the assist lock guards the assist-thread holder and the posting of a batch. It may be taken while
///   the sink lock is held, never the other way round. A thread is given back only after the assist
///   lock is released, because the last give-back waits for the events queued on that thread.
class CShareSourceEnumerator : public kro::IShareSourceEnumerator {
  public:
    using SourceHolder = ReferencedTypeWrapper<kro::IShareSource>;
    using SourceMap = std::map<unsigned long, SourceHolder>;
    using SourceEvent = std::pair<kro::SHARE_SOURCE_EVENT, SourceHolder>;
    using SourceBatch = std::vector<SourceEvent>;

    /// The difference of one enumeration pass. Made on the pass's stack: it copies the listed sources;
    /// the pass records each source it finds with Seen() and its additions and changes with Report().
    /// Its destructor removes every source that was listed before and not seen, appends those removals
    /// in ascending id order and posts the whole batch, also when it is empty.
    class SourceDiffProcess {
      public:
        explicit SourceDiffProcess(CShareSourceEnumerator* owner);
        ~SourceDiffProcess();
        SourceDiffProcess(const SourceDiffProcess&) = delete;
        SourceDiffProcess& operator=(const SourceDiffProcess&) = delete;

        /// The pass found `source` under `id`.
        void Seen(unsigned long id, const SourceHolder& source) { m_mapSeen[id] = source; }
        /// Appends an addition or removal to the batch.
        void Report(kro::SHARE_SOURCE_EVENT event, const SourceHolder& source) {
            m_vBatch.emplace_back(event, source);
        }

        /// Orders map entries by unique id for the set difference.
        struct comparatorStruct {
            bool operator()(const SourceMap::value_type& a, const SourceMap::value_type& b) const {
                return a.first < b.first;
            }
        };

      private:
        CShareSourceEnumerator* m_pOwner;
        SourceMap m_mapBefore;
        SourceMap m_mapSeen;
        SourceBatch m_vBatch;
    };

    /// `baseName` (null: empty) names the assist thread: baseName + "_share_source_" + a number taken
    /// once per enumerator from a process-wide counter when its first sink comes.
    explicit CShareSourceEnumerator(const char* baseName);
    /// Forgets every source and sink and gives the assist thread back. A batch still queued calls no
    /// sink afterwards.
    ~CShareSourceEnumerator() override;
    CShareSourceEnumerator(const CShareSourceEnumerator&) = delete;
    CShareSourceEnumerator& operator=(const CShareSourceEnumerator&) = delete;

    int32_t AddSink(kro::IShareSourceEnumSink* sink) override;
    int32_t RemoveSink(kro::IShareSourceEnumSink* sink) override;
    int32_t CleanSink() override;
    /// Nothing to read in the base.
    void Refresh() override {}
    int32_t GetNumber(int& count) override;
    int32_t GetSource(int index, kro::IShareSource** source) override;
    int32_t GetSourceBySourceId(unsigned long id, kro::IShareSource** source) override;
    uint32_t GetShareSourceEnumeratorType() override { return m_uEnumeratorType; }
    int32_t Cleanup() override;

    /// The name the assist thread has, or will have when the first sink comes.
    std::string GetAssistThreadName();
    /// True while an assist thread is held.
    bool HasAssistThread();

    /// Numbers the assist threads of all enumerators; the first enumerator that gets a sink takes 1.
    static std::atomic<uint16_t> s_threadIndexCounter;

  protected:
    /// The number of listed sources.
    int GetCount();
    /// Lists `source` under its unique id. False for an empty holder or an id already listed.
    bool AddSource(SourceHolder source);
    /// Unlists the source with `id` and hands over its reference; empty when `id` is not listed.
    SourceHolder RemoveSourceById(unsigned long id);
    /// The listed source with `id` (one reference added), or empty.
    SourceHolder GetSourceById(unsigned long id);
    bool IsSourceExist(unsigned long id) { return static_cast<bool>(GetSourceById(id)); }
    /// Forgets every source.
    void CleanShareSource();
    /// True when `sink` is listed. The caller holds the sink lock.
    bool FindSink(kro::IShareSourceEnumSink* sink);
    /// True when any sink is listed.
    bool HasSourceObserver() const { return m_pSinks->count.load(std::memory_order_acquire) > 0; }
    /// A copy of the sink list, in the order added.
    std::vector<kro::IShareSourceEnumSink*> Sinks();
    /// The number of listed sinks.
    size_t GetSinkCount() const { return m_pSinks->count.load(std::memory_order_acquire); }
    /// Holds an assist thread exactly while a sink is listed; `added` tells which change preceded.
    void UpdateThreadStatus(bool added);
    /// Posts `batch` to the sinks on the assist thread. Dropped when no sink or thread is there, when
    /// the assist lock stays busy, and (with auto update on) when the batch is empty. Answers 0.
    int32_t OnShareSourceEvent(SourceBatch& batch);
    /// Posts the one-event batch (event, source). SHARE_ERROR_FAILURE for a null source, else 0.
    int32_t OnShareSourceEvent(kro::SHARE_SOURCE_EVENT event, kro::IShareSource* source);
    /// Runs `work(thread)` with the assist thread (null when none is held) while the assist lock keeps
    /// it from being given back. `work` must not wait for anything that needs another of the locks.
    template <class Work>
    void WithAssistThread(Work&& work) {
        std::lock_guard<std::recursive_mutex> lock(m_mutexAssist);
        work(m_assistThread.m_pThread);
    }

    // Answer of GetShareSourceEnumeratorType: 2 for monitors, 0 for placeholder lists.
    uint32_t m_uEnumeratorType = 0;
    // Set by a subclass that refreshes itself on a timer: its empty batches are not posted.
    bool m_bAutoUpdate = false;

  private:
    // The sink list, shared with every queued batch so that a batch outliving its enumerator finds it.
    struct SinkList {
        explicit SinkList(const void* owner) : owner(owner) {}
        /// Updates `count`; called under the sink lock after every change of `sinks`.
        void PublishCount() { count.store(sinks.size(), std::memory_order_release); }

        // The sink lock: guards `sinks`, held for the whole delivery of a batch.
        std::recursive_mutex mutex;
        std::vector<kro::IShareSourceEnumSink*> sinks;
        // sinks.size(), for readers that hold another lock.
        std::atomic<size_t> count{0};
        // The enumerator's address, for trace lines only.
        const void* const owner;
    };

    /// Delivers `batch` to every listed sink, one sink after the other, on the assist thread.
    static void NotifySinksShareSourceEvents(SinkList& list, const SourceBatch& batch);

    // The source lock: guards the map.
    std::recursive_mutex m_mutexSources;
    SourceMap m_mapSources;

    std::shared_ptr<SinkList> m_pSinks;

    const std::string m_strBaseName;
    // The assist lock: guards the fields below and the posting of batches.
    std::recursive_mutex m_mutexAssist;
    uint16_t m_uThreadIndex = 0;
    bool m_bThreadIndexAssigned = false;
    std::string m_strAssistThreadName;
    ShareSingletonThread m_assistThread;
};
