// A date and time to the microsecond, with an optional offset from UTC.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mivo_cli {

struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    std::optional<int> utc_offset_minutes;  // absent: a local time without a zone

    // ISO-8601: date, "T" or a blank, time, up to six fraction digits, an optional "Z", "+HH:MM", "-HH:MM",
    // "+HHMM" or "-HHMM". A date alone is refused. Throws std::invalid_argument, naming the reason.
    static DateTime parse(std::string_view text);
    // The local wall-clock time, without an offset.
    static DateTime now_local();
    // "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when there are microseconds, then "+HH:MM" when an offset is set.
    std::string to_iso() const;
    // The ISO-8601 form with a blank in place of the "T", as shown to the user.
    std::string to_text() const;

    bool operator==(const DateTime&) const = default;
};

}  // namespace mivo_cli
