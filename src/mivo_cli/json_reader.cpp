#include "mivo_cli/json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mivo_cli {

namespace {

struct TooDeep {};
struct TooMany {};

// Empties every container from the innermost out. The library's destructor first moves a container's items
// to a stack that it allocates; for an empty container it allocates nothing, so a value emptied this way can
// be freed while memory is short. The recursion is as deep as the value, which the reader bounds.
void release(Json& value) {
    if (!value.is_structured()) return;
    for (Json& item : value) release(item);
    if (value.is_array()) {
        value.get_ref<Json::array_t&>().clear();
    } else {
        value.get_ref<Json::object_t&>().clear();
    }
}

// Builds the value with a bound on the open levels and on the number of values, so a refused document is
// never built past either. An object's members are gathered in a reusable list of movable pairs, found
// again through an index once there are many, and stored once when the object ends: growing the library's
// member list step by step would copy the members already read, whose keys are const and cannot move. As in
// the library, a repeated key keeps its first place and takes the last value.
class BoundedBuilder {
  public:
    explicit BoundedBuilder(Json& root) : root_(root) {}

    void null() { add(Json()); }
    void boolean(bool value) { add(value); }
    void integer(std::int64_t value) { add(value); }
    void unsigned_integer(std::uint64_t value) { add(value); }
    void real(double value) { add(value); }

    // The library's own ways to make a text or a binary value set the type before they allocate the value,
    // so a failed allocation leaves a value that its destructor cannot free. The empty value of the type
    // is made in one step instead, and the contents moved in.
    void big_integer(std::string_view digits) {
        Json::binary_t binary(Json::binary_t::container_type(digits.begin(), digits.end()), JSON_BIG_INTEGER);
        Json number(Json::value_t::binary);
        number.get_binary() = std::move(binary);
        add(std::move(number));
    }

    void text(std::string&& value) {
        Json text(Json::value_t::string);
        text.get_ref<Json::string_t&>() = std::move(value);
        add(std::move(text));
    }

    void key(std::string&& name) { member_ = &member(levels_[depth_ - 1], std::move(name)); }

    void start_object() { open(Json::value_t::object); }
    void start_array() { open(Json::value_t::array); }

    void end_object() {
        Level& level = levels_[--depth_];
        auto& object = level.value->get_ref<Json::object_t&>();
        object.reserve(level.members.size());
        for (auto& [key, value] : level.members)
            object.Container::emplace_back(std::move(key), std::move(value));
        // What a large object needed is not kept for the next: it would stay taken while the rest is read.
        if (level.members.capacity() > KEEP_LIMIT) level.clear(true);
    }

    void end_array() { --depth_; }

    // Empties what was built so far, the members of objects still open included, without allocating.
    void release_all() {
        release(root_);
        for (Level& level : levels_) {
            for (auto& [key, value] : level.members) release(value);
        }
    }

  private:
    // An object's members are found by a scan while they are few, then through the index.
    static constexpr std::size_t SCAN_LIMIT = 16;

    // Lists of members up to this many are kept for the next object at their level.
    static constexpr std::size_t KEEP_LIMIT = 4096;

    using Members = std::vector<std::pair<std::string, Json>>;

    // The index holds each member's position in `members` with the hash of its key, and compares keys
    // there, so no key is stored twice and none is hashed again when the index grows.
    struct Entry {
        std::size_t hash;
        std::size_t position;
    };
    struct EntryHash {
        std::size_t operator()(const Entry& entry) const noexcept { return entry.hash; }
    };
    struct SameKey {
        const Members* members;
        bool operator()(const Entry& a, const Entry& b) const noexcept {
            return (*members)[a.position].first == (*members)[b.position].first;
        }
    };

    struct Level {
        Level() : positions(0, EntryHash{}, SameKey{&members}) {}
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

        // `release`: give the memory back, not only the members.
        void clear(bool release) {
            members.clear();
            positions.clear();
            if (release) {
                Members().swap(members);
                positions.rehash(0);
            }
        }

        Json* value = nullptr;  // the open array, or the object that takes `members` when it ends
        Members members;
        std::unordered_set<Entry, EntryHash, SameKey> positions;  // of the members, once there are many
    };

