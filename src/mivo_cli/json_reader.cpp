// The JSON reader, and the whole of what reading a text means: a NUL byte refused, a leading byte order
// mark passed over, one pass over the text straight into the value within the bounds of json.hpp, an array
// at the deferred path checked and left unread, and a refused text worded by the library's reader. The
// reader's entry points of json.hpp are here.
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mivo_cli/json.hpp"
#include "mivo_cli/json_builder.hpp"
#include "mivo_cli/terminal.hpp"

namespace mivo_cli {

using json_reading::BoundedBuilder;
using json_reading::TooDeep;
using json_reading::TooMany;
using json_reading::Validator;

namespace {

// The text is not JSON. The reader does not say why: the library's reader words it from where the reader
// stood, which this tells.
struct MalformedJson {
    std::size_t token;  // the start of the token at which the reader stopped, or the text's end
    char innermost;     // the closing bracket of the innermost open container, or 0 for none
    bool after_key;     // the token stands where the colon after a member's key belongs
};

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
bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// How far the number token at `pos` goes (no digit after a leading zero, a digit after '.' and after the
// exponent's letter and sign): its end when it is whole, else the byte where it stops being one. The
// reader and the wording of a fault both take numbers by it, as the library's lexer does.
struct NumberToken {
    std::size_t end;
    bool whole;
};
NumberToken number_token(std::string_view text, std::size_t pos) {
    const auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        return pos > start;
    };
    if (pos < text.size() && text[pos] == '-') ++pos;
    if (pos < text.size() && text[pos] == '0') {
        ++pos;
    } else if (!digits()) {
        return {pos, false};
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!digits()) return {pos, false};
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (!digits()) return {pos, false};
    }
    return {pos, true};
}

// The reader. Iterative, so deep nesting cannot exhaust the stack; the builder bounds the depth. Each value
// goes to the builder as soon as it is read, before what follows it, so a refusal of the builder comes
// before a fault further on, as it does in the library's reader.
template <typename Builder>
class Reader {
  public:
    // Reads `text` from `from` on; `outer` is the closing bracket of the container around what is read there,
    // if any.
    Reader(std::string_view text, Builder& builder, std::span<const std::string_view> deferred = {},
           std::size_t from = 0, char outer = 0)
        : start_(text.data()),
          p_(text.data() + from),
          end_(text.data() + text.size()),
          token_(p_),
          builder_(builder),
          deferred_(deferred),
          outer_(outer),
          value_on_path_(!deferred.empty()) {}

    void read() {
        skip_byte_order_mark();
        read_value();
        skip_white_space();
        token_ = p_;
        if (p_ != end_) malformed();
    }

    // Checks the text whose opening quote was read, and says where its first item that does not read as one
    // begins: its closing quote when it is whole, else the escape, byte or end of text at fault.
    const char* text_stop() {
        try {
            text();
            return p_ - 1;
        } catch (const MalformedJson&) {
            return item_;
        }
    }

    // The places of the elements of the array at the deferred path, when the value read holds one there.
    std::optional<std::vector<JsonSpan>>& deferred_places() { return places_; }

