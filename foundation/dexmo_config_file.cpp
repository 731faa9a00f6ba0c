#include "foundation/dexmo_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <optional>
#include <type_traits>

#include "dexmo/platform/clock.h"
#include "foundation/dexmo_config.h"
#include "foundation/share_trace.h"

namespace {

constexpr off_t kMaxSettingsFileBytes = 1 << 20;

constexpr std::chrono::seconds kRereadWhileUnread{10};
constexpr std::chrono::seconds kRereadAfterRead{60};
constexpr int64_t kRefreshClockNotStarted = INT64_MIN;

std::atomic<bool> g_ownerRefusalTraced{false};

// Owns one open file descriptor.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd;
};

// Whole seconds of the wall clock, or of the mock time while one is set, so that tests can step the
// re-read schedule without waiting.
int64_t RefreshClockSeconds() {
    const uint64_t mock = get_mock_time();
    if (mock != kMockTimeDisabled) return static_cast<int64_t>(mock / 1000000u);
    return static_cast<int64_t>(std::time(nullptr));
}

// Applies one document member to a setting when it has the setting's type: a Bool member to a flag, an
// Int member to any other setting (the capture mode among them).
template <typename Field>
void ApplyMember(const json::Value& document, const char* key, std::atomic<Field>& field) {
    if (!document.HasKey(key)) return;
    const json::Value& member = document[key];
    if constexpr (std::is_same_v<Field, bool>) {
        if (member.GetValueType() == json::VALUE_BOOL) field = member.GetBool();
    } else {
        if (member.GetValueType() == json::VALUE_INT) field = static_cast<Field>(member.GetInt());
    }
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::string& path, uid_t trustedUser) {
    // Non-blocking, so that a FIFO or device opens without waiting for a writer; it is refused below.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) return std::nullopt;
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (status.st_uid != trustedUser && status.st_uid != 0) {
        // Said once, until a file is read again: the re-reads would repeat it every few seconds.
        if (!g_ownerRefusalTraced.exchange(true)) {
            SHARE_TRACE_WARNING("DexmoConfig settings file " << path << " is not read: it belongs to user "
                                                             << status.st_uid << ", neither to user "
                                                             << trustedUser << " nor to root");
        }
        return std::nullopt;
    }
    g_ownerRefusalTraced = false;
    if (status.st_size <= 0 || status.st_size > kMaxSettingsFileBytes) return std::nullopt;

    std::string text(static_cast<size_t>(status.st_size), '\0');
    size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;  // the file shrank since fstat
        filled += static_cast<size_t>(got);
    }
    if (filled == 0) return std::nullopt;
    text.resize(filled);
    return text;
}

bool DexmoConfig::CheckConfig() {
    std::lock_guard lock(m_mutexConfigFile);
    return CheckConfigLocked();
}

bool DexmoConfig::CheckConfig(const char* text) {
    std::lock_guard lock(m_mutexConfigFile);
    return CheckConfigTextLocked(text);
}

bool DexmoConfig::CheckConfigLocked() {
    const std::optional<std::string> text = ReadSettingsFile(m_strConfigFile, geteuid());
    return text && CheckConfigTextLocked(text->c_str());
}

bool DexmoConfig::CheckConfigTextLocked(const char* text) {
    if (text == nullptr) return false;
    json::Value document = json::Deserialize(std::string(text));
    if (document.GetValueType() == json::VALUE_NULL) return false;
    m_jsonConfig = std::move(document);
    m_bConfigRead = true;
    return true;
}

void DexmoConfig::UpdateConfig() {
    std::lock_guard lock(m_mutexConfigFile);
    UpdateConfigLocked();
}

void DexmoConfig::UpdateConfigLocked() {
    if (CheckConfigLocked()) ApplyDocument(m_jsonConfig);
}

