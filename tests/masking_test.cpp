/*
 * Table tests of the masking helpers. Each MaskCase pairs a name, one deferred call to
 * mask_string, mask_token or mask_client_key, and the exact text expected; PrintTo and the name
 * generator make each case report under its name. Two plain tests check that format_datetime drops
 * fractions and zone, and that format_connector_status returns a coloured word.
 */
#include "mivo_cli/masking.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace mivo_cli {
namespace {

// Twenty distinct letters, long enough to be masked under the defaults, so the surviving letters
// show the front and rear counts directly.
const std::string RUN = "abcdefghijklmnopqrst";

struct MaskCase {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
};

// gtest uses this to print a failing parameter by its name instead of dumping its callable.
void PrintTo(const MaskCase& param, std::ostream* out) { *out << param.name; }

class MaskingTable : public testing::TestWithParam<MaskCase> {};

// Each call runs only here, inside its own case, so a call that throws fails just that case.
TEST_P(MaskingTable, GivesTheMaskedText) { EXPECT_EQ(GetParam().call(), GetParam().expected); }

// From the cases: mask_string's second argument is the rear count (default four) and its third is
// the front count. Text no longer than min_length, twelve by default, is returned whole, as 12
// versus 13 letters shows. Text is also returned whole when front plus rear reach its length:
// 10+10 on twenty letters does, 9+10 gives "abcdefghij...lmnopqrst". A matching prefix replaces
// the front count. mask_token keeps four at each end and returns up to ten code points whole.
INSTANTIATE_TEST_SUITE_P(
    Masking, MaskingTable,
    testing::Values(
        MaskCase{"defaults", [] { return mask_string(RUN); }, "...qrst"},
        MaskCase{"twelve_letters_shown_whole", [] { return mask_string("abcdefghijkl"); }, "abcdefghijkl"},
        MaskCase{"thirteen_letters_masked", [] { return mask_string("abcdefghijklm"); }, "...jklm"},
        MaskCase{"front_four", [] { return mask_string(RUN, 4, 4); }, "abcd...qrst"},
        MaskCase{"front_and_rear_cover_all", [] { return mask_string(RUN, 10, 10); }, RUN},
        MaskCase{"front_and_rear_one_short", [] { return mask_string(RUN, 9, 10); },
                 "abcdefghij...lmnopqrst"},
        MaskCase{"front_only", [] { return mask_string(RUN, 0, 3); }, "abc..."},
        MaskCase{"front_with_negative_rear", [] { return mask_string(RUN, -1, 3); }, "..."},
        MaskCase{"rear_zero", [] { return mask_string(RUN, 0); }, "..."},
        MaskCase{"rear_longer_than_text", [] { return mask_string(RUN, 30); }, "..." + RUN},
        MaskCase{"prefix", [] { return mask_string(RUN, 4, 0, "abcde"); }, "abcde...qrst"},
        MaskCase{"prefix_rear_zero", [] { return mask_string(RUN, 0, 0, "abcde"); }, "abcde..."},
        MaskCase{"prefix_ignores_front", [] { return mask_string(RUN, 4, 4, "abcde"); }, "abcde...qrst"},
        MaskCase{"prefix_not_matching", [] { return mask_string(RUN, 4, 0, "xyz"); }, "...qrst"},
        MaskCase{"prefix_empty", [] { return mask_string(RUN, 4, 0, ""); }, "...qrst"},
        MaskCase{"min_length_equal", [] { return mask_string(RUN, 4, 0, std::nullopt, 20); }, RUN},
        MaskCase{"min_length_one_less", [] { return mask_string(RUN, 4, 0, std::nullopt, 19); }, "...qrst"},
        MaskCase{"token", [] { return mask_token(RUN); }, "abcd...qrst"},
        MaskCase{"token_ten_letters", [] { return mask_token("abcdefghij"); }, "abcdefghij"},
        MaskCase{"token_eleven_letters", [] { return mask_token("abcdefghijk"); }, "abcd...hijk"},
        MaskCase{"client_key_without_prefix", [] { return mask_client_key(RUN); }, "...qrst"},
        MaskCase{"client_key_twelve_letters", [] { return mask_client_key("abcdefghijkl"); }, "abcdefghijkl"},
        MaskCase{"client_key_with_prefix", [] { return mask_client_key("mivo-live-0123456789"); },
                 "mivo-live-...6789"},
        // The last four overlap the prefix.
        MaskCase{"client_key_prefix_and_three", [] { return mask_client_key("mivo-live-abc"); },
                 "mivo-live-...-abc"},
        MaskCase{"client_key_prefix_and_two", [] { return mask_client_key("mivo-live-ab"); }, "mivo-live-ab"},
        MaskCase{"front_past_the_end", [] { return mask_string("abcdefghijklm", 0, 20); },
                 "abcdefghijklm..."},
        // Counts are code points: 13 two-byte letters are masked, 12 are not; the rear keeps whole letters.
        MaskCase{"code_points_counted",
                 [] {
                     // Twelve two-byte letters is 24 bytes but 12 code points, so the text stays
                     // whole; bytes are not what is counted.
                     return mask_string(
                         "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"
                         "\u00e4\u00e4\u00e4\u00e4");
                 },
                 "\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"},
        MaskCase{"code_points_kept_whole", [] { return mask_token("\U0001F600bcdefghij\u00e9\U0001F601"); },
                 "\U0001F600bcd...ij\u00e9\U0001F601"},
        // A stray byte counts as one code point, as in every width: stray continuation bytes at the front and
        // a cut-off sequence at the rear are kept or dropped byte by byte.
        MaskCase{"stray_bytes_before_the_rear", [] { return mask_string(std::string(13, '\x80') + "abcd"); },
                 "...abcd"},
        MaskCase{"stray_bytes_at_both_ends",
                 [] {
                     // Fourteen code points in all: two stray bytes, eight letters, two bytes of a
                     // cut-off sequence and two letters. Each stray byte counts as one, so the
                     // front four are two strays plus "ab" and the rear four are the two cut-off
                     // bytes plus "yz".
                     return mask_token(
                         "\x80\x80"
                         "abcdefgh"
                         "\xe6\x97"
                         "yz");
                 },
                 "\x80\x80"
                 "ab...\xe6\x97"
                 "yz"},
        MaskCase{"huge_counts", [] { return mask_string(RUN, INT_MAX, INT_MAX); }, RUN},
        MaskCase{"lowest_counts", [] { return mask_string(RUN, INT_MIN, INT_MIN, std::nullopt, INT_MIN); },
                 "..."}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Microseconds and the UTC offset are dropped, not applied: an offset of 120 minutes leaves the
// hour at 09, and clearing the offset changes nothing.
TEST(FormatDatetime, WritesDateAndTimeWithoutFractionOrZone) {
    DateTime dt;
    dt.year = 2024;
    dt.month = 3;
    dt.day = 7;
    dt.hour = 9;
    dt.minute = 5;
    dt.second = 1;
    dt.microsecond = 999999;
    dt.utc_offset_minutes = 120;
    EXPECT_EQ(format_datetime(dt), "2024-03-07 09:05:01");
    dt.hour = 23;
    dt.minute = 59;
    dt.second = 59;
    dt.utc_offset_minutes.reset();
    EXPECT_EQ(format_datetime(dt), "2024-03-07 23:59:59");
}

// The status is a check or cross word carrying its colour codes, with the reset code appended and
// no line break.
TEST(FormatConnectorStatus, IsColouredWord) {
    EXPECT_EQ(format_connector_status(true), "\x1b[92m\u2713 Active\x1b[0m");
    EXPECT_EQ(format_connector_status(false), "\x1b[91m\u2717 Inactive\x1b[0m");
}

}  // namespace
}  // namespace mivo_cli
