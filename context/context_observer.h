#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dexmo/geometry.h"
#include "foundation/share_singleton_thread.h"

/// One bit per change a capture context reports; a subscriber's mask is an OR of them.
using ShareCapturerContextEventType = uint64_t;

inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_MAX_SIZE_CHANGED = 1;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_DISPLAY_ADDED = 2;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_DISPLAY_UPDATED = 4;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_WINDOW_ADDED = 8;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_WINDOW_REMOVED = 16;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_STREAM_ERROR = 32;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_PRESENTER_OVERLAY = 64;
inline constexpr ShareCapturerContextEventType CONTEXT_EVENT_STREAM_STATE = 128;

/// What a ShareCapturerContextEventValue holds.
enum ShareCapturerContextValueKind : uint32_t {
    CONTEXT_VALUE_NONE = 0,        ///< nothing
    CONTEXT_VALUE_UINT32 = 1,      ///< a 32-bit unsigned number
    CONTEXT_VALUE_DISPLAY_ID = 2,  ///< a 32-bit display id, zero-extended
    CONTEXT_VALUE_LONG = 3,        ///< a 64-bit signed number
    CONTEXT_VALUE_SIZE = 4,        ///< a QELSize
    CONTEXT_VALUE_POINTER = 5,     ///< a pointer or a 64-bit window handle
};

/// A tagged value carried by a context event: a kind, then 8 bytes holding the value in the form the
/// kind names. A copy carries only the bytes its kind names (4 for CONTEXT_VALUE_UINT32, 8 for kinds 2
/// to 5, none otherwise); the rest reads as zero. Readers check the kind before reading the value.
class ShareCapturerContextEventValue {
  public:
    /// A value of kind CONTEXT_VALUE_NONE.
    ShareCapturerContextEventValue() = default;
    /// A value of `kind` whose 8 bytes are `raw`, as stored in the machine's byte order.
    ShareCapturerContextEventValue(ShareCapturerContextValueKind kind, uint64_t raw);
    ShareCapturerContextEventValue(const ShareCapturerContextEventValue& other) { *this = other; }
    ShareCapturerContextEventValue& operator=(const ShareCapturerContextEventValue& other);

    static ShareCapturerContextEventValue Uint32(uint32_t value);
    static ShareCapturerContextEventValue DisplayId(uint32_t id);
    static ShareCapturerContextEventValue Long(int64_t value);
    static ShareCapturerContextEventValue Size(const QELSize& size);
    static ShareCapturerContextEventValue Pointer(const void* pointer);
    static ShareCapturerContextEventValue Handle(unsigned long window);

    ShareCapturerContextValueKind Kind() const { return m_eKind; }
    /// The 8 value bytes as one number; bytes the kind does not name are zero.
    uint64_t Raw() const;
    uint32_t GetUint32() const { return static_cast<uint32_t>(Raw()); }
    uint32_t GetDisplayId() const { return static_cast<uint32_t>(Raw()); }
    int64_t GetLong() const { return static_cast<int64_t>(Raw()); }
    QELSize GetSize() const;
    void* GetPointer() const;
    unsigned long GetHandle() const { return static_cast<unsigned long>(Raw()); }

  private:
    ShareCapturerContextValueKind m_eKind = CONTEXT_VALUE_NONE;
    unsigned char m_value[8] = {};
};

/// The event table of a capture context: subscribers register a mask and a callback, and every event the
/// context posts is delivered later, on the context's observer thread, to each subscriber whose mask
/// shares a bit with the event. Events are never delivered on the thread that caused them.
///
/// The observer thread is taken from the shared-thread factory under the name "<address>_share_context",
/// <address> being this object's address as a signed decimal number.
///
/// A queued event refers to the subscriber table through a weak reference only, so an event that is
/// still queued when the context goes away finds no table and does nothing.
class ShareCapturerContextObserver {
  public:
    using Callback = std::function<void(const ShareCapturerContextEventType& type,
                                        const ShareCapturerContextEventValue& newValue,
                                        const ShareCapturerContextEventValue& oldValue)>;

    ShareCapturerContextObserver(const ShareCapturerContextObserver&) = delete;
    ShareCapturerContextObserver& operator=(const ShareCapturerContextObserver&) = delete;

    /// Subscribes `callback` (not empty) to the events of `mask`. Answers the subscriber id: 1 for the
    /// first, then one more for each, never reused within one context. Any thread, also from inside a
    /// callback.
    int registerObserver(uint64_t mask, Callback callback);

    /// Ends a subscription. When it returns, that subscriber's callback is not running (unless the caller
    /// is that callback) and will not be called again. Ids below 1 and ids not registered are ignored.
    /// Any thread, also from inside a callback.
    void unregisterObserver(int id);

    /// Posts an event to the observer thread and returns at once; the values are copied now, so later
    /// changes of the context do not alter it. Takes no lock of the context, so a caller may hold any.
    /// Without an observer thread the event is dropped. Any thread.
    void notifyContextChanged(const ShareCapturerContextEventType& type,
                              const ShareCapturerContextEventValue& newValue,
                              const ShareCapturerContextEventValue& oldValue);

    /// The name of the observer thread.
    const std::string& GetObserverThreadName() const { return m_threadObserver.m_strName; }

  protected:
    ShareCapturerContextObserver();
    /// Gives the observer thread back, then stops delivery and destroys the callbacks.
    ~ShareCapturerContextObserver();

    /// Stops delivery for good: when it returns no callback runs (unless the caller is one) and none
    /// will. The destructor of the most derived context calls it first, so no event reaches a context
    /// that is being torn down. Safe to call repeatedly.
    void StopObserverDelivery();

  private:
    struct Subscriber {
        uint64_t mask;
        Callback callback;
    };

    /// The subscriber table, shared with queued events through weak references.
    struct Subscribers {
        // Held while an event is delivered, so unregistering waits for a running callback.
        std::mutex m_mtxObservers;
        std::map<int, Subscriber> m_mapObservers;
        int m_nLastObserverId = 0;
        // Set before the lock is taken to stop delivery, so a stop never queues behind waiting events.
        std::atomic<bool> m_bStopped{false};
        // The thread that holds m_mtxObservers for a delivery; lets callbacks (un)subscribe or end the
        // context without waiting for themselves.
        std::atomic<std::thread::id> m_deliveringThread{};

        bool IsDeliveringOnThisThread() const {
            return m_deliveringThread.load() == std::this_thread::get_id();
        }
        void Deliver(const ShareCapturerContextEventType& type,
                     const ShareCapturerContextEventValue& newValue,
                     const ShareCapturerContextEventValue& oldValue);
    };

    std::shared_ptr<Subscribers> m_spSubscribers;
    ShareSingletonThread m_threadObserver;
};