void DexmoConfig::ApplyDocument(const json::Value& document) {
    // An array document counts as read but has no members to apply.
    if (document.GetValueType() != json::VALUE_OBJECT) return;
    ApplyMember(document, "dump_point_raw_data", m_bCaptureDumpPointData);
    ApplyMember(document, "dump_raw_data_ring_size", m_nDumpDataRingSize);
    ApplyMember(document, "dump_raw_data_every_x_frames", m_nDumpDataEveryFrames);
    ApplyMember(document, "dummy_point", m_bDummyPoint);
    ApplyMember(document, "dummy_capture", m_bDummyCapture);
    ApplyMember(document, "dummy_capture_width", m_nDummyCaptureWidth);
    ApplyMember(document, "dummy_capture_height", m_nDummyCaptureHeight);
    ApplyMember(document, "dummy_point_sys_pos", m_bDummyPointSysPos);
    ApplyMember(document, "dummy_enumerator", m_bDummySource);
    ApplyMember(document, "capture_resample_enable", m_bCaptureResample);
    ApplyMember(document, "capture_resample_fixsize_enable", m_bCaptureResampleFixSize);
    ApplyMember(document, "capture_resample_width", m_nResampleWidth);
    ApplyMember(document, "capture_resample_height", m_nResampleHeight);
    ApplyMember(document, "EnableWin8MagCapture", m_bEnableWin8MagCapture);
    ApplyMember(document, "trace_one_by_frames", m_nFrameTraceFrequency);
    // Stored directly: a mode from the file is not a change worth a trace line.
    ApplyMember(document, "screen_capturer_type", m_eScreenCaptureMode);
}

void DexmoConfig::Refresh() {
    const int64_t now = RefreshClockSeconds();
    int64_t last = m_nLastReadSeconds.load();
    if (last == kRefreshClockNotStarted) {
        // The first call only starts the clock; a racing first call may have started it already.
        m_nLastReadSeconds.compare_exchange_strong(last, now);
        return;
    }
    const auto due = [&](int64_t lastRead) {
        const std::chrono::seconds interval = m_bConfigRead ? kRereadAfterRead : kRereadWhileUnread;
        return now - lastRead > interval.count();
    };
    if (!due(last)) return;

    std::lock_guard lock(m_mutexConfigFile);
    // Another thread may have re-read while this one waited for the lock.
    if (!due(m_nLastReadSeconds.load())) return;
    m_nLastReadSeconds = now;
    UpdateConfigLocked();
}

void DexmoConfig::ClearConfig() {
    std::lock_guard lock(m_mutexConfigFile);
    m_jsonConfig = json::Value();
    m_bConfigRead = false;
}

bool DexmoConfig::GetConfigValue(const std::string& key, json::Value& out) const {
    std::lock_guard lock(m_mutexConfigFile);
    if (m_jsonConfig.GetValueType() != json::VALUE_OBJECT || !m_jsonConfig.HasKey(key)) return false;
    out = m_jsonConfig[key];
    return true;
}

namespace {

// A member of `key` of one type: true with `out` written, else false with `out` untouched.
template <typename T, typename Read>
bool GetTypedMember(const DexmoConfig& config, const std::string& key, json::ValueType type, Read read,
                    T& out) {
    json::Value member;
    if (!config.GetConfigValue(key, member) || member.GetValueType() != type) return false;
    out = read(member);
    return true;
}

}  // namespace

bool DexmoConfig::GetConfigInt(const std::string& key, int& out) const {
    return GetTypedMember(
        *this, key, json::VALUE_INT, [](const json::Value& v) { return v.GetInt(); }, out);
}

bool DexmoConfig::GetConfigDouble(const std::string& key, double& out) const {
    return GetTypedMember(
        *this, key, json::VALUE_DOUBLE, [](const json::Value& v) { return v.GetDouble(); }, out);
}

bool DexmoConfig::GetConfigBool(const std::string& key, bool& out) const {
    return GetTypedMember(
        *this, key, json::VALUE_BOOL, [](const json::Value& v) { return v.GetBool(); }, out);
}

bool DexmoConfig::GetConfigString(const std::string& key, std::string& out) const {
    return GetTypedMember(
        *this, key, json::VALUE_STRING, [](const json::Value& v) { return v.GetString(); }, out);
}
