/*
 * Tests DateTime. parse accepts a date and time joined by 'T' or a space, an optional fraction of
 * up to six digits, and an optional 'Z' or ±hh[:]mm offset. Anything else throws
 * std::invalid_argument naming the part that failed. to_iso and to_text write values back out, and
 * now_local reads the local clock without an offset.
 */
#include "mivo_cli/datetime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/environment.hpp"

namespace mivo_cli {
namespace {

// Builds the expected value. The offset is in minutes, and nullopt means no offset was written.
DateTime at(int year, int month, int day, int hour, int minute, int second, int microsecond = 0,
            std::optional<int> offset = std::nullopt) {
    return DateTime{year, month, day, hour, minute, second, microsecond, offset};
}

TEST(DateTimeParse, AcceptsTheIsoForms) {
    // A fraction is scaled to microseconds: ".5" becomes 500000 and ".05" becomes 50000. Offsets
    // become minutes: "+07:00" is 420, "-05:30" is -330, and "-00:00" is 0, the same as 'Z'.
    const std::vector<std::pair<std::string, DateTime>> cases = {
        {"2024-01-02T03:04:05", at(2024, 1, 2, 3, 4, 5)},
        {"2024-01-02 03:04:05", at(2024, 1, 2, 3, 4, 5)},
        {"2024-02-29T23:59:59", at(2024, 2, 29, 23, 59, 59)},
        {"2000-02-29T00:00:00", at(2000, 2, 29, 0, 0, 0)},
        {"0001-01-01T00:00:00", at(1, 1, 1, 0, 0, 0)},
        {"2024-01-02T03:04:05.5", at(2024, 1, 2, 3, 4, 5, 500000)},
        {"2024-01-02T03:04:05.05", at(2024, 1, 2, 3, 4, 5, 50000)},
        {"2024-01-02T03:04:05.123456", at(2024, 1, 2, 3, 4, 5, 123456)},
        {"2024-01-02T03:04:05.000001", at(2024, 1, 2, 3, 4, 5, 1)},
        {"2024-01-02T03:04:05.000000", at(2024, 1, 2, 3, 4, 5, 0)},
        {"2024-01-02T03:04:05Z", at(2024, 1, 2, 3, 4, 5, 0, 0)},
        {"2024-01-02T03:04:05+07:00", at(2024, 1, 2, 3, 4, 5, 0, 420)},
        {"2024-01-02T03:04:05+0700", at(2024, 1, 2, 3, 4, 5, 0, 420)},
        {"2024-01-02T03:04:05-05:30", at(2024, 1, 2, 3, 4, 5, 0, -330)},
        {"2024-01-02T03:04:05-0530", at(2024, 1, 2, 3, 4, 5, 0, -330)},
        {"2024-01-02T03:04:05-00:00", at(2024, 1, 2, 3, 4, 5, 0, 0)},
        {"2024-01-02 03:04:05.25Z", at(2024, 1, 2, 3, 4, 5, 250000, 0)},
        {"9999-12-31T23:59:59.999999+23:59", at(9999, 12, 31, 23, 59, 59, 999999, 1439)},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(DateTime::parse(text), expected) << text;
    }
}

TEST(DateTimeParse, RefusesAnythingElseWithAReason) {
    // Each text with a word its reason must contain.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "date"},
        {"2024-01-02", "time"},  // a date alone is not accepted
        {"2024-01-02T", "time"},
        {"2024-01-02T03:04", "time"},
        {"2024-01-02T3:04:05", "time"},
        {"2024-1-02T03:04:05", "date"},
        {"24-01-02T03:04:05", "date"},
        {"2024/01/02T03:04:05", "date"},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-01-02T03:04:05", "date"},  // full-width digits
        {" 2024-01-02T03:04:05", "date"},
        {"2024-01-02t03:04:05", "between date and time"},
        {"2024-01-02_03:04:05", "between date and time"},
        {"0000-01-01T00:00:00", "year"},
        {"2024-00-10T00:00:00", "month"},
        {"2024-13-10T00:00:00", "month"},
        {"2024-01-00T00:00:00", "day"},
        {"2024-01-32T00:00:00", "day"},
        {"2024-04-31T00:00:00", "day"},
        {"2023-02-29T00:00:00", "day"},
        {"1900-02-29T00:00:00", "day"},
        {"2024-01-02T24:00:00", "hour"},
        {"2024-01-02T23:60:00", "minute"},
        {"2024-01-02T23:59:60", "second"},
        {"2024-01-02T03:04:05.", "decimal point"},
        {"2024-01-02T03:04:05.1234567", "6 digits"},
        {"2024-01-02T03:04:05,5", "'Z'"},
        {"2024-01-02T03:04:05z", "'Z'"},
        {"2024-01-02T03:04:05 ", "'Z'"},
        {"2024-01-02T03:04:05GMT", "'Z'"},
        {"2024-01-02T03:04:05+7:00", "offset"},
        {"2024-01-02T03:04:05+07", "offset"},
        {"2024-01-02T03:04:05+07:0", "offset"},
        {"2024-01-02T03:04:05+24:00", "offset"},
        {"2024-01-02T03:04:05+07:60", "offset"},
        {"2024-01-02T03:04:05+07:00:00", "unexpected"},
        {"2024-01-02T03:04:05Z+01:00", "unexpected"},
        {"2024-01-02T03:04:05.5a", "'Z'"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            DateTime::parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << text << " -> " << e.what();
        }
    }
}

// The fraction is written as six digits only when it is nonzero, and the offset only when one is
// set. Both 'Z' and "-00:00" come out as "+00:00". Parsing the written text must give back an
// equal value.
TEST(DateTimeIso, WritesFractionAndOffsetOnlyWhenSetAndRoundTrips) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024-01-02 03:04:05", "2024-01-02T03:04:05"},
        {"2024-01-02T03:04:05.000000", "2024-01-02T03:04:05"},
        {"2024-01-02T03:04:05.5", "2024-01-02T03:04:05.500000"},
        {"2024-01-02T03:04:05.000001", "2024-01-02T03:04:05.000001"},
        {"2024-01-02T03:04:05Z", "2024-01-02T03:04:05+00:00"},
        {"2024-01-02T03:04:05-00:00", "2024-01-02T03:04:05+00:00"},
        {"2024-01-02T03:04:05+0700", "2024-01-02T03:04:05+07:00"},
        {"2024-01-02T03:04:05-05:30", "2024-01-02T03:04:05-05:30"},
        {"2024-01-02T03:04:05-0001", "2024-01-02T03:04:05-00:01"},
        {"0001-01-01T00:00:00.25+23:59", "0001-01-01T00:00:00.250000+23:59"},
    };
    for (const auto& [text, iso] : cases) {
        const DateTime value = DateTime::parse(text);
        EXPECT_EQ(value.to_iso(), iso) << text;
        EXPECT_EQ(DateTime::parse(iso), value) << iso;
    }
}

