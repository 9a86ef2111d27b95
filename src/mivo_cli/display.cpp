#include "mivo_cli/display.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_cli/utf8.hpp"

namespace mivo_cli {

namespace {

// Not printable: controls, formats, separators but the blank, private use, surrogates, unassigned code
// points.
bool is_printable(char32_t c) {
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SPACE_SEPARATOR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_UNASSIGNED:
            return false;
        default:
            return true;
    }
}

void append_hex_escape(std::string& out, char32_t c) {
    const auto [letter, digits] = c <= 0xFF     ? std::pair{'x', 2}
                                  : c <= 0xFFFF ? std::pair{'u', 4}
                                                : std::pair{'U', 8};
    out += '\\';
    out += letter;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += "0123456789abcdef"[(c >> shift) & 0xF];
}

void append_quoted(std::string& out, std::string_view text) {
    const bool double_quotes =
        text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
    const char quote = double_quotes ? '"' : '\'';
    out += quote;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        if (c == U'\\' || c == static_cast<char32_t>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (!is_printable(c)) {
            append_hex_escape(out, c);
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    out += quote;
}

// The shortest text that reads back as the same double; positional while the decimal exponent is in
// -4..15 (always with a digit after the point), otherwise exponent form with at least two exponent digits.
void append_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buffer[32];
    const auto result =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::size_t exponent_start = e + 1;
    if (scientific[exponent_start] == '+') ++exponent_start;  // from_chars takes no plus sign
    int exponent = 0;
    std::from_chars(scientific.data() + exponent_start, scientific.data() + scientific.size(), exponent);
    if (exponent < -4 || exponent >= 16) {
        out += scientific;
        return;
    }

    std::string_view mantissa = scientific.substr(0, e);
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
    } else {
        out.append(digits, 0, integer_digits);
        out += '.';
        out.append(digits, integer_digits);
    }
}

void append_scalar(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "None";
            break;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "True" : "False";
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<Json::number_integer_t>());
            break;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<Json::number_unsigned_t>());
            break;
        case Json::value_t::number_float:
            append_real(out, value.get<double>());
            break;
        case Json::value_t::string:
            append_quoted(out, value.get_ref<const std::string&>());
            break;
        default:
            // The reader keeps an integer beyond 64 bits as a binary value of its digits. Other binary values
            // are never read from JSON text; they show as the library would write them.
            if (const auto digits = integer_text(value)) {
                out += *digits;
            } else {
                out += value.dump();
            }
            break;
    }
}

// An explicit stack of open containers, so no depth of value can exhaust the call stack.
void append_inner(std::string& out, const Json& root) {
    struct Open {
        Json::const_iterator next;
        Json::const_iterator end;
        bool is_object;
        bool first = true;
    };
    std::vector<Open> open;
    const Json* current = &root;
    while (true) {
        if (current != nullptr) {
            if (!current->is_structured()) {
                append_scalar(out, *current);
            } else if (current->empty()) {
                out += current->is_object() ? "{}" : "[]";
            } else {
                out += current->is_object() ? '{' : '[';
                open.push_back({current->cbegin(), current->cend(), current->is_object()});
            }
            current = nullptr;
        }
        if (open.empty()) return;
        Open& top = open.back();
        if (top.next == top.end) {
            out += top.is_object ? '}' : ']';
            open.pop_back();
            continue;
        }
        if (!top.first) out += ", ";
        top.first = false;
        if (top.is_object) {
            append_quoted(out, top.next.key());
            out += ": ";
        }
        current = &*top.next;
        ++top.next;
    }
}

struct CodePoint {
    char32_t value;
    std::string_view bytes;
};

std::vector<CodePoint> code_points(std::string_view text) {
    std::vector<CodePoint> result;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        result.push_back({c, text.substr(start, pos - start)});
    }
    return result;
}

bool has_property(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// A capital sigma at `index` ends a word: a cased character stands before it (across case-ignorable
// ones) and none after it.
bool is_final_sigma(const std::vector<CodePoint>& text, std::size_t index) {
    std::size_t before = index;
    while (before > 0 && has_property(text[before - 1].value, UCHAR_CASE_IGNORABLE)) --before;
    if (before == 0 || !has_property(text[before - 1].value, UCHAR_CASED)) return false;
    std::size_t after = index + 1;
    while (after < text.size() && has_property(text[after].value, UCHAR_CASE_IGNORABLE)) ++after;
    return after == text.size() || !has_property(text[after].value, UCHAR_CASED);
}

using CaseMap = std::unique_ptr<UCaseMap, decltype(&ucasemap_close)>;

CaseMap open_case_map() {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale; the whole text is one title, so no word-break data is needed.
    CaseMap map(ucasemap_open("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT, &status),
                &ucasemap_close);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("Case mapping: ") + u_errorName(status));
    return map;
}

// One character mapped in full (at most three characters) by ucasemap_utf8ToTitle or ucasemap_utf8ToLower.
template <typename MapFunction>
void append_mapped(std::string& out, UCaseMap* map, MapFunction function, std::string_view bytes) {
    char buffer[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        function(map, buffer, sizeof buffer, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("Case mapping: ") + u_errorName(status));
    out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

std::string display_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return inner_display_text(value);
}

std::string inner_display_text(const Json& value) {
    std::string out;
    append_inner(out, value);
    return out;
}

bool counts_as_true(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return false;
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<Json::number_integer_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<Json::number_unsigned_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;  // -0.0 too
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        default:
            return !value.empty();
    }
}

std::string title_case(std::string_view key) {
    const CaseMap map = open_case_map();
    const std::vector<CodePoint> text = code_points(key);
    std::string out;
    bool previous_is_cased = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto& [c, bytes] = text[i];
        const bool valid = c < 0xD800 || c > 0xDFFF;  // a lone surrogate, or a stray byte that comes as one
        if (!valid) {
            out.append(bytes);
        } else if (!previous_is_cased) {
            append_mapped(out, map.get(), ucasemap_utf8ToTitle, bytes);
        } else if (c == U'\u03A3' && is_final_sigma(text, i)) {
            out += "\u03C2";
        } else {
            append_mapped(out, map.get(), ucasemap_utf8ToLower, bytes);
        }
        previous_is_cased = valid && has_property(c, UCHAR_CASED);
    }
    return out;
}

namespace {

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

}  // namespace

std::string escape_controls(std::string&& text) {
    if (is_printable_ascii(text)) return std::move(text);
    return escape_controls(std::string_view(text));
}

std::string escape_controls(std::string_view text) {
    if (is_printable_ascii(text)) return std::string(text);  // the usual case
    std::string out;
    std::size_t copied = 0;  // text before this offset is in `out` already
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        // A byte outside a well-formed sequence comes as a surrogate that stands for it alone.
        const bool stray_byte = pos - start == 1 && c >= 0xDC80 && c <= 0xDCFF;
        if (c >= 0x20 && (c < 0x7F || c > 0x9F) && !stray_byte) continue;
        out.append(text.substr(copied, start - copied));
        copied = pos;
        if (stray_byte) {
            append_hex_escape(out, c - 0xDC00);
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else {
            append_hex_escape(out, c);
        }
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace mivo_cli