    // One value from where the reader stands, containers whole; the reader then stands after it.
    const char* read_value() {
        while (value()) {
        }
        while (!open_.empty()) {
            skip_white_space();
            token_ = p_;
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

    [[noreturn]] void malformed(bool after_key = false) const {
        const char innermost = open_.empty() ? outer_ : open_.back();
        throw MalformedJson{static_cast<std::size_t>(token_ - start_), innermost, after_key};
    }

    std::string_view rest() const { return {p_, static_cast<std::size_t>(end_ - p_)}; }

    char next() {
        if (p_ == end_) malformed();
        return *p_++;
    }

    void skip_white_space() {
        while (p_ != end_ && is_white_space(*p_)) ++p_;
    }

    // Whether the container just opened is empty: `close` follows; the reader then stands after it.
    bool closes_at_once(char close) {
        skip_white_space();
        if (p_ == end_ || *p_ != close) return false;
        ++p_;
        return true;
    }

    void skip_byte_order_mark() {
        token_ = p_;
        if (p_ == end_ || *p_ != '\xEF') return;
        if (end_ - p_ < 3 || p_[1] != '\xBB' || p_[2] != '\xBF') malformed();
        p_ += 3;
    }

    // A value. Says whether it opened a container that has items, the first of which is to be read next
    // (after its key, which is read here).
    bool value() {
        skip_white_space();
        token_ = p_;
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
        token_ = p_;
        if (next() != '"') malformed();
        Text name = text();
        value_on_path_ = on_path_ == open_.size() && on_path_ <= deferred_.size() && on_path_ > 0 &&
                         name == deferred_[on_path_ - 1];
        builder_.key(std::move(name));
        skip_white_space();
        token_ = p_;
        if (p_ == end_ || *p_++ != ':') malformed(true);
    }

    void literal(std::string_view rest) {
        if (static_cast<std::size_t>(end_ - p_) < rest.size() ||
            std::memcmp(p_, rest.data(), rest.size()) != 0)
            malformed();
        p_ += rest.size();
    }

    void number() {
        const NumberToken scanned = number_token(rest(), 0);
        if (!scanned.whole) malformed();
        const std::string_view token(p_, scanned.end);
        p_ += scanned.end;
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
    double real_value(std::string_view token) const {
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

    // The rest of a text after its opening quote, kept or only checked as the builder's Text is. Most texts
    // are plain to their closing quote and are taken here, in one piece.
    Text text() {
        const char* run = p_;
        plain_run();
        if (p_ == end_ || *p_ != '"') return text_with_items(run);
        Text out;
        out.append(run, p_);
        ++p_;
        return out;
    }

    // The rest of a text that holds escapes or wide characters, from `run` on, where the reader stands on
    // the first of them. Out of line, so that the plain case stays small enough to be inlined.
    [[gnu::noinline]] Text text_with_items(const char* run) {
        Text out;
        const char* checked = p_;
        for (;;) {
            item_ = p_;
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
            // Such a text is read an item at a time: a long one ends soon after Ctrl-C too.
            if (p_ - checked >= INTERRUPT_CHECK_BYTES) {
                checked = p_;
                terminal::throw_if_interrupted();
            }
            plain_run();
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
            open_.push_back(']');
            for (;;) {
                skip_white_space();
                const char* element = p_;
                Reader<Validator> reader({start_, static_cast<std::size_t>(end_ - start_)}, validator, {},
                                         static_cast<std::size_t>(p_ - start_), ']');
                p_ = reader.read_value();
                places.push_back(
                    {static_cast<std::uint32_t>(element - start_), static_cast<std::uint32_t>(p_ - element)});
                skip_white_space();
                token_ = p_;
                const char c = next();
                if (c == ']') break;
                if (c != ',') malformed();
            }
            open_.pop_back();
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

    static constexpr std::ptrdiff_t INTERRUPT_CHECK_BYTES = 65536;

    const char* start_;
    const char* p_;
    const char* end_;
    const char* token_;           // where the token being read begins
    const char* item_ = nullptr;  // where the item of a text being read begins
    Builder& builder_;
    std::string open_;  // the closing bracket of each open container; a few take no allocation
    std::span<const std::string_view> deferred_;
    char outer_;
    std::size_t on_path_ = 0;  // how many of the open containers are the objects on the deferred path
    bool value_on_path_;       // the next value is the top one or a member that the deferred path names
    std::optional<std::vector<JsonSpan>> places_;  // of the array that the deferred path leads to
};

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

// Where the library's reader stands once it has read `read` bytes of `text` (the end of the text counts as
// one more), as its messages give it: the line, and the bytes read of it.
std::string line_and_column(std::string_view text, std::size_t read) {
    const std::string_view before = text.substr(0, read);
    const auto line = std::count(before.begin(), before.end(), '\n') + 1;
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is no line break
    return "line " + std::to_string(line) + ", column " + std::to_string(read - line_start);
}

// A short text for the library's reader: a lead-in of its own, then pieces of the refused text, which the
// library reads as it would read them in place. It tells which place in the refused text a place in it
// stands for.
class Window {
  public:
    explicit Window(std::string_view refused) : refused_(refused) {}

    void add(std::string_view lead_in) { text_ += lead_in; }
    // The bytes of the refused text from `from` to `to`.
    void copy(std::size_t from, std::size_t to) {
        if (to > from) pieces_.push_back({text_.size(), from});
        text_.append(refused_.substr(from, to - from));
    }

    const std::string& text() const { return text_; }

    // How many bytes of the refused text stand for `read` bytes read of the window. The library reads the end
    // of a text as one more byte: the window ends where the refused text does when the library gets there.
    std::size_t refused_read(std::size_t read) const {
        if (read > text_.size()) return refused_.size() + (read - text_.size());
        // The piece of the last byte read.
        auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), read - 1,
                                      [](std::size_t at, const Piece& p) { return at < p.at; });
        if (piece == pieces_.begin()) return 0;
        --piece;
        return piece->from + (read - piece->at);
    }

  private:
    struct Piece {
        std::size_t at;    // in the window
        std::size_t from;  // in the refused text
    };
    std::string_view refused_;
    std::string text_;
    std::vector<Piece> pieces_;
};

// A text that leaves the library's reader where ours stood before the token at the fault, so that it takes
// that token in the same place and words the fault alike. A blank parts it from the token.
std::string_view lead_in(std::string_view text, const MalformedJson& fault) {
    if (fault.after_key) return R"({"" )";
    // The last byte of what came before the token; a byte order mark at the start is none.
    const std::size_t first = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::size_t before = fault.token;
    while (before > first && is_white_space(text[before - 1])) --before;
    if (before == first) return fault.token == 0 ? "" : " ";  // at the start it checks a byte order mark too
    switch (text[before - 1]) {
        case '[':
            return "[ ";
        case '{':
            return "{ ";
        case ':':
            return R"({"": )";
        case ',':
            return fault.innermost == ']' ? "[0, " : R"({"": 0, )";
        default:  // the end of a value
            return fault.innermost == 0 ? "0 " : fault.innermost == ']' ? "[0 " : R"({"": 0 )";
    }
}

// Where the text whose opening quote is at `quote` stops reading as one (see Reader::text_stop).
std::size_t text_stop(std::string_view text, std::size_t quote) {
    json_reading::Bounds bounds;
    Validator validator(bounds, 0);
    Reader<Validator> reader(text, validator, {}, quote + 1);
    return static_cast<std::size_t>(reader.text_stop() - text.data());
}

// The token at `pos`, as far as the library's reader goes in it, in few bytes. A text keeps its opening
// quote and the item where it stops: the library reads every whole item alike, and a lone surrogate
// escape, which it refuses, is one. A number keeps the first and last digit of each run of digits, and the
// byte after it, which the library reads too. A literal, or any byte that begins no token, is read within
// five bytes.
void add_token(Window& window, std::string_view text, std::size_t pos) {
    std::size_t end = std::min(text.size(), pos + 5);
    if (pos < text.size() && text[pos] == '"') {
        window.copy(pos, pos + 1);
        pos = text_stop(text, pos);
        end = std::min(text.size(), pos + 12);  // an escaped pair is the longest item
    } else if (pos < text.size() && (text[pos] == '-' || is_digit(text[pos]))) {
        end = std::min(text.size(), number_token(text, pos).end + 1);
        for (std::size_t run = pos; run < end;) {
            std::size_t run_end = run;
            while (run_end < end && is_digit(text[run_end])) ++run_end;
            if (run_end - run > 2) {
                window.copy(pos, run + 1);
                pos = run_end - 1;
            }
            run = std::max(run_end, run + 1);
        }
    }
    window.copy(pos, end);
}

// What is wrong with a text that the reader refused, worded by the library's reader from a few bytes of
// it: what it takes to be at the fault is as long as the token there, whatever the text's length.
std::string fault_wording(std::string_view text, const MalformedJson& fault) {
    Window window(text);
    window.add(lead_in(text, fault));
    add_token(window, text, fault.token);
    Checker checker;
    try {
        Json::sax_parse(window.text().begin(), window.text().end(), &checker);
    } catch (const Json::parse_error& e) {
        std::string message = e.what();
        const std::size_t at = message.find(" at line ");
        const std::size_t colon = message.find(": ", at);
        if (at != std::string::npos && colon != std::string::npos) {
            std::string place = line_and_column(text, window.refused_read(e.byte));
            // After a number, the library puts back the line break it read and counts no column of the line.
            if (std::string_view(message).substr(0, colon).ends_with(", column 0"))
                place.replace(place.rfind(' ') + 1, std::string::npos, "0");
            message.replace(at, colon - at, " at " + place);
        }
        return without_quoted_input(std::move(message));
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
    throw JsonParseError("parse error at " + line_and_column(text, nul + 1) +
                         ": a NUL byte is not JSON text");
}

// Reads `text` into `into`, bounded, and gives the places of a deferred array's elements. Throws
// MalformedJson, JsonDepthError, JsonSizeError, or std::bad_alloc with what was built freed.
std::optional<std::vector<JsonSpan>> read_bounded(Json& into, std::string_view text,
                                                  std::span<const std::string_view> deferred,
                                                  json_reading::Levels& levels,
                                                  json_reading::Bounds& bounds) {
    bounds.start_text();
    BoundedBuilder builder(into, levels, bounds);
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

std::string json_too_deep_message() {
    return "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
}

struct JsonReader::Room {
    json_reading::Levels levels;
    json_reading::Bounds bounds;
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
        return read_bounded(value, text, deferred, room_->levels, room_->bounds);
    } catch (const MalformedJson& fault) {
        std::string message = fault_wording(text, fault);
        // Ctrl-C during the read ends the run, with no word of the fault.
        terminal::throw_if_interrupted();
        throw JsonParseError(std::move(message));
    }
}

Json parse_json(std::string_view text) { return JsonReader().parse(text); }

DeferringRead parse_json_deferring(std::string_view text, std::span<const std::string_view> deferred) {
    return JsonReader().parse_deferring(text, deferred);
}

}  // namespace mivo_cli
