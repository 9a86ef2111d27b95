/*
 * Parses ISO-8601 date-time text into a DateTime and writes it back as text. Parsing runs through
 * an anonymous Cursor that consumes the text left to right and throws std::invalid_argument with a
 * reason at the first mismatch. Each group of fields is range-checked once it is read, and the day
 * limit comes from days_in_month. now_local fills a DateTime from the system clock and the local
 * zone, with no offset, and to_text reuses to_iso.
 */
#include "mivo_cli/datetime.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>

namespace mivo_cli {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Needs month in 1..12 for the table index; parse checks the month's range before calling
    // this.
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Reads the text from left to right; every failure names what was expected there.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }

    // Advances only on a match, so a failed take leaves the position for the next alternative to
    // try.
    bool take(char c) {
        if (at_end() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    void expect(char c, const char* reason) {
        if (!take(c)) throw std::invalid_argument(reason);
    }

    // Exactly `count` ASCII digits; locale-independent on purpose.
    int number(std::size_t count, const char* reason) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (at_end() || text_[pos_] < '0' || text_[pos_] > '9') throw std::invalid_argument(reason);
            // Callers ask for two or four digits, so the value stays far below int overflow.
            value = value * 10 + (text_[pos_++] - '0');
        }
        return value;
    }

    // Up to six digits after the point, scaled to microseconds (".5" is 500000).
    int fraction() {
        int value = 0;
        std::size_t digits = 0;
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            // The count is checked before the digit is added, so the value never exceeds 999999.
            if (++digits > 6) throw std::invalid_argument("at most 6 digits may follow the decimal point");
            value = value * 10 + (text_[pos_++] - '0');
        }
        if (digits == 0) throw std::invalid_argument("expected 1 to 6 digits after the decimal point");
        // Example: ".25" reads 25 with two digits, then four multiplications give 250000.
        for (; digits < 6; ++digits) value *= 10;
        return value;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

void check_range(int value, int low, int high, const char* reason) {
    if (value < low || value > high) throw std::invalid_argument(reason);
}

int parse_offset(Cursor& in) {
    if (in.take('Z')) return 0;
    int sign = 0;
    if (in.take('+')) {
        sign = 1;
    } else if (in.take('-')) {
        sign = -1;
    } else {
        throw std::invalid_argument("expected 'Z', +HH:MM or -HH:MM after the time");
    }
    const char* form = "expected the offset as +HH:MM, -HH:MM, +HHMM or -HHMM";
    const int hours = in.number(2, form);
    // The colon is optional, so "+0530" and "+05:30" both give 330 minutes.
    in.take(':');
    const int minutes = in.number(2, form);
    check_range(hours, 0, 23, "offset must be less than 24 hours");
    check_range(minutes, 0, 59, "offset minutes must be 0 to 59");
    // Example: "-05:30" gives -1 * (5 * 60 + 30) = -330.
    return sign * (hours * 60 + minutes);
}

}  // namespace

DateTime DateTime::parse(std::string_view text) {
    Cursor in(text);
    DateTime result;

    const char* date_form = "expected a date as YYYY-MM-DD";
    result.year = in.number(4, date_form);
    in.expect('-', date_form);
    result.month = in.number(2, date_form);
    in.expect('-', date_form);
    result.day = in.number(2, date_form);
    check_range(result.year, 1, 9999, "year must be 1 to 9999");
    check_range(result.month, 1, 12, "month must be 1 to 12");
    // Runs after the month check so the table lookup is valid; "2023-02-29" fails, "2024-02-29"
    // passes.
    check_range(result.day, 1, days_in_month(result.year, result.month), "day is out of range for the month");

    // A date alone is not a point in time; the time of day is required.
    if (in.at_end()) throw std::invalid_argument("expected a time of day after the date");
    if (!in.take('T') && !in.take(' ')) {
        throw std::invalid_argument("expected 'T' or a blank between date and time");
    }

    const char* time_form = "expected a time as HH:MM:SS";
    result.hour = in.number(2, time_form);
    in.expect(':', time_form);
    result.minute = in.number(2, time_form);
    in.expect(':', time_form);
    result.second = in.number(2, time_form);
    check_range(result.hour, 0, 23, "hour must be 0 to 23");
    check_range(result.minute, 0, 59, "minute must be 0 to 59");
    check_range(result.second, 0, 59, "second must be 0 to 59");

    // Fraction and offset are each optional; leftover text such as "x" reaches parse_offset and
    // fails there.
    if (in.take('.')) result.microsecond = in.fraction();
    if (!in.at_end()) result.utc_offset_minutes = parse_offset(in);
    if (!in.at_end()) throw std::invalid_argument("unexpected characters after the date and time");
    return result;
}

DateTime DateTime::now_local() {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    // floor rather than truncation keeps the microsecond remainder in 0..999999 even before the
    // epoch.
    const auto seconds = floor<std::chrono::seconds>(now);
    const std::time_t time = system_clock::to_time_t(seconds);
    std::tm local{};
    // localtime_r writes into the caller's struct instead of shared static storage.
    if (localtime_r(&time, &local) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot read the local time");
    }
    DateTime result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.microsecond = static_cast<int>((now - seconds).count());
    return result;
}

std::string DateTime::to_iso() const {
    char buffer[96];
    int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                               minute, second);
    std::string text(buffer, static_cast<std::size_t>(length));
    // Zero microseconds are left out, so ".000000" does not survive a round trip as text, though
    // the values compare equal.
    if (microsecond != 0) {
        length = std::snprintf(buffer, sizeof buffer, ".%06d", microsecond);
        text.append(buffer, static_cast<std::size_t>(length));
    }
    // An offset of zero is written "+00:00", never "Z"; -330 becomes "-05:30".
    if (utc_offset_minutes) {
        const int offset = *utc_offset_minutes;
        const int magnitude = offset < 0 ? -offset : offset;
        length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 60,
                               magnitude % 60);
        text.append(buffer, static_cast<std::size_t>(length));
    }
    return text;
}

std::string DateTime::to_text() const {
    std::string text = to_iso();
    // Index 10 is the 'T' when the year has four digits, as parse guarantees with its range
    // 1..9999.
    text[10] = ' ';
    return text;
}

}  // namespace mivo_cli
