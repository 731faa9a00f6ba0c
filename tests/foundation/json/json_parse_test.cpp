#include <gtest/gtest.h>

#include <time.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dexmo/json.h"

namespace {

using json::Value;

// Each text and what it reads as, written back compactly; "" for a null result.
struct ParseCase {
    std::string text;
    std::string expected;
};

void ExpectParses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        const Value v = json::Deserialize(c.text);
        if (c.expected.empty()) {
            EXPECT_EQ(v.GetValueType(), json::VALUE_NULL) << c.text;
        } else {
            EXPECT_EQ(json::Serialize(v), c.expected) << c.text;
        }
    }
}

TEST(JsonParse, ReadsObjectsAndArrays) {
    ExpectParses({
        {R"({"a": 5, "b": true, "c": "  hi  ", "d": 1.5, "e": null})",
         R"({"a":5,"b":true,"c":"hi","d":1.500000,"e":null})"},
        {"\n\t{\"a\":[1,{\"b\":[]}],\"c\":{}}\r\n", R"({"a":[1,{"b":[]}],"c":{}})"},
        {"[[1],[2,3]]", "[[1],[2,3]]"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"[ ]", "[]"},
        {R"(["a{b", "c[d", "e}f"])", R"(["a{b","c[d","e}f"])"},
        {R"({"k}":"v]", "o":{"p":"{["}})", R"({"k}":"v]","o":{"p":"{["}})"},
        {std::string("{\"a\":true}\0", 11), R"({"a":true})"},  // a trailing zero byte counts as space
    });
}

TEST(JsonParse, KeepsItsLeniencies) {
    ExpectParses({
        {R"({"x": TRUE, "y": False, "z": NULL})", R"({"x":true,"y":false,"z":null})"},
        {R"({"x": tr ue, "y": 1 2})", R"({"x":true,"y":12})"},
        {R"({"a": 12abc, "b": -, "c": 0x1A})", R"({"a":12,"b":0,"c":0})"},
        {R"({"a":"x" })", R"({"a":"x"})"},
        {R"({"a":1,"a":2})", R"({"a":2})"},
        {R"({"a":})", R"({"a":null})"},
        {R"({"a":{"b"}, "c":1})", R"({"a":null,"c":1})"},
        {R"({junk "a" junk :1})", R"({"a":1})"},
        {R"({"a":"x" junk "b":2})", R"({"a":"x","b":2})"},
        {R"({"a\"b":1})", R"({"a\"b":1})"},  // keys are taken raw
        {R"({"a":1}})", R"({"a":1})"},       // a stray closer of the innermost container is taken
        {"[1, null, 2]", "[1,2]"},
        {"[1,,2,]", "[1,2]"},
        {"[ 1 , 2 ]", "[1,2]"},
        {R"([1,{"b"},[2,"a,b"],3])", "[1,3]"},  // nested containers that fail are dropped
        {R"(["a" x, 1])", R"(["a",1])"},
        {"[1]2]", "[1,2]"},
    });
}

TEST(JsonParse, RejectsMalformedText) {
    ExpectParses({
        {"", ""},
        {"   ", ""},
        {"5", ""},
        {R"("s")", ""},
        {"{ }", ""},
        {"{", ""},
        {"[", ""},
        {"[1", ""},
        {R"({"a":1,})", ""},
        {R"({"a":1, })", ""},
        {R"({"a":"x" y})", ""},
        {R"({"a":1]})", ""},
        {R"({"a":1}}})", ""},
        {"[1}]", ""},
        {R"({"a"})", ""},
        {R"({"":1})", ""},
        {R"({"a:1})", ""},
        {R"({"a":"x})", ""},
        {R"({"a":"})", ""},
        {R"({"a":[1})", ""},
        {R"({"a":[1}]})", ""},
        {R"(["a,b"])", ""},  // a string element ends at its first comma, even inside the quotes
        {R"(["a]"])", ""},
    });
}

