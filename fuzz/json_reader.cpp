// The JSON reader against the library's own reader on any bytes: the same texts accepted, the same values
// built, the same message for a malformed text, and the depth and size bounds met where the library meets
// them. The library refuses lone surrogate escapes and numbers beyond a double, which ours reads: it reads
// the whole text with each such escape moved out of the surrogate range and each such number as a zero,
// both done here, so that where ours finds a fault and how it words it are checked against a reader that
// is not ours, and against no part of ours.
// Then ours with an array left unread against ours reading the whole: the same outcome, the same value once
// the unread elements are read into their place.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "check.hpp"
#include "mivo_cli/json.hpp"

using mivo_cli::Json;
using mivo_fuzz::expect;

namespace {

// A lone surrogate U+D800..U+DFFF moves 0x1000 up, to U+E800..U+EFFF (private use). In an escape only the
// first hexadecimal digit changes, so every fault stays at its place; in UTF-8 only the lead byte changes,
// from ED to EE.
constexpr unsigned SURROGATE_MOVE = 0x1000;

// The code point of the escape \uXXXX at `pos`, or nothing.
std::optional<unsigned> escape_at(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text.substr(pos, 2) != "\\u") return std::nullopt;
    unsigned c = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, c, 16);
    if (ec != std::errc() || end != text.data() + pos + 6) return std::nullopt;
    return c;
}

bool in_range(std::optional<unsigned> c, unsigned low, unsigned high) { return c && *c >= low && *c <= high; }

// The text with every lone surrogate escape moved. Walked as the library's lexer walks it up to its first
// fault; what follows a fault does not matter.
std::string with_lone_surrogates_moved(std::string_view text) {
    std::string out(text);
    bool in_string = false;
    std::size_t pos = 0;
    while (pos < out.size()) {
        if (!in_string || out[pos] != '\\') {
            if (out[pos] == '"') in_string = !in_string;
            ++pos;
            continue;
        }
        const std::optional<unsigned> c = escape_at(out, pos);
        if (!in_range(c, 0xD800, 0xDFFF)) {
            pos += 2;  // a short escape, or the \u of any other code point, whose digits are plain
        } else if (in_range(c, 0xD800, 0xDBFF) && in_range(escape_at(out, pos + 6), 0xDC00, 0xDFFF)) {
            pos += 12;  // a pair
        } else {
            char digits[4];
            std::to_chars(digits, digits + 4, *c + SURROGATE_MOVE, 16);
            out.replace(pos + 2, 4, digits, 4);
            pos += 6;
        }
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits at `pos`.
std::size_t digits_end(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos;
}

// The text with every number beyond a double as a zero of its sign and length, which ends where the number
// ended and takes the same byte after it: "0e" and zeros when the number had an exponent, else "0." and
// zeros. Numbers are taken only where a token may begin; what follows a fault does not matter.
std::string with_infinite_numbers_zeroed(std::string text) {
    bool in_string = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (in_string || c == '"') {
            if (c == '"') in_string = !in_string;
            pos += in_string && c == '\\' ? 2 : 1;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++pos;
            continue;
        }
        // The longest number in JSON's grammar that begins here. One cut short is where the text's fault
        // lies: what follows it does not matter.
        std::size_t end = pos + (c == '-' ? 1 : 0);
        if (end < text.size() && text[end] == '0') {
            ++end;
        } else if (digits_end(text, end) == end) {
            break;
        } else {
            end = digits_end(text, end);
        }
        if (end < text.size() && text[end] == '.') {
            if (end + 1 == text.size() || !is_digit(text[end + 1])) break;
            end = digits_end(text, end + 1);
        }
        bool exponent = false;
        if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
            std::size_t digits = end + 1;
            if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
            if (digits == text.size() || !is_digit(text[digits])) break;
            end = digits_end(text, digits);
            exponent = true;
        }
        const std::string token = text.substr(pos, end - pos);
        if (std::isinf(std::strtod(token.c_str(), nullptr))) {
            std::string zero = c == '-' ? "-0" : "0";
            zero += exponent ? 'e' : '.';
            zero.resize(token.size(), '0');
            text.replace(pos, token.size(), zero);
        }
        pos = std::max(end, pos + 1);
    }
    return text;
}

