#include "mivo_cli/utf8.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mivo_cli {
namespace {

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> result;
    for (std::size_t pos = 0; pos < text.size();) result.push_back(next_code_point(text, pos));
    return result;
}

TEST(NextCodePoint, ReadsUtf8LoneSurrogatesAndStrayBytes) {
    const std::vector<std::pair<std::string, std::vector<char32_t>>> cases = {
        {"a\u00e9\u2713\U0001f600", {U'a', 0xE9, 0x2713, 0x1F600}},
        {"\xed\x9f\xbf", {0xD7FF}},  // the last code point before the surrogates
        {"\xed\xa0\x80", {0xD800}},  // a lone surrogate, as the JSON reader keeps one
        {"\xed\xbf\xbf"
         "b",
         {0xDFFF, U'b'}},                                // the last one
        {"\xed\xa0\x80\xed\xb0\x80", {0xD800, 0xDC00}},  // a pair in this form is still two
        {"\xff", {0xDCFF}},                              // a stray byte
        {"\xed\xa0", {0xDCED, 0xDCA0}},                  // a surrogate cut short: stray bytes
        {"\xed\xa0\xc0", {0xDCED, 0xDCA0, 0xDCC0}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(code_points(text), expected) << text;
}

TEST(WithoutSurrogates, ReplacesLoneSurrogatesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain \u00e9 \U0001f600", "plain \u00e9 \U0001f600"},
        {"a\xed\xa0\x80"
         "b",
         "a\ufffd"
         "b"},
        {"\xed\xb0\x80\xed\xa0\x80", "\ufffd\ufffd"},
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},  // U+D7FF is no surrogate
        {"\xff\xed\xa0", "\xff\xed\xa0"},  // stray bytes stay as they are
        {"\xed\xed\xa0\x80", "\xed\ufffd"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(without_surrogates(text), expected) << text;
        EXPECT_EQ(has_surrogate(text), expected != text) << text;
    }
}

using namespace std::string_view_literals;

TEST(CodePointCount, CountsCodePointsAndEachStrayByte) {
    EXPECT_EQ(code_point_count(""), 0u);
    EXPECT_EQ(code_point_count("abc"), 3u);
    EXPECT_EQ(code_point_count("\u2713 Selected"), 10u);
    EXPECT_EQ(code_point_count("\U0001f600\u00e9"), 2u);
    EXPECT_EQ(code_point_count("a\xff\x80"), 3u);
    EXPECT_EQ(code_point_count("\xe2\x82"), 2u);
}

// Ill-formed sequences that a walker could take for code points: each makes the text invalid.
TEST(IsValidUtf8, TakesOnlyWellFormedText) {
    for (const std::string_view valid :
         {""sv, "abc"sv, "\u00e9\u2713\U0001f600"sv, "\U0010ffff"sv, "a\0b"sv}) {
        EXPECT_TRUE(is_valid_utf8(valid)) << valid;
    }
    for (const std::string_view invalid : std::initializer_list<std::string_view>{
             "\xff", "a\x80", "\xe2\x82", "\xe2\x82z", "\xc0\x80", "\xe0\x80\x80", "\xed\xb2\x80",
             "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98"}) {
        EXPECT_FALSE(is_valid_utf8(invalid)) << testing::PrintToString(std::string(invalid));
    }
}

}  // namespace
}  // namespace mivo_cli
