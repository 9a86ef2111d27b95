#include "mivo_cli/display.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "mivo_cli/terminal.hpp"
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

bool has_property(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

// After a capital sigma at the end of `text.substr(0, pos)`: whether no cased character follows, across
// case-ignorable ones. The walk stops at the first other character, so the sigmas of a text walk each part
// of it once at most.
bool nothing_cased_after(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (!has_property(c, UCHAR_CASE_IGNORABLE)) return !has_property(c, UCHAR_CASED);
    }
    return true;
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

// What title case needs of one character, as ICU gives it. A full mapping is three characters at most.
struct CaseOfCharacter {
    char32_t c = 0x110000;  // the character this is of; none at first
    bool cased = false;
    bool case_ignorable = false;
    std::string_view title() const { return {title_bytes.data(), title_size}; }
    std::string_view lower() const { return {lower_bytes.data(), lower_size}; }

    std::array<char, 12> title_bytes{};
    std::array<char, 12> lower_bytes{};
    std::size_t title_size = 0;
    std::size_t lower_size = 0;
};

// One character mapped in full by ucasemap_utf8ToTitle or ucasemap_utf8ToLower; its size.
template <typename MapFunction>
std::size_t map_character(UCaseMap* map, MapFunction function, std::string_view bytes,
                          std::array<char, 12>& out) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = function(map, out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                    static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("Case mapping: ") + u_errorName(status));
    return static_cast<std::size_t>(length);
}

// The cases of the characters met last, a slot for each value modulo their number: a key mostly repeats
// a few characters, and a call to ICU costs some hundred nanoseconds. ASCII is always at hand.
class CaseCache {
  public:
    // Of the character `c`, whose UTF-8 form is `bytes`.
    const CaseOfCharacter& of(char32_t c, std::string_view bytes) {
        CaseOfCharacter& slot = slots_[c % SLOTS];
        if (slot.c == c) return slot;
        slot.c = c;
        slot.cased = has_property(c, UCHAR_CASED);
        slot.case_ignorable = has_property(c, UCHAR_CASE_IGNORABLE);
        if (has_property(c, UCHAR_CHANGES_WHEN_CASEMAPPED)) {
            slot.title_size = map_character(map_.get(), ucasemap_utf8ToTitle, bytes, slot.title_bytes);
            slot.lower_size = map_character(map_.get(), ucasemap_utf8ToLower, bytes, slot.lower_bytes);
        } else {  // most scripts have no case
            std::copy(bytes.begin(), bytes.end(), slot.title_bytes.begin());
            std::copy(bytes.begin(), bytes.end(), slot.lower_bytes.begin());
            slot.title_size = slot.lower_size = bytes.size();
        }
        return slot;
    }

  private:
    static constexpr std::size_t SLOTS = 4096;
    CaseMap map_ = open_case_map();
    std::vector<CaseOfCharacter> slots_ = std::vector<CaseOfCharacter>(SLOTS);
};

// How many characters are mapped between two looks for an interrupt.
constexpr std::size_t TITLE_CASE_CHECK = 1 << 12;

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
    CaseCache cases;
    std::string out;
    out.reserve(key.size());
    std::size_t copied = 0;  // the key before this offset is in `out` already, as it is or mapped
    bool previous_is_cased = false;
    bool cased_before = false;  // whether the last character that is not case-ignorable is cased
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < key.size();) {
        if (++count % TITLE_CASE_CHECK == 0) terminal::throw_if_interrupted();
        const std::size_t start = pos;
        const char32_t c = next_code_point(key, pos);
        if (c >= 0xD800 && c <= 0xDFFF) {  // a lone surrogate, or a stray byte that comes as one: kept
            previous_is_cased = cased_before = false;
            continue;
        }
        const std::string_view bytes = key.substr(start, pos - start);
        const CaseOfCharacter& character = cases.of(c, bytes);
        std::string_view mapped = character.lower();
        if (!previous_is_cased) {
            mapped = character.title();
        } else if (c == U'\u03A3') {
            mapped = cased_before && nothing_cased_after(key, pos) ? "\u03C2" : "\u03C3";
        }
        // Most characters map to themselves: the text between those that do not is copied in one piece.
        if (mapped != bytes) {
            out.append(key.substr(copied, start - copied)).append(mapped);
            copied = pos;
        }
        previous_is_cased = character.cased;
        if (!character.case_ignorable) cased_before = character.cased;
    }
    out.append(key.substr(copied));
    return out;
}

namespace {

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// How a surrogate in the three-byte form is read: as the lone surrogate that the JSON reader keeps in that
// form, or as three bytes that are not UTF-8, as it is in text that was never JSON.
enum class SurrogateForm { Surrogate, Bytes };

std::string escaped(std::string_view text, SurrogateForm form) {
    std::string out;
    std::size_t copied = 0;  // text before this offset is in `out` already
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(text, pos);
        // A byte outside a well-formed sequence comes as a surrogate that stands for it alone.
        const bool stray_bytes =
            c >= 0xD800 && c <= 0xDFFF && (pos - start == 1 || form == SurrogateForm::Bytes);
        if (c >= 0x20 && (c < 0x7F || c > 0x9F) && !stray_bytes && !reorders_text(c)) continue;
        out.append(text.substr(copied, start - copied));
        copied = pos;
        if (stray_bytes) {
            for (std::size_t i = start; i < pos; ++i)
                append_hex_escape(out, static_cast<unsigned char>(text[i]));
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

}  // namespace

std::string escape_controls(std::string&& text) {
    if (is_printable_ascii(text)) return std::move(text);
    return escaped(text, SurrogateForm::Surrogate);
}

std::string escape_controls(std::string_view text) {
    if (is_printable_ascii(text)) return std::string(text);  // the usual case
    return escaped(text, SurrogateForm::Surrogate);
}

std::string escape_non_json(std::string_view text) {
    if (is_printable_ascii(text)) return std::string(text);
    return escaped(text, SurrogateForm::Bytes);
}

}  // namespace mivo_cli
