#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "dexmo/json.h"

namespace json {
namespace {

// The limits as doubles, exactly representable: -2^31, 2^31, -2^63 and 2^63.
constexpr double kInt32Low = -2147483648.0;
constexpr double kInt32High = 2147483648.0;
constexpr double kInt64Low = -9223372036854775808.0;
constexpr double kInt64High = 9223372036854775808.0;

// Two numbers are the same when they differ by less than this.
constexpr double kCloseEnough = 1e-9;

// Truncation toward zero that stays defined for every input: out of range or not a number gives the
// smallest value of the type.
int32_t TruncateToInt32(double d) {
    return (d > kInt32Low - 1.0 && d < kInt32High) ? static_cast<int32_t>(d)
                                                   : std::numeric_limits<int32_t>::min();
}

int64_t TruncateToInt64(double d) {
    return (d >= kInt64Low && d < kInt64High) ? static_cast<int64_t>(d) : std::numeric_limits<int64_t>::min();
}

int32_t Low32Signed(uint64_t bits) {
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

bool IsNumeric(ValueType type) {
    return type == VALUE_INT || type == VALUE_LONG || type == VALUE_UINT || type == VALUE_FLOAT ||
           type == VALUE_DOUBLE;
}

bool Close(double difference) {
    return std::fabs(difference) < kCloseEnough;
}
bool CloseInFloat(float a, float b) {
    return Close(static_cast<double>(a - b));
}

// The integer slot of an integer kind, in the kind's own type.
int64_t IntegerOf(const Value& v) {
    switch (v.GetValueType()) {
        case VALUE_INT:
            return v.GetInt();
        case VALUE_UINT:
            return v.GetUInt();
        default:
            return v.GetLong();
    }
}

float FloatOf(const Value& v) {
    switch (v.GetValueType()) {
        case VALUE_INT:
            return static_cast<float>(v.GetInt());
        case VALUE_UINT:
            return static_cast<float>(v.GetUInt());
        case VALUE_LONG:
            return static_cast<float>(v.GetLong());
        default:
            return v.GetFloat();
    }
}

double DoubleOf(const Value& v) {
    switch (v.GetValueType()) {
        case VALUE_INT:
            return v.GetInt();
        case VALUE_UINT:
            return v.GetUInt();
        case VALUE_LONG:
            return static_cast<double>(v.GetLong());
        case VALUE_FLOAT:
            return v.GetFloat();
        default:
            return v.GetDouble();
    }
}

// Two integers compare bit patterns as seen by the kind of `a`: an int or uint on the left looks at the
// low 32 bits of the right side, a long on the left extends the right side to 64 bits.
bool IntegersEqual(const Value& a, const Value& b) {
    const ValueType ta = a.GetValueType();
    const ValueType tb = b.GetValueType();
    if (ta == VALUE_INT) return a.GetInt() == Low32Signed(static_cast<uint64_t>(IntegerOf(b)));
    if (ta == VALUE_UINT) {
        // A uint against a long is read as a signed 32-bit number, so uint 4294967295 equals long -1.
        if (tb == VALUE_LONG) return static_cast<int64_t>(static_cast<int32_t>(a.GetUInt())) == b.GetLong();
        return a.GetUInt() == static_cast<uint32_t>(IntegerOf(b));
    }
    return a.GetLong() == IntegerOf(b);
}

bool NumbersEqual(const Value& a, const Value& b) {
    const ValueType ta = a.GetValueType();
    const ValueType tb = b.GetValueType();
    const bool aInteger = ta != VALUE_FLOAT && ta != VALUE_DOUBLE;
    const bool bInteger = tb != VALUE_FLOAT && tb != VALUE_DOUBLE;
    if (aInteger && bInteger) return IntegersEqual(a, b);
    // A float against a double widens the float; a float against an integer stays in float.
    if (ta == VALUE_DOUBLE || tb == VALUE_DOUBLE) return Close(DoubleOf(a) - DoubleOf(b));
    return CloseInFloat(FloatOf(a), FloatOf(b));
}

// The containers' assignments build the new content aside and swap it in, so that the source may live
// inside the container that it replaces.
template <class Container>
void AssignCopy(Container& mine, const Container& theirs) {
    Container copy(theirs);
    mine.swap(copy);
}

template <class Container>
void AssignMove(Container& mine, Container& theirs) {
    Container taken(std::move(theirs));
    mine.swap(taken);
}

const Value& SharedNull() {
    static const Value kNull;
    return kNull;
}

}  // namespace

// ---- Object ----

Object::Object() = default;
Object::Object(const Object& other) = default;
Object::Object(Object&& other) noexcept = default;
Object::~Object() = default;

Object& Object::operator=(const Object& other) {
    if (this != &other) AssignCopy(m_mapMembers, other.m_mapMembers);
    return *this;
}

Object& Object::operator=(Object&& other) noexcept {
    if (this != &other) AssignMove(m_mapMembers, other.m_mapMembers);
    return *this;
}

Value& Object::operator[](const std::string& key) {
    return m_mapMembers[key];
}
Value& Object::operator[](const char* key) {
    return m_mapMembers[key ? key : ""];
}

const Value& Object::operator[](const std::string& key) const {
    auto it = m_mapMembers.find(key);
    return it != m_mapMembers.end() ? it->second : SharedNull();
}

const Value& Object::operator[](const char* key) const {
    return (*this)[std::string(key ? key : "")];
}

Object::iterator Object::find(const std::string& key) {
    return m_mapMembers.find(key);
}
Object::const_iterator Object::find(const std::string& key) const {
    return m_mapMembers.find(key);
}
Object::iterator Object::begin() {
    return m_mapMembers.begin();
}
Object::iterator Object::end() {
    return m_mapMembers.end();
}
Object::const_iterator Object::begin() const {
    return m_mapMembers.begin();
}
Object::const_iterator Object::end() const {
    return m_mapMembers.end();
}

bool Object::HasKey(const std::string& key) const {
    return m_mapMembers.count(key) != 0;
}

int Object::HasKeys(const std::vector<std::string>& keys) const {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!HasKey(keys[i])) return static_cast<int>(i);
    }
    return -1;
}

