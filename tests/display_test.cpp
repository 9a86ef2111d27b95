/*
 * Tests the display helpers for Json values. display_text renders a value as text, with booleans
 * as True and False, null as None, and texts nested inside arrays or objects quoted by
 * inner_display_text. counts_as_true says whether a value counts as true, and title_case changes
 * the case of keys word by word using the full Unicode mappings. Each test is a table of inputs
 * and the exact text expected.
 */
#include "mivo_cli/display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mivo_cli {
namespace {

struct Case {
    Json value;
    std::string expected;
};

// dump() shows which input failed.
void expect_display(const std::vector<Case>& cases) {
    for (const auto& [value, expected] : cases) EXPECT_EQ(display_text(value), expected) << value.dump();
}

TEST(DisplayText, ScalarsAndTexts) {
    expect_display({
        {"plain text", "plain text"},
        {"", ""},
        {"it's \"x\"\n", "it's \"x\"\n"},  // a text on its own is never quoted or escaped
        {42, "42"},
        {-7, "-7"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {true, "True"},
        {false, "False"},
        {nullptr, "None"},
    });
}

// The reader keeps an integer beyond 64 bits as its digits; it shows as written, like any integer.
TEST(DisplayText, IntegersBeyond64BitsShowTheirDigits) {
    // The value 1e20 is a real, not an integer, so it shows as 1e+20. The large integers count as
    // true because they are nonzero.
    const Json value = parse_json(R"([123456789012345678901, -18446744073709551616, {"n": 1e20}])");
    EXPECT_EQ(display_text(value[0]), "123456789012345678901");
    EXPECT_EQ(display_text(value[1]), "-18446744073709551616");
    EXPECT_EQ(display_text(value), "[123456789012345678901, -18446744073709551616, {'n': 1e+20}]");
    EXPECT_TRUE(counts_as_true(value[0]));
    EXPECT_TRUE(counts_as_true(value[1]));
}

// Reals use the shortest digits that read back to the same double. Whole values get ".0". Exponent
// form is used from 1e16 up and below 1e-4: 0.0001 stays plain while 1e-05 does not. Exponents
// have a sign and at least two digits.
TEST(DisplayText, RealsAreShortestRoundTrip) {
    expect_display({
        {2.0, "2.0"},
        {0.25, "0.25"},
        {1234.5, "1234.5"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789.125, "123456789.125"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {-1.5e-07, "-1.5e-07"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {2.5e16, "2.5e+16"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    });
}

// Texts inside containers are quoted, while keys and values otherwise keep their order, with "z"
// shown before "a". Quote choice follows each text on its own.
TEST(DisplayText, ArraysAndObjectsShowInnerTexts) {
    expect_display({
        {Json::array({"a", "b"}), "['a', 'b']"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json::parse(R"({"n": 1, "ok": true})"), "{'n': 1, 'ok': True}"},
        {Json::parse(R"({"z": 1, "a": 2})"), "{'z': 1, 'a': 2}"},
        {Json::parse(R"([[1, [2.0, {}]], {"k": [null, false]}, []])"),
         "[[1, [2.0, {}]], {'k': [None, False]}, []]"},
        {Json::parse(R"({"it's": "x", "q": "say \"hi\""})"), R"({"it's": 'x', 'q': 'say "hi"'})"},
    });
}

TEST(InnerDisplayText, QuotesAndEscapes) {
    // Single quotes are used unless the text contains ' and no ", in which case double quotes are
    // used. When both appear, single quotes are kept and the ' is escaped. Backslashes are
    // doubled, and tab, newline and carriage return get short escapes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "'abc'"},
        {"", "''"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"it's \"x\"", "'it\\'s \"x\"'"},
        {"a\\b", "'a\\\\b'"},
        {"\t\n\r", "'\\t\\n\\r'"},
        {"a b", "'a b'"},
        {"caf\u00e9 \u2713 \U0001f600", "'caf\u00e9 \u2713 \U0001f600'"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(inner_display_text(text), expected) << text;
    // A value that is not a text shows the same as in display_text.
    EXPECT_EQ(inner_display_text(42), "42");
}

TEST(InnerDisplayText, NonPrintableCodePointsAreEscapedByCategory) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(1, '\0'), "\\x00"},            // Cc
        {"\x1b", "\\x1b"},                          // Cc
        {"\x7f", "\\x7f"},                          // Cc
        {"\u0085", "\\x85"},                        // Cc above ASCII
        {"\u00a0", "\\xa0"},                        // Zs
        {"\u00ad", "\\xad"},                        // Cf
        {"\u200b", "\\u200b"},                      // Cf
        {"\u2028", "\\u2028"},                      // Zl
        {"\u2029", "\\u2029"},                      // Zp
        {"\u3000", "\\u3000"},                      // Zs
        {"\ue000", "\\ue000"},                      // Co
        {"\U000f0000", "\\U000f0000"},              // Co
        {"\U000e0001", "\\U000e0001"},              // Cf
        {"\xcd\xb8", "\\u0378"},                    // Cn
        {"\xf4\x8f\xbf\xbf", "\\U0010ffff"},        // Cn
        {"\xff", "\\udcff"},                        // a stray byte, shown as its lone surrogate
        {"\xed\xa0\x80", "\\ud800"},                // a lone surrogate, as the reader keeps one
        {"\xed\xbf\xbf", "\\udfff"},                // Cs
        {"\xed\xa0\xc0", "\\udced\\udca0\\udcc0"},  // not the whole of one: three stray bytes
        {"a\xe2\x82", "a\\udce2\\udc82"},           // a truncated sequence
    };
    for (const auto& [text, escaped] : cases) {
        EXPECT_EQ(inner_display_text(text), "'" + escaped + "'") << escaped;
    }
}

// At 100000 levels, a walk that recursed once per level would risk running out of stack. The
// expected text is depth brackets on each side of 'x'.
TEST(DisplayText, DeepValuesNeedNoCallStack) {
    for (const std::size_t depth : {std::size_t{512}, std::size_t{100000}}) {
        Json root = Json::array();
        Json* innermost = &root;
        // emplace_back returns a reference to the new inner array, so the next level is added
        // inside it.
        for (std::size_t i = 1; i < depth; ++i) innermost = &innermost->emplace_back(Json::array());
        innermost->push_back("x");
        EXPECT_EQ(display_text(root), std::string(depth, '[') + "'x'" + std::string(depth, ']'));
    }
}

TEST(CountsAsTrue, FalseOnlyForAbsentZeroAndEmpty) {
    // Only null, false, numeric zero (including -0.0) and empty texts, arrays and objects count as
    // false. NaN, the text "0" and a container holding a zero all count as true.
    const std::vector<std::pair<Json, bool>> cases = {
        {nullptr, false},
        {false, false},
        {true, true},
        {0, false},
        {0u, false},
        {0.0, false},
        {-0.0, false},
        {1, true},
        {-1, true},
        {std::numeric_limits<std::uint64_t>::max(), true},
        {std::uint64_t{1} << 63, true},
        {0.5, true},
        {std::nan(""), true},
        {"", false},
        {"0", true},
        {" ", true},
        {"false", true},
        {Json::array(), false},
        {Json::array({0}), true},
        {Json::object(), false},
        {Json::object({{"a", nullptr}}), true},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(counts_as_true(value), expected) << value.dump();
}

TEST(TitleCase, EachCharacterAfterACasedOneIsLowered) {
    // A character is uppercased when the one before it has no case, and lowercased otherwise.
    // Digits and apostrophes have no case, which is why "id2token" gives "Id2Token" and "don't"
    // gives "Don'T".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"access_token", "Access_Token"},
        {"expires_in", "Expires_In"},
        {"refreshToken", "Refreshtoken"},
        {"TOKEN_TYPE", "Token_Type"},
        {"client-id", "Client-Id"},
        {"id2token", "Id2Token"},
        {"scope", "Scope"},
        {"", ""},
        {"don't stop", "Don'T Stop"},
        {"a.b c\td", "A.B C\tD"},
        {"x\u4e2dy", "X\u4e2dY"},  // a letter without case ends a word
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(title_case(key), expected) << key;
}

TEST(TitleCase, UsesTheFullUnicodeMappings) {
    // The mappings can change the number of characters. Which sigma form is used depends on
    // whether a cased letter follows once case-ignorable characters are skipped. The apostrophe is
    // skipped for the sigma check but still makes the next letter start a word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u00df_\u0149x", "Ss_\u02bcNx"},  // one character may become two
        {"\u01c6a", "\u01c5a"},             // dz digraph: title case is not upper case
        {"\ufb01x", "Fix"},                 // the fi ligature
        {"x\u0130", "Xi\u0307"},            // capital I with dot lowers to two characters
        {"\u039f\u0394\u039f\u03a3", "\u039f\u03b4\u03bf\u03c2"},  // a word-final sigma
        {"a\u03a3b", "A\u03c3b"},
        {"a\u03a3'b", "A\u03c3'B"},  // the sigma looks past case-ignorable characters
        {"\u00c9COLE", "\u00c9cole"},
        {"ok\xff"
         "ab",
         "Ok\xff"
         "Ab"},  // a stray byte stays and ends the word
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(title_case(key), expected) << key;
}

}  // namespace
}  // namespace mivo_cli
