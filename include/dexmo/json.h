#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dexmo/export.h"

/// A small JSON library: a value type, an object kept in byte-wise key order, an array kept in insertion
/// order, a compact writer and a lenient reader.
///
/// None of these types has a lock: a value, object or array is used by one thread at a time, and copies
/// are independent of their source. Copies are deep. Apart from running out of memory nothing throws.
namespace json {

/// Which slot of a `Value` holds its content.
enum ValueType : int32_t {
    VALUE_NULL = 0,
    VALUE_STRING = 1,
    VALUE_INT = 2,     ///< 32-bit signed integer
    VALUE_LONG = 3,    ///< 64-bit signed integer
    VALUE_FLOAT = 4,   ///< single precision
    VALUE_DOUBLE = 5,  ///< double precision
    VALUE_OBJECT = 6,
    VALUE_ARRAY = 7,
    VALUE_BOOL = 8,
    VALUE_UINT = 9,  ///< 32-bit unsigned integer
};

class Value;

/// An ordered map from byte-string keys to values, one member per key. Members are kept, walked,
/// compared and written in ascending byte-wise key order: bytes compare as unsigned, and a key that is a
/// prefix of another comes first. Insertion order is not kept.
class DEXMO_API Object {
  public:
    using Map = std::map<std::string, Value>;
    /// A position gives the key (`->first`) and the value (`->second`).
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    Object();
    Object(const Object& other);
    Object(Object&& other) noexcept;
    ~Object();
    /// Nothing happens when `other` is this object; otherwise this object becomes a copy of it.
    Object& operator=(const Object& other);
    Object& operator=(Object&& other) noexcept;

    /// The member `key`, inserted as a null value when absent. A null `key` means the empty key.
    Value& operator[](const std::string& key);
    Value& operator[](const char* key);
    /// The member `key`, which the caller knows to exist; a shared null value when it does not.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](const char* key) const;

    /// The member's position, or `end()`.
    iterator find(const std::string& key);
    const_iterator find(const std::string& key) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    bool HasKey(const std::string& key) const;
    /// The index of the first key of `keys` that is absent; -1 when every key is present or the list is
    /// empty.
    int HasKeys(const std::vector<std::string>& keys) const;
    /// The same over the first `count` texts of `keys`; -1 when `count` is below 1. A null pointer (the
    /// list itself or one of its texts) counts as an absent key.
    int HasKeys(const char** keys, int count) const;

    /// Removes the member `key`; answers the number removed, 0 or 1.
    size_t Erase(const std::string& key);
    /// Removes every member.
    void Clear();

  private:
    friend class Value;
    Map m_mapMembers;
};

/// A sequence of values in insertion order, indexed from 0.
class DEXMO_API Array {
  public:
    using Vector = std::vector<Value>;
    using iterator = Vector::iterator;
    using const_iterator = Vector::const_iterator;

    Array();
    Array(const Array& other);
    Array(Array&& other) noexcept;
    ~Array();
    /// Nothing happens when `other` is this array; otherwise this array becomes a copy of it.
    Array& operator=(const Array& other);
    Array& operator=(Array&& other) noexcept;

    /// Element `i`, unchecked: the caller keeps `i` below `size()`.
    Value& operator[](size_t i);
    const Value& operator[](size_t i) const;

    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;

    size_t size() const;

    /// The position of the first element `e` for which `e == v` (`e` on the left), or `end()`.
    iterator find(const Value& v);
    const_iterator find(const Value& v) const;
    bool HasValue(const Value& v) const;

    /// Appends `v`.
    void push_back(const Value& v);
    void push_back(Value&& v);
    /// Inserts `v` before element `i`; at the end when `i` is the size or more.
    void insert(size_t i, const Value& v);
    /// Removes every element.
    void Clear();

  private:
    Vector m_vecValues;
};

/// A JSON value: a type code and one slot for every kind of content.
///
/// A number fills all five numeric slots at once, each converted from the number, so a reader may take
/// any numeric view of any number:
///
///     kind      int slot            long slot           uint slot                   float    double
///     int v     v                   v                   v, or 0 when v < 0          v        v
///     long v    low 32 bits, signed v                   low 32 bits, or 0 if v < 0  v        v
///     uint v    same 32 bits signed v                   v                           v        v
///     double d  d truncated (a)     d truncated (a)     low 32 bits of the long     d        d
///                                                       slot, or 0 when d < 0/NaN
///     float f   as for double                                                       f        f widened
///
///     (a) a number outside the slot's range, or not a number, gives the slot's smallest value.
///
/// Only the slots of the value's own kind are meaningful; a reader tests `GetValueType()` first. The
/// other slots hold zero, false or empty, except after `Clear()`, which changes only the type code.
class DEXMO_API Value {
  public:
    /// A null value.
    Value();
    /// A string value. A null `text` gives the empty string.
    Value(const char* text);
    Value(const std::string& text);
    Value(int v);
    Value(int64_t v);
    Value(uint32_t v);
    Value(double v);
    Value(float v);
    Value(bool v);
    /// An object value holding a copy of `object`, or taking it over.
    Value(const Object& object);
    Value(Object&& object) noexcept;
    /// An array value holding a copy of `array`, or taking it over.
    Value(const Array& array);
    Value(Array&& array) noexcept;

    /// The type code and the slots of `other`'s kind; the other slots are empty. A value that is moved
    /// from keeps its type code; its content is unspecified.
    Value(const Value& other);
    Value(Value&& other) noexcept;
    ~Value();
    /// Nothing happens when `other` is this value; otherwise this value takes `other`'s type code and the
    /// slots of its kind, and its other slots become empty. Answers this value.
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;

