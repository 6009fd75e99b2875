// Host parsing: IPv6, IPv4 (decimal, hex and octal parts), opaque hosts and
// domains through UTS #46 (ICU) with the URL Standard's settings.
#include "url/canonical.hpp"
#include "util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace vatuno::url::detail {

namespace {

bool is_ascii_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// U+0000, tab, LF, CR, space, # / : < > ? @ [ \ ] ^ |
constexpr bool forbidden_host(unsigned char c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

constexpr bool forbidden_domain(unsigned char c) {
    return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

Result<std::string> parse_ipv6(std::string_view in) {
    std::array<uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t i = 0;
    const size_t n = in.size();
    auto at = [&](size_t k) -> int { return k < n ? static_cast<unsigned char>(in[k]) : -1; };
    if (at(i) == ':') {
        if (at(i + 1) != ':')
            return fail("invalid IPv6 address: leading \":\" without \"::\"");
        i += 2;
        compress = ++piece;
    }
    while (at(i) != -1) {
        if (piece == 8)
            return fail("invalid IPv6 address: too many pieces");
        if (at(i) == ':') {
            if (compress != -1)
                return fail("invalid IPv6 address: more than one \"::\"");
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(i) != -1 && hex_value(static_cast<unsigned char>(at(i))) >= 0) {
            value = value * 16 + hex_value(static_cast<unsigned char>(at(i)));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0)
                return fail("invalid IPv6 address: empty IPv4 part");
            i -= length;
            if (piece > 6)
                return fail("invalid IPv6 address: IPv4 part too late");
            int seen = 0;
            while (at(i) != -1) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(i) == '.' && seen < 4)
                        ++i;
                    else
                        return fail("invalid IPv6 address: bad IPv4 part");
                }
                if (at(i) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(i))))
                    return fail("invalid IPv6 address: bad IPv4 part");
                while (at(i) != -1 && is_ascii_digit(static_cast<unsigned char>(at(i)))) {
                    int d = at(i) - '0';
                    if (v4 == -1)
                        v4 = d;
                    else if (v4 == 0)
                        return fail("invalid IPv6 address: leading zero in IPv4 part");
                    else
                        v4 = v4 * 10 + d;
                    if (v4 > 255)
                        return fail("invalid IPv6 address: IPv4 part out of range");
                    ++i;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            if (seen != 4)
                return fail("invalid IPv6 address: short IPv4 part");
            break;
        } else if (at(i) == ':') {
            ++i;
            if (at(i) == -1)
                return fail("invalid IPv6 address: trailing \":\"");
        } else if (at(i) != -1) {
            return fail("invalid IPv6 address: unexpected character");
        }
        address[piece] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail("invalid IPv6 address: too few pieces");
    }
    // Serialize: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int k = 0; k < 8;) {
        if (address[k] != 0) {
            ++k;
            continue;
        }
        int start = k;
        while (k < 8 && address[k] == 0)
            ++k;
        if (k - start > best_len) {
            best = start;
            best_len = k - start;
        }
    }
    std::string out = "[";
    static constexpr char digits[] = "0123456789abcdef";
    for (int k = 0; k < 8; ++k) {
        if (k == best) {
            out += k == 0 ? "::" : ":";
            k += best_len - 1;
            continue;
        }
        uint16_t v = address[k];
        char buf[4];
        int len = 0;
        do {
            buf[len++] = digits[v & 0xF];
            v >>= 4;
        } while (v);
        while (len)
            out += buf[--len];
        if (k != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// IPv4 number parser: nullopt for failure, saturates above 2^32.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (unsigned char c : in) {
        int d = hex_value(c);
        if (d < 0 || unsigned(d) >= radix)
            return std::nullopt;
        value = value * radix + d;
        if (value > (uint64_t(1) << 40))
            value = uint64_t(1) << 40;
    }
    return value;
}

