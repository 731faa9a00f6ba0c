/*
 * Exercises json::Value, json::Object and json::Array in memory: number conversion, copying,
 * lookup, equality and merging. Conversions and equality run from tables whose rows carry a name
 * for the failure message; the other tests build small trees and change them step by step, so the
 * order of their statements matters. Several tests pass a container one of its own elements, where
 * source and target share storage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dexmo/json.h"

namespace {

using json::Value;

// One number with the result expected from each numeric getter, whatever kind the number was
// stored as.
struct SlotCase {
    const char* name;
    Value value;
    json::ValueType type;
    int32_t i;
    int64_t l;
    uint32_t u;
    float f;
    double d;
};

TEST(JsonValue, NumberFillsEveryNumericSlot) {
    constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kLongMin = std::numeric_limits<int64_t>::min();
    const double nan = std::nan("");
    // Integers narrow to their low 32 bits: uint 4294967295 reads as int -1, and long 4294967298,
    // which is 2^32 + 2, reads as 2. A negative number reads as uint 0. Doubles drop the fraction;
    // one out of range gives the minimum of the signed type, while 1e10 as uint keeps 10000000000
    // - 2 * 4294967296 = 1410065408.
    const std::vector<SlotCase> cases = {
        {"int -5", Value(-5), json::VALUE_INT, -5, -5, 0, -5.0f, -5.0},
        {"uint max", Value(uint32_t{4294967295u}), json::VALUE_UINT, -1, 4294967295, 4294967295u,
         4294967296.0f, 4294967295.0},
        {"long", Value(int64_t{-4294967297}), json::VALUE_LONG, -1, -4294967297, 0, -4294967296.0f,
         -4294967297.0},
        {"long positive", Value(int64_t{4294967298}), json::VALUE_LONG, 2, 4294967298, 2u, 4294967296.0f,
         4294967298.0},
        {"double 3.99", Value(3.99), json::VALUE_DOUBLE, 3, 3, 3u, 3.99f, 3.99},
        {"double -3.99", Value(-3.99), json::VALUE_DOUBLE, -3, -3, 0u, -3.99f, -3.99},
        {"double 1e10", Value(1e10), json::VALUE_DOUBLE, kIntMin, 10000000000, 1410065408u, 1e10f, 1e10},
        {"double 1e300", Value(1e300), json::VALUE_DOUBLE, kIntMin, kLongMin, 0u, INFINITY, 1e300},
        {"float 2.5", Value(2.5f), json::VALUE_FLOAT, 2, 2, 2u, 2.5f, 2.5},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy goes through the same checks, so a copy that carried over only the slot of its
        // own kind would fail.
        const Value copy(c.value);
        for (const Value* v : {&c.value, &copy}) {
            EXPECT_EQ(v->GetValueType(), c.type);
            EXPECT_EQ(v->GetInt(), c.i);
            EXPECT_EQ(v->GetLong(), c.l);
            EXPECT_EQ(v->GetUInt(), c.u);
            EXPECT_EQ(v->GetFloat(), c.f);
            EXPECT_EQ(v->GetDouble(), c.d);
        }
    }

    // Kept out of the table because NaN is unequal to itself, so the exact float and double checks
    // there could not pass.
    const Value notANumber(nan);
    EXPECT_EQ(notANumber.GetInt(), kIntMin);
    EXPECT_EQ(notANumber.GetLong(), kLongMin);
    EXPECT_EQ(notANumber.GetUInt(), 0u);
}

TEST(JsonValue, AssignmentTakesTheSourcesKindAndOnlyThat) {
    // Starting from 5 makes a stale slot visible: if assigning -3 left the uint slot alone,
    // GetUInt would still give 5 instead of 0.
    Value v(5);
    v = Value(-3);
    EXPECT_EQ(v.GetInt(), -3);
    EXPECT_EQ(v.GetUInt(), 0u);

    json::Object object;
    object["k"] = "text";
    v = Value(object);
    v = Value(true);
    EXPECT_EQ(v.GetValueType(), json::VALUE_BOOL);
    EXPECT_FALSE(v.HasKey("k"));

    const Value& self = v;
    // Source and target are the same object here, so an assignment that cleared the target before
    // reading the source would lose the true.
    v = self;
    EXPECT_TRUE(v.GetBool());
}

TEST(JsonValue, CopiesAreDeepAndAValueMayTakeItsOwnMember) {
    json::Object inner;
    inner["n"] = 1;
    json::Object outer;
    outer["inner"] = Value(inner);
    Value original(outer);

    Value copy(original);
    // The lookups return references into the copy, so this writes to its nested object. The
    // original would change too if the two shared members.
    copy["inner"]["n"] = 2;
    EXPECT_EQ(original["inner"]["n"].GetInt(), 1);

    // The source lives inside the value being replaced, so it has to be copied out before the old
    // members are released.
    original = original["inner"];
    EXPECT_EQ(original.GetValueType(), json::VALUE_OBJECT);
    EXPECT_EQ(original["n"].GetInt(), 1);

    json::Array array;
    array.push_back(Value("a"));
    Value list(array);
    // A plain 0 is also a null pointer constant and could match a string key, so the index is
    // typed.
    list = list[size_t{0}];
    EXPECT_EQ(list.GetString(), "a");
}

TEST(JsonValue, SizeCountsMembersOfContainersAndOneForAnythingElse) {
    EXPECT_EQ(Value().size(), 1u);
    EXPECT_EQ(Value("s").size(), 1u);

    Value object{json::Object()};
    EXPECT_EQ(object.size(), 0u);
    object["k"];  // an inserting lookup adds a null member
    EXPECT_EQ(object.size(), 1u);
    EXPECT_EQ(object["k"].GetValueType(), json::VALUE_NULL);

    object.Clear();
    EXPECT_EQ(object.GetValueType(), json::VALUE_NULL);
    // Still 1, but now because null counts as one, not because of the member "k". A size of 1
    // therefore does not tell a container from a scalar.
    EXPECT_EQ(object.size(), 1u);
}

TEST(JsonObject, WalksKeysInByteOrder) {
    json::Object object;
    // Bytes compare as unsigned: "Z" (0x5A) comes before the lowercase keys and the key starting
    // with 0xC3 comes last, where signed chars would put it first. "cap" precedes the longer keys
    // it is a prefix of.
    for (const char* key : {"x_mon", "\xC3\xA9t\xC3\xA9", "cap_ps_time", "cap_ff_time", "cap", "Z"})
        object[key] = 1;
    std::vector<std::string> keys;
    for (const auto& [key, value] : object) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "cap", "cap_ff_time", "cap_ps_time", "x_mon",
                                              "\xC3\xA9t\xC3\xA9"}));
}

TEST(JsonObject, LookupsFindEraseAndReportAbsentKeys) {
    json::Object object;
    object["a"] = 1;
    object["c"] = 3;

    // HasKeys returns the index of the first absent key, here 1 for "b", or -1 when none is
    // missing. An empty list thus gives -1 as well, so the result must not be used as a plain true
    // or false.
    EXPECT_EQ(object.HasKeys({"a", "b", "c"}), 1);
    EXPECT_EQ(object.HasKeys({"a", "c"}), -1);
    EXPECT_EQ(object.HasKeys(std::vector<std::string>{}), -1);
    const char* texts[] = {"c", "a", nullptr};
    EXPECT_EQ(object.HasKeys(texts, 2), -1);
    // The null pointer at index 2 counts as an absent key.
    EXPECT_EQ(object.HasKeys(texts, 3), 2);
    EXPECT_EQ(object.HasKeys(texts, 0), -1);

    const json::Object& constant = object;
    // Lookup on a const object yields a null value without inserting, unlike the non-const
    // operator[]; the next check confirms that no member was added.
    EXPECT_EQ(constant["missing"].GetValueType(), json::VALUE_NULL);
    EXPECT_FALSE(object.HasKey("missing"));
    EXPECT_EQ(constant.find("missing"), constant.end());

    EXPECT_EQ(object.Erase("x"), 0u);
    EXPECT_EQ(object.Erase("a"), 1u);
    EXPECT_FALSE(object.HasKey("a"));
    EXPECT_TRUE(object.HasKey("c"));
}

TEST(JsonArray, KeepsInsertionOrderAndFindsByEquality) {
    json::Array array;
    array.push_back(Value(1));
    array.push_back(Value("a"));
    array.push_back(Value(2.0));
    // Finds the double 2.0 by the int 2, since the search uses the cross-kind equality of Value.
    EXPECT_EQ(array.find(Value(2)) - array.begin(), 2);
    EXPECT_TRUE(array.HasValue(Value("a")));
    EXPECT_FALSE(array.HasValue(Value(3)));

    array.insert(0, Value(0));
    array.insert(99, Value(9));  // past the end: appended
    ASSERT_EQ(array.size(), 5u);
    EXPECT_EQ(array[0].GetInt(), 0);
    EXPECT_EQ(array[1].GetInt(), 1);
    EXPECT_EQ(array[4].GetInt(), 9);

    // The array is 0, 1, "a", 2.0, 9 at this point. Were the elements shifted before the argument
    // was read, index 4 would already hold 2.0 and the wrong value would be inserted.
    array.insert(1, array[4]);  // an element of the array itself
    EXPECT_EQ(array[1].GetInt(), 9);
}

// Operands are kept in order, as a == b can differ from b == a.
struct EqualityCase {
    const char* name;
    Value a;
    Value b;
    bool equal;
};

TEST(JsonValue, EqualityComparesNumbersAcrossKindsFromTheLeftSide) {
    json::Object ab;
    ab["a"] = 1;
    ab["b"] = 2;
    json::Object ba;
    ba["b"] = 2;
    ba["a"] = 1;
    json::Array onetwo;
    onetwo.push_back(Value(1));
    onetwo.push_back(Value(2));
    json::Array twoone;
    twoone.push_back(Value(2));
    twoone.push_back(Value(1));

    // The left side's kind decides how the right side is read. Int 1 equals long 4294967297 (2^32
    // + 1) because that long reads as int 1; with the long on the left, the full values differ.
    // Doubles match within 1e-9, which 0.1f just misses: widened, it is about 1.5e-9 away from
    // 0.1.
    const std::vector<EqualityCase> cases = {
        {"int and double", Value(1), Value(1.0), true},
        {"int and bool", Value(1), Value(true), false},
        {"null and int", Value(), Value(0), false},
        {"int and null", Value(0), Value(), false},
        {"null and null", Value(), Value(), true},
        {"int and long with the same low bits", Value(1), Value(int64_t{4294967297}), true},
        {"long and int", Value(int64_t{4294967297}), Value(1), false},
        {"uint and long -1", Value(uint32_t{4294967295u}), Value(int64_t{-1}), true},
        {"long -1 and uint", Value(int64_t{-1}), Value(uint32_t{4294967295u}), false},
        {"int and uint bit pattern", Value(-1), Value(uint32_t{4294967295u}), true},
        {"double within 1e-9", Value(0.1), Value(0.1 + 1e-10), true},
        {"double beyond 1e-9", Value(0.1), Value(0.1 + 1e-8), false},
        {"float and double widen", Value(0.5f), Value(0.5), true},
        {"float 0.1 and double 0.1", Value(0.1f), Value(0.1), false},
        {"not a number", Value(std::nan("")), Value(std::nan("")), false},
        {"strings", Value("ab"), Value(std::string("ab")), true},
        {"string prefix", Value("ab"), Value("abc"), false},
        {"objects in any insertion order", Value(ab), Value(ba), true},
        {"arrays in another order", Value(onetwo), Value(twoone), false},
        {"object and array", Value(json::Object()), Value(json::Array()), false},
    };
    for (const EqualityCase& c : cases) {
        // Evaluates one direction, so a swapped pair needs a row of its own.
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    }
}

TEST(JsonValue, MergeFillsMembersRecursivelyAndReportsConflicts) {
    json::Object theirsInner;
    theirsInner["x"] = 1;
    json::Object theirs;
    theirs["a"] = 1;
    theirs["b"] = Value(theirsInner);
    json::Object mineInner;
    mineInner["y"] = 2;
    json::Object mine;
    mine["a"] = "s";
    mine["b"] = Value(mineInner);
    Value target(mine);

    // A false result does not mean nothing changed: "a" conflicts (string against int) and keeps
    // its "s", while the nested "b" still gains "x".
    EXPECT_FALSE(target.MergeValue(Value(theirs)));
    EXPECT_EQ(target["a"].GetString(), "s");
    EXPECT_EQ(json::Serialize(target["b"]), "{\"x\":1,\"y\":2}");

    Value text("s");
    EXPECT_FALSE(text.MergeValue(Value(1)));
    EXPECT_EQ(text.GetString(), "s");
    EXPECT_FALSE(text.MergeValue(Value()));

    Value number(1.0);
    // Two doubles do not conflict: the target takes the source's number.
    EXPECT_TRUE(number.MergeValue(Value(2.5)));
    EXPECT_EQ(number.GetDouble(), 2.5);
    EXPECT_TRUE(number.MergeValue(number));

    // A member merged into its own parent.
    json::Object nested;
    nested["b"] = Value(mineInner);
    Value parent(nested);
    // Adding "y" to the parent changes the container that holds the source, so the merge must not
    // depend on a reference that this insertion could invalidate. "b" itself stays as it was.
    EXPECT_TRUE(parent.MergeValue(parent["b"]));
    EXPECT_EQ(json::Serialize(parent), "{\"b\":{\"y\":2},\"y\":2}");
}

}  // namespace
