#pragma once
// RFC 3339 date-times as the release feed writes them ("pub_date").
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vatuno::updater {

struct DateTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0; // east of UTC

    bool operator==(const DateTime&) const = default;
};

Result<DateTime> parse_rfc3339(std::string_view text);
// "2024-05-01T10:20:30.5+02:00"; "Z" for a zero offset; fraction without
// trailing zeros. Fails for a year outside 0..9999.
Result<std::string> format_rfc3339(const DateTime& dt);

} // namespace vatuno::updater
