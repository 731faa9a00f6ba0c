#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "dexmo/json.h"

bool json_isspace(int c) {
    return c == 0 || (c > 0 && c <= UCHAR_MAX && std::isspace(c) != 0);
}

namespace {

using json::Value;

// Containers nested deeper than this make the whole text fail: the reader recurses once per level.
constexpr int kMaxNestingDepth = 128;

// Entries of the nesting stack: the kinds of the containers that are open.
constexpr int32_t kNestObject = 0;
constexpr int32_t kNestArray = 1;

// A \u escape needs at least this many characters after the u.
constexpr size_t kMinUnicodeEscapeChars = 2;
// A \u escape takes the u and at most this many characters after it.
constexpr size_t kUnicodeEscapeChars = 4;

constexpr size_t kNone = std::numeric_limits<size_t>::max();

constexpr double kInt32Low = -2147483648.0;
constexpr double kInt32High = 2147483647.0;
constexpr double kUInt32High = 4294967295.0;
constexpr double kInt64Low = -9223372036854775808.0;
constexpr double kInt64High = 9223372036854775808.0;

bool IsOpener(char c) {
    return c == '[' || c == '{';
}
bool IsCloser(char c) {
    return c == ']' || c == '}';
}
int32_t KindOf(char bracket) {
    return (bracket == '[' || bracket == ']') ? kNestArray : kNestObject;
}

// The white space that trimming removes: that of json_isspace, with bytes from 0x80 up passed as the
// negative numbers they are as signed chars.
bool IsTrimSpace(char c) {
    return json_isspace(static_cast<signed char>(c));
}

// The white space that a scalar skips: isspace without the zero byte; bytes from 0x80 up are not spaces.
bool IsScalarSpace(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && std::isspace(byte) != 0;
}

// Compares with a lower-case ASCII word, ignoring the case of ASCII letters only, in every locale.
bool EqualsIgnoringCase(const std::string& token, const char* word) {
    size_t i = 0;
    for (; i < token.size() && word[i] != '\0'; ++i) {
        const char c = token[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
    }
    return i == token.size() && word[i] == '\0';
}

std::string TrimmedCopy(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimSpace(text[begin])) ++begin;
    while (end > begin && IsTrimSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The value of a scalar token, by its spelling and then by the number's magnitude. The number
// conversions read the longest number at the token's start and ignore the rest.
Value ClassifyScalar(const std::string& token, bool fractional) {
    if (EqualsIgnoringCase(token, "true")) return Value(true);
    if (EqualsIgnoringCase(token, "false")) return Value(false);
    if (fractional) return Value(std::strtod(token.c_str(), nullptr));
    if (EqualsIgnoringCase(token, "null")) return Value();

    const double d = std::strtod(token.c_str(), nullptr);
    if (std::isnan(d) || d < kInt64Low) return Value(d);
    if (d < kInt32Low) return Value(static_cast<int64_t>(d));
    if (d <= kInt32High) {
        const long long integer = std::strtoll(token.c_str(), nullptr, 10);
        return Value(static_cast<int32_t>(static_cast<uint32_t>(integer)));
    }
    if (d <= kUInt32High) return Value(static_cast<uint32_t>(d));
    // 2^63 itself does not fit and gives the smallest long, like every out-of-range truncation.
    if (d < kInt64High) return Value(static_cast<int64_t>(d));
    if (d == kInt64High) return Value(std::numeric_limits<int64_t>::min());
    return Value(d);
}

// A part of the text: [begin, end).
struct Span {
    size_t begin;
    size_t end;

    bool Empty() const { return begin >= end; }
    size_t Length() const { return Empty() ? 0 : end - begin; }
};

// For every opening bracket of a text, the bracket at which a matching scan started there stops. A scan
// walks on from the bracket, counts brackets outside strings and stops at the closer of the bracket it
// started at, or fails at a closer of the wrong kind or at the end. Strings are delimited by double
// quotes that follow an even run of backslashes; that property belongs to each quote, so whether a
// position lies inside a string as seen from an opener depends only on the opener's own parity. One
// pass with a stack for each of the two parities answers every scan, where scanning from every opener
// would cost the text's length for each level of nesting.
class BracketMatches {
  public:
    void Build(const char* text, size_t length) {
        std::vector<size_t> pending[2];
        bool quoted = false;
        size_t backslashes = 0;
        for (size_t i = 0; i < length; ++i) {
            const char c = text[i];
            if (c == '"') {
                if (backslashes % 2 == 0) quoted = !quoted;
            } else if (IsOpener(c)) {
                pending[quoted].push_back(m_entries.size());
                m_entries.push_back({i, kNone, c});
            } else if (IsCloser(c)) {
                std::vector<size_t>& open = pending[quoted];
                if (!open.empty()) {
                    Entry& top = m_entries[open.back()];
                    if (KindOf(top.bracket) == KindOf(c)) {
                        top.close = i;
                        open.pop_back();
                    } else {
                        // Every scan that is still open stops here on a closer of the wrong kind.
                        open.clear();
                    }
                }
            }
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
    }

    // The closer of the opener at `open`, or kNone when a scan from it fails over the whole text. The
    // reader asks in increasing order, so a cursor that walks forward finds each entry in constant time
    // on average; a question out of order is answered by a binary search.
    size_t CloserOf(size_t open) {
        if (m_cursor < m_entries.size() && m_entries[m_cursor].open <= open) {
            while (m_cursor < m_entries.size() && m_entries[m_cursor].open < open) ++m_cursor;
        } else {
            const auto it =
                std::lower_bound(m_entries.begin(), m_entries.end(), open,
                                 [](const Entry& e, size_t position) { return e.open < position; });
            m_cursor = static_cast<size_t>(it - m_entries.begin());
        }
        if (m_cursor == m_entries.size() || m_entries[m_cursor].open != open) return kNone;
        return m_entries[m_cursor].close;
    }

  private:
    struct Entry {
        size_t open;
        size_t close;
        char bracket;
    };
    std::vector<Entry> m_entries;
    size_t m_cursor = 0;
};

// One parse of one text. Positions index the caller's text, which is never copied whole and never read
// outside [0, length).
class Parser {
  public:
    explicit Parser(const std::string& text) : m_pText(text.data()), m_uLength(text.size()) {
        m_matches.Build(m_pText, m_uLength);
    }

    // An object or an array, or null.
    Value ParseDocument() {
        const Span s = Trim({0, m_uLength});
        if (s.Empty()) return {};
        const char first = m_pText[s.begin];
        const char last = m_pText[s.end - 1];
        Value result;
        if (first == '[' && last == ']' && s.Length() >= 2) {
            m_vecNesting.push_back(kNestArray);
            result = ParseContainer(s);
        } else if (first == '{' && last == '}' && s.Length() >= 2) {
            result = ParseContainer(s);
        }
        return m_bTooDeep ? Value() : result;
    }

  private:
    // `s` begins with an opener and ends with the closer of the same kind.
    Value ParseContainer(Span s) {
        if (m_iDepth >= kMaxNestingDepth) {
            m_bTooDeep = true;
            return {};
        }
        ++m_iDepth;
        Value result = m_pText[s.begin] == '[' ? ParseArrayBody(s) : ParseObjectBody(s);
        --m_iDepth;
        return result;
    }

    Value ParseObjectBody(Span s) {
        m_vecNesting.push_back(kNestObject);
        json::Object members;
        size_t pos = s.begin + 1;
        const size_t end = TrimEnd(pos, s.end - 1);
        // Before the first member the interior counts untrimmed, so "{ }" is not an empty object; after
        // a value the rest has been trimmed.
        size_t limit = s.end - 1;
        while (pos < limit) {
            const size_t open = FindUnescapedQuote(pos, limit);
            if (open == kNone || open + 1 == limit) return {};
            const size_t close = FindUnescapedQuote(open + 1, limit);
            if (close == kNone) return {};
            const size_t colon = Find(':', close, limit);
            if (colon == kNone || close == open + 1) return {};

            bool error = false;
            size_t next = end;
            Value member = ParseValue({colon + 1, end}, error, next);
            if (error || m_bTooDeep) return {};
            members[std::string(m_pText + open + 1, close - open - 1)] = std::move(member);
            pos = next;
            limit = end;
        }
        if (!m_vecNesting.empty() && m_vecNesting.back() == kNestObject) m_vecNesting.pop_back();
        return Value(std::move(members));
    }

    Value ParseArrayBody(Span s) {
        json::Array elements;
        size_t pos = s.begin + 1;
        const size_t end = TrimEnd(pos, s.end - 1);
        // Where the walk for the next comma, "]" or opener stopped. An element read from the rest may
        // end before it (a string followed by more strings), and then the next walk resumes there
        // instead of walking the same characters again.
        size_t stop = pos;
        while (pos < end) {
            // An element is the text up to the next comma or "]", unless a nested container starts
            // first: then the element is read from the rest.
            stop = std::max(stop, pos);
            while (stop < end && m_pText[stop] != ',' && m_pText[stop] != ']' && !IsOpener(m_pText[stop]))
                ++stop;
            bool error = false;
            Value element;
            if (stop < end && IsOpener(m_pText[stop])) {
                size_t next = end;
                element = ParseValue({pos, end}, error, next);
                pos = next;
            } else {
                size_t ignored = stop;
                element = ParseValue({pos, stop}, error, ignored);
                pos = stop < end ? stop + 1 : end;
            }
            if (error || m_bTooDeep) return {};
            if (element.GetValueType() != json::VALUE_NULL) elements.push_back(std::move(element));
        }
        return Value(std::move(elements));
    }

    // Reads one value from `text` and sets `next` to where the rest after it begins. `error` reports a
    // defect that fails the container around the value; an empty text is a null value and no error.
    Value ParseValue(Span text, bool& error, size_t& next) {
        error = false;
        const Span t = Trim(text);
        next = text.end;
        if (t.Empty()) return {};
        const char first = m_pText[t.begin];
        if (IsOpener(first)) return ParseNested(t, error, next);
        if (first == '"') return ParseString(t, error, next);
        return ParseScalar(t, error, next);
    }

    // A nested container that fails inside gives null without an error; one without its closer is an
    // error.
    Value ParseNested(Span t, bool& error, size_t& next) {
        m_vecNesting.push_back(KindOf(m_pText[t.begin]));
        const size_t close = FindMatchingBracket(t);
        if (close == kNone) {
            error = true;
            return {};
        }
        next = close + 1;
        return ParseContainer({t.begin, close + 1});
    }

    Value ParseString(Span t, bool& error, size_t& next) {
        const size_t close = t.Length() > 1 ? FindUnescapedQuote(t.begin + 1, t.end) : kNone;
        std::string decoded;
        if (close == kNone || !Decode({t.begin + 1, close}, decoded)) {
            error = true;
            return {};
        }
        next = close + 1;
        return Value(TrimmedCopy(decoded));
    }

    // A scalar runs to the next comma. White space inside it is skipped; a closer is taken only when it
    // closes the innermost open container.
    Value ParseScalar(Span t, bool& error, size_t& next) {
        std::string token;
        bool fractional = false;
        size_t i = t.begin;
        for (; i < t.end && m_pText[i] != ','; ++i) {
            const char c = m_pText[i];
            if (IsScalarSpace(c)) continue;
            if (c == '.' || c == 'e' || c == 'E') {
                fractional = true;
            } else if (IsCloser(c)) {
                if (m_vecNesting.empty() || m_vecNesting.back() != KindOf(c)) {
                    error = true;
                    return {};
                }
                m_vecNesting.pop_back();
            }
            token += c;
        }
        next = i;
        return ClassifyScalar(token, fractional);
    }

    // Decodes the raw content of a string. Fails only on a \u escape with fewer than two characters
    // after the u.
    bool Decode(Span raw, std::string& out) const {
        out.reserve(raw.Length());
        for (size_t i = raw.begin; i < raw.end; ++i) {
            const char c = m_pText[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i + 1 == raw.end) {
                out += '\\';
                break;
            }
            switch (m_pText[++i]) {
                case '\\':
                    out += '\\';
                    break;
                case '"':
                    out += '"';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // One byte from the third and fourth characters after the u; the first two are
                    // skipped.
                    const size_t left = raw.end - (i + 1);
                    if (left < kMinUnicodeEscapeChars) return false;
                    char digits[3] = {};
                    if (left > 2) digits[0] = m_pText[i + 3];
                    if (left > 3) digits[1] = m_pText[i + 4];
                    out += static_cast<char>(std::strtoul(digits, nullptr, 16) & 0xFF);
                    i += std::min(left, kUnicodeEscapeChars);
                    break;
                }
                default:
                    break;  // an unknown escape is dropped with its backslash
            }
        }
        return true;
    }

    // The index of the closer of the opener at `t.begin` within `t`, or kNone. The caller has pushed the
    // opener's kind; a success pops it, a failure leaves the scan's open containers on the stack.
    size_t FindMatchingBracket(Span t) {
        if (t.Length() < 2) return kNone;
        const size_t close = m_matches.CloserOf(t.begin);
        if (close != kNone && close < t.end) {
            m_vecNesting.pop_back();
            return close;
        }
        return ScanForMatchingBracket(t);
    }

    // The scan itself, for the failing case, whose effect on the nesting stack later scalars see. A
    // failure ends the container around `t`, so no part of the text is scanned here twice.
    size_t ScanForMatchingBracket(Span t) {
        const size_t base = m_vecNesting.size();
        bool quoted = false;
        size_t backslashes = 0;
        for (size_t i = t.begin + 1; i < t.end; ++i) {
            const char c = m_pText[i];
            if (c == '"') {
                if (backslashes % 2 == 0) quoted = !quoted;
            } else if (!quoted && IsOpener(c)) {
                m_vecNesting.push_back(KindOf(c));
            } else if (!quoted && IsCloser(c)) {
                if (m_vecNesting.back() != KindOf(c)) return kNone;
                const size_t before = m_vecNesting.size();
                m_vecNesting.pop_back();
                if (before == base) return i;
            }
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        return kNone;
    }

    // The first double quote at or after `from` that no backslash escapes; an escaped backslash
    // escapes nothing.
    size_t FindUnescapedQuote(size_t from, size_t end) const {
        for (size_t i = from; i < end; ++i) {
            if (m_pText[i] == '\\') {
                ++i;
            } else if (m_pText[i] == '"') {
                return i;
            }
        }
        return kNone;
    }

    size_t Find(char c, size_t from, size_t end) const {
        const char* found = std::find(m_pText + from, m_pText + end, c);
        return found == m_pText + end ? kNone : static_cast<size_t>(found - m_pText);
    }

    size_t TrimEnd(size_t begin, size_t end) const {
        while (end > begin && IsTrimSpace(m_pText[end - 1])) --end;
        return end;
    }

    Span Trim(Span s) const {
        size_t begin = s.begin;
        while (begin < s.end && IsTrimSpace(m_pText[begin])) ++begin;
        return {begin, TrimEnd(begin, s.end)};
    }

    const char* m_pText;
    size_t m_uLength;
    BracketMatches m_matches;
    // The kinds of the open containers, innermost last.
    std::vector<int32_t> m_vecNesting;
    int m_iDepth = 0;
    bool m_bTooDeep = false;
};

}  // namespace

namespace json {

Value Deserialize(const std::string& text) {
    try {
        return Parser(text).ParseDocument();
    } catch (...) {
        // Out of memory, most likely on a huge text: that text has no document.
        return Value();
    }
}

}  // namespace json
