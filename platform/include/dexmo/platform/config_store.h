#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dexmo/platform/export.h"
#include "dexmo/platform/result.h"

class ARkThread;

namespace rk_internal {
struct ConfigLink;
}  // namespace rk_internal

/// Identifies a feature toggle of the configuration store.
using KroFeatureToggleID = uint32_t;

/// One value of the configuration store: nothing, a number, or raw bytes that the value owns (at most
/// 4 GiB - 1, a 32-bit size). Copies are deep. Not thread-safe: one value per thread at a time.
class RK_API ConfigData {
  public:
    /// No value: false, ToUint64() 0.
    ConfigData() = default;
    /// A number.
    ConfigData(unsigned int value) : m_uNumber(value), m_bHasValue(true) {}
    /// Takes ownership of `buffer`, an array-new buffer of `size` bytes (null or 0: no bytes). The value
    /// frees it with delete[].
    ConfigData(char* buffer, uint32_t size);
    ConfigData(const ConfigData& other);
    ConfigData(ConfigData&& other) noexcept;
    ConfigData& operator=(ConfigData other) noexcept;
    ~ConfigData();

    /// A 64-bit number.
    static ConfigData FromUint64(uint64_t value);
    /// A copy of `size` bytes at `data` (null or 0: no bytes).
    static ConfigData FromBytes(const void* data, uint32_t size);

    /// True for a non-zero number and for raw bytes of which at least one is not zero.
    operator bool() const;
    /// The number; for raw bytes of at most 8 bytes those bytes in native order, zero-extended; 0 for
    /// longer raw values and for no value.
    uint64_t ToUint64() const;

    bool HasValue() const { return m_bHasValue; }
    bool IsRaw() const { return m_pRaw != nullptr; }
    /// The raw bytes, or null for a number or no value.
    const char* GetRaw() const { return m_pRaw; }
    /// The number of raw bytes (0 for a number).
    uint32_t GetRawSize() const { return m_uRawSize; }
    /// Equal kind and equal number or bytes.
    bool operator==(const ConfigData& other) const;

    /// Copies `size` bytes from `source` to `destination`; nothing when either is null.
    static void SafeCopy(char* source, char* destination, unsigned int size);

  private:
    uint64_t m_uNumber = 0;
    char* m_pRaw = nullptr;
    uint32_t m_uRawSize = 0;
    bool m_bHasValue = false;
};

/// The process-wide configuration store. Keys are texts; one key holds one value at a time. Values come
/// from the host (the functions at the end of this header) and from helpers (SetKroConfig); bound keys
/// are answered by their binding's provider when read.
namespace kroStore {

using ::ConfigData;
using ::KroFeatureToggleID;

/// A group label; groups do not partition the keys, the setter's group is handed to subscribers.
using KroConfigGroup = uint32_t;
/// The group label meaning "any group".
inline constexpr KroConfigGroup kKroConfigGroupAny = 0xFFFFFFFF;

/// What a subscriber hears, and what a binding's provider is asked with.
class RK_API KroConfigEvent {
  public:
    KroConfigEvent(std::string key, ConfigData value, KroConfigGroup group)
        : m_strKey(std::move(key)), m_value(std::move(value)), m_uGroup(group) {}

    const std::string& GetKey() const { return m_strKey; }
    /// The new value (for a provider: no value).
    const ConfigData& GetValue() const { return m_value; }
    KroConfigGroup GetGroup() const { return m_uGroup; }

  private:
    std::string m_strKey;
    ConfigData m_value;
    KroConfigGroup m_uGroup;
};

using KroConfigCallback = std::function<void(const KroConfigEvent&)>;
using KroConfigProvider = std::function<ConfigData(const KroConfigEvent&)>;

/// The base of every object that takes part in the store. Not copyable.
///
/// Delivery: a subscriber hears a value on the thread that set it, before the setter returns (or, when it
/// subscribed with a thread, as an event on that thread). Concurrent setters may deliver in any order.
/// Callbacks and providers run without any lock of the store held, so they may call the store again.
///
/// End: from the moment ReleaseKroConfig starts (the destructor calls it, a subclass destructor may
/// call it first) nothing more is delivered to this helper and its providers are not asked again; it
/// returns once the callbacks and providers of this helper that run on other threads have returned. On
/// a thread that is itself inside one of them it does not wait for that one (so a helper can be destroyed
/// from its own callback).
class RK_API KroConfigHelper {
  public:
    /// `callId` is the call the helper belongs to until InitKroConfig (0xFFFFFFFF: none).
    explicit KroConfigHelper(uint32_t callId = 0xFFFFFFFF);
    KroConfigHelper(const KroConfigHelper&) = delete;
    KroConfigHelper& operator=(const KroConfigHelper&) = delete;
    /// ReleaseKroConfig.
    virtual ~KroConfigHelper();