TEST(JsonParse, DecodesEscapesAndRejectsAShortUnicodeEscape) {
    const std::vector<std::pair<std::string, std::string>> decoded = {
        {R"({"a":"\u0041\t"})", "A"},  // the decoded tab is trimmed away
        {R"({"a":"x\qy"})", "xy"},
        {R"({"a":"\u20AC"})", "\xAC"},             // one byte, from the last two digits
        {R"({"a":"\"\\\/\b\f\n\r"})", "\"\\/\b"},  // trimming takes \f\n\r, not \b
        {R"({"a":"x\u004"})", "x\x04"},            // three characters after the u
        {R"({"a":"x\u00"})", "x"},                 // two: the byte is 0, trimmed away
        {R"({"a":"\u00-1y"})", "\xFFy"},
    };
    for (const auto& [text, expected] : decoded) {
        const Value v = json::Deserialize(text);
        ASSERT_EQ(v.GetValueType(), json::VALUE_OBJECT) << text;
        EXPECT_EQ(v["a"].GetString(), expected) << text;
    }
    for (const char* shortEscape : {R"({"a":"ab\u4"})", R"({"a":"\u"})", R"(["\u1"])"}) {
        EXPECT_EQ(json::Deserialize(shortEscape).GetValueType(), json::VALUE_NULL) << shortEscape;
    }
    // Inside a nested container the short escape fails only that container.
    EXPECT_EQ(json::Serialize(json::Deserialize(R"({"o":{"a":"\u4"},"b":1})")), R"({"b":1,"o":null})");
}

struct NumberCase {
    const char* text;
    json::ValueType type;
    double value;     // the double slot
    int64_t integer;  // the long slot
};

TEST(JsonParse, ChoosesTheNumberKindByMagnitude) {
    constexpr int64_t kLongMin = std::numeric_limits<int64_t>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<NumberCase> cases = {
        {"-5", json::VALUE_INT, -5, -5},
        {"2147483647", json::VALUE_INT, 2147483647, 2147483647},
        {"-2147483648", json::VALUE_INT, -2147483648.0, -2147483648},
        {"2147483648", json::VALUE_UINT, 2147483648.0, 2147483648},
        {"3000000000", json::VALUE_UINT, 3e9, 3000000000},
        {"4294967295", json::VALUE_UINT, 4294967295.0, 4294967295},
        {"4294967296", json::VALUE_LONG, 4294967296.0, 4294967296},
        {"5000000000", json::VALUE_LONG, 5e9, 5000000000},
        {"-2147483649", json::VALUE_LONG, -2147483649.0, -2147483649},
        {"9007199254740993", json::VALUE_LONG, 9007199254740992.0, 9007199254740992},  // through a double
        {"9223372036854775807", json::VALUE_LONG, -9223372036854775808.0, kLongMin},   // rounds to 2^63
        {"-9223372036854775809", json::VALUE_LONG, -9223372036854775808.0, kLongMin},
        {"99999999999999999999", json::VALUE_DOUBLE, 1e20, kLongMin},
        {"-1e19", json::VALUE_DOUBLE, -1e19, kLongMin},
        {"1e3", json::VALUE_DOUBLE, 1000, 1000},
        {"1E3", json::VALUE_DOUBLE, 1000, 1000},
        {"2.5E-1", json::VALUE_DOUBLE, 0.25, 0},
        {"1.5", json::VALUE_DOUBLE, 1.5, 1},
        {"1e400", json::VALUE_DOUBLE, inf, kLongMin},
        {"-1E400", json::VALUE_DOUBLE, -inf, kLongMin},
        {"1e-400", json::VALUE_DOUBLE, 0, 0},
        {"abc", json::VALUE_INT, 0, 0},
    };
    for (const NumberCase& c : cases) {
        const Value v = json::Deserialize(std::string("{\"w\":") + c.text + "}")["w"];
        EXPECT_EQ(v.GetValueType(), c.type) << c.text;
        EXPECT_EQ(v.GetDouble(), c.value) << c.text;
        EXPECT_EQ(v.GetLong(), c.integer) << c.text;
    }

    const std::string hugeDigits = "{\"w\":1" + std::string(5000, '0') + "}";
    EXPECT_EQ(json::Deserialize(hugeDigits)["w"].GetDouble(), inf);
    EXPECT_TRUE(std::isnan(json::Deserialize(R"({"w":nan})")["w"].GetDouble()));
}

