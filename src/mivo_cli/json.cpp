#include "mivo_cli/json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mivo_cli/json_builder.hpp"
#include "mivo_cli/json_reader.hpp"

namespace mivo_cli {

namespace {

// Only the reader makes binary values: integers beyond 64 bits and deferred arrays.
bool is_binary_of(const Json& value, std::uint64_t subtype) {
    if (!value.is_binary()) return false;
    const auto& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == subtype;
}

bool is_big_integer(const Json& value) { return is_binary_of(value, JSON_BIG_INTEGER); }

// The code point of a \uXXXX escape at `pos`, or -1.
long escaped_code_point(std::string_view text, std::size_t pos) {
    if (pos > text.size() || !text.substr(pos).starts_with("\\u")) return -1;
    return json_hex4(text.substr(pos + 2));
}

// The library's reader refuses a lone surrogate escape, which ours accepts. So that the library finds the
// same fault as ours, each becomes an escape of the same length that it accepts; the text is only checked,
// so the value does not matter. What follows a fault is not looked at, so malformed text may be walked
// wrongly after it.
std::string without_lone_surrogates(std::string_view text) {
    std::string out(text);
    bool in_text = false;
    for (std::size_t pos = 0; pos < out.size(); ++pos) {
        if (out[pos] == '"') {
            in_text = !in_text;
        } else if (in_text && out[pos] == '\\') {
            const long c = escaped_code_point(out, pos);
            const long after = escaped_code_point(out, pos + 6);
            if (is_high_surrogate(c) && is_low_surrogate(after)) {
                pos += 11;  // a pair
            } else if (is_high_surrogate(c) || is_low_surrogate(c)) {
                out.replace(pos, 6, "\\u0041");
                pos += 5;
            } else {
                ++pos;  // the escaped character, so that an escaped quote or backslash is not taken for one
            }
        }
    }
    return out;
}

// Takes every value and refuses nothing, so that the library's reader only checks the text.
struct Checker {
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_object() { return true; }
    bool end_array() { return true; }
    bool key(Json::string_t&) { return true; }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }
};

// The parser quotes the text it stopped at, which may hold a token, a secret or bytes that are not UTF-8,
// and error lines show this message: leave the quote out.
std::string without_quoted_input(std::string message) {
    if (const auto quote = message.find("; last read:"); quote != std::string::npos) message.erase(quote);
    return message;
}

// The library's reader takes a NUL byte for the end of the text and would not read what follows. JSON text
// holds none: not between tokens, and not raw in a text.
void refuse_nul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return;
    const std::string_view before = text.substr(0, nul);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is no line break
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    throw JsonParseError("parse error at line " + std::to_string(line) + ", column " +
                         std::to_string(nul - line_start + 1) + ": a NUL byte is not JSON text");
}

// Iterative, so a deep value cannot exhaust the stack while it is looked through.
void check_writable(const Json& root) {
    std::vector<std::pair<const Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        // The library would write it as an object of bytes.
        if (is_big_integer(*value)) throw JsonWriteError("an integer beyond 64 bits cannot be written");
        if (value->is_binary()) throw JsonWriteError("an array left unread cannot be written");
        if (!value->is_structured()) continue;
        // The library writes recursively.
        if (depth > JSON_MAX_DEPTH) throw JsonWriteError(json_too_deep_message());
        for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
    }
}

}  // namespace

JsonReader::JsonReader() = default;
JsonReader::~JsonReader() = default;

Json JsonReader::parse(std::string_view text, std::span<const std::string_view> deferred) {
    Json value;
    parse_into(value, text, deferred);
    return value;
}

void JsonReader::parse_into(Json& value, std::string_view text, std::span<const std::string_view> deferred) {
    refuse_nul(text);
    try {
        read_json(value, text, deferred, levels_);
    } catch (const MalformedJson&) {
        // Our reader does not word its faults: the library's reader finds the same one and says what it is.
        const std::string checked = without_lone_surrogates(text);
        Checker checker;
        try {
            Json::sax_parse(checked.begin(), checked.end(), &checker);
        } catch (const Json::exception& e) {
            throw JsonParseError(without_quoted_input(e.what()));
        }
        throw JsonParseError("malformed JSON text");
    }
}

Json parse_json(std::string_view text, std::span<const std::string_view> deferred) {
    return JsonReader().parse(text, deferred);
}

std::size_t DeferredElements::size() const { return places_.size() / sizeof(JsonSpan); }

std::string_view DeferredElements::operator[](std::size_t index) const {
    JsonSpan span{};
    std::memcpy(&span, places_.data() + index * sizeof(JsonSpan), sizeof(JsonSpan));
    return text_.substr(span.offset, span.size);
}

std::optional<DeferredElements> deferred_elements(Json& value, std::string_view text) {
    if (!is_binary_of(value, JSON_DEFERRED_ARRAY)) return std::nullopt;
    return DeferredElements(std::move(static_cast<std::vector<std::uint8_t>&>(value.get_binary())), text);
}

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
    try {
        return value.dump(2, ' ', true);
    } catch (const Json::type_error& e) {
        throw JsonWriteError(e.what());
    }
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
    if (is_binary_of(value, JSON_DEFERRED_ARRAY)) return "array";
    return value.type_name();
}

}  // namespace mivo_cli
