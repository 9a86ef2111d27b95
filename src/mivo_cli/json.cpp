#include "mivo_cli/json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace mivo_cli {

namespace {

struct TooDeep {};
struct TooMany {};

// JSON text never yields a binary value, so one of this subtype is always an integer beyond 64 bits, held
// as the digits it was written with.
constexpr std::uint64_t BIG_INTEGER = 0x6269;

bool is_big_integer(const Json& value) {
    if (!value.is_binary()) return false;
    const auto& binary = value.get_binary();
    return binary.has_subtype() && binary.subtype() == BIG_INTEGER;
}

// A number the library could not hold as an integer comes as a real; its text tells whether it was one.
bool is_integer_text(std::string_view number) {
    return number.find_first_of(".eE") == std::string_view::npos;
}

// The library's lexer refuses a lone surrogate escape. Before it reads a text that has one, each becomes
// MARK and the private-use character U+E000 + (surrogate - U+D800), and a MARK of the text itself becomes two
// MARKs; the builder turns these back. MARK is a noncharacter, which Unicode leaves for such inner use.
constexpr std::string_view MARK = "\xef\xb7\x90";  // U+FDD0
constexpr char32_t MARK_CODE_POINT = 0xFDD0;
constexpr char32_t MARKED_SURROGATES = 0xE000;

void append_utf8(std::string& out, char32_t c) {  // c in U+0800..U+FFFF
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// The code point of a \uXXXX escape at `pos`, or -1.
long escaped_code_point(std::string_view text, std::size_t pos) {
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    long c = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        const char h = text[i];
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
bool is_surrogate(long c) { return c >= 0xD800 && c <= 0xDFFF; }

// Writes the marked form of `text` to `out` and says whether it holds a lone surrogate escape; when it does
// not, `out` is not to be used. Every replacement is as long as what it replaces but a MARK of the text
// itself, so the copy is at most twice the text. Malformed text stays malformed: a replacement outside a
// text is a character the grammar does not allow there either.
bool mark_lone_surrogates(std::string_view text, std::string& out) {
    if (text.find("\\ud") == std::string_view::npos && text.find("\\uD") == std::string_view::npos)
        return false;
    out.clear();
    out.reserve(text.size());
    bool marked = false;
    bool in_text = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t special = text.find_first_of(in_text ? "\"\\\xef" : "\"", pos);
        const std::size_t run_end = special == std::string_view::npos ? text.size() : special;
        out.append(text, pos, run_end - pos);
        pos = run_end;
        if (pos == text.size()) break;
        if (text[pos] == '"') {
            in_text = !in_text;
            out += '"';
            ++pos;
        } else if (text[pos] == '\\') {
            const long c = escaped_code_point(text, pos);
            if (is_high_surrogate(c) && is_surrogate(escaped_code_point(text, pos + 6)) &&
                !is_high_surrogate(escaped_code_point(text, pos + 6))) {
                out.append(text, pos, 12);  // a pair
                pos += 12;
            } else if (is_surrogate(c)) {
                out += MARK;
                append_utf8(out, MARKED_SURROGATES + static_cast<char32_t>(c - 0xD800));
                marked = true;
                pos += 6;
            } else if (c == static_cast<long>(MARK_CODE_POINT)) {
                out.append(MARK).append(MARK);
                pos += 6;
            } else {
                // Any other escape, kept whole so that an escaped quote or backslash is not taken for one.
                const std::size_t length = std::min<std::size_t>(2, text.size() - pos);
                out.append(text, pos, length);
                pos += length;
            }
        } else if (text.substr(pos, MARK.size()) == MARK) {
            out.append(MARK).append(MARK);
            pos += MARK.size();
        } else {
            out += text[pos++];
        }
    }
    return marked;
}

// Turns the marks of mark_lone_surrogates back.
void unmark(std::string& text) {
    std::size_t pos = text.find(MARK);
    if (pos == std::string::npos) return;
    std::string out(text, 0, pos);
    const auto byte = [&text](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[i]));
    };
    while (pos < text.size()) {
        if (text.compare(pos, MARK.size(), MARK) != 0) {
            out += text[pos++];
            continue;
        }
        // The second character, a MARK or one of U+E000..U+E7FF, takes three bytes.
        const std::size_t second = pos + MARK.size();
        const char32_t c =
            ((byte(second) & 0x0F) << 12) | ((byte(second + 1) & 0x3F) << 6) | (byte(second + 2) & 0x3F);
        // A surrogate takes the three bytes UTF-8 would give it if it allowed one (ED A0 80 for U+D800).
        append_utf8(out, c == MARK_CODE_POINT ? c : 0xD800 + (c - MARKED_SURROGATES));
        pos = second + 3;
    }
    text = std::move(out);
}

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

