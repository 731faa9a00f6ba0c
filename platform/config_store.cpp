#include "dexmo/platform/config_store.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "dexmo/platform/thread.h"
#include "platform_trace.h"

namespace rk_internal {

/// What a helper's subscriptions and bindings share: whether the helper still takes deliveries, and
/// which threads are inside one of its callbacks or providers right now.
struct ConfigLink {
    explicit ConfigLink(uint32_t call) : callId(call) {}

    /// Marks the calling thread as inside a callback; false (and nothing marked) once the helper ended.
    bool Enter() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!active) return false;
        running.push_back(GetThreadSelfId());
        return true;
    }

    void Leave() {
        std::lock_guard<std::mutex> lock(mutex);
        running.erase(std::find(running.begin(), running.end(), GetThreadSelfId()));
        idle.notify_all();
    }

    /// No delivery starts after this; returns once none runs on another thread.
    void Deactivate() {
        const RkThreadId self = GetThreadSelfId();
        std::unique_lock<std::mutex> lock(mutex);
        active = false;
        idle.wait(lock, [&] {
            return std::all_of(running.begin(), running.end(), [&](RkThreadId id) { return id == self; });
        });
    }

    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by mutex.
    bool active = true;
    std::vector<RkThreadId> running;

    std::atomic<uint32_t> callId;
};

}  // namespace rk_internal

namespace kroStore {

namespace {

using Link = rk_internal::ConfigLink;

struct Subscription {
    std::shared_ptr<Link> link;
    KroConfigCallback callback;
    ARkThread* thread;
};

struct Binding {
    std::shared_ptr<Link> link;
    KroConfigProvider provider;
    KroConfigGroup group;
};

void ReportEscapedException(const char* where, const std::string& key) {
    rk_internal::Trace(RK_TRACE_ERROR, "[kroStore]>>exception escaped the ", where, " of ", key);
    rk_assertion_report();
}

void Invoke(const Subscription& subscription, const KroConfigEvent& event) {
    if (!subscription.link->Enter()) return;
    try {
        subscription.callback(event);
    } catch (...) {
        ReportEscapedException("callback", event.GetKey());
    }
    subscription.link->Leave();
}

void Deliver(const std::shared_ptr<Subscription>& subscription, const KroConfigEvent& event) {
    if (subscription->thread == nullptr) {
        Invoke(*subscription, event);
        return;
    }
    // The event holds the subscription, so the check in Invoke decides at fire time.
    RkInvokeOnThread(subscription->thread, [subscription, event] { Invoke(*subscription, event); });
}

/// The process-wide store. One mutex guards every map; callbacks and providers run outside it.
class Store {
  public:
    static Store& Instance() {
        // Never destroyed: helpers and hosts may still use it while the process exits.
        static Store* const store = new Store;
        return *store;
    }

    uint32_t Subscribe(const char* key, const std::shared_ptr<Link>& link, KroConfigCallback callback,
                       ARkThread* thread, bool onlyChanges) {
        auto subscription = std::make_shared<Subscription>(Subscription{link, std::move(callback), thread});
        ConfigData current;
        uint32_t id = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            id = m_uNextId++;
            m_subscriptions[key].push_back({id, subscription});
            auto value = m_values.find(key);
            if (value != m_values.end()) current = value->second;
        }
        if (!onlyChanges && current.HasValue())
            Deliver(subscription, KroConfigEvent(key, current, kKroConfigGroupAny));
        return id;
    }

    uint32_t Bind(const char* key, const std::shared_ptr<Link>& link, KroConfigProvider provider,
                  KroConfigGroup group) {
        auto binding = std::make_shared<Binding>(Binding{link, std::move(provider), group});
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint32_t id = m_uNextId++;
        m_bindings[key].push_back({id, binding});
        return id;
    }

    void Set(const char* key, const ConfigData& value, KroConfigGroup group, const Link* setter,
             bool notifySelf, bool onlyWhenChanged) {
        std::vector<std::shared_ptr<Subscription>> targets;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto [stored, added] = m_values.try_emplace(key);
            const bool changed = added || !(stored->second == value);
            stored->second = value;
            if (onlyWhenChanged && !changed) return;
            auto subscriptions = m_subscriptions.find(key);
            if (subscriptions != m_subscriptions.end()) {
                for (const auto& [id, subscription] : subscriptions->second) {
                    if (notifySelf || subscription->link.get() != setter) targets.push_back(subscription);
                }
            }
        }
        const KroConfigEvent event(key, value, group);
        for (const auto& subscription : targets) Deliver(subscription, event);
    }

