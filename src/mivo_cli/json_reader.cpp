// The JSON reader, and the whole of what reading a text means: a NUL byte refused, a leading byte order
// mark passed over, one pass over the text straight into the value within the bounds of json.hpp, an array
// at the deferred path checked and left unread, and a refused text worded by the library's reader.
#include "mivo_cli/json_reader.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mivo_cli/json_builder.hpp"

namespace mivo_cli {

using json_reading::BoundedBuilder;
using json_reading::TooDeep;
using json_reading::TooMany;
using json_reading::Validator;

namespace {

// The text is not JSON. The reader does not say why: the library's reader words it.
struct MalformedJson {};

// The code point of the four hexadecimal digits that begin `text` (those of a \u escape), or -1.
long json_hex4(std::string_view text) {
    if (text.size() < 4) return -1;
    long c = 0;
    for (const char h : text.substr(0, 4)) {
        const int digit = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        c = c * 16 + digit;
    }
    return c;
}

bool is_high_surrogate(long c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(long c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Bytes that a text holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// The bytes of `word` that are not PLAIN, each marked by its high bit. Exact per byte, so the first mark
// is the first such byte.
std::uint64_t not_plain(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101;
    constexpr std::uint64_t LOW7 = 0x7F * ONES;
    const auto zero_bytes = [](std::uint64_t w) { return ~(((w & LOW7) + LOW7) | w | LOW7); };
    return (word & ~LOW7) | zero_bytes(word & (0xE0 * ONES)) | zero_bytes(word ^ ('"' * ONES)) |
           zero_bytes(word ^ ('\\' * ONES));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the number token at `pos` (no digit after a leading zero, a digit after '.' and after the
// exponent's letter and sign), or nothing when it is not whole. The reader and the wording pass both take
// numbers by it, as the library's lexer does.
std::optional<std::size_t> number_end(std::string_view text, std::size_t pos) {
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        return pos > start;
    };
    if (pos < text.size() && text[pos] == '-') ++pos;
    if (pos < text.size() && text[pos] == '0') {
        ++pos;
    } else if (!digits()) {
        return std::nullopt;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!digits()) return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (!digits()) return std::nullopt;
    }
    return pos;
}

// The reader. Iterative, so deep nesting cannot exhaust the stack; the builder bounds the depth. Each value
// goes to the builder as soon as it is read, before what follows it, so a refusal of the builder comes
// before a fault further on, as it does in the library's reader.
template <typename Builder>
class Reader {
  public:
    // Reads `text` from `from` on.
    Reader(std::string_view text, Builder& builder, std::span<const std::string_view> deferred = {},
           std::size_t from = 0)
        : start_(text.data()),
          p_(text.data() + from),
          end_(text.data() + text.size()),
          builder_(builder),
          deferred_(deferred),
          value_on_path_(!deferred.empty()) {}

    void read() {
        skip_byte_order_mark();
        read_value();
        skip_white_space();
        if (p_ != end_) malformed();
    }

    // The places of the elements of the array at the deferred path, when the value read holds one there.
    std::optional<std::vector<JsonSpan>>& deferred_places() { return places_; }

    // One value from where the reader stands, containers whole; the reader then stands after it.
    const char* read_value() {
        while (value()) {
        }
        while (!open_.empty()) {
            skip_white_space();
            const char c = next();
            if (c == ',') {
                if (open_.back() == '}') member_key();
                while (value()) {
                }
            } else if (c == open_.back()) {
                if (on_path_ == open_.size()) --on_path_;
                open_.pop_back();
                if (c == '}') {
                    builder_.end_object();
                } else {
                    builder_.end_array();
                }
            } else {
                malformed();
            }
        }
        return p_;
    }

  private:
    using Text = typename Builder::Text;

    [[noreturn]] static void malformed() { throw MalformedJson{}; }

    std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

    char next() {
        if (p_ == end_) malformed();
        return *p_++;
    }

    void skip_white_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Whether the container just opened is empty: `close` follows; the reader then stands after it.
    bool closes_at_once(char close) {
        skip_white_space();
        if (p_ == end_ || *p_ != close) return false;
        ++p_;
        return true;
    }

    void skip_byte_order_mark() {
        if (p_ == end_ || *p_ != '\xEF') return;
        if (end_ - p_ < 3 || p_[1] != '\xBB' || p_[2] != '\xBF') malformed();
        p_ += 3;
    }

    // A value. Says whether it opened a container that has items, the first of which is to be read next
    // (after its key, which is read here).
    bool value() {
        skip_white_space();
        const bool on_path = value_on_path_;
        value_on_path_ = false;
        // A value at a place on the path takes the place of whatever array the path led to before.
        if (on_path) places_.reset();
        const char c = next();
        if (c == '{') return object(on_path);
        if (c == '[') return on_path && on_path_ == deferred_.size() ? deferred_array() : array();
        scalar(c);
        return false;
    }

    bool object(bool on_path) {
        builder_.start_object();
        if (closes_at_once('}')) {
            builder_.end_object();
            return false;
        }
        open_.push_back('}');
        if (on_path && on_path_ < deferred_.size()) on_path_ = open_.size();
        member_key();
        return true;
    }

    bool array() {
        builder_.start_array();
        if (closes_at_once(']')) {
            builder_.end_array();
            return false;
        }
        open_.push_back(']');
        return true;
    }

    // Any value but a container, whose first byte `c` was read.
    void scalar(char c) {
        switch (c) {
            case '"':
                return builder_.text(text());
            case 't':
                literal("rue");
                return builder_.boolean(true);
            case 'f':
                literal("alse");
                return builder_.boolean(false);
            case 'n':
                literal("ull");
                return builder_.null();
            default:
                --p_;
                return number();
        }
    }

    void member_key() {
        skip_white_space();
        if (next() != '"') malformed();
        Text name = text();
        value_on_path_ = on_path_ == open_.size() && on_path_ <= deferred_.size() && on_path_ > 0 &&
                         name == deferred_[on_path_ - 1];
        builder_.key(std::move(name));
        skip_white_space();
        if (next() != ':') malformed();
    }

    void literal(std::string_view rest) {
        if (static_cast<std::size_t>(end_ - p_) < rest.size() ||
            std::memcmp(p_, rest.data(), rest.size()) != 0)
            malformed();
        p_ += rest.size();
    }

    void number() {
        const std::optional<std::size_t> length = number_end(rest(), 0);
        if (!length) malformed();
        const std::string_view token(p_, *length);
        p_ += *length;
        const bool integer = token.find_first_of(".eE") == std::string_view::npos;
        const bool negative = token.front() == '-';
        if (integer) {
            std::uint64_t magnitude = 0;
            const char* first = token.data() + (negative ? 1 : 0);
            if (std::from_chars(first, p_, magnitude).ec == std::errc()) {
                constexpr std::uint64_t MOST_NEGATIVE = std::uint64_t{1} << 63;
                if (!negative) return builder_.unsigned_integer(magnitude);
                if (magnitude < MOST_NEGATIVE) return builder_.integer(-static_cast<std::int64_t>(magnitude));
                if (magnitude == MOST_NEGATIVE)
                    return builder_.integer(std::numeric_limits<std::int64_t>::min());
            }
            return builder_.big_integer(token);
        }
        builder_.real(real_value(token));
    }

    // An overflow is infinity, an underflow zero.
    static double real_value(std::string_view token) {
        double value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc::result_out_of_range) {
            // strtod gives the rounded value, zero or infinity; the program keeps the C locale's '.'.
            value = std::strtod(std::string(token).c_str(), nullptr);
        } else if (error != std::errc() || end != token.data() + token.size()) {
            malformed();
        }
        return value;
    }

    // The rest of a text after its opening quote, kept or only checked as the builder's Text is. A text
    // without escapes is appended in one piece.
    Text text() {
        Text out;
        const char* run = p_;
        for (;;) {
            plain_run();
            if (p_ == end_) malformed();
            if (*p_ == '"') {
                out.append(run, p_);
                ++p_;
                return out;
            }
            if (*p_ == '\\') {
                out.append(run, p_);
                ++p_;
                escape(out);
                run = p_;
            } else {
                utf8_sequence();
            }
        }
    }

    // The code point of a \u escape whose backslash and 'u' were read, with the low half of a pair.
    char32_t unicode_escape() {
        const long c = json_hex4(rest());
        if (c < 0) malformed();
        p_ += 4;
        if (is_high_surrogate(c) && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const long low = json_hex4(rest().substr(2));
            if (is_low_surrogate(low)) {
                p_ += 6;
                return static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
            }
        }
        return static_cast<char32_t>(c);
    }

    // An array at the end of the deferred path: built empty, each element checked within the same bounds
    // and its place kept.
    bool deferred_array() {
        builder_.start_array();
        std::vector<JsonSpan> places;
        if (!closes_at_once(']')) {
            Validator validator(builder_.bounds(), builder_.depth());
            for (;;) {
                skip_white_space();
                const char* element = p_;
                Reader<Validator> reader({start_, static_cast<std::size_t>(end_ - start_)}, validator, {},
                                         static_cast<std::size_t>(p_ - start_));
                p_ = reader.read_value();
                places.push_back(
                    {static_cast<std::uint32_t>(element - start_), static_cast<std::uint32_t>(p_ - element)});
                skip_white_space();
                const char c = next();
                if (c == ']') break;
                if (c != ',') malformed();
            }
        }
        builder_.end_array();
        places_ = std::move(places);
        return false;
    }

    void plain_run() {
        while (end_ - p_ >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p_, sizeof word);  // the first byte of the text is the lowest
            if (const std::uint64_t marks = not_plain(word)) {
                p_ += std::countr_zero(marks) / 8;
                return;
            }
            p_ += 8;
        }
        while (p_ != end_ && PLAIN[static_cast<unsigned char>(*p_)]) ++p_;
    }

    // A well-formed UTF-8 sequence of two bytes or more; anything else (a control character too) is
    // malformed.
    void utf8_sequence() {
        if (static_cast<unsigned char>(*p_) < 0x80) malformed();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p_);
        std::size_t length = 0;
        UChar32 c = 0;
        U8_NEXT(bytes, length, static_cast<std::size_t>(end_ - p_), c);
        if (c < 0) malformed();
        p_ += length;
    }

