#include "mivo_cli/json.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

namespace mivo_cli {
namespace {

static_assert(!std::is_base_of_v<JsonParseError, JsonDepthError>, "too deep is not malformed");

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(ParseJson, KeepsMemberOrderAndTheLastOfDuplicateKeys) {
    const Json value = parse_json(R"({"zeta": 1, "alpha": 2, "zeta": 3, "mid": {"b": 0, "a": 0}})");
    EXPECT_EQ(keys_of(value), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(value["zeta"], 3);
    EXPECT_EQ(keys_of(value["mid"]), (std::vector<std::string>{"b", "a"}));
}

// A large object is read through an index of its members: the same order and values as a small one.
TEST(ParseJson, KeepsMemberOrderAndTheLastOfDuplicateKeysInALargeObject) {
    std::string text = "{";
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        keys.push_back(std::string("k").append(std::to_string(i)));
        text.append("\"").append(keys.back()).append("\": ").append(std::to_string(i)).append(", ");
    }
    text += R"("k0": "last", "k99": "also last", "k15": null, "k16": [], "new": 1})";
    keys.push_back("new");

    const Json value = parse_json(text);
    EXPECT_EQ(keys_of(value), keys);
    EXPECT_EQ(value["k0"], "last");
    EXPECT_EQ(value["k99"], "also last");
    EXPECT_EQ(value["k15"], nullptr);
    EXPECT_EQ(value["k16"], Json::array());
    EXPECT_EQ(value["k50"], 50);
    EXPECT_EQ(value, Json::parse(text));
}

TEST(ParseJson, KeepsIntegersAndRealsApart) {
    EXPECT_TRUE(parse_json("1").is_number_integer());
    EXPECT_TRUE(parse_json("-1").is_number_integer());
    EXPECT_TRUE(parse_json("18446744073709551615").is_number_unsigned());
    EXPECT_TRUE(parse_json("1.0").is_number_float());
    EXPECT_TRUE(parse_json("1e2").is_number_float());
    EXPECT_EQ(parse_json("-0.0").get<double>(), 0.0);
    EXPECT_TRUE(std::signbit(parse_json("-0.0").get<double>()));
}

TEST(ParseJson, AcceptsSurroundingWhiteSpaceAndEveryKindOfValue) {
    EXPECT_EQ(parse_json(" \t\r\n{\"a\": [true, false, null, \"x\"]} \n"),
              Json::object({{"a", Json::array({true, false, nullptr, "x"})}}));
    EXPECT_EQ(parse_json("\"\\u00e9\\ud83d\\ude00\""), "\u00e9\U0001f600");
}

TEST(ParseJson, MalformedTextIsAParseError) {
    const std::vector<std::string> malformed = {
        "",
        "   ",
        "{",
        "[1,]",
        "{'a': 1}",
        "nul",
        "1 2",
        "{\"a\" 1}",
        "NaN",
        "\"\xff\"",          // invalid UTF-8
        "\"\xed\xa0\x80\"",  // an encoded surrogate
        "[1e400]",           // beyond the range of a double
        "[" + nested_arrays(100) + ",]",
    };
    for (const auto& text : malformed) EXPECT_THROW(parse_json(text), JsonParseError) << text;
}

TEST(ParseJson, TheMessageDoesNotQuoteTheText) {
    // Error lines show it: a token cut short, or bytes that are not UTF-8, must not reach them.
    for (const std::string text : {"{\"token\":\"eyJsecret", "{\"token\":\"\xff\xfe\"}"}) {
        try {
            parse_json(text);
            ADD_FAILURE() << "parsed";
        } catch (const JsonParseError& e) {
            EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("eyJ"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\xff'), std::string::npos) << e.what();
        }
    }
}

TEST(ParseJson, BoundsTheNestingDepth) {
    EXPECT_NO_THROW(parse_json(nested_arrays(JSON_MAX_DEPTH)));
    std::string objects;
    for (int i = 0; i < JSON_MAX_DEPTH; ++i) objects += "{\"k\":";
    EXPECT_NO_THROW(parse_json(objects + "0" + std::string(JSON_MAX_DEPTH, '}')));

    EXPECT_THROW(parse_json(nested_arrays(JSON_MAX_DEPTH + 1)), JsonDepthError);
    EXPECT_THROW(parse_json("{\"k\":" + nested_arrays(JSON_MAX_DEPTH) + "}"), JsonDepthError);
}

// Deep or long input must cost time in proportion to its size and never exhaust the stack, also while a
// refused value is torn down. The bound is on this thread's processor time, so a loaded machine running
// other tests beside this one cannot fail it. The sanitizer build needs about 3 s; a step that is quadratic
// in the 200 000 entries would need minutes.
TEST(ParseJson, HugeInputIsHandledQuickly) {
    const auto start = thread_cpu_time();
    EXPECT_THROW(parse_json(nested_arrays(100000)), JsonDepthError);
    EXPECT_THROW(parse_json(std::string(100000, '[')), JsonDepthError);
    std::string many_objects = "[{}";
    for (int i = 1; i < 200000; ++i) many_objects += ",{}";
    EXPECT_EQ(parse_json(many_objects + "]").size(), 200000u);
    std::string many_members = "{\"m0\":0";
    for (int i = 1; i < 200000; ++i) many_members.append(",\"m").append(std::to_string(i)).append("\":0");
    EXPECT_EQ(parse_json(many_members + "}").size(), 200000u);
    EXPECT_LT(thread_cpu_time() - start, std::chrono::seconds(20));
}

TEST(WriteJson, WritesTheSessionFileLayout) {
    const Json session = {{"client_api_key", "mivo-live-abc"},
                          {"api_url", "https://api.mivo.dev/v1/"},
                          {"user_id", "42"},
                          {"is_revoked", false}};
    EXPECT_EQ(write_json(session),
              "{\n"
              "  \"client_api_key\": \"mivo-live-abc\",\n"
              "  \"api_url\": \"https://api.mivo.dev/v1/\",\n"
              "  \"user_id\": \"42\",\n"
              "  \"is_revoked\": false\n"
              "}");
    EXPECT_EQ(write_json(Json::object()), "{}");
    EXPECT_EQ(
        write_json(Json::parse(R"({"a": {"b": [1, "x"]}, "c": {}, "d": []})")),
        "{\n  \"a\": {\n    \"b\": [\n      1,\n      \"x\"\n    ]\n  },\n  \"c\": {},\n  \"d\": []\n}");
}

TEST(WriteJson, EscapesEverythingOutsidePrintableAscii) {
    const std::string text = std::string("\"\\/\b\f\n\r\t") + '\0' + "\x01\x1f ~\x7f\u00e9\u2713\U0001f600";
    EXPECT_EQ(write_json(Json::object({{"k\u00e9", text}})),
              "{\n  \"k\\u00e9\": \"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u0001\\u001f ~\\u007f\\u00e9\\u2713"
              "\\ud83d\\ude00\"\n}");
    EXPECT_EQ(parse_json(write_json(Json::object({{"k", text}})))["k"], text);
}

TEST(WriteJson, RefusesWhatItCannotWrite) {
    EXPECT_THROW(write_json(Json::object({{"k", "\xff"}})), JsonWriteError);
    EXPECT_THROW(write_json(Json::object({{"a\xe2\x82", "x"}})), JsonWriteError);

    Json deep = Json::array();
    Json* innermost = &deep;
    for (int i = 1; i < JSON_MAX_DEPTH; ++i) innermost = &innermost->emplace_back(Json::array());
    EXPECT_NO_THROW(write_json(deep));
    innermost->push_back(Json::array());
    EXPECT_THROW(write_json(deep), JsonWriteError);
}

}  // namespace
}  // namespace mivo_cli