// Our reader's three-byte form of each surrogate (ED A0..BF xx) moved as the escapes were.
std::string surrogates_moved(std::string text) {
    for (std::size_t pos = 0; pos + 1 < text.size(); ++pos) {
        if (text[pos] == '\xED' && static_cast<unsigned char>(text[pos + 1]) >= 0xA0) text[pos] = '\xEE';
    }
    return text;
}

// What the library reads for a number beyond a double: a zero of its sign.
void expect_zero_of_sign(double value, const Json& library) {
    expect(library.is_number_float() && library.get<double>() == 0 &&
               std::signbit(library.get<double>()) == (value < 0),
           "a number beyond a double where the library has a zero of its sign");
}

// The library reads an integer beyond 64 bits as the double strtod gives for its digits.
void expect_same_big_integer(const Json::binary_t& digits, const Json& library) {
    const std::string text(digits.begin(), digits.end());
    const bool negative = text.starts_with('-');
    const std::string_view magnitude = std::string_view(text).substr(negative ? 1 : 0);
    expect(!magnitude.empty() && magnitude.find_first_not_of("0123456789") == std::string_view::npos &&
               magnitude[0] != '0',
           "a big integer holds the digits of an integer");
    const double real = std::strtod(text.c_str(), nullptr);
    if (std::isinf(real)) return expect_zero_of_sign(real, library);
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    expect(parsed.ec == std::errc::result_out_of_range || (negative && value > std::uint64_t{1} << 63),
           "a big integer is beyond 64 bits");
    expect(library.is_number_float() && library.get<double>() == real,
           "the library holds a big integer as strtod reads its digits");
}

// Equal values of the same type (the library's == takes 1 and 1.0, or -0.0 and 0.0, for equal), but for
// big integers and moved surrogates.
void expect_same(const Json& ours, const Json& library) {
    if (ours.is_binary()) {
        expect(ours.get_binary().has_subtype() && ours.get_binary().subtype() == mivo_cli::JSON_BIG_INTEGER,
               "a binary value is a big integer");
        return expect_same_big_integer(ours.get_binary(), library);
    }
    if (ours.is_number_float() && std::isinf(ours.get<double>()))
        return expect_zero_of_sign(ours.get<double>(), library);
    expect(ours.type() == library.type(), "the same type of value");
    switch (ours.type()) {
        case Json::value_t::string:
            return expect(surrogates_moved(ours.get<std::string>()) == library.get<std::string>(),
                          "the same text");
        case Json::value_t::number_float:
            return expect(std::bit_cast<std::uint64_t>(ours.get<double>()) ==
                              std::bit_cast<std::uint64_t>(library.get<double>()),
                          "the same real");
        case Json::value_t::array:
            expect(ours.size() == library.size(), "arrays of the same length");
            for (std::size_t i = 0; i < ours.size(); ++i) expect_same(ours[i], library[i]);
            return;
        case Json::value_t::object: {
            expect(ours.size() == library.size(), "objects of the same size");
            auto theirs = library.items().begin();
            for (const auto& [key, value] : ours.items()) {
                expect(surrogates_moved(key) == theirs.key(), "the same key at the same place");
                expect_same(value, theirs.value());
                ++theirs;
            }
            return;
        }
        default:
            return expect(ours == library, "the same value");
    }
}

// Runs the library's reader with the bounds of ours, to tell which comes first: a bound or a fault.
struct Bounds {
    enum class Reached { none, depth, size };
    Reached reached = Reached::none;
    int depth = 0;
    std::size_t values = 0;

    bool value() {
        if (++values > mivo_cli::JSON_MAX_VALUES) reached = Reached::size;
        return reached == Reached::none;
    }
    bool open() {
        if (depth == mivo_cli::JSON_MAX_DEPTH) {
            reached = Reached::depth;
            return false;
        }
        ++depth;
        return value();
    }

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t&) { return value(); }
    bool binary(Json::binary_t&) { return value(); }
    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) { return open(); }
    bool close() {
        --depth;
        return true;
    }

    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t&) { return true; }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }
};

