#include "mivo_cli/json.hpp"

#include <cstddef>
#include <vector>

namespace mivo_cli {

namespace {

struct TooDeep {};

// The library's own value builder with a bound on the open levels. Its callback parser would do the
// same, but it rescans the enclosing container at every closing brace, which makes a long array of
// objects quadratic. The reader itself is iterative, so a refused document is never built past the bound.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    using Base::Base;

    bool start_object(std::size_t length) {
        enter();
        return Base::start_object(length);
    }
    bool start_array(std::size_t length) {
        enter();
        return Base::start_array(length);
    }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

  private:
    void enter() {
        if (++depth_ > JSON_MAX_DEPTH) throw TooDeep{};
    }

    int depth_ = 0;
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
