#include "mivo_cli/json.hpp"

#include <vector>

namespace mivo_cli {

namespace {

// Thrown from inside the parser callback; turned into JsonDepthError outside nlohmann's parser.
struct TooDeep {};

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
    const auto bound_depth = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= JSON_MAX_DEPTH) {
            throw TooDeep{};
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), bound_depth);
    } catch (const Json::parse_error& e) {
        throw JsonParseError(e.what());
    } catch (const TooDeep&) {
        throw JsonDepthError("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
    }
}

std::string write_json(const Json& value) {
    if (deeper_than(value, JSON_MAX_DEPTH)) {
        throw JsonWriteError("JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
    }
    try {
        return value.dump(2, ' ', true);
    } catch (const Json::type_error& e) {
        throw JsonWriteError(e.what());
    }
}

}  // namespace mivo_cli
