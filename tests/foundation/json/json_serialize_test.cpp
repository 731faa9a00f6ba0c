/*
 * Pins the exact text json::Serialize writes for objects, arrays and scalars, then feeds such text
 * to json::Deserialize to see what survives the trip. Expected strings are compared byte for byte,
 * so a change in spacing, key order or number format fails here. The tests build their own data
 * and share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dexmo/json.h"

namespace {

using json::Value;

TEST(JsonSerialize, WritesCompactMembersInKeyOrder) {
    json::Object object;
    object["b"] = 2;
    object["a"] = "x y";
    object["c"] = 0.5;
    EXPECT_EQ(json::Serialize(Value(object)), "{\"a\":\"x y\",\"b\":2,\"c\":0.500000}");

    json::Object metrics;
    metrics["x_mon"] = 1;
    metrics["cap_ps_time"] = 7;
    metrics["cap_ff_time"] = 120;
    EXPECT_EQ(json::Serialize(Value(metrics)), "{\"cap_ff_time\":120,\"cap_ps_time\":7,\"x_mon\":1}");
}

TEST(JsonSerialize, WritesEachKindThroughItsConversion) {
    json::Array array;
    // The expected text lists the results in this order, so a value added here needs its text at
    // the same position. Doubles get six decimals, so 1e-7 comes out as 0.000000.
    for (const Value& v :
         {Value(int64_t{-5000000000}), Value(uint32_t{3000000000u}), Value(1e-7), Value(1e20), Value(2.5f),
          Value(false), Value(), Value(-1), Value(json::Object()), Value(json::Array())}) {
        array.push_back(v);
    }
    EXPECT_EQ(json::Serialize(Value(array)),
              "[-5000000000,3000000000,0.000000,100000000000000000000.000000,2.500000,false,null,-1,{},[]]");
    EXPECT_EQ(SerializeArray(json::Array()), "[]");
    EXPECT_EQ(SerializeValue(Value(true)), "true");
}

TEST(JsonSerialize, WritesNothingForATopLevelScalar) {
    EXPECT_EQ(json::Serialize(Value("s")), "");
    EXPECT_EQ(json::Serialize(Value(1)), "");
    EXPECT_EQ(json::Serialize(Value()), "");
    EXPECT_EQ(SerializeValue(Value("s")), "\"s\"");
}

TEST(JsonSerialize, EscapesQuotesBackslashesAndControlBytesSoTheTextReadsBack) {
    // The space before "end" closes the \xA9 escape, which would otherwise take the e as a further
    // hex digit.
    const std::string tricky = "q\"b\\n\nt\tc\x01\x1f\b\f\r\x7f\xC3\xA9 end";
    json::Object object;
    object["s"] = tricky;
    const std::string text = json::Serialize(Value(object));
    EXPECT_EQ(text, "{\"s\":\"q\\\"b\\\\n\\nt\\tc\\u0001\\u001f\\b\\f\\r\x7f\xC3\xA9 end\"}");

    const Value back = json::Deserialize(text);
    ASSERT_EQ(back.GetValueType(), json::VALUE_OBJECT);
    EXPECT_EQ(back["s"].GetString(), tricky);
}

TEST(JsonSerialize, RoundTripKeepsTypesAndRoundsDoublesToSixDecimals) {
    json::Object nested;
    nested["path"] = "C:\\dir\\";  // a string that ends in a backslash, inside a nested object
    nested["quote"] = "say \"hi\"";
    json::Array list;
    list.push_back(Value(1));
    list.push_back(Value("x"));
    list.push_back(Value(nested));
    json::Object object;
    object["i"] = -7;
    object["b"] = true;
    object["s"] = "plain";
    object["d"] = 0.1234567;
    // 3000000000 is above the int32 maximum of 2147483647 and -5000000000 below its minimum, so
    // reading back must pick a uint and a long.
    object["u"] = uint32_t{3000000000u};
    object["l"] = int64_t{-5000000000};
    object["nested"] = Value(nested);
    object["list"] = Value(list);
    const Value original(object);

    const Value back = json::Deserialize(json::Serialize(original));
    ASSERT_EQ(back.GetValueType(), json::VALUE_OBJECT);
    EXPECT_EQ(back["i"].GetValueType(), json::VALUE_INT);
    EXPECT_EQ(back["u"].GetValueType(), json::VALUE_UINT);
    EXPECT_EQ(back["l"].GetValueType(), json::VALUE_LONG);
    EXPECT_EQ(back["d"].GetDouble(), 0.123457);
    EXPECT_EQ(back["nested"], original["nested"]);
    EXPECT_EQ(back["list"], original["list"]);

    // 0.1234567 and 0.123457 differ by 3e-7, too much for equal doubles, so the whole-object
    // comparison needs the rounded number.
    json::Object rounded(object);
    rounded["d"] = 0.123457;
    EXPECT_EQ(back, Value(rounded));
}

}  // namespace
