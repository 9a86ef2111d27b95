#include "mivo_cli/json.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "mivo_cli/utf8.hpp"

namespace mivo_cli {

namespace {

// Only the reader makes binary values, and only for integers beyond 64 bits.
bool is_big_integer(const Json& value) {
    if (!value.is_binary()) return false;
    const auto& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == JSON_BIG_INTEGER;
}

// Iterative, so a deep value cannot exhaust the stack while it is looked through.
void check_writable(const Json& root) {
    std::vector<std::pair<const Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        // The library would write it as an object of bytes.
        if (is_big_integer(*value)) throw JsonWriteError("an integer beyond 64 bits cannot be written");
        // JSON has no infinity: the library would write null.
        if (value->is_number_float() && !std::isfinite(value->get<double>()))
            throw JsonWriteError("a number beyond a double cannot be written");
        if (!value->is_structured()) continue;
        // The library writes recursively.
        if (depth > JSON_MAX_DEPTH) throw JsonWriteError(json_too_deep_message());
        for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
    }
}

constexpr int WRITE_INDENT = 2;

// A text in quotes with every character outside U+0020..U+007E escaped, as the library writes it, but for a
// lone surrogate that the reader kept: the library refuses it, and it is written as the escape it was read
// from, so that the text reads back as it was.
void write_text(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto escape = [&out](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
    };
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        if (c >= 0x20 && c < 0x7F) {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0xD800 && c <= 0xDFFF && pos - start != 3) {
            throw JsonWriteError("invalid UTF-8 byte at index " + std::to_string(start) + " of a text");
        } else if (const auto short_escape = std::string_view("\b\f\n\r\t").find(static_cast<char>(c));
                   c < 0x20 && short_escape != std::string_view::npos) {
            out += '\\';
            out += "bfnrt"[short_escape];
        } else if (c > 0xFFFF) {
            escape(0xD800 + ((c - 0x10000) >> 10));
            escape(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            escape(c);
        }
    }
    out += '"';
}

// As the library writes with an indent: each item on a line of its own, an empty container as "{}" or "[]".
// Recursive: check_writable bounded the depth.
void write_value(std::string& out, const Json& value, int depth) {
    if (!value.is_structured()) {
        if (value.is_string()) return write_text(out, value.get_ref<const std::string&>());
        out += value.dump();
        return;
    }
    const bool object = value.is_object();
    if (value.empty()) {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? '{' : '[';
    const std::string indent(static_cast<std::size_t>((depth + 1) * WRITE_INDENT), ' ');
    const char* separator = "\n";
    for (auto item = value.begin(); item != value.end(); ++item) {
        out += separator;
        out += indent;
        if (object) {
            write_text(out, item.key());
            out += ": ";
        }
        write_value(out, *item, depth + 1);
        separator = ",\n";
    }
    out += '\n';
    out.append(static_cast<std::size_t>(depth * WRITE_INDENT), ' ');
    out += object ? '}' : ']';
}

}  // namespace

void clear_json(Json& value) {
    if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        for (Json& item : items) clear_json(item);
        items.clear();
    } else if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        for (auto& member : members) clear_json(member.second);
        members.clear();
    }
}

std::string write_json(const Json& value) {
    check_writable(value);
    std::string out;
    write_value(out, value, 0);
    return out;
}

std::optional<std::string> integer_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
            return std::to_string(value.get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<Json::number_unsigned_t>());
        case Json::value_t::binary:
            if (is_big_integer(value))
                return std::string(value.get_binary().begin(), value.get_binary().end());
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string json_type_name(const Json& value) {
    if (is_big_integer(value)) return "number";
    return value.type_name();
}

}  // namespace mivo_cli