    /// Answers 0 and the value: from the most recent binding whose helper still takes part, else the
    /// value last set; RK_ERROR_NOT_FOUND when there is neither.
    int Read(const char* key, ConfigData& value) {
        std::vector<std::shared_ptr<Binding>> bindings;
        ConfigData stored;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto bound = m_bindings.find(key);
            if (bound != m_bindings.end()) {
                for (const auto& [id, binding] : bound->second) bindings.push_back(binding);
            }
            auto set = m_values.find(key);
            if (set != m_values.end()) stored = set->second;
        }
        for (auto binding = bindings.rbegin(); binding != bindings.rend(); ++binding) {
            if (!(*binding)->link->Enter()) continue;
            try {
                value = (*binding)->provider(KroConfigEvent(key, ConfigData(), (*binding)->group));
            } catch (...) {
                ReportEscapedException("provider", key);
                value = ConfigData();
            }
            (*binding)->link->Leave();
            return RK_OK;
        }
        if (!stored.HasValue()) return RK_ERROR_NOT_FOUND;
        value = std::move(stored);
        return RK_OK;
    }

    void Remove(const Link* link) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto removeFrom = [&](auto& byKey) {
            for (auto entries = byKey.begin(); entries != byKey.end();) {
                std::erase_if(entries->second,
                              [&](const auto& entry) { return entry.second->link.get() == link; });
                entries = entries->second.empty() ? byKey.erase(entries) : std::next(entries);
            }
        };
        removeFrom(m_subscriptions);
        removeFrom(m_bindings);
    }

    void SetToggle(KroFeatureToggleID id, ConfigData value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_toggles[id] = std::move(value);
    }

    ConfigData GetToggle(KroFeatureToggleID id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto toggle = m_toggles.find(id);
        return toggle != m_toggles.end() ? toggle->second : ConfigData();
    }

    std::atomic<KroConfigJoinHandler> m_joinHandler{nullptr};

  private:
    template <class Entry>
    using ByKey =
        std::map<std::string, std::vector<std::pair<uint32_t, std::shared_ptr<Entry>>>, std::less<>>;

    std::mutex m_mutex;
    // Guarded by m_mutex.
    std::map<std::string, ConfigData, std::less<>> m_values;
    ByKey<Subscription> m_subscriptions;
    ByKey<Binding> m_bindings;
    std::map<KroFeatureToggleID, ConfigData> m_toggles;
    uint32_t m_uNextId = 1;
};

}  // namespace

KroConfigHelper::KroConfigHelper(uint32_t callId) : m_pLink(std::make_shared<Link>(callId)) {}

KroConfigHelper::~KroConfigHelper() {
    ReleaseKroConfig();
}

void KroConfigHelper::ReleaseKroConfig() {
    m_pLink->Deactivate();
    Store::Instance().Remove(m_pLink.get());
}

int KroConfigHelper::InitKroConfig(uint32_t callId, uint32_t sessionType) {
    const KroConfigJoinHandler handler = Store::Instance().m_joinHandler.load();
    const int result = handler != nullptr ? handler(callId, sessionType) : RK_OK;
    if (result == RK_OK) m_pLink->callId.store(callId);
    return result;
}

uint32_t KroConfigHelper::SubscribeConfig(const char* key, KroConfigCallback callback,
                                          KroConfigGroup /*group*/, ARkThread* thread, bool onlyChanges) {
    if (key == nullptr || !callback) return 0;
    try {
        return Store::Instance().Subscribe(key, m_pLink, std::move(callback), thread, onlyChanges);
    } catch (const std::exception&) {
        return 0;
    }
}

uint32_t KroConfigHelper::BindConfig(const char* key, KroConfigProvider provider, KroConfigGroup group) {
    if (key == nullptr || !provider) return 0;
    try {
        return Store::Instance().Bind(key, m_pLink, std::move(provider), group);
    } catch (const std::exception&) {
        return 0;
    }
}

int KroConfigHelper::SetKroConfig(const char* key, const ConfigData& value, KroConfigGroup group,
                                  bool notifySelf, bool onlyWhenChanged) {
    if (key == nullptr) return RK_ERROR_INVALID_ARG;
    try {
        Store::Instance().Set(key, value, group, m_pLink.get(), notifySelf, onlyWhenChanged);
    } catch (const std::exception&) {
        return RK_ERROR_FAILURE;
    }
    return RK_OK;
}

ConfigData KroConfigHelper::GetFeatureToggle(KroFeatureToggleID id) {
    try {
        return Store::Instance().GetToggle(id);
    } catch (const std::exception&) {
        return ConfigData();
    }
}

uint32_t KroConfigHelper::GetCallId() const {
    return m_pLink->callId.load();
}

}  // namespace kroStore

namespace {

int HostSet(const char* key, const ConfigData& value) {
    kroStore::Store::Instance().Set(key, value, kroStore::kKroConfigGroupAny, nullptr, true, false);
    return RK_OK;
}

}  // namespace

int kro_config_set_uint64(const char* key, uint64_t value) {
    if (key == nullptr) return RK_ERROR_INVALID_ARG;
    try {
        return HostSet(key, ConfigData::FromUint64(value));
    } catch (const std::exception&) {
        return RK_ERROR_FAILURE;
    }
}

int kro_config_set_bytes(const char* key, const void* data, uint32_t size) {
    if (key == nullptr || (data == nullptr && size > 0)) return RK_ERROR_INVALID_ARG;
    try {
        return HostSet(key, ConfigData::FromBytes(data, size));
    } catch (const std::exception&) {
        return RK_ERROR_FAILURE;
    }
}

int kro_config_read(const char* key, void* buffer, uint32_t capacity, uint32_t* size) {
    if (key == nullptr || (buffer == nullptr && capacity > 0)) return RK_ERROR_INVALID_ARG;
    try {
        ConfigData value;
        const int result = kroStore::Store::Instance().Read(key, value);
        if (result != RK_OK) return result;
        const uint64_t number = value.ToUint64();
        const void* bytes = value.IsRaw() ? static_cast<const void*>(value.GetRaw()) : &number;
        const uint32_t length = value.IsRaw() ? value.GetRawSize() : (value.HasValue() ? sizeof number : 0);
        if (size != nullptr) *size = length;
        if (length > capacity) return RK_ERROR_BUFFER_TOO_SMALL;
        if (length > 0) std::memcpy(buffer, bytes, length);
        return RK_OK;
    } catch (const std::exception&) {
        return RK_ERROR_FAILURE;
    }
}

int kro_config_set_feature_toggle(KroFeatureToggleID id, uint64_t value) {
    try {
        kroStore::Store::Instance().SetToggle(id, ConfigData::FromUint64(value));
    } catch (const std::exception&) {
        return RK_ERROR_FAILURE;
    }
    return RK_OK;
}

void kro_config_set_join_handler(KroConfigJoinHandler handler) {
    kroStore::Store::Instance().m_joinHandler.store(handler);
}
