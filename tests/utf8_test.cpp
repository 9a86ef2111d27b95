#include "mivo_cli/utf8.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace mivo_cli {
namespace {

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