// Builds the value with a bound on the open levels; the reader itself is iterative, so a refused document
// is never built past the bound. The library's own builders are slow on large replies: they look each key
// up by a scan of its object, which is quadratic in the number of members, and they grow each object's
// member list step by step, which copies the members already read (their keys are const, so they cannot
// move). Here an object's members are gathered in a reusable list of movable pairs, with an index once
// there are many, and stored once when the object ends. As in the library, a repeated key keeps its first
// place and takes the last value.
class BoundedBuilder {
  public:
    // `marked`: the text went through mark_lone_surrogates, so its texts are to be unmarked.
    BoundedBuilder(Json& root, bool marked) : root_(root), marked_(marked) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }

    // The library's own ways to make a text or a binary value set the type before they allocate the
    // value, so a failed allocation leaves a value that its destructor cannot free. The empty value of the
    // type is made in one step instead, and the contents moved in.
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        if (!is_integer_text(text)) return add(value);
        Json::binary_t digits(Json::binary_t::container_type(text.begin(), text.end()), BIG_INTEGER);
        Json number(Json::value_t::binary);
        number.get_binary() = std::move(digits);
        return add(std::move(number));
    }

    bool string(Json::string_t& value) {
        if (marked_) unmark(value);
        Json text(Json::value_t::string);
        text.get_ref<Json::string_t&>() = std::move(value);
        return add(std::move(text));
    }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }

    bool end_object() {
        Level& level = levels_[--depth_];
        auto& object = level.value->get_ref<Json::object_t&>();
        object.reserve(level.members.size());
        for (auto& [key, value] : level.members)
            object.Container::emplace_back(std::move(key), std::move(value));
        // What a large object needed is not kept for the next: it would stay taken while the rest is read.
        if (level.members.capacity() > KEEP_LIMIT) level.clear(true);
        return true;
    }

    bool end_array() {
        --depth_;
        return true;
    }

    bool key(Json::string_t& name) {
        if (marked_) unmark(name);
        member_ = &member(levels_[depth_ - 1], name);
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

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

    bool add(Json value) {
        count();
        place(std::move(value));
        return true;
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

    bool open(Json::value_t type) {
        if (depth_ == JSON_MAX_DEPTH) throw TooDeep{};
        count();
        Json* container = place(Json(type));
        if (depth_ == levels_.size()) levels_.emplace_back();
        Level& level = levels_[depth_++];
        level.value = container;
        level.clear(false);
        return true;
    }

    static std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>()(key); }

    static Json& member(Level& level, Json::string_t& name) {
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
    bool marked_;
    std::size_t values_ = 0;
    std::deque<Level> levels_;  // kept for reuse; a deque, so that adding one moves none
    std::size_t depth_ = 0;     // the open levels
    Json* member_ = nullptr;    // where the value after a key goes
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

std::string too_deep_message() {
    return "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
}

// Iterative, so a deep value cannot exhaust the stack while it is looked through.
void check_writable(const Json& root) {
    std::vector<std::pair<const Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        // The library would write it as an object of bytes.
        if (is_big_integer(*value)) throw JsonWriteError("an integer beyond 64 bits cannot be written");
        if (!value->is_structured()) continue;
        // The library writes recursively.
        if (depth > JSON_MAX_DEPTH) throw JsonWriteError(too_deep_message());
        for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
    }
}

}  // namespace

Json parse_json(std::string_view text) {
    refuse_nul(text);
    std::string marked_text;
    const bool marked = mark_lone_surrogates(text, marked_text);
    const std::string_view input = marked ? std::string_view(marked_text) : text;
    Json result;
    BoundedBuilder builder(result, marked);
    try {
        try {
            Json::sax_parse(input.begin(), input.end(), &builder);
        } catch (...) {
            // Memory may have run out: free what was built without asking for more.
            builder.release_all();
            throw;
        }
    } catch (const Json::exception& e) {
        throw JsonParseError(without_quoted_input(e.what()));
    } catch (const TooDeep&) {
        throw JsonDepthError(too_deep_message());
    } catch (const TooMany&) {
        throw JsonSizeError("JSON holds more than " + std::to_string(JSON_MAX_VALUES) + " values");
    }
    return result;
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

std::string json_type_name(const Json& value) { return is_big_integer(value) ? "number" : value.type_name(); }

}  // namespace mivo_cli
