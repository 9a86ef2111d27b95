// Reading with an array left unread: the elements are only found and checked, and everything else about the
// text is as parse_json without it says.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mivo_cli/json.hpp"

namespace mivo_cli {
namespace {

constexpr std::array<std::string_view, 2> PATH = {"data", "integrations"};

// The element texts of the array at PATH, when it was left unread.
std::optional<std::vector<std::string_view>> elements_at_path(const DeferringRead& read) {
    if (!read.deferred) return std::nullopt;
    std::vector<std::string_view> texts;
    for (std::size_t i = 0; i < read.deferred->size(); ++i) texts.push_back((*read.deferred)[i]);
    return texts;
}

TEST(ParseJsonDeferring, GivesTheElementTextsAndBuildsTheRest) {
    struct Case {
        std::string text;
        std::vector<std::string_view> elements;
    };
    const std::vector<Case> cases = {
        {R"({"data": {"id": 1, "integrations": [{"a": 1}, {"b": [2, {"c": "]}"}]}, 3, "x", null], "z": 2}})",
         {R"({"a": 1})", R"({"b": [2, {"c": "]}"}]})", "3", "\"x\"", "null"}},
        {R"({"data":{"integrations":[]}})", {}},
        {"{\"data\":{\"integrations\":[ \n{\"a\":1}\t, [ ] ,\"\\\"]\" ]}}",
         {R"({"a":1})", "[ ]", R"("\"]")"}},
        // The last of a repeated member holds, on every level of the path.
        {R"({"data":{"integrations":[1],"integrations":[2,3]}})", {"2", "3"}},
        {R"({"data":{"integrations":[1]},"data":{"integrations":[4]}})", {"4"}},
    };
    for (const auto& [text, elements] : cases) {
        const DeferringRead read = parse_json_deferring(text, PATH);
        EXPECT_EQ(read.value["data"]["integrations"], Json::array()) << text;
        const auto found = elements_at_path(read);
        ASSERT_TRUE(found) << text;
        EXPECT_EQ(*found, elements) << text;
        for (const std::string_view element : *found) EXPECT_NO_THROW(parse_json(element)) << element;
    }

    const std::string text = R"({"data": {"id": 1, "integrations": [5], "z": [2]}, "success": true})";
    Json value = parse_json_deferring(text, PATH).value;
    value["data"].erase("integrations");
    Json built = parse_json(text);
    built["data"].erase("integrations");
    EXPECT_EQ(value.dump(), built.dump()) << "members around it are built as always, in their order";
}

TEST(ParseJsonDeferring, AnythingOffThePathIsBuilt) {
    for (const std::string text : {
             R"({"integrations":[1]})",
             R"({"data":[{"integrations":[1]}]})",
             R"({"data":{"integrations":{"a":[1]}}})",
             R"({"data":{"other":{"integrations":[1]}}})",
             R"({"other":{"data":{"integrations":[1]}}})",
             R"({"data":{"integrations":[1]},"data":{"x":1}})",
             R"({"data":{"integrations":[1],"integrations":5}})",
             R"({"data":{"integrations":[1]},"data":null})",
             R"([{"data":{"integrations":[1]}}])",
             R"({"data":{}})",
         }) {
        const DeferringRead read = parse_json_deferring(text, PATH);
        EXPECT_FALSE(read.deferred) << text;
        EXPECT_EQ(read.value, parse_json(text)) << text;
        EXPECT_EQ(read.value.dump(), parse_json(text).dump()) << text;
    }
}

// A fault inside an unread element is a fault of the text, reported as parse_json reports it.
TEST(ParseJsonDeferring, FaultsAndBoundsAreThoseOfTheWholeText) {
    const auto error_of = [](auto read) -> std::string {
        try {
            read();
        } catch (const JsonParseError& e) {
            return std::string("parse: ") + e.what();
        } catch (const JsonDepthError& e) {
            return std::string("depth: ") + e.what();
        } catch (const JsonSizeError& e) {
            return std::string("size: ") + e.what();
        }
        return "none";
    };
    const std::string deep = std::string(JSON_MAX_DEPTH - 3, '[') + std::string(JSON_MAX_DEPTH - 3, ']');
    std::string many = "{\"data\":{\"integrations\":[0";
    for (std::size_t i = 1; i < JSON_MAX_VALUES; ++i) many += ",0";
    many += "]}}";
    for (const std::string& text : {
             std::string(R"({"data":{"integrations":[{"a":1},{"b":tru}]}})"),
             std::string(R"({"data":{"integrations":[{"a":"\x"}]}})"),
             std::string("{\"data\":{\"integrations\":[\"\xff\"]}}"),
             std::string(R"({"data":{"integrations":[1e400]}})"),
             std::string(R"({"data":{"integrations":[1,]}})"),
             std::string(R"({"data":{"integrations":[1 2]}})"),
             std::string(R"({"data":{"integrations":[1)"),
             std::string(R"({"data":{"integrations":[{"a":1} ]}, "x": [}})"),
             std::string(R"({"data":{"integrations":[)") + deep + "]}}",
             std::string(R"({"data":{"integrations":[[)") + deep + "]]}}",
             many,
         }) {
        const std::string whole = error_of([&] { parse_json(text); });
        EXPECT_EQ(error_of([&] { parse_json_deferring(text, PATH); }), whole) << text.substr(0, 80);
    }
    EXPECT_EQ(error_of([&] { parse_json_deferring(R"({"data":{"integrations":[)" + deep + "]}}", PATH); }),
              "none");
}

// One reader and one value for many texts, as a long list is walked: each read gives what parse_json gives,
// whatever the value held before.
TEST(JsonReader, ReadsTextAfterTextIntoOneValue) {
    JsonReader reader;
    Json value;
    for (const std::string text :
         {R"({"a": 1, "b": [2, {"c": "x"}], "a": 3})", R"({"z": null})", "{}", "[1, [2]]",
          R"({"k": {"n": 1}})", "7", R"({"big": 123456789012345678901234})", "[]", R"({"one": "\ud800"})"}) {
        clear_json(value);
        reader.parse_into(value, text);
        EXPECT_EQ(value, parse_json(text)) << text;
        // Member order and kinds of number as well; a lone surrogate is not UTF-8, so the dump replaces it.
        const auto dump = [](const Json& v) {
            return v.dump(-1, ' ', false, Json::error_handler_t::replace);
        };
        EXPECT_EQ(dump(value), dump(parse_json(text))) << text;
    }
    reader.parse_into(value, R"({"kept": "no"})");  // not emptied first
    EXPECT_EQ(value, Json({{"kept", "no"}}));
    EXPECT_THROW(reader.parse_into(value, R"({"a": tru})"), JsonParseError);
    EXPECT_EQ(reader.parse(R"({"after": "an error"})"), Json({{"after", "an error"}}));
}

}  // namespace
}  // namespace mivo_cli
