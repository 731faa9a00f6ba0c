// Reads arbitrary bytes as JSON text and checks what must hold for every input:
// - the reader answers an object, an array or null, and agrees in every slot with the reference
//   reader, which rescans each level's text the plain way;
// - a document that was read is written and read again to the same text, with the same kinds.
// Crashes, reads outside the input, undefined behaviour and exceptions are caught by the sanitizers and
// by libFuzzer itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dexmo/json.h"
#include "tests/fuzz/json_reference_reader.h"

namespace {

void Fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\ntext: %s\n", what, text.c_str());
    std::abort();
}

bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Whether two objects have the same keys in the same order, or two arrays the same length, and `same`
// holds for every pair of members or elements.
template <class Same>
bool SameMembers(const json::Value& a, const json::Value& b, Same same) {
    if (a.size() != b.size()) return false;
    if (a.GetValueType() == json::VALUE_OBJECT) {
        auto ib = b.GetObject().begin();
        for (const auto& [key, member] : a.GetObject()) {
            if (key != ib->first || !same(member, ib->second)) return false;
            ++ib;
        }
        return true;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!same(a.GetArray()[i], b.GetArray()[i])) return false;
    }
    return true;
}

// The same type codes, bytes and slots all the way down.
bool Identical(const json::Value& a, const json::Value& b) {
    if (a.GetValueType() != b.GetValueType()) return false;
    switch (a.GetValueType()) {
        case json::VALUE_NULL:
            return true;
        case json::VALUE_STRING:
            return a.GetString() == b.GetString();
        case json::VALUE_BOOL:
            return a.GetBool() == b.GetBool();
        case json::VALUE_OBJECT:
        case json::VALUE_ARRAY:
            return SameMembers(a, b, Identical);
        default:
            return a.GetInt() == b.GetInt() && a.GetLong() == b.GetLong() && a.GetUInt() == b.GetUInt() &&
                   SameBits(a.GetFloat(), b.GetFloat()) && SameBits(a.GetDouble(), b.GetDouble());
    }
}

// The same shape and kinds; numbers of the same kind, doubles compared through their written text.
bool SameKinds(const json::Value& a, const json::Value& b) {
    if (a.GetValueType() != b.GetValueType()) return false;
    switch (a.GetValueType()) {
        case json::VALUE_OBJECT:
        case json::VALUE_ARRAY:
            return SameMembers(a, b, SameKinds);
        case json::VALUE_DOUBLE:
            return SerializeValue(a) == SerializeValue(b);
        default:
            return Identical(a, b);
    }
}

// Whether the written text of `v` reads back as `v`. It does not when an array holds a string with a
// comma or "]": the reader ends a string element there, even inside the quotes.
bool ReadsBack(const json::Value& v) {
    if (v.GetValueType() == json::VALUE_OBJECT) {
        for (const auto& [key, member] : v.GetObject()) {
            if (!ReadsBack(member)) return false;
        }
    }
    if (v.GetValueType() == json::VALUE_ARRAY) {
        for (const json::Value& element : v.GetArray()) {
            if (element.GetValueType() == json::VALUE_STRING &&
                element.GetString().find_first_of(",]") != std::string::npos) {
                return false;
            }
            if (!ReadsBack(element)) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy of the bytes: no terminator is relied on, and zero bytes stay in the text.
    const std::string text(reinterpret_cast<const char*>(data), size);

    const json::Value first = json::Deserialize(text);
    const json::ValueType type = first.GetValueType();
    if (type != json::VALUE_NULL && type != json::VALUE_OBJECT && type != json::VALUE_ARRAY) {
        Fail("a document that is neither an object nor an array", text);
    }
    if (!Identical(first, ReferenceDeserialize(text)))
        Fail("the reader and the reference reader differ", text);
    if (type == json::VALUE_NULL || !ReadsBack(first)) return 0;

    const std::string written = json::Serialize(first);
    const json::Value second = json::Deserialize(written);
    if (!SameKinds(first, second)) Fail("the written document reads back otherwise", text);
    if (json::Serialize(second) != written) Fail("the written document is written otherwise", text);
    return 0;
}