int Object::HasKeys(const char** keys, int count) const {
    if (count < 1) return -1;
    if (keys == nullptr) return 0;
    for (int i = 0; i < count; ++i) {
        if (keys[i] == nullptr || !HasKey(keys[i])) return i;
    }
    return -1;
}

size_t Object::Erase(const std::string& key) {
    return m_mapMembers.erase(key);
}
void Object::Clear() {
    m_mapMembers.clear();
}

// ---- Array ----

Array::Array() = default;
Array::Array(const Array& other) = default;
Array::Array(Array&& other) noexcept = default;
Array::~Array() = default;

Array& Array::operator=(const Array& other) {
    if (this != &other) AssignCopy(m_vecValues, other.m_vecValues);
    return *this;
}

Array& Array::operator=(Array&& other) noexcept {
    if (this != &other) AssignMove(m_vecValues, other.m_vecValues);
    return *this;
}

Value& Array::operator[](size_t i) {
    return m_vecValues[i];
}
const Value& Array::operator[](size_t i) const {
    return m_vecValues[i];
}
Array::iterator Array::begin() {
    return m_vecValues.begin();
}
Array::iterator Array::end() {
    return m_vecValues.end();
}
Array::const_iterator Array::begin() const {
    return m_vecValues.begin();
}
Array::const_iterator Array::end() const {
    return m_vecValues.end();
}
size_t Array::size() const {
    return m_vecValues.size();
}

Array::iterator Array::find(const Value& v) {
    return std::find_if(m_vecValues.begin(), m_vecValues.end(), [&](const Value& e) { return e == v; });
}

Array::const_iterator Array::find(const Value& v) const {
    return std::find_if(m_vecValues.begin(), m_vecValues.end(), [&](const Value& e) { return e == v; });
}

bool Array::HasValue(const Value& v) const {
    return find(v) != end();
}
void Array::push_back(const Value& v) {
    m_vecValues.push_back(v);
}
void Array::push_back(Value&& v) {
    m_vecValues.push_back(std::move(v));
}

