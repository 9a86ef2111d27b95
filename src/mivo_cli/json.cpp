#include "mivo_cli/json.hpp"

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mivo_cli {

namespace {

struct TooDeep {};

// Builds the value with a bound on the open levels; the reader itself is iterative, so a refused document
// is never built past the bound. The library's own builders are slow on large replies: they look each key
// up by a scan of its object, which is quadratic in the number of members, and they grow each object's
// member list step by step, which copies the members already read (their keys are const, so they cannot
// move). Here an object's members are gathered in a reusable list of movable pairs, with an index once
// there are many, and stored once when the object ends. As in the library, a repeated key keeps its first
// place and takes the last value.
class BoundedBuilder {
  public:
    explicit BoundedBuilder(Json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }

    bool end_object() {
        Level& level = levels_[--depth_];
        auto& object = level.value->get_ref<Json::object_t&>();
        object.reserve(level.members.size());
        for (auto& [key, value] : level.members)
            object.Container::emplace_back(std::move(key), std::move(value));
        return true;
    }

    bool end_array() {
        --depth_;
        return true;
    }

    bool key(Json::string_t& name) {
        member_ = &member(levels_[depth_ - 1], name);
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

  private:
    // An object's members are found by a scan while they are few, then through the index.
    static constexpr std::size_t SCAN_LIMIT = 16;

    struct Level {
        Json* value = nullptr;  // the open array, or the object that takes `members` when it ends
        std::vector<std::pair<std::string, Json>> members;
        std::unordered_map<std::string, std::size_t> positions;  // of the members, once there are many
    };

    bool add(Json value) {
        place(std::move(value));
        return true;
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
        Json* container = place(Json(type));
        if (depth_ == levels_.size()) levels_.emplace_back();
        Level& level = levels_[depth_++];
        level.value = container;
        level.members.clear();
        level.positions.clear();
        return true;
    }

    static Json& member(Level& level, Json::string_t& name) {
        auto& members = level.members;
        if (members.size() < SCAN_LIMIT) {
            for (auto& [key, value] : members) {
                if (key == name) return value;
            }
        } else {
            if (level.positions.empty()) {
                for (std::size_t i = 0; i < members.size(); ++i) level.positions.emplace(members[i].first, i);
            }
            const auto [found, added] = level.positions.try_emplace(name, members.size());
            if (!added) return members[found->second].second;
        }
        members.emplace_back(std::move(name), nullptr);
        return members.back().second;
    }

    Json& root_;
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

std::string too_deep_message() {
    return "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
}

// Iterative, so a deep value cannot exhaust the stack while it is measured.
bool deeper_than(const Json& root, int limit) {
    std::vector<std::pair<const Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth > limit) return true;
        for (const auto& item : *value) pending.emplace_back(&item, depth + 1);
    }
    return false;
}

}  // namespace

Json parse_json(std::string_view text) {
    Json result;
    BoundedBuilder builder(result);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& e) {
        throw JsonParseError(without_quoted_input(e.what()));
    } catch (const TooDeep&) {
        throw JsonDepthError(too_deep_message());
    }
    return result;
}

std::string write_json(const Json& value) {
    // The library writes recursively.
    if (deeper_than(value, JSON_MAX_DEPTH)) throw JsonWriteError(too_deep_message());
    try {
        return value.dump(2, ' ', true);
    } catch (const Json::type_error& e) {
        throw JsonWriteError(e.what());
    }
}

}  // namespace mivo_cli
