#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dexmo/platform/config_store.h"
#include "platform_trace.h"

namespace {

constexpr const char* kDebugFileVariable = "DEXMO_DEBUG_CONFIG_FILE";
constexpr off_t kMaxDebugFileBytes = 64 * 1024;

using KeyMap = std::map<std::string, int, std::less<>>;

/// The file's bytes, or nothing when it is not a readable regular file of a sane size.
std::optional<std::string> ReadSmallRegularFile(const char* path) {
    // Non-blocking, so that a FIFO or device never stalls the open; such files are refused below.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};

    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxDebugFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\v\f";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

/// A decimal or 0x-prefixed hexadecimal integer with an optional sign, within the range of int.
std::optional<int> ParseInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    if (magnitude > static_cast<unsigned long long>(limit)) return std::nullopt;
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    return static_cast<int>(value);
}

KeyMap ParseKeys(std::string_view text) {
    KeyMap keys;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::optional<int> value = ParseInt(Trim(line.substr(equals + 1)));
        if (key.empty() || !value) continue;
        keys.insert_or_assign(std::string(key), *value);
    }
    return keys;
}

KeyMap LoadKeys() {
    const char* path = std::getenv(kDebugFileVariable);
    if (path == nullptr || *path == '\0') return {};
    const std::optional<std::string> bytes = ReadSmallRegularFile(path);
    if (!bytes) {
        rk_internal::Trace(RK_TRACE_WARNING, "[CKroDebugFileConfig]>>not a readable regular file of at most ",
                           static_cast<long long>(kMaxDebugFileBytes), " bytes: ", path);
        return {};
    }
    KeyMap keys = ParseKeys(*bytes);
    rk_internal::Trace(RK_TRACE_INFO, "[CKroDebugFileConfig]>>", static_cast<unsigned long long>(keys.size()),
                       " keys from ", path);
    return keys;
}

}  // namespace

struct CKroDebugFileConfig::Keys {
    std::mutex mutex;
    // Guarded by mutex.
    KeyMap values;
};

CKroDebugFileConfig::CKroDebugFileConfig() : m_pKeys(std::make_unique<Keys>()) {
    Reload();
}

CKroDebugFileConfig* CKroDebugFileConfig::instance() {
    // Never destroyed, so that lookups during the process's exit still work.
    static CKroDebugFileConfig* const config = new CKroDebugFileConfig;
    return config;
}

int CKroDebugFileConfig::GetValueInt(std::string& key, int& value) {
    std::lock_guard<std::mutex> lock(m_pKeys->mutex);
    const auto found = m_pKeys->values.find(key);
    if (found == m_pKeys->values.end()) return RK_ERROR_NOT_FOUND;
    value = found->second;
    return RK_OK;
}

int CKroDebugFileConfig::Reload() {
    KeyMap keys;
    try {
        keys = LoadKeys();
    } catch (const std::exception&) {
        keys.clear();
    }
    std::lock_guard<std::mutex> lock(m_pKeys->mutex);
    m_pKeys->values.swap(keys);
    return static_cast<int>(m_pKeys->values.size());
}