    // The escape after a backslash.
    void escape(Text& out) {
        switch (next()) {
            case '"':
                out += '"';
                return;
            case '\\':
                out += '\\';
                return;
            case '/':
                out += '/';
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                append_code_point(out, unicode_escape());
                return;
            default:
                malformed();
        }
    }

    const char* start_;
    const char* p_;
    const char* end_;
    Builder& builder_;
    std::string open_;  // the closing bracket of each open container; a few take no allocation
    std::span<const std::string_view> deferred_;
    std::size_t on_path_ = 0;  // how many of the open containers are the objects on the deferred path
    bool value_on_path_;       // the next value is the top one or a member that the deferred path names
    std::optional<std::vector<JsonSpan>> places_;  // of the array that the deferred path leads to
};

// A number beyond a double as a zero of its sign, length and shape (an exponent, else a fraction), so that
// what follows it ends it as it ended the number. Any other number is left as it is.
void zero_if_infinite(std::string& text, std::size_t pos, std::size_t end) {
    const std::string token = text.substr(pos, end - pos);
    if (!std::isinf(std::strtod(token.c_str(), nullptr))) return;
    const std::string start = std::string(token[0] == '-' ? "-" : "") +
                              (token.find_first_of("eE") != std::string::npos ? "0e" : "0.");
    text.replace(pos, token.size(), start + std::string(token.size() - start.size(), '0'));
}

// A lone surrogate escape at `pos` (the backslash) as \u0041; a pair is left as it is. Says how far the
// walk goes on.
std::size_t replace_lone_surrogate(std::string& text, std::size_t pos) {
    const long c = json_hex4(std::string_view(text).substr(pos + 2));
    const bool pair = is_high_surrogate(c) && std::string_view(text).substr(pos + 6, 2) == "\\u" &&
                      is_low_surrogate(json_hex4(std::string_view(text).substr(pos + 8)));
    if (pair) return pos + 12;
    if (is_high_surrogate(c) || is_low_surrogate(c)) text.replace(pos, 6, "\\u0041");
    return pos + 6;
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

// What is wrong with a text that the reader refused: the library's reader finds the same fault and words it.
std::string library_wording(std::string_view text) {
    const std::string checked = as_the_library_may_read(text);
    Checker checker;
    try {
        Json::sax_parse(checked.begin(), checked.end(), &checker);
    } catch (const Json::exception& e) {
        return without_quoted_input(e.what());
    }
    return "malformed JSON text";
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

// Reads `text` into `into`, bounded, and gives the places of a deferred array's elements. Throws
// MalformedJson, JsonDepthError, JsonSizeError, or std::bad_alloc with what was built freed.
std::optional<std::vector<JsonSpan>> read_bounded(Json& into, std::string_view text,
                                                  std::span<const std::string_view> deferred,
                                                  json_reading::Levels& levels) {
    BoundedBuilder builder(into, levels);
    try {
        try {
            Reader<BoundedBuilder> reader(text, builder, deferred);
            reader.read();
            return std::move(reader.deferred_places());
        } catch (...) {
            // Memory may have run out: free what was built without asking for more.
            builder.release_all();
            throw;
        }
    } catch (const TooDeep&) {
        throw JsonDepthError(json_too_deep_message());
    } catch (const TooMany&) {
        throw JsonSizeError("JSON holds more than " + std::to_string(JSON_MAX_VALUES) + " values");
    }
}

}  // namespace

std::string as_the_library_may_read(std::string_view text) {
    std::string out(text);
    bool in_text = false;
    for (std::size_t pos = 0; pos < out.size();) {
        const char c = out[pos];
        if (!in_text && (c == '-' || is_digit(c))) {
            const std::optional<std::size_t> end = number_end(out, pos);
            if (end) zero_if_infinite(out, pos, *end);
            pos = end.value_or(pos + 1);
        } else if (c == '"') {
            in_text = !in_text;
            ++pos;
        } else if (in_text && c == '\\') {
            // The escaped character is skipped, so that an escaped quote or backslash is not taken for one.
            pos = pos + 1 < out.size() && out[pos + 1] == 'u' ? replace_lone_surrogate(out, pos) : pos + 2;
        } else {
            ++pos;
        }
    }
    return out;
}

std::string json_too_deep_message() {
    return "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
}

struct JsonReader::Room {
    json_reading::Levels levels;
};

JsonReader::JsonReader() : room_(std::make_unique<Room>()) {}
JsonReader::~JsonReader() = default;

Json JsonReader::parse(std::string_view text) {
    Json value;
    parse_into(value, text);
    return value;
}

void JsonReader::parse_into(Json& value, std::string_view text) { read(value, text, {}); }

DeferringRead JsonReader::parse_deferring(std::string_view text, std::span<const std::string_view> deferred) {
    DeferringRead result;
    if (auto places = read(result.value, text, deferred)) result.deferred.emplace(std::move(*places), text);
    return result;
}

// Accepts what the library's reader accepts, with a leading byte order mark, and also lone surrogate
// escapes and numbers beyond a double.
std::optional<std::vector<JsonSpan>> JsonReader::read(Json& value, std::string_view text,
                                                      std::span<const std::string_view> deferred) {
    refuse_nul(text);
    try {
        return read_bounded(value, text, deferred, room_->levels);
    } catch (const MalformedJson&) {
        throw JsonParseError(library_wording(text));
    }
}

}  // namespace mivo_cli