    void add(Json value) {
        count();
        place(std::move(value));
    }

    void count() {
        if (++values_ > JSON_MAX_VALUES) throw TooMany{};
    }

    // A container is not changed while a value inside it is open, so the pointers into it stay valid.
    Json* place(Json value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *levels_[depth_ - 1].value;
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    void open(Json::value_t type) {
        if (depth_ == JSON_MAX_DEPTH) throw TooDeep{};
        count();
        Json* container = place(Json(type));
        if (depth_ == levels_.size()) levels_.emplace_back();
        Level& level = levels_[depth_++];
        level.value = container;
        level.clear(false);
    }

    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>()(key); }

    static Json& member(Level& level, std::string&& name) {
        auto& members = level.members;
        if (members.size() < SCAN_LIMIT) {
            for (auto& [key, value] : members) {
                if (key == name) return value;
            }
            members.emplace_back(std::move(name), nullptr);
            return members.back().second;
        }
        if (level.positions.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i)
                level.positions.insert({hash_of(members[i].first), i});
        }
        // Taken in first, so that the index can compare it; dropped again when the key is there already.
        members.emplace_back(std::move(name), nullptr);
        const auto [found, added] =
            level.positions.insert({hash_of(members.back().first), members.size() - 1});
        if (!added) {
            members.pop_back();
            return members[found->position].second;
        }
        return members.back().second;
    }

    Json& root_;
    std::size_t values_ = 0;
    std::deque<Level> levels_;  // kept for reuse; a deque, so that adding one moves none
    std::size_t depth_ = 0;     // the open levels
    Json* member_ = nullptr;    // where the value after a key goes
};

// Bytes that a text holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> PLAIN = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit, or -1.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Code point to UTF-8, surrogates included: a lone one takes the three bytes UTF-8 would give it if it
// allowed one (ED A0 80 for U+D800).
void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The reader. Iterative, so deep nesting cannot exhaust the stack; the builder bounds the depth. Each value
// goes to the builder as soon as it is read, before what follows it, so a refusal of the builder comes
// before a fault further on, as it does in the library's reader.
class Reader {
  public:
    Reader(std::string_view text, BoundedBuilder& builder)
        : p_(text.data()), end_(text.data() + text.size()), builder_(builder) {}

    void read() {
        skip_byte_order_mark();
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
        skip_white_space();
        if (p_ != end_) malformed();
    }

  private:
    [[noreturn]] static void malformed() { throw MalformedJson{}; }

    char next() {
        if (p_ == end_) malformed();
        return *p_++;
    }

