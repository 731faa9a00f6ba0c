#include "context/context_observer.h"

#include <cstring>
#include <utility>

#include "dexmo/platform/thread.h"
#include "foundation/share_trace.h"

namespace {

// Bytes of the value that a kind names; every other byte of a copy stays zero.
size_t ValueBytesOfKind(ShareCapturerContextValueKind kind) {
    switch (kind) {
        case CONTEXT_VALUE_UINT32:
            return sizeof(uint32_t);
        case CONTEXT_VALUE_DISPLAY_ID:
        case CONTEXT_VALUE_LONG:
        case CONTEXT_VALUE_SIZE:
        case CONTEXT_VALUE_POINTER:
            return sizeof(uint64_t);
        default:
            return 0;
    }
}

std::string ObserverThreadName(const void* observer) {
    return std::to_string(reinterpret_cast<intptr_t>(observer)) + "_share_context";
}

}  // namespace

ShareCapturerContextEventValue::ShareCapturerContextEventValue(ShareCapturerContextValueKind kind,
                                                               uint64_t raw)
    : m_eKind(kind) {
    std::memcpy(m_value, &raw, sizeof m_value);
}

ShareCapturerContextEventValue& ShareCapturerContextEventValue::operator=(
    const ShareCapturerContextEventValue& other) {
    if (this == &other) return *this;
    m_eKind = other.m_eKind;
    std::memset(m_value, 0, sizeof m_value);
    std::memcpy(m_value, other.m_value, ValueBytesOfKind(other.m_eKind));
    return *this;
}

ShareCapturerContextEventValue ShareCapturerContextEventValue::Uint32(uint32_t value) {
    return {CONTEXT_VALUE_UINT32, value};
}

ShareCapturerContextEventValue ShareCapturerContextEventValue::DisplayId(uint32_t id) {
    return {CONTEXT_VALUE_DISPLAY_ID, id};
}

ShareCapturerContextEventValue ShareCapturerContextEventValue::Long(int64_t value) {
    return {CONTEXT_VALUE_LONG, static_cast<uint64_t>(value)};
}

ShareCapturerContextEventValue ShareCapturerContextEventValue::Size(const QELSize& size) {
    const int32_t parts[2] = {size.width, size.height};
    uint64_t raw = 0;
    std::memcpy(&raw, parts, sizeof raw);
    return {CONTEXT_VALUE_SIZE, raw};
}

ShareCapturerContextEventValue ShareCapturerContextEventValue::Pointer(const void* pointer) {
    return {CONTEXT_VALUE_POINTER, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer))};
}

ShareCapturerContextEventValue ShareCapturerContextEventValue::Handle(unsigned long window) {
    return {CONTEXT_VALUE_POINTER, window};
}

uint64_t ShareCapturerContextEventValue::Raw() const {
    uint64_t raw = 0;
    std::memcpy(&raw, m_value, ValueBytesOfKind(m_eKind));
    return raw;
}

QELSize ShareCapturerContextEventValue::GetSize() const {
    const uint64_t raw = Raw();
    int32_t parts[2];
    std::memcpy(parts, &raw, sizeof parts);
    return {parts[0], parts[1]};
}

void* ShareCapturerContextEventValue::GetPointer() const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(Raw()));
}

ShareCapturerContextObserver::ShareCapturerContextObserver()
    : m_spSubscribers(std::make_shared<Subscribers>()),
      m_threadObserver(true, ObserverThreadName(this).c_str()) {}

ShareCapturerContextObserver::~ShareCapturerContextObserver() {
    m_threadObserver.clean();
    StopObserverDelivery();
}

int ShareCapturerContextObserver::registerObserver(uint64_t mask, Callback callback) {
    Subscribers& table = *m_spSubscribers;
    std::unique_lock lock(table.m_mtxObservers, std::defer_lock);
    // A callback already holds the table's lock for its delivery.
    if (!table.IsDeliveringOnThisThread()) lock.lock();
    const int id = ++table.m_nLastObserverId;
    table.m_mapObservers[id] = Subscriber{mask, std::move(callback)};
    return id;
}

void ShareCapturerContextObserver::unregisterObserver(int id) {
    if (id < 1) return;
    Subscribers& table = *m_spSubscribers;
    Callback removed;
    {
        std::unique_lock lock(table.m_mtxObservers, std::defer_lock);
        if (!table.IsDeliveringOnThisThread()) lock.lock();
        auto it = table.m_mapObservers.find(id);
        if (it == table.m_mapObservers.end()) return;
        removed = std::move(it->second.callback);
        table.m_mapObservers.erase(it);
    }
    // `removed` is destroyed here, outside the lock: a callback's captures may do anything when freed.
}

void ShareCapturerContextObserver::StopObserverDelivery() {
    Subscribers& table = *m_spSubscribers;
    table.m_bStopped = true;
    // From inside a callback: the delivery loop ends after it, and the table goes with the last event
    // that holds it.
    if (table.IsDeliveringOnThisThread()) return;
    std::map<int, Subscriber> removed;
    {
        // Waits for a delivery that is running on the observer thread.
        std::lock_guard lock(table.m_mtxObservers);
        removed.swap(table.m_mapObservers);
    }
}

void ShareCapturerContextObserver::notifyContextChanged(const ShareCapturerContextEventType& type,
                                                        const ShareCapturerContextEventValue& newValue,
                                                        const ShareCapturerContextEventValue& oldValue) {
    std::weak_ptr<Subscribers> table = m_spSubscribers;
    RkInvokeOnThread(m_threadObserver.m_pThread, [table = std::move(table), type, newValue, oldValue] {
        if (std::shared_ptr<Subscribers> alive = table.lock()) alive->Deliver(type, newValue, oldValue);
    });
}

void ShareCapturerContextObserver::Subscribers::Deliver(const ShareCapturerContextEventType& type,
                                                        const ShareCapturerContextEventValue& newValue,
                                                        const ShareCapturerContextEventValue& oldValue) {
    std::lock_guard lock(m_mtxObservers);
    if (m_bStopped) return;
    m_deliveringThread = std::this_thread::get_id();
    // Walks by id rather than by iterator, so a callback may add or remove subscribers as it runs.
    for (auto it = m_mapObservers.begin(); it != m_mapObservers.end() && !m_bStopped;) {
        const int id = it->first;
        if (it->second.mask & type) {
            // A copy, so a callback that unsubscribes itself does not destroy the callable it runs in.
            const Callback callback = it->second.callback;
            try {
                callback(type, newValue, oldValue);
            } catch (...) {
                // A subscriber's failure must not end the observer thread nor keep the others from the event.
                SHARE_TRACE_ERROR("[ShareCapturerContextObserver::Deliver]>>callback threw, id="
                                  << id << ", type=" << type);
            }
        }
        it = m_mapObservers.upper_bound(id);
    }
    m_deliveringThread = std::thread::id();
}
