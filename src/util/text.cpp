/*
 * Case-folds and compares ASCII text, reads hex digits, and checks, repairs and percent-decodes
 * UTF-8 byte strings. One scanner, next_sequence, measures either one character or one maximal
 * invalid subpart at a time. utf8_valid stops at the first invalid subpart, while utf8_lossy
 * copies valid runs and writes one replacement character for each invalid subpart.
 * percent_decode_lossy first turns escapes into raw bytes and leaves all repair to utf8_lossy.
 */
#include "util/text.hpp"

#include <algorithm>

namespace vatuno {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The end of the sequence that starts at `i`: past a well-formed character
// (`whole` set) or past the maximal subpart of one, which is at least one byte.
std::size_t next_sequence(std::string_view bytes, std::size_t i, bool& whole) {
    whole = false;
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
        whole = true;
        return i + 1;
    }
    int needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        needed = 2;
        // For example, E0 80 fails at the second byte because 0x80 is below 0xA0, so only E0 is
        // consumed as invalid; 80 is then scanned on its own and becomes a second invalid subpart.
        lower = b == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        upper = b == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed = 3;
        lower = b == 0xF0 ? 0x90 : 0x80;
        upper = b == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        // Bytes 0x80-0xC1 and 0xF5-0xFF never start a character, so each one is a one-byte invalid
        // subpart.
        return i + 1;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < needed; ++k, ++j) {
        if (j >= bytes.size()) {
            return j;
        }
        auto c = static_cast<unsigned char>(bytes[j]);
        if (c < lower || c > upper) {
            return j; // the byte that broke the sequence starts over
        }
        // Only the first continuation byte has a narrowed range; the later ones take the full
        // 0x80-0xBF.
        lower = 0x80;
        upper = 0xBF;
    }
    whole = true;
    return j;
}

} // namespace

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), ascii_lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool utf8_valid(std::string_view bytes) {
    bool whole = true;
    for (std::size_t i = 0; i < bytes.size() && whole;) {
        i = static_cast<unsigned char>(bytes[i]) < 0x80 ? i + 1 : next_sequence(bytes, i, whole);
    }
    return whole;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Copy the run of well-formed characters in one go.
        std::size_t start = i;
        bool whole = true;
        std::size_t next = i;
        // The comma expression stores the end in `next` before it tests `whole`, so when the loop
        // stops on an invalid subpart, `next` already holds where that subpart ends.
        while (i < n && (next = next_sequence(bytes, i, whole), whole)) {
            i = next;
        }
        // For "a\xC3(" this copies 'a'. C3 expects a continuation byte but '(' breaks it, so one
        // replacement is written and '(' starts the next run.
        out.append(bytes.substr(start, i - start));
        if (i < n) {
            out += replacement_character; // one per maximal subpart
            i = next;
        }
    }
    return out;
}

std::string percent_decode_lossy(std::string_view text) {
    // Text with no escape still goes through utf8_lossy, so the result is valid UTF-8 either way.
    if (text.find('%') == std::string_view::npos) {
        return utf8_lossy(text);
    }
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = -1;
        int low = -1;
        // An escape needs two more characters that are both hex digits, so "%4" at the end or
        // "%zz" is copied byte for byte. A decoded byte such as %FF is left for utf8_lossy to
        // replace.
        if (text[i] == '%' && i + 2 < text.size() && (high = hex_value(text[i + 1])) >= 0 &&
            (low = hex_value(text[i + 2])) >= 0) {
            raw += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            raw += text[i];
        }
    }
    return utf8_lossy(raw);
}

} // namespace vatuno