void Array::insert(size_t i, const Value& v) {
    m_vecValues.insert(m_vecValues.begin() + static_cast<std::ptrdiff_t>(std::min(i, m_vecValues.size())), v);
}

void Array::Clear() {
    m_vecValues.clear();
}

// ---- Value ----

Value::Value() = default;
Value::Value(const char* text) : m_eType(VALUE_STRING), m_strValue(text ? text : "") {}
Value::Value(const std::string& text) : m_eType(VALUE_STRING), m_strValue(text) {}

Value::Value(int v) : m_eType(VALUE_INT) {
    SetNumericSlots(v, v, v >= 0 ? static_cast<uint32_t>(v) : 0u, static_cast<float>(v), v);
}

Value::Value(int64_t v) : m_eType(VALUE_LONG) {
    SetNumericSlots(Low32Signed(static_cast<uint64_t>(v)), v, v >= 0 ? static_cast<uint32_t>(v) : 0u,
                    static_cast<float>(v), static_cast<double>(v));
}

Value::Value(uint32_t v) : m_eType(VALUE_UINT) {
    SetNumericSlots(static_cast<int32_t>(v), v, v, static_cast<float>(v), v);
}

Value::Value(double v) : m_eType(VALUE_DOUBLE) {
    const int64_t truncated = TruncateToInt64(v);
    SetNumericSlots(TruncateToInt32(v), truncated, v >= 0 ? static_cast<uint32_t>(truncated) : 0u,
                    static_cast<float>(v), v);
}

Value::Value(float v) : Value(static_cast<double>(v)) {
    m_eType = VALUE_FLOAT;
    m_fValue = v;
}

Value::Value(bool v) : m_eType(VALUE_BOOL), m_bValue(v) {}
Value::Value(const Object& object) : m_eType(VALUE_OBJECT), m_objValue(object) {}
Value::Value(Object&& object) noexcept : m_eType(VALUE_OBJECT), m_objValue(std::move(object)) {}
Value::Value(const Array& array) : m_eType(VALUE_ARRAY), m_arrValue(array) {}
Value::Value(Array&& array) noexcept : m_eType(VALUE_ARRAY), m_arrValue(std::move(array)) {}

Value::Value(const Value& other) : m_eType(other.m_eType) {
    switch (m_eType) {
        case VALUE_STRING:
            m_strValue = other.m_strValue;
            break;
        case VALUE_OBJECT:
            m_objValue = other.m_objValue;
            break;
        case VALUE_ARRAY:
            m_arrValue = other.m_arrValue;
            break;
        case VALUE_BOOL:
            m_bValue = other.m_bValue;
            break;
        case VALUE_NULL:
            break;
        default:
            CopyNumericSlots(other);
            break;
    }
}

// A move takes every slot; the source is left a null value.
Value::Value(Value&& other) noexcept : Value() {
    Swap(other);
}

Value::~Value() = default;

// Both assignments build the new content aside and swap it in, so that `other` may be a member or
// element of this value.
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        Swap(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        Value taken(std::move(other));
        Swap(taken);
    }
    return *this;
}

void Value::SetNumericSlots(int32_t i, int64_t l, uint32_t u, float f, double d) {
    m_iValue = i;
    m_lValue = l;
    m_uValue = u;
    m_fValue = f;
    m_dValue = d;
}

void Value::CopyNumericSlots(const Value& other) {
    SetNumericSlots(other.m_iValue, other.m_lValue, other.m_uValue, other.m_fValue, other.m_dValue);
}

void Value::Swap(Value& other) noexcept {
    std::swap(m_eType, other.m_eType);
    std::swap(m_iValue, other.m_iValue);
    std::swap(m_fValue, other.m_fValue);
    std::swap(m_dValue, other.m_dValue);
    m_strValue.swap(other.m_strValue);
    m_objValue.m_mapMembers.swap(other.m_objValue.m_mapMembers);
    std::swap(m_arrValue, other.m_arrValue);
    std::swap(m_bValue, other.m_bValue);
    std::swap(m_uValue, other.m_uValue);
    std::swap(m_lValue, other.m_lValue);
}

void Value::Clear() {
    m_eType = VALUE_NULL;
}

