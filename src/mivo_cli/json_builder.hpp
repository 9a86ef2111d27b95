// How the JSON reader builds a value, and checks one it does not build, within the bounds of json.hpp. Each
// of the two says what a text read for it is (its Text): kept by the builder, only checked by the validator.
// That is the one place where reading to build and reading to check part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mivo_cli/json.hpp"
#include "mivo_cli/keyed_hash.hpp"
#include "mivo_cli/terminal.hpp"
#include "mivo_cli/utf8.hpp"

namespace mivo_cli::json_reading {

struct TooDeep {};
struct TooMany {};

// The count of values and the depth bound, shared by the builder and the validator of a deferred array.
class Bounds {
  public:
    // The values of the next text count from none. Ctrl-C is still looked for every so many values, across
    // texts too: a long list may be read as many small ones.
    void start_text() { values_ = 0; }

    void count() {
        if (++values_ > JSON_MAX_VALUES) throw TooMany{};
        // A long read ends soon after Ctrl-C.
        if (--until_check_ == 0) {
            until_check_ = INTERRUPT_CHECK_VALUES;
            terminal::throw_if_interrupted();
        }
    }
    // A container opened with `open` levels open around it.
    void count_container(std::size_t open) {
        if (open == JSON_MAX_DEPTH) throw TooDeep{};
        count();
    }

  private:
    static constexpr std::size_t INTERRUPT_CHECK_VALUES = 4096;
    std::size_t values_ = 0;
    std::size_t until_check_ = INTERRUPT_CHECK_VALUES;
};

// A text that is checked and not kept: what the reader appends to it costs nothing.
struct CheckedText {
    void append(const char*, const char*) {}
    void operator+=(char) {}
    // The elements of a deferred array are checked, and no path leads into them.
    friend bool operator==(CheckedText, std::string_view) { return false; }
};
inline void append_code_point(CheckedText&, char32_t) {}

// Reads a value without building it, with the same bounds, for the elements of a deferred array. Checking
// a list allocates nothing.
class Validator {
  public:
    using Text = CheckedText;

    Validator(Bounds& bounds, std::size_t depth) : bounds_(bounds), depth_(depth) {}

    Bounds& bounds() { return bounds_; }
    std::size_t depth() const { return depth_; }

    void null() { bounds_.count(); }
    void boolean(bool) { bounds_.count(); }
    void integer(std::int64_t) { bounds_.count(); }
    void unsigned_integer(std::uint64_t) { bounds_.count(); }
    void real(double) { bounds_.count(); }
    void big_integer(std::string_view) { bounds_.count(); }
    void text(Text) { bounds_.count(); }
    void key(Text) {}
    void start_object() { open(); }
    void start_array() { open(); }
    void end_object() { --depth_; }
    void end_array() { --depth_; }

  private:
    void open() { bounds_.count_container(depth_++); }

    Bounds& bounds_;
    std::size_t depth_;
};

// An object's members are found by a scan while they are few, then through the index.
inline constexpr std::size_t SCAN_LIMIT = 16;

// Lists of members up to this many are kept for the next object at their level.
inline constexpr std::size_t KEEP_LIMIT = 4096;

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
    // Room for the members that are found by a scan, so that a small object's list does not grow.
    Level() : positions(0, EntryHash{}, SameKey{&members}) { members.reserve(SCAN_LIMIT); }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

    // `release`: give the memory back, not only the members. Else the index loses its entries one by one:
    // clearing it whole would cost all the room that a large object left it, for each container.
    void clear(bool release) {
        members.clear();
        while (!positions.empty()) positions.erase(positions.begin());
        if (release) {
            Members().swap(members);
            positions.rehash(0);
        }
    }

    Json* value = nullptr;  // the open array, or the object that takes `members` when it ends
    Members members;
    std::unordered_set<Entry, EntryHash, SameKey> positions;  // of the members, once there are many
    std::optional<KeyedHash> hash;                            // of the keys in `positions`, made with it
};

// The levels of open containers, kept from one text to the next. Each is in its own allocation, so that
// adding one moves none.
using Levels = std::vector<std::unique_ptr<Level>>;

