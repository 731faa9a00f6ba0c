/*
 * Parses JSON by copying out the text of each nested value and scanning it again one level down.
 * Document() starts at DeserializeObject(), which takes a top-level array too. Members and
 * elements go through DeserializeValue(), which cuts one value off the front of the caller's
 * string and leaves the rest there. All levels share m_stack, the kinds of the open brackets,
 * along with the depth count, so a Reader serves a single document.
 */
#include "tests/fuzz/json_reference_reader.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>

namespace {

using json::Value;

constexpr int kMaxDepth = 128;
constexpr size_t kNotFound = std::string::npos;

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && json_isspace(static_cast<signed char>(text[begin]))) ++begin;
    while (end > begin && json_isspace(static_cast<signed char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

std::string Lower(const std::string& text) {
    std::string lower;
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    return lower;
}

// The first double quote at or after `from` that a backslash does not escape.
size_t FindQuote(const std::string& text, size_t from) {
    // A backslash skips the character after it, so in a\"b" the result is index 4, not 2. The
    // start must not lie inside an escape.
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return kNotFound;
}

// The words true and false are tested before the flags because both contain an e, which sets the
// exponent flag. Text that is no number converts to 0, so an empty token becomes the integer 0.
Value Classify(const std::string& token, bool point, bool exponent) {
    const std::string lower = Lower(token);
    if (lower == "true") return Value(true);
    if (lower == "false") return Value(false);
    if (point || exponent) return Value(std::strtod(token.c_str(), nullptr));
    if (lower == "null") return Value();
    const double d = std::strtod(token.c_str(), nullptr);
    if (d < -2147483648.0 && d >= -9223372036854775808.0) return Value(static_cast<int64_t>(d));
    if (d < -9223372036854775808.0 || std::isnan(d)) return Value(d);
    if (d <= 2147483647.0) {
        // The digits are read again in base 10, so 0x10, which strtod takes as 16, ends up as 0.
        return Value(static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(token.c_str(), nullptr, 10))));
    }
    if (d <= 4294967295.0) return Value(static_cast<uint32_t>(d));
    if (d < 9223372036854775808.0) return Value(static_cast<int64_t>(d));
    // 2^63 does not fit int64_t, so it is not cast. The text 9223372036854775807 arrives here too,
    // because the nearest double is 2^63.
    if (d == 9223372036854775808.0) return Value(std::numeric_limits<int64_t>::min());
    return Value(d);
}

class Reader {
  public:
    Value Document(const std::string& text) {
        const Value result = DeserializeObject(text);
        // One level too many anywhere discards the whole document, not just the branch that was
        // too deep.
        return m_tooDeep ? Value() : result;
    }

  private:
    // Level 128 is accepted and level 129 refused. A refusal leaves the depth unchanged, so only a
    // true result is paired with a decrement.
    bool Enter() {
        if (m_depth >= kMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }

    Value DeserializeObject(const std::string& text) {
        const std::string s = Trim(text);
        if (!s.empty() && s[0] == '[') {
            if (s.back() != ']') return Value();
            m_stack.push_back(1);
            std::string copy = s;
            const Value r = DeserializeArray(copy);
            if (r.GetValueType() != json::VALUE_NULL && !m_stack.empty() && m_stack.back() == 1)
                m_stack.pop_back();
            return r;
        }
        if (s.empty() || s[0] != '{' || s.back() != '}' || s.size() < 2) return Value();
        if (!Enter()) return Value();
        // Kept as a separate call so that its many early returns all come back to the decrement
        // below.
        const Value r = ObjectMembers(s);
        --m_depth;
        return r;
    }

    Value ObjectMembers(const std::string& s) {
        m_stack.push_back(0);
        json::Object object;
        std::string t = s.substr(1, s.size() - 2);
        while (!t.empty()) {
            const size_t open = FindQuote(t, 0);
            // Only an empty rest ends the loop cleanly: {} is an empty object, but { } and a
            // trailing comma leave text without a quote and give null.
            if (open == kNotFound || open == t.size() - 1) return Value();
            const size_t close = FindQuote(t, open + 1);
            if (close == kNotFound) return Value();
            const size_t colon = t.find(':', close);
            if (colon == kNotFound) return Value();
            // The key is kept as written, with its escapes undecoded.
            const std::string key = t.substr(open + 1, close - open - 1);
            if (key.empty()) return Value();
            t = t.substr(colon + 1);
            bool error = false;
            object[key] = DeserializeValue(t, &error);
            // Only an error spoils the object. A nested value that is null without one is stored,
            // so {"a":{"":1}} gives a null member a.
            if (error || m_tooDeep) return Value();
        }
        // The entry may already be gone: in {"a":1}} the value text 1} has popped it.
        if (!m_stack.empty() && m_stack.back() == 0) m_stack.pop_back();
        return Value(object);
    }

    Value DeserializeArray(std::string& text) {
        text = Trim(text);
        if (text.size() < 2 || text[0] != '[' || text.back() != ']') return Value();
        if (!Enter()) return Value();
        text = text.substr(1, text.size() - 2);
        json::Array array;
        bool failed = false;
        while (!text.empty() && !failed) {
            std::string token;
            size_t i = 0;
            bool nested = false;
            bool stopped = false;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (c == '[' || c == '{') {
                    nested = true;
                    break;
                }
                if (c == ',' || c == ']') {
                    stopped = true;
                    break;
                }
                token += c;
            }
            bool error = false;
            Value element;
            if (nested) {
                // The nested value is cut from text itself, so [[1],2] leaves ,2 behind. The next
                // round reads an empty token there, and its null is dropped below.
                element = DeserializeValue(text, &error);
            } else {
                element = DeserializeValue(token, &error);
                text = stopped ? text.substr(i + 1) : std::string();
            }
            // Sets a flag instead of returning, so that the depth is always given back after the
            // loop.
            if (error || m_tooDeep) failed = true;
            // Nulls never enter an array: [null,1] and [,1] both become [1].
            if (element.GetValueType() != json::VALUE_NULL) array.push_back(element);
        }
        --m_depth;
        return failed ? Value() : Value(array);
    }