    void skip_white_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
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
        switch (next()) {
            case '{':
                builder_.start_object();
                skip_white_space();
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    builder_.end_object();
                    return false;
                }
                open_.push_back('}');
                member_key();
                return true;
            case '[':
                builder_.start_array();
                skip_white_space();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    builder_.end_array();
                    return false;
                }
                open_.push_back(']');
                return true;
            case '"':
                builder_.text(text());
                return false;
            case 't':
                literal("rue");
                builder_.boolean(true);
                return false;
            case 'f':
                literal("alse");
                builder_.boolean(false);
                return false;
            case 'n':
                literal("ull");
                builder_.null();
                return false;
            default:
                --p_;
                number();
                return false;
        }
    }

    void member_key() {
        skip_white_space();
        if (next() != '"') malformed();
        builder_.key(text());
        skip_white_space();
        if (next() != ':') malformed();
    }

    void literal(std::string_view rest) {
        if (static_cast<std::size_t>(end_ - p_) < rest.size() ||
            std::memcmp(p_, rest.data(), rest.size()) != 0)
            malformed();
        p_ += rest.size();
    }

    void digits() {
        if (p_ == end_ || !is_digit(*p_)) malformed();
        while (p_ != end_ && is_digit(*p_)) ++p_;
    }

    void number() {
        const char* start = p_;
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ != end_ && *p_ == '0') {
            ++p_;
        } else {
            digits();
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            digits();
            integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            digits();
            integer = false;
        }
        const std::string_view token(start, static_cast<std::size_t>(p_ - start));
        if (integer) {
            std::uint64_t magnitude = 0;
            const char* first = start + (negative ? 1 : 0);
            if (std::from_chars(first, p_, magnitude).ec == std::errc()) {
                constexpr std::uint64_t MOST_NEGATIVE = std::uint64_t{1} << 63;
                if (!negative) return builder_.unsigned_integer(magnitude);
                if (magnitude < MOST_NEGATIVE) return builder_.integer(-static_cast<std::int64_t>(magnitude));
                if (magnitude == MOST_NEGATIVE)
                    return builder_.integer(std::numeric_limits<std::int64_t>::min());
            }
            real_value(token);  // the library refuses an integer beyond the range of a double
            return builder_.big_integer(token);
        }
        builder_.real(real_value(token));
    }

    // As the library reads a number: an overflow is malformed, an underflow goes to zero.
    static double real_value(std::string_view token) {
        double value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc::result_out_of_range) {
            // strtod gives the rounded value, zero or infinity; the program keeps the C locale's '.'.
            value = std::strtod(std::string(token).c_str(), nullptr);
        } else if (error != std::errc() || end != token.data() + token.size()) {
            malformed();
        }
        if (!std::isfinite(value)) malformed();
        return value;
    }

    // The rest of a text after its opening quote. A text without escapes is copied in one piece.
    std::string text() {
        const char* start = p_;
        for (;;) {
            plain_run();
            if (p_ == end_) malformed();
            if (*p_ == '"') {
                std::string result(start, p_);
                ++p_;
                return result;
            }
            if (*p_ == '\\') break;
            utf8_sequence();
        }
        std::string result(start, p_);
        for (;;) {
            const char* run = p_;
            plain_run();
            result.append(run, p_);
            if (p_ == end_) malformed();
            if (*p_ == '"') {
                ++p_;
                return result;
            }
            if (*p_ == '\\') {
                ++p_;
                escape(result);
            } else {
                run = p_;
                utf8_sequence();
                result.append(run, p_);
            }
        }
    }

    void plain_run() {
        while (p_ != end_ && PLAIN[static_cast<unsigned char>(*p_)]) ++p_;
    }

    // A well-formed UTF-8 sequence of two bytes or more; anything else (a control character too) is
    // malformed.
    void utf8_sequence() {
        const auto byte = [this](std::ptrdiff_t i) {
            return i < end_ - p_ ? static_cast<unsigned char>(p_[i]) : 0u;
        };
        const unsigned lead = byte(0);
        unsigned low = 0x80;  // the range of the second byte
        unsigned high = 0xBF;
        std::ptrdiff_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            malformed();
        }
        if (byte(1) < low || byte(1) > high) malformed();
        for (std::ptrdiff_t i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) malformed();
        }
        p_ += length;
    }

    // The code point of the four hexadecimal digits at p_, or -1 when they are not there.
    long hex4() const {
        if (end_ - p_ < 4) return -1;
        long c = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(p_[i]);
            if (digit < 0) return -1;
            c = c * 16 + digit;
        }
        return c;
    }

    // The escape after a backslash.
    void escape(std::string& out) {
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
                break;
            default:
                malformed();
        }
        const long c = hex4();
        if (c < 0) malformed();
        p_ += 4;
        if (c >= 0xD800 && c <= 0xDBFF && end_ - p_ >= 2 && p_[0] == '\\' && p_[1] == 'u') {
            p_ += 2;
            const long low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
                p_ += 4;
                append_code_point(out,
                                  static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)));
                return;
            }
            p_ -= 2;  // not a pair: this one is alone, and the next escape is read on its own
        }
        append_code_point(out, static_cast<char32_t>(c));
    }

    const char* p_;
    const char* end_;
    BoundedBuilder& builder_;
    std::vector<char> open_;  // the closing bracket of each open container
};

}  // namespace

std::string json_too_deep_message() {
    return "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
}

Json read_json(std::string_view text) {
    Json result;
    BoundedBuilder builder(result);
    try {
        try {
            Reader(text, builder).read();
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
    return result;
}

}  // namespace mivo_cli