    /// Makes the value null. Only the type code changes: the slots keep what they held.
    void Clear();
    /// The member count of an object, the element count of an array, 1 for every other type (null
    /// included).
    size_t size() const;

    // The index and key forms act on the array and object slots without looking at the type code and
    // without changing it: building members into a null value leaves it null.

    /// Element `i` of the array slot, unchecked: the caller keeps `i` below the array's size. The first
    /// element is `v[size_t{0}]`: a plain 0 would also convert to a key.
    Value& operator[](size_t i);
    const Value& operator[](size_t i) const;
    /// The member `key` of the object slot, inserted as a null value when absent.
    Value& operator[](const std::string& key);
    Value& operator[](const char* key);
    /// The member `key` of the object slot, which the caller knows to exist; a shared null value when it
    /// does not.
    const Value& operator[](const std::string& key) const;
    const Value& operator[](const char* key) const;

    /// Whether the object slot has `key`.
    bool HasKey(const std::string& key) const;
    /// As `Object::HasKeys` on the object slot.
    int HasKeys(const std::vector<std::string>& keys) const;
    int HasKeys(const char** keys, int count) const;

    /// Merges `other` into this value and answers whether it went without conflict:
    /// - `other` is this value: true, nothing changes;
    /// - `other` is null or of another type: false, nothing changes;
    /// - both objects: every member of `other` is visited in key order; a member missing here or null
    ///   here, or of the same type as `other`'s, becomes a copy of it, except that object members merge
    ///   recursively; a member of another type stays and makes the answer false;
    /// - otherwise this value becomes a copy of `other`: true.
    bool MergeValue(const Value& other);

    ValueType GetValueType() const;

    // The slots as stored, whatever the type.
    int GetInt() const;
    int64_t GetLong() const;
    uint32_t GetUInt() const;
    float GetFloat() const;
    double GetDouble() const;
    bool GetBool() const;
    const std::string& GetString() const;
    const Object& GetObject() const;
    const Array& GetArray() const;

  private:
    void SetNumericSlots(int32_t i, int64_t l, uint32_t u, float f, double d);
    void CopyNumericSlots(const Value& other);
    void Swap(Value& other) noexcept;

    ValueType m_eType = VALUE_NULL;
    int32_t m_iValue = 0;
    float m_fValue = 0.0f;
    double m_dValue = 0.0;
    std::string m_strValue;
    Object m_objValue;
    Array m_arrValue;
    bool m_bValue = false;
    uint32_t m_uValue = 0;
    int64_t m_lValue = 0;
};

/// Equality:
/// - different type codes are unequal unless both are numeric;
/// - null equals null; strings compare bytes; bools their slots; objects are equal when they have the
///   same member count and, walked in key order, the same keys with equal values; arrays when they have
///   the same length and equal elements in order (elements of `a` on the left);
/// - two integers compare their 32- or 64-bit patterns by the kind of `a`: an int compares with the low
///   32 bits of a long, a uint with a long read as a sign-extended 32-bit number, so int 1 equals long
///   4294967297 but not the reverse;
/// - when a float or double takes part, the numbers are equal when their difference is below 1e-9,
///   computed in float when the other side is a float or an integer compared with a float, else in
///   double; a not-a-number is never equal.
DEXMO_API bool operator==(const Value& a, const Value& b);

/// The compact text of an object or array: no white space, object members in key order, numbers through
/// printf conversions (an int "%d", a long "%ld", a uint "%u", a float or double "%f", so always six
/// digits after the point and never an exponent), bools as true and false, null as null. A string value
/// is written in double quotes with a double quote, a backslash and every byte below 0x20 escaped
/// (\" \\ \b \f \n \r \t, else \u00XX); other bytes are copied. Keys are written byte for byte, as the
/// reader takes them. Any other type, and a failure to allocate, give the empty string. Reentrant.
DEXMO_API std::string Serialize(const Value& value);

/// Reads an object or array from `text` and answers it, or a null value on any failure; it never
/// throws. The reader is lenient where settings files are hand-written:
/// - white space around parts is ignored, true, false and null in any letter case;
/// - an integer within the 32-bit signed range is an int, above it up to 4294967295 a uint, beyond
///   either a long, past the 64-bit range a double; a number with a point or an exponent is a double;
/// - a scalar runs to the next comma: white space inside it is skipped and trailing characters after
///   the number are ignored ("12abc" is 12);
/// - a string is decoded (\" \\ \/ \b \f \n \r \t, \uXXXX as one byte from its last two digits, an
///   unknown escape dropped) and trimmed of surrounding white space; keys are taken raw;
/// - an empty member value or a nested container that fails gives a null member; null array elements
///   and nested arrays or objects that fail are dropped; a later duplicate key wins;
/// - a string element of an array ends at its first comma or "]", even inside the quotes.
/// Text nested deeper than 128 containers is refused. Time grows in proportion to the text. Reentrant;
/// number conversions follow the process's locale.
DEXMO_API Value Deserialize(const std::string& text);

}  // namespace json

/// The text of one value of any type, as `json::Serialize` writes it inside a container.
DEXMO_API std::string SerializeValue(const json::Value& value);
/// The text of an array, as `json::Serialize` writes it.
DEXMO_API std::string SerializeArray(const json::Array& array);
/// True for the zero character and for every character that `isspace` accepts; a negative character
/// (a byte from 0x80 up passed as char) is not a space.
DEXMO_API bool json_isspace(int c);