// Builds the value with a bound on the open levels and on the number of values, so a refused document is
// never built past either. An object's members are gathered in a reusable list of movable pairs, found
// again through an index once there are many, and stored once when the object ends: growing the library's
// member list step by step would copy the members already read, whose keys are const and cannot move. As in
// the library, a repeated key keeps its first place and takes the last value.
class BoundedBuilder {
  public:
    using Text = std::string;

    BoundedBuilder(Json& root, Levels& levels, Bounds& bounds)
        : root_(root), bounds_(bounds), levels_(levels) {}

    Bounds& bounds() { return bounds_; }
    std::size_t depth() const { return depth_; }

    void null() { add(Json()); }
    void boolean(bool value) { add(value); }
    void integer(std::int64_t value) { add(value); }
    void unsigned_integer(std::uint64_t value) { add(value); }
    void real(double value) { add(value); }

    void big_integer(std::string_view digits) {
        add(binary_value(Json::binary_t::container_type(digits.begin(), digits.end()), JSON_BIG_INTEGER));
    }

    // The library's own ways to make a text or a binary value set the type before they allocate the value,
    // so a failed allocation leaves a value that its destructor cannot free. The empty value of the type
    // is made in one step instead, and the contents moved in.
    void text(Text&& value) {
        Json text(Json::value_t::string);
        text.get_ref<Json::string_t&>() = std::move(value);
        add(std::move(text));
    }

    void key(Text&& name) { member_ = &member(*levels_[depth_ - 1], std::move(name)); }

    void start_object() { open(Json::value_t::object); }
    void start_array() { open(Json::value_t::array); }

    void end_object() {
        Level& level = *levels_[--depth_];
        auto& object = level.value->get_ref<Json::object_t&>();
        object.reserve(level.members.size());
        // The library's ordered_map derives from a std::vector of its pairs in public (asserted here), so
        // appending through the vector's emplace_back is sound: it moves each member once, where the map's
        // own emplace would look each key up again. The keys were made unique as they were read.
        static_assert(
            std::is_convertible_v<Json::object_t*, Json::object_t::Container*> &&
            std::is_same_v<Json::object_t::Container,
                           std::vector<Json::object_t::value_type, Json::object_t::allocator_type>>);
        for (auto& [key, value] : level.members)
            object.Container::emplace_back(std::move(key), std::move(value));
        // What a large object needed is not kept for the next: it would stay taken while the rest is read.
        if (level.members.capacity() > KEEP_LIMIT) level.clear(true);
    }

    void end_array() { --depth_; }

    // Empties what was built so far, the members of objects still open included, without allocating.
    void release_all() {
        clear_json(root_);
        for (const auto& level : levels_) {
            for (auto& [key, value] : level->members) clear_json(value);
        }
    }

  private:
    // Made as text() makes a text, for the same reason.
    static Json binary_value(Json::binary_t::container_type bytes, std::uint64_t subtype) {
        Json value(Json::value_t::binary);
        value.get_binary() = Json::binary_t(std::move(bytes), subtype);
        return value;
    }

    void add(Json value) {
        bounds_.count();
        place(std::move(value));
    }

    // A container is not changed while a value inside it is open, so the pointers into it stay valid.
    Json* place(Json value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *levels_[depth_ - 1]->value;
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    void open(Json::value_t type) {
        bounds_.count_container(depth_);
        // An emptied container that the value is read into keeps its room for the top.
        const bool reuse = depth_ == 0 && root_.type() == type && root_.empty();
        Json* container = reuse ? &root_ : place(Json(type));
        if (depth_ == levels_.size()) levels_.push_back(std::make_unique<Level>());
        Level& level = *levels_[depth_++];
        level.value = container;
        level.clear(false);
    }

    static Json& member(Level& level, std::string&& name) {
        auto& members = level.members;
        if (members.size() < SCAN_LIMIT) {
            for (auto& [key, value] : members) {
                if (key == name) return value;
            }
            members.emplace_back(std::move(name), nullptr);
            return members.back().second;
        }
        if (!level.hash) level.hash.emplace();
        const KeyedHash& hash_of = *level.hash;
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
    Bounds& bounds_;
    Levels& levels_;
    std::size_t depth_ = 0;   // the open levels
    Json* member_ = nullptr;  // where the value after a key goes
};

}  // namespace mivo_cli::json_reading