bool ends_in_number(std::string_view in) {
    if (in.ends_with('.')) {
        if (in.size() == 1)
            return false;
        in.remove_suffix(1);
    }
    size_t dot = in.rfind('.');
    std::string_view last = dot == std::string_view::npos ? in : in.substr(dot + 1);
    if (!last.empty()) {
        bool digits = true;
        for (unsigned char c : last)
            digits = digits && is_ascii_digit(c);
        if (digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view in) {
    if (in.ends_with('.') && in.size() > 1)
        in.remove_suffix(1);
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        size_t dot = in.find('.', start);
        std::string_view part =
            in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 4)
            return fail("invalid IPv4 address: more than four parts");
        auto n = parse_ipv4_number(part);
        if (!n)
            return fail("invalid IPv4 address");
        numbers[count++] = *n;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (size_t k = 0; k + 1 < count; ++k)
        if (numbers[k] > 255)
            return fail("invalid IPv4 address: part out of range");
    if (numbers[count - 1] >= (uint64_t(1) << (8 * (5 - count))))
        return fail("invalid IPv4 address: out of range");
    uint64_t ipv4 = numbers[count - 1];
    for (size_t k = 0; k + 1 < count; ++k)
        ipv4 += numbers[k] << (8 * (3 - k));
    std::string out;
    for (int k = 3; k >= 0; --k) {
        out += std::to_string((ipv4 >> (8 * k)) & 0xFF);
        if (k)
            out += '.';
    }
    return out;
}

constexpr uint32_t dir_bit(UCharDirection d) {
    return uint32_t(1) << d;
}

// CheckBidi for one label of a domain name (a U-label, UTF-8). The current
// UTS #46 applies the Bidi Rule of RFC 5893 section 2 only to the right-to-left
// labels of a Bidi domain name: those holding a character of class R, AL or
// AN. Any such label makes the name a Bidi domain name, so a label without one
// passes here, as "1" in "1.<Arabic letter>" does, where the older rule
// refused it for starting with a digit.
bool breaks_bidi_rule(std::string_view label) {
    constexpr uint32_t kRtl = dir_bit(U_RIGHT_TO_LEFT) | dir_bit(U_RIGHT_TO_LEFT_ARABIC);
    constexpr uint32_t kNumbers = dir_bit(U_EUROPEAN_NUMBER) | dir_bit(U_ARABIC_NUMBER);
    // Condition 2: the classes a right-to-left label may hold.
    constexpr uint32_t kAllowed = kRtl | kNumbers | dir_bit(U_EUROPEAN_NUMBER_SEPARATOR) |
                                  dir_bit(U_COMMON_NUMBER_SEPARATOR) |
                                  dir_bit(U_EUROPEAN_NUMBER_TERMINATOR) | dir_bit(U_OTHER_NEUTRAL) |
                                  dir_bit(U_BOUNDARY_NEUTRAL) | dir_bit(U_DIR_NON_SPACING_MARK);
    uint32_t seen = 0;
    uint32_t first = 0;
    uint32_t last = 0; // the last class before any trailing NSM
    const auto size = static_cast<int32_t>(label.size());
    for (int32_t i = 0; i < size;) {
        UChar32 c = 0;
        U8_NEXT(label.data(), i, size, c);
        if (c < 0)
            return true;
        const uint32_t bit = dir_bit(u_charDirection(c));
        if (!first)
            first = bit;
        if (bit != dir_bit(U_DIR_NON_SPACING_MARK))
            last = bit;
        seen |= bit;
    }
    if (!(seen & (kRtl | dir_bit(U_ARABIC_NUMBER))))
        return false;
    // Condition 1 with condition 5: a label that starts with L is a
    // left-to-right label and may not hold R, AL or AN, so a right-to-left
    // label must start with R or AL.
    if (!(first & kRtl))
        return true;
    if (seen & ~kAllowed)
        return true; // condition 2
    if (!(last & (kRtl | kNumbers)))
        return true;                      // condition 3: end with R, AL, EN or AN, then NSM only
    return (seen & kNumbers) == kNumbers; // condition 4: not both EN and AN
}

// One of ICU's UTF-8 name conversions (ToASCII or ToUnicode) of the whole
// name, with a buffer that grows once when it is too small; `errors` gets
// UTS #46's error bits.
using NameConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                                   UErrorCode*);
Result<std::string> convert_name(const UIDNA* idna, NameConversion convert, std::string_view domain,
                                 uint32_t& errors) {
    std::string out(domain.size() * 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = convert(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            return fail(std::string("invalid domain: ") + u_errorName(status));
        errors = info.errors;
        out.resize(static_cast<size_t>(length));
        return out;
    }
    return fail("invalid domain: too long");
}

// The URL Standard's "domain to ASCII" with beStrict false: UTS #46 ToASCII,
// non-transitional, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off.
// ICU 72 applies the older Bidi Rule (to every label of a Bidi domain name), so
// it runs without UIDNA_CHECK_BIDI and breaks_bidi_rule checks the labels of
// ToUnicode's result instead; a name whose ASCII form has no "xn--" label is
// all ASCII and holds no right-to-left character.
// CheckHyphens and VerifyDnsLength are off, so the errors they would raise are
// left out of the verdict. The whole name goes in with its length: a label may
// hold any code point, U+0000 included, and the host parser refuses the
// forbidden ones afterwards.
Result<std::string> domain_to_ascii(std::string_view domain) {
    if (domain.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4))
        return fail("invalid domain: too long");
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made =
            uidna_openUTS46(UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!idna)
        return fail("invalid domain: IDNA processing is unavailable");
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    uint32_t errors = 0;
    auto out = convert_name(idna, uidna_nameToASCII_UTF8, domain, errors);
    if (!out)
        return out;
    if (errors & ~kIgnored)
        return fail("invalid domain: rejected by UTS #46 processing");
    if (out->empty())
        return fail("invalid domain: empty host");
    if (out->starts_with("xn--") || out->find(".xn--") != std::string::npos) {
        // ToUnicode of a name that ToASCII took: the labels it checked, with
        // Punycode labels decoded.
        auto unicode = convert_name(idna, uidna_nameToUnicodeUTF8, domain, errors);
        if (!unicode)
            return fail(unicode.error());
        for (size_t start = 0; start <= unicode->size();) {
            size_t end = std::min(unicode->find('.', start), unicode->size());
            if (breaks_bidi_rule(std::string_view(*unicode).substr(start, end - start)))
                return fail("invalid domain: a right-to-left label breaks the Bidi Rule");
            start = end + 1;
        }
    }
    return out;
}

} // namespace