    /// Joins the store for a call. The host's join handler (kro_config_set_join_handler) decides;
    /// without one every call is accepted. Answers 0 and records the call, or the
    /// handler's non-zero answer and changes nothing. Any thread.
    int InitKroConfig(uint32_t callId, uint32_t sessionType);
    /// Calls `callback` with every value set for `key` after this call (see the class for the thread).
    /// With `thread` non-null the callback runs as an event on that thread instead (the thread must outlive
    /// the subscription). `onlyChanges` true
    /// hears only later values; false also hears the key's current value once, at once. Answers a
    /// subscription id above 0, or 0 for a null key or an empty callback.
    uint32_t SubscribeConfig(const char* key, KroConfigCallback callback,
                             KroConfigGroup group = kKroConfigGroupAny, ARkThread* thread = nullptr,
                             bool onlyChanges = true);
    /// Makes `provider` answer reads of `key` (the most recent binding of a key answers). Answers a
    /// binding id above 0, or 0 for a null key or an empty provider.
    uint32_t BindConfig(const char* key, KroConfigProvider provider, KroConfigGroup group);
    /// Stores `value` under `key` and delivers it to the key's subscribers. `notifySelf` false skips this
    /// helper's own subscriptions; `onlyWhenChanged` true delivers nothing when the key already held an
    /// equal value. Answers 0, or RK_ERROR_INVALID_ARG for a null key.
    int SetKroConfig(const char* key, const ConfigData& value, KroConfigGroup group = kKroConfigGroupAny,
                     bool notifySelf = false, bool onlyWhenChanged = false);
    /// The feature toggle's value; no value (false) when the host never set it. Any thread.
    ConfigData GetFeatureToggle(KroFeatureToggleID id);

    /// The call given to the constructor or to the last successful InitKroConfig.
    uint32_t GetCallId() const;

  protected:
    /// Ends every subscription and binding of this helper (see the class). Idempotent.
    void ReleaseKroConfig();

  private:
    // Shared with this helper's subscriptions and bindings, which may be queued or running elsewhere.
    std::shared_ptr<rk_internal::ConfigLink> m_pLink;
};

}  // namespace kroStore

/// Decides whether a helper may join the store for a call: answers 0 to accept.
using KroConfigJoinHandler = int (*)(uint32_t callId, uint32_t sessionType);

/// Functions for the host: set values, read keys and toggles, control joining. Any thread. A set
/// delivers to every subscriber of the key on the calling thread before it returns.
extern "C" {
/// Stores the number `value` under `key` and delivers it. Answers 0, RK_ERROR_INVALID_ARG for a null key.
RK_API int kro_config_set_uint64(const char* key, uint64_t value);
/// Stores a copy of `size` raw bytes under `key` and delivers it. Answers 0, RK_ERROR_INVALID_ARG for a
/// null key, or null data with a non-zero size.
RK_API int kro_config_set_bytes(const char* key, const void* data, uint32_t size);
/// Reads `key`: a bound key asks its provider (on the calling thread), any other key answers the value
/// last set. Raw bytes are copied as they are, a number as 8 bytes in native order, a provider's empty
/// answer as 0 bytes. `*size` (when
/// non-null) receives the value's size also when it does not fit. Answers 0; RK_ERROR_NOT_FOUND when
/// the key is neither bound nor set; RK_ERROR_BUFFER_TOO_SMALL, writing nothing, when `capacity` is
/// short; RK_ERROR_INVALID_ARG for a null key or a null buffer with a non-zero capacity.
RK_API int kro_config_read(const char* key, void* buffer, uint32_t capacity, uint32_t* size);
/// Sets feature toggle `id` to the number `value`. Answers 0.
RK_API int kro_config_set_feature_toggle(KroFeatureToggleID id, uint64_t value);
/// Installs the join handler that InitKroConfig asks; null accepts every call again.
RK_API void kro_config_set_join_handler(KroConfigJoinHandler handler);
}

/// Integer keys of the process's debug file. The file is named by the environment variable
/// DEXMO_DEBUG_CONFIG_FILE and read on first use (and by Reload). It holds one `key=value` per line;
/// blanks around key and value are ignored, as are empty lines and lines starting with '#'. A value is
/// a decimal or 0x-prefixed hexadecimal integer within the range of int, else the line is ignored; the
/// last line of a key counts. Only a regular file of at most 64 KiB is read; an unset variable, a
/// missing, unreadable or oversized file means no keys.
class RK_API CKroDebugFileConfig {
  public:
    /// The process-wide object, made (and the file read) on first use. Any thread.
    static CKroDebugFileConfig* instance();

    /// Sets `value` and answers 0 when `key` is in the file; else answers RK_ERROR_NOT_FOUND and leaves
    /// `value` alone. Any thread.
    int GetValueInt(std::string& key, int& value);
    /// Reads the file named by the environment variable again, replacing every key. Answers the number of
    /// keys read. Any thread.
    int Reload();

  private:
    CKroDebugFileConfig();
    struct Keys;
    std::unique_ptr<Keys> m_pKeys;
};