Bounds::Reached bound_reached(const std::string& text) {
    Bounds bounds;
    Json::sax_parse(text, &bounds);
    return bounds.reached;
}

std::string without_last_read(std::string message) {
    if (const auto cut = message.find("; last read:"); cut != std::string::npos) message.erase(cut);
    return message;
}

// What a read gives: the value, or the kind and message of its error.
struct Outcome {
    std::optional<Json> value;
    std::string error;
};

template <typename Read>
Outcome outcome_of(Read read) {
    try {
        return {read(), ""};
    } catch (const mivo_cli::JsonParseError& e) {
        return {std::nullopt, std::string("parse: ") + e.what()};
    } catch (const mivo_cli::JsonDepthError& e) {
        return {std::nullopt, std::string("depth: ") + e.what()};
    } catch (const mivo_cli::JsonSizeError& e) {
        return {std::nullopt, std::string("size: ") + e.what()};
    }
}

// Short names, so that the fuzzer finds texts with the path.
constexpr std::array<std::string_view, 2> PATH = {"a", "b"};

// A value with its unread array's elements read into the empty array that stands in its place.
Json with_elements_read(mivo_cli::DeferringRead read) {
    if (!read.deferred) return std::move(read.value);
    Json& place = read.value[std::string(PATH[0])][std::string(PATH[1])];
    expect(place == Json::array(), "an empty array stands in the place of the unread one");
    for (std::size_t i = 0; i < read.deferred->size(); ++i)
        place.push_back(mivo_cli::parse_json((*read.deferred)[i]));
    return std::move(read.value);
}

// Members in order and every kind of number as well; a lone surrogate is not UTF-8, so the dump replaces it.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void expect_same_when_deferring(std::string_view text, const Outcome& whole) {
    const Outcome deferring =
        outcome_of([&] { return with_elements_read(mivo_cli::parse_json_deferring(text, PATH)); });
    mivo_fuzz::expect_equal(deferring.error, whole.error, "the same error with an array left unread");
    if (whole.value) {
        expect(deferring.value.has_value(), "the same texts accepted with an array left unread");
        mivo_fuzz::expect_equal(dump(*deferring.value), dump(*whole.value),
                                "the same value with an array left unread and read after");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = mivo_fuzz::as_text(data, size);
    // The library stops at a NUL byte as at the end of the text; ours refuses the text.
    if (text.find('\0') != std::string_view::npos) {
        try {
            mivo_cli::parse_json(text);
        } catch (const mivo_cli::JsonParseError& e) {
            expect(std::string_view(e.what()).ends_with(": a NUL byte is not JSON text"),
                   "a NUL byte is named as the fault");
            return 0;
        }
        expect(false, "a text with a NUL byte is malformed");
    }

    const std::string moved = with_infinite_numbers_zeroed(with_lone_surrogates_moved(text));
    const Bounds::Reached bound = bound_reached(moved);
    std::optional<Json> library;
    std::string library_message;
    try {
        library = Json::parse(moved);
    } catch (const Json::exception& e) {
        library_message = without_last_read(e.what());
    }

    const Outcome ours = outcome_of([&] { return mivo_cli::parse_json(text); });
    if (ours.value) {
        expect(bound == Bounds::Reached::none, "what ours accepts is within the bounds");
        expect(library.has_value(), "what ours accepts the library accepts");
        expect_same(*ours.value, *library);
    } else if (ours.error.starts_with("parse: ")) {
        expect(bound == Bounds::Reached::none, "a fault before a bound is reported");
        expect(!library, "what ours refuses as malformed the library refuses");
        mivo_fuzz::expect_equal(ours.error, "parse: " + library_message,
                                "the library's message for a malformed text");
    } else if (ours.error.starts_with("depth: ")) {
        expect(bound == Bounds::Reached::depth, "the depth bound where the library reaches it first");
    } else {
        expect(bound == Bounds::Reached::size, "the size bound where the library reaches it first");
    }
    expect_same_when_deferring(text, ours);
    return 0;
}