// to_text is to_iso with a space in place of the 'T'.
TEST(DateTimeText, IsTheIsoFormWithABlankForTheT) {
    EXPECT_EQ(DateTime::parse("2024-01-02T03:04:05.5+07:00").to_text(), "2024-01-02 03:04:05.500000+07:00");
    EXPECT_EQ(DateTime::parse("2024-01-02T03:04:05").to_text(), "2024-01-02 03:04:05");
}

// The date and time fields without the offset, as a tuple. Tuples compare field by field from the
// year down.
auto fields(const DateTime& t) {
    return std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond);
}

// Truncates to microseconds and floors to whole seconds, so the remainder is the sub-second
// microsecond count. localtime_r then gives the local calendar fields, with tm_year counted from
// 1900 and tm_mon from 0.
DateTime local_fields(std::chrono::system_clock::time_point point) {
    using namespace std::chrono;
    const auto micros = time_point_cast<microseconds>(point);
    const auto whole = floor<seconds>(micros);
    const std::time_t time = system_clock::to_time_t(whole);
    std::tm tm{};
    localtime_r(&time, &tm);
    return at(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
              static_cast<int>((micros - whole).count()));
}

// Reading the clock before and after brackets the value that now_local returns.
TEST(DateTimeNow, IsTheLocalClockToTheMicrosecondWithoutOffset) {
    const auto before = local_fields(std::chrono::system_clock::now());
    const DateTime now = DateTime::now_local();
    const auto after = local_fields(std::chrono::system_clock::now());
    EXPECT_LE(fields(before), fields(now));
    EXPECT_LE(fields(now), fields(after));
    EXPECT_FALSE(now.utc_offset_minutes.has_value());
}

// Sets TZ for the test and restores it after, with the C library told each time.
class ZoneOverride {
  public:
    explicit ZoneOverride(const char* zone) {
        // tzset makes the C library re-read TZ, so local time follows the new zone at once.
        zone_.emplace("TZ", zone);
        tzset();
    }
    ~ZoneOverride() {
        // The old TZ is restored first, so the tzset that follows picks it up.
        zone_.reset();
        tzset();
    }
    ZoneOverride(const ZoneOverride&) = delete;
    ZoneOverride& operator=(const ZoneOverride&) = delete;

  private:
    // Held in an optional so the destructor can restore the variable before calling tzset.
    std::optional<mivo_test::EnvironmentVariable> zone_;
};

TEST(DateTimeNow, FollowsTheLocalZoneNotUtc) {
    using namespace std::chrono;
    std::optional<DateTime> east;
    std::optional<DateTime> utc;
    {
        ZoneOverride zone("UTC-7");  // POSIX form: seven hours east of UTC
        east = DateTime::now_local();
    }
    {
        ZoneOverride zone("UTC0");
        utc = DateTime::now_local();
    }
    const auto minutes_of_day = [](const DateTime& t) { return t.hour * 60 + t.minute; };
    // Adding a full day before the modulo keeps the result non-negative across midnight. For
    // example, 02:10 in the east and 19:10 in UTC give (130 - 1150 + 1440) % 1440 = 420.
    const int difference = (minutes_of_day(*east) - minutes_of_day(*utc) + 24 * 60) % (24 * 60);
    // The two readings lie within a minute of each other.
    EXPECT_GE(difference, 7 * 60 - 1);
    EXPECT_LE(difference, 7 * 60);
}

}  // namespace
}  // namespace mivo_cli