size_t Value::size() const {
    switch (m_eType) {
        case VALUE_OBJECT:
            return m_objValue.m_mapMembers.size();
        case VALUE_ARRAY:
            return m_arrValue.size();
        default:
            return 1;
    }
}

Value& Value::operator[](size_t i) {
    return m_arrValue[i];
}
const Value& Value::operator[](size_t i) const {
    return m_arrValue[i];
}
Value& Value::operator[](const std::string& key) {
    return m_objValue[key];
}
Value& Value::operator[](const char* key) {
    return m_objValue[key];
}
const Value& Value::operator[](const std::string& key) const {
    return m_objValue[key];
}
const Value& Value::operator[](const char* key) const {
    return m_objValue[key];
}

bool Value::HasKey(const std::string& key) const {
    return m_objValue.HasKey(key);
}
int Value::HasKeys(const std::vector<std::string>& keys) const {
    return m_objValue.HasKeys(keys);
}
int Value::HasKeys(const char** keys, int count) const {
    return m_objValue.HasKeys(keys, count);
}

namespace {

// Merges `from` into `into` by the rules of `Value::MergeValue`. `from` never lies inside `into`.
bool MergeInto(Value& into, const Value& from) {
    if (from.GetValueType() == VALUE_NULL || from.GetValueType() != into.GetValueType()) return false;
    if (into.GetValueType() != VALUE_OBJECT) {
        into = from;
        return true;
    }
    bool merged = true;
    for (const auto& [key, theirs] : from.GetObject()) {
        Value& mine = into[key];
        if (mine.GetValueType() == VALUE_OBJECT) {
            merged = MergeInto(mine, theirs) && merged;
        } else if (mine.GetValueType() == VALUE_NULL || mine.GetValueType() == theirs.GetValueType()) {
            mine = theirs;
        } else {
            merged = false;
        }
    }
    return merged;
}

}  // namespace

bool Value::MergeValue(const Value& other) {
    if (&other == this) return true;
    if (other.m_eType == VALUE_OBJECT && m_eType == VALUE_OBJECT) {
        // `other` may be a member of this value, which the merge changes: merge from a copy.
        const Value source(other);  // NOLINT(performance-unnecessary-copy-initialization)
        return MergeInto(*this, source);
    }
    return MergeInto(*this, other);
}

ValueType Value::GetValueType() const {
    return m_eType;
}
int Value::GetInt() const {
    return m_iValue;
}
int64_t Value::GetLong() const {
    return m_lValue;
}
uint32_t Value::GetUInt() const {
    return m_uValue;
}
float Value::GetFloat() const {
    return m_fValue;
}
double Value::GetDouble() const {
    return m_dValue;
}
bool Value::GetBool() const {
    return m_bValue;
}
const std::string& Value::GetString() const {
    return m_strValue;
}
const Object& Value::GetObject() const {
    return m_objValue;
}
const Array& Value::GetArray() const {
    return m_arrValue;
}

bool operator==(const Value& a, const Value& b) {
    const ValueType ta = a.GetValueType();
    const ValueType tb = b.GetValueType();
    if (IsNumeric(ta) && IsNumeric(tb)) return NumbersEqual(a, b);
    if (ta != tb) return false;
    switch (ta) {
        case VALUE_NULL:
            return true;
        case VALUE_STRING:
            return a.GetString() == b.GetString();
        case VALUE_BOOL:
            return a.GetBool() == b.GetBool();
        case VALUE_OBJECT: {
            const Object& oa = a.GetObject();
            const Object& ob = b.GetObject();
            if (a.size() != b.size()) return false;
            for (auto ia = oa.begin(), ib = ob.begin(); ia != oa.end(); ++ia, ++ib) {
                if (ia->first != ib->first || !(ia->second == ib->second)) return false;
            }
            return true;
        }
        case VALUE_ARRAY: {
            const Array& aa = a.GetArray();
            const Array& ab = b.GetArray();
            if (aa.size() != ab.size()) return false;
            for (size_t i = 0; i < aa.size(); ++i) {
                if (!(aa[i] == ab[i])) return false;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace json
