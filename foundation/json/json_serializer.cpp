#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>

#include "dexmo/json.h"

namespace {

// Room for the longest number text: "%f" of the largest double needs 317 bytes.
constexpr size_t kNumberTextBytes = 500;

void AppendValue(std::string& out, const json::Value& value);

void AppendEscapedString(std::string& out, const std::string& text) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHexDigits[byte >> 4];
                    out += kHexDigits[byte & 0xF];
                } else {
                    out += c;
                }
                break;
            }
        }
    }
    out += '"';
}

void AppendNumber(std::string& out, const json::Value& value) {
    char text[kNumberTextBytes];
    int written = 0;
    switch (value.GetValueType()) {
        case json::VALUE_INT:
            written = std::snprintf(text, sizeof text, "%d", value.GetInt());
            break;
        case json::VALUE_LONG:
            written = std::snprintf(text, sizeof text, "%" PRId64, value.GetLong());
            break;
        case json::VALUE_UINT:
            written = std::snprintf(text, sizeof text, "%u", value.GetUInt());
            break;
        case json::VALUE_FLOAT:
            written = std::snprintf(text, sizeof text, "%f", static_cast<double>(value.GetFloat()));
            break;
        default:
            written = std::snprintf(text, sizeof text, "%f", value.GetDouble());
            break;
    }
    if (written > 0) out.append(text, std::min(static_cast<size_t>(written), sizeof text - 1));
}

void AppendArray(std::string& out, const json::Array& array) {
    out += '[';
    for (size_t i = 0; i < array.size(); ++i) {
        if (i != 0) out += ',';
        AppendValue(out, array[i]);
    }
    out += ']';
}

void AppendObject(std::string& out, const json::Object& object) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : object) {
        if (!first) out += ',';
        first = false;
        // Keys go out byte for byte: the reader takes a key's bytes as they stand between the quotes.
        out += '"';
        out += key;
        out += "\":";
        AppendValue(out, member);
    }
    out += '}';
}

void AppendValue(std::string& out, const json::Value& value) {
    switch (value.GetValueType()) {
        case json::VALUE_NULL:
            out += "null";
            break;
        case json::VALUE_STRING:
            AppendEscapedString(out, value.GetString());
            break;
        case json::VALUE_OBJECT:
            AppendObject(out, value.GetObject());
            break;
        case json::VALUE_ARRAY:
            AppendArray(out, value.GetArray());
            break;
        case json::VALUE_BOOL:
            out += value.GetBool() ? "true" : "false";
            break;
        default:
            AppendNumber(out, value);
            break;
    }
}

// The text that `append` writes for `item`, or the empty text when memory runs out on the way.
template <class Item>
std::string Written(const Item& item, void (*append)(std::string&, const Item&)) {
    try {
        std::string out;
        append(out, item);
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::string SerializeValue(const json::Value& value) {
    return Written(value, AppendValue);
}

std::string SerializeArray(const json::Array& array) {
    return Written(array, AppendArray);
}

namespace json {

std::string Serialize(const Value& value) {
    const ValueType type = value.GetValueType();
    if (type != VALUE_OBJECT && type != VALUE_ARRAY) return {};
    return SerializeValue(value);
}

}  // namespace json