bool repair_utf8(std::string_view in, std::string& out) {
    if (utf8_valid(in))
        return false;
    out = utf8_lossy(in);
    return true;
}

Result<std::string> parse_host(std::string_view input, bool not_special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return fail("invalid IPv6 address: missing \"]\"");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        std::string out;
        static constexpr char hex[] = "0123456789ABCDEF";
        for (unsigned char c : input) {
            if (forbidden_host(c))
                return fail("invalid host: forbidden host code point");
            if (c <= 0x1F || c >= 0x7F) {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }
    // Fast path: plain ASCII without percent-escapes or Punycode labels only
    // needs lower-casing.
    std::string ascii(input);
    bool simple = true;
    for (char& ch : ascii) {
        unsigned char c = ch;
        if (c >= 0x80 || c == '%') {
            simple = false;
            break;
        }
        ch = ascii_lower(ch);
    }
    if (simple && (ascii.starts_with("xn--") || ascii.find(".xn--") != std::string::npos))
        simple = false;
    if (!simple) {
        auto r = domain_to_ascii(percent_decode_lossy(input));
        if (!r)
            return r;
        ascii = std::move(*r);
    }
    if (ascii.empty())
        return fail("invalid host: empty host");
    for (unsigned char c : ascii)
        if (forbidden_domain(c))
            return fail("invalid host: forbidden domain code point");
    if (ends_in_number(ascii))
        return parse_ipv4(ascii);
    return ascii;
}

} // namespace vatuno::url::detail
