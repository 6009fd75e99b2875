/*
 * Parses and formats RFC 3339 timestamps. parse_rfc3339 moves a Reader cursor through the text
 * with fixed-width digit fields and single-character separators. It reads an optional fraction and
 * then a Z or a ±hh:mm offset. It checks the ranges only after the whole syntax has been read.
 * format_rfc3339 writes a DateTime back with trailing fraction zeros removed and a zero offset
 * written as Z.
 */
#include "services/updater/rfc3339.hpp"

#include <cstdlib>

#include "util/format.hpp"

namespace vatuno::updater {
namespace {

// Decimal with leading zeros up to `width` digits.
std::string zero_pad(long long value, std::size_t width) {
    // The width is only a minimum: zero_pad(7, 2) gives "07" and longer values stay as they are.
    std::string digits = std::to_string(value);
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Reads exactly count digits with no sign. A short or non-digit run fails with the component's
    // name.
    Result<int> digits(std::size_t count, std::string_view component) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') {
                return fail(format_text("the '{}' component could not be parsed", component));
            }
            value = value * 10 + (s_[pos_++] - '0');
        }
        return value;
    }
    Result<void> literal(std::string_view accepted, std::string_view what) {
        if (pos_ >= s_.size() || accepted.find(s_[pos_]) == std::string_view::npos) {
            return fail(format_text("a character literal was not valid ({})", what));
        }
        ++pos_;
        return {};
    }
    bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }
    // Reads without a bound check, so callers test done() or peek() first.
    char next() { return s_[pos_++]; }
    bool done() const { return pos_ >= s_.size(); }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool leap(int y) {
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Indexes by m - 1, so the month has to be 1..12 already. The range check on month runs before
    // the day check that calls this.
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

std::unexpected<std::string> out_of_range(std::string_view component) {
    return fail(format_text("the '{}' component is out of range", component));
}

} // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader r(text);
    DateTime dt;
    auto field = [&](int& out, std::size_t n, std::string_view name) -> Result<void> {
        auto v = r.digits(n, name);
        if (!v) {
            return fail(v.error());
        }
        out = *v;
        return {};
    };
    Result<void> step;
    // step keeps the first failing step's error, and the || chain stops at that step. The
    // four-digit year limits the year to 0000–9999.
    if (!(step = field(dt.year, 4, "year")) || !(step = r.literal("-", "date separator")) ||
        !(step = field(dt.month, 2, "month")) || !(step = r.literal("-", "date separator")) ||
        !(step = field(dt.day, 2, "day")) || !(step = r.literal("Tt", "date-time separator")) ||
        !(step = field(dt.hour, 2, "hour")) || !(step = r.literal(":", "time separator")) ||
        !(step = field(dt.minute, 2, "minute")) || !(step = r.literal(":", "time separator")) ||
        !(step = field(dt.second, 2, "second"))) {
        return fail(step.error());
    }
    if (r.peek('.')) {
        r.next();
        int count = 0;
        std::uint32_t nanos = 0;
        while (!r.done() && !r.peek('Z') && !r.peek('z') && !r.peek('+') && !r.peek('-')) {
            char c = r.next();
            if (c < '0' || c > '9') {
                return fail(std::string("the 'subsecond' component could not be parsed"));
            }
            // Digits past the ninth are read but dropped, and shorter fractions are scaled up:
            // ".5" gives 500000000 and ".1234567891" gives 123456789.
            if (count < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(c - '0');
            }
            ++count;
        }
        if (count == 0) {
            return fail(std::string("the 'subsecond' component could not be parsed"));
        }
        for (int i = count; i < 9; ++i) {
            nanos *= 10;
        }
        dt.nanosecond = nanos;
    }
    // A missing offset fails here, so "2024-13-01T00:00:00" reports the offset hour rather than
    // the month.
    if (r.done()) {
        return fail(std::string("the 'offset hour' component could not be parsed"));
    }
    char sign = r.next();
    if (sign == '+' || sign == '-') {
        int oh = 0;
        int om = 0;
        if (!(step = field(oh, 2, "offset hour")) || !(step = r.literal(":", "offset separator")) ||
            !(step = field(om, 2, "offset minute"))) {
            return fail(step.error());
        }
        if (oh > 23) {
            return out_of_range("offset hour");
        }
        if (om > 59) {
            return out_of_range("offset minute");
        }
        // "+05:30" gives 330 and "-05:30" gives -330. "-00:00" gives 0, which is written back as
        // Z.
        dt.offset_minutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
    } else if (sign != 'Z' && sign != 'z') {
        return fail(std::string("the 'offset hour' component could not be parsed"));
    }
    if (!r.done()) {
        return fail(std::string("unexpected trailing characters; the end of input was expected"));
    }
    // Ranges are checked only after the syntax has been fully accepted, in the order month, day,
    // hour, minute, second.
    if (dt.month < 1 || dt.month > 12) {
        return out_of_range("month");
    }
    if (dt.day < 1 || dt.day > days_in_month(dt.year, dt.month)) {
        return out_of_range("day");
    }
    if (dt.hour > 23) {
        return out_of_range("hour");
    }
    if (dt.minute > 59) {
        return out_of_range("minute");
    }
    if (dt.second == 60) {
        // A leap second is kept as the last instant of the minute before it.
        dt.second = 59;
        // Any fraction given with the leap second is overwritten, so 23:59:60.5 becomes
        // 23:59:59.999999999.
        dt.nanosecond = 999'999'999;
    } else if (dt.second > 59) {
        return out_of_range("second");
    }
    return dt;
}

Result<std::string> format_rfc3339(const DateTime& dt) {
    // Only years 0..9999 fit the four-digit field that parse_rfc3339 reads.
    if (dt.year < 0 || dt.year > 9999) {
        return fail("Failed to format date");
    }
    std::string out = format_text("{}-{}-{}T{}:{}:{}", zero_pad(dt.year, 4), zero_pad(dt.month, 2),
                                  zero_pad(dt.day, 2), zero_pad(dt.hour, 2), zero_pad(dt.minute, 2),
                                  zero_pad(dt.second, 2));
    if (dt.nanosecond != 0) {
        std::string frac = zero_pad(dt.nanosecond, 9);
        // A value of 120000000 nanoseconds is written as ".12". A zero fraction is left out
        // entirely.
        frac.erase(frac.find_last_not_of('0') + 1);
        out += '.';
        out += frac;
    }
    if (dt.offset_minutes == 0) {
        out += 'Z';
    } else {
        // An offset of -330 is written as "-05:30".
        const int m = std::abs(dt.offset_minutes);
        out += format_text("{}{}:{}", dt.offset_minutes < 0 ? '-' : '+', zero_pad(m / 60, 2),
                           zero_pad(m % 60, 2));
    }
    return out;
}

} // namespace vatuno::updater