std::string Nested(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner +
           std::string(static_cast<size_t>(depth), ']');
}

std::string NestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    for (int i = 0; i < depth; ++i) text += "}";
    return text;
}

TEST(JsonParse, RefusesTextNestedDeeperThan128Containers) {
    EXPECT_EQ(json::Deserialize(Nested(128, "1")).GetValueType(), json::VALUE_ARRAY);
    EXPECT_EQ(json::Deserialize(Nested(129, "1")).GetValueType(), json::VALUE_NULL);
    EXPECT_EQ(json::Deserialize(NestedObjects(128)).GetValueType(), json::VALUE_OBJECT);
    EXPECT_EQ(json::Deserialize(NestedObjects(129)).GetValueType(), json::VALUE_NULL);
    // Too deep is refused as a whole, not dropped like a nested container that fails.
    EXPECT_EQ(json::Deserialize("[1," + Nested(128, "1") + "]").GetValueType(), json::VALUE_NULL);
    // Far deeper text must not exhaust the stack.
    EXPECT_EQ(json::Deserialize(Nested(1000000, "1")).GetValueType(), json::VALUE_NULL);
    EXPECT_EQ(json::Deserialize("[" + std::string(1000000, '[') + "]").GetValueType(), json::VALUE_NULL);
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time this thread spends on the parse, the best of three: unlike the wall clock it does
// not grow when other processes load the machine, so the ratios below compare work, not luck.
double SecondsToParse(const std::string& text) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double start = ThreadCpuSeconds();
        const Value v = json::Deserialize(text);
        const double spent = ThreadCpuSeconds() - start;
        EXPECT_NE(v.GetValueType(), json::VALUE_NULL);
        best = std::min(best, spent);
    }
    return best;
}

TEST(JsonParse, DeepTextTakesNoLongerPerByteThanFlatText) {
    // The same long string at depth 1 and at depth 128. A reader that rescans or copies each level's
    // text for the level below spends about 128 times as long on the deep one; one that reads each byte
    // a fixed number of times spends about the same.
    const std::string element = "\"" + std::string(4 << 20, 'a') + "\"";
    const double flat = SecondsToParse("[" + element + "]");
    const double deep = SecondsToParse(Nested(128, element));
    EXPECT_LT(deep, 5 * flat + 0.01) << "flat " << flat << " s, deep " << deep << " s";
}

std::string Repeated(const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
}

TEST(JsonParse, TimeGrowsInProportionToTheText) {
    // Sixteen times the text takes about sixteen times as long; the bound leaves room for four times
    // that, and a reader that walks the same characters again for each element takes 256 times.
    const std::vector<std::pair<const char*, std::string (*)(int)>> shapes = {
        {"strings before a nested array",
         [](int n) { return std::string("[").append(Repeated("\"a\"", n)) + "[1]]"; }},
        {"failing nested objects",
         [](int n) { return std::string("[").append(Repeated("{\"b\"},", n)) + "1]"; }},
        {"members with text between",
         [](int n) { return std::string("{").append(Repeated("\"a\":\"x\" ", n)) + "}"; }},
    };
    constexpr int kCount = 10000;
    for (const auto& [name, shape] : shapes) {
        const double small = SecondsToParse(shape(kCount));
        const double large = SecondsToParse(shape(16 * kCount));
        EXPECT_LT(large, 64 * small + 0.02) << name << ": " << small << " s, then " << large << " s";
    }
}

}  // namespace