    Value DeserializeValue(std::string& text, bool* error) {
        *error = false;
        text = Trim(text);
        if (text.empty()) return Value();
        const char first = text[0];
        if (first == '[' || first == '{') {
            // FindMatchingBracket() relies on this entry and pops it when it finds the partner.
            m_stack.push_back(first == '[' ? 1 : 0);
            const size_t end = FindMatchingBracket(text);
            // Covers both failures: a bracket of the wrong kind gives kNotFound, and a missing
            // partner gives an index at or past the end of the text.
            if (end == kNotFound || end + 1 > text.size()) {
                *error = true;
                return Value();
            }
            std::string inner = text.substr(0, end + 1);
            text = text.substr(end + 1);
            return first == '[' ? DeserializeArray(inner) : DeserializeObject(inner);
        }
        if (first == '"') return DeserializeString(text, error);

        std::string token;
        bool point = false;
        bool exponent = false;
        size_t i = 0;
        for (; i < text.size() && text[i] != ','; ++i) {
            const char c = text[i];
            // Whitespace is skipped inside the token as well, so 1 2 reads as 12.
            if (static_cast<unsigned char>(c) < 0x80 && std::isspace(static_cast<unsigned char>(c))) continue;
            if (c == '.') point = true;
            if (c == 'e' || c == 'E') exponent = true;
            if (c == ']' || c == '}') {
                const int kind = c == ']' ? 1 : 0;
                // A closing bracket in a bare value must match the innermost open one. It stays in
                // the token, where the number conversion stops at it.
                if (m_stack.empty() || m_stack.back() != kind) {
                    *error = true;
                    return Value();
                }
                m_stack.pop_back();
            }
            token += c;
        }
        text = text.substr(i);
        return Classify(token, point, exponent);
    }

    Value DeserializeString(std::string& text, bool* error) {
        if (text.size() == 1) {
            *error = true;
            return Value();
        }
        const size_t close = FindQuote(text, 1);
        if (close == kNotFound) {
            *error = true;
            return Value();
        }
        const std::string raw = text.substr(1, close - 1);
        std::string decoded;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                decoded += raw[i];
                continue;
            }
            if (i + 1 == raw.size()) {
                decoded += '\\';
                break;
            }
            const char code = raw[++i];
            // An escape with any code not listed here adds nothing, so a\xb becomes ab.
            if (code == '\\' || code == '"' || code == '/') decoded += code;
            if (code == 'b') decoded += '\b';
            if (code == 'f') decoded += '\f';
            if (code == 'n') decoded += '\n';
            if (code == 'r') decoded += '\r';
            if (code == 't') decoded += '\t';
            if (code == 'u') {
                const std::string after = raw.substr(i + 1, 4);
                if (after.size() < 2) {
                    *error = true;
                    return Value();
                }
                const std::string digits = after.substr(2);
                decoded += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16) & 0xFF);
                i += after.size();
            }
        }
        text = text.substr(close + 1);
        // Trimming follows decoding, so whitespace that came from an escape is removed at the ends
        // too.
        return Value(Trim(decoded));
    }

    size_t FindMatchingBracket(const std::string& text) {
        if (text.size() < 2) return 1;
        // The count includes the caller's entry for text[0]. In [1,{"a":2}],3 the brace raises it
        // by one and its partner lowers it again, so the bracket at index 10 is the first to close
        // at this count.
        const size_t remembered = m_stack.size();
        bool inString = false;
        size_t backslashes = 0;
        for (size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            // A quote counts only after an even run of backslashes; brackets inside a string are
            // ignored.
            if (c == '"' && backslashes % 2 == 0) inString = !inString;
            if (!inString && (c == '[' || c == '{')) m_stack.push_back(c == '[' ? 1 : 0);
            if (!inString && (c == ']' || c == '}')) {
                // The stack cannot be empty here, because popping the caller's entry ends the
                // search.
                if (m_stack.back() != (c == ']' ? 1 : 0)) return kNotFound;
                const size_t before = m_stack.size();
                m_stack.pop_back();
                if (before == remembered) return i;
            }
            backslashes = c == '\\' ? backslashes + 1 : 0;
        }
        return text.size();
    }

    std::deque<int> m_stack;
    int m_depth = 0;
    bool m_tooDeep = false;
};

}  // namespace

json::Value ReferenceDeserialize(const std::string& text) {
    return Reader().Document(text);
}
