/*
 * Reads JSON text into boost::json values and writes values back as text in a fixed layout.
 * Reading first pre-scans the text for bracket nesting, then runs boost::json's basic_parser with
 * the Builder handler. Builder pushes each value onto a value_stack, reports container starts,
 * ends and keys to an optional observer, and rereads doubles with a correctly rounded conversion.
 * Writing walks the value recursively, escapes strings while checking their UTF-8, and prints
 * doubles through a Grisu2 digit generator and a set of layout rules. The equality and depth
 * helpers compare numbers across integer and double kinds and measure nesting without recursion.
 */
#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace vatuno {

namespace {

namespace bj = boost::json;

// Builds the value (as boost::json::parser does) and tells the observer.
struct Builder {
    // basic_parser takes these limits from its handler, and at the maximum they never end a parse,
    // so the handler adds no size limit of its own.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // This stack must be reset before the parser pushes onto it, and parse_json does so before the
    // first write.
    bj::value_stack stack;
    // When the observer is null, no events are sent and key parts are not collected.
    JsonParseObserver* observer = nullptr;
    std::string key;       // the parts of a long key, for the observer
    std::string number;    // the text of the number being read
    // on_double sets this flag so that parse_json can tell an overflow from other errors and can
    // quote the number's text.
    bool overflow = false; // a number past the range of a double

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) {
        if (observer) {
            observer->open(true);
        }
        return true;
    }
    // End events arrive after all members have been pushed; push_object(n) gathers the last n key
    // and value pairs into one object, and only then is the observer told of the close.
    bool on_object_end(std::size_t n, bj::error_code&) {
        stack.push_object(n);
        if (observer) {
            observer->close();
        }
        return true;
    }
    bool on_array_begin(bj::error_code&) {
        if (observer) {
            observer->open(false);
        }
        return true;
    }
    bool on_array_end(std::size_t n, bj::error_code&) {
        stack.push_array(n);
        if (observer) {
            observer->close();
        }
        return true;
    }
    // A key split across parts reaches the observer only when whole, at on_key. The stack receives
    // the parts as characters, which push_key joins with the final part.
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        if (observer) {
            key.append(s.data(), s.size());
        }
        stack.push_chars(s);
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        if (observer) {
            key.append(s.data(), s.size());
            observer->key(key);
            key.clear();
        }
        stack.push_key(s);
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        stack.push_string(s);
        return true;
    }
    // Number text split across parts is collected here. on_int64 and on_uint64 discard it, because
    // only doubles are read again.
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        number.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, bj::string_view s, bj::error_code& ec) {
        // The parser's own conversion is fast but not always the nearest
        // double (off by one place for some long numbers), and what the
        // writer wrote must read back unchanged: the text is read again with
        // the library's correctly rounded conversion. Out of its range, a
        // number too small stays the parser's zero; one too large is refused.
        number.append(s.data(), s.size());
        double nearest = 0;
        const char* end = number.data() + number.size();
        // When from_chars consumes the whole text, its result replaces d. Otherwise a finite d,
        // such as the parser's zero for a tiny number, is kept; an infinite d means overflow, and
        // the number text is left in place for parse_json's message.
        if (auto read = std::from_chars(number.data(), end, nearest);
            read.ec == std::errc{} && read.ptr == end) {
            d = nearest;
        } else if (!std::isfinite(d)) {
            overflow = true;
            // Returning false with ec set stops the parser.
            ec = bj::error::exponent_overflow;
            return false;
        }
        number.clear();
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(bj::error_code&) {
        stack.push_null();
        return true;
    }
    // Comment events are accepted and ignored.
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }
};

std::string parse_error(std::string_view text, std::size_t at, const std::string& reason) {
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    const std::size_t line_start = text.substr(0, at).rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? at + 1 : at - line_start;
    return "[json.exception.parse_error.101] parse error at line " + std::to_string(line) +
           ", column " + std::to_string(column) + ": " + reason;
}

// --- writing ---

constexpr char kHex[] = "0123456789abcdef";

// Writes four lowercase hex digits, so code must not exceed 0xFFFF.
void append_u_escape(std::string& out, unsigned code) {
    out += "\\u";
    out += kHex[(code >> 12) & 15];
    out += kHex[(code >> 8) & 15];
    out += kHex[(code >> 4) & 15];
    out += kHex[code & 15];
}

void append_code_point(std::string& out, std::uint32_t cp, std::string_view bytes,
                       bool ensure_ascii) {
    // These seven characters get their short escapes.
    switch (cp) {
    case 0x08:
        out += "\\b";
        return;
    case 0x09:
        out += "\\t";
        return;
    case 0x0A:
        out += "\\n";
        return;
    case 0x0C:
        out += "\\f";
        return;
    case 0x0D:
        out += "\\r";
        return;
    case 0x22:
        out += "\\\"";
        return;
    case 0x5C:
        out += "\\\\";
        return;
    default:
        break;
    }
    if (cp <= 0x1F || (ensure_ascii && cp >= 0x7F)) {
        if (cp <= 0xFFFF) {
            append_u_escape(out, cp);
        } else {
            append_u_escape(out, 0xD7C0 + (cp >> 10));
            append_u_escape(out, 0xDC00 + (cp & 0x3FF));
        }
        return;
    }
    // Anything not escaped is copied as its original bytes.
    out.append(bytes);
}

// The well-formed UTF-8 sequences: the range of the second byte for each
// lead byte (later bytes are 80-BF); length 0 for a byte that starts none.
struct Lead {
    int length;
    unsigned char low, high;
};
// The ranges rule out overlong forms (E0 needs A0 or above, F0 needs 90 or above), UTF-16
// surrogates (ED stops at 9F) and code points past U+10FFFF (F4 stops at 8F). C0, C1, F5 to FF and
// continuation bytes start no sequence.
Lead lead_of(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (b == 0xE0) {
        return {3, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {3, 0x80, 0x9F};
    }
    if (b >= 0xE1 && b <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (b == 0xF0) {
        return {4, 0x90, 0xBF};
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (b == 0xF4) {
        return {4, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

void append_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            // Runs of plain ASCII are copied at once.
            std::size_t j = i;
            while (j < s.size()) {
                const auto c = static_cast<unsigned char>(s[j]);
                // The run stops at any byte that may need an escape, DEL included, so that
                // ensure_ascii can escape it.
                if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                    break;
                }
                ++j;
            }
            if (j > i) {
                out.append(s.substr(i, j - i));
                i = j;
                continue;
            }
            // A byte that ends a run at once goes through append_code_point on its own.
            append_code_point(out, b, s.substr(i, 1), ensure_ascii);
            ++i;
            continue;
        }
        const Lead lead = lead_of(b);
        // The mask keeps the lead's payload bits: 5 for a two-byte sequence, 4 for three and 3 for
        // four.
        std::uint32_t cp = b & (lead.length == 2 ? 0x1F : lead.length == 3 ? 0x0F : 0x07);
        std::size_t j = i + 1;
        bool complete = lead.length > 0;
        for (int k = 1; complete && k < lead.length; ++k, ++j) {
            // Only the second byte has a range that depends on the lead; later bytes must be 80 to
            // BF.
            const unsigned char low = k == 1 ? lead.low : 0x80;
            const unsigned char high = k == 1 ? lead.high : 0xBF;
            if (j >= s.size() || static_cast<unsigned char>(s[j]) < low ||
                static_cast<unsigned char>(s[j]) > high) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        if (!complete) {
            // One replacement for the longest broken start; the byte that
            // broke it is read again on its own.
            if (ensure_ascii) {
                out += "\\ufffd";
            } else {
                out += "\xEF\xBF\xBD";
            }
            // For "\xE2\x28", the check fails at the second byte with j = i + 1, so one U+FFFD is
            // written and "(" is then copied as ASCII. A truncated "\xE2\x82" at the end gives one
            // replacement for both bytes.
            i = lead.length == 0 ? i + 1 : j;
            continue;
        }
        append_code_point(out, cp, s.substr(i, j - i), ensure_ascii);
        i = j;
    }
    out += '"';
}

// Shortest digits of a double with Grisu2 (Loitsch, "Printing floating-point
// numbers quickly and accurately with integers", 2010): digits that read back
// to the same double, as the shell has always written them. Grisu2 is not
// always the shortest or closest form std::to_chars finds (0.00510992 comes
// out as 0.0051099199999999996), and stored files and peers hold its form.
namespace grisu {

// The value is f * 2^e, with a 64-bit significand and a binary exponent.
struct Fp {
    std::uint64_t f;
    int e;
};

// Assumes both exponents are equal and x.f >= y.f; the result keeps x's exponent.
Fp sub(Fp x, Fp y) {
    return {x.f - y.f, x.e};
}

// Keeps the high 64 bits of the 128-bit product, rounded by adding half of the dropped low word;
// the exponent grows by 64 for the dropped bits.
Fp mul(Fp x, Fp y) {
    const auto p = static_cast<unsigned __int128>(x.f) * y.f + (std::uint64_t{1} << 63);
    return {static_cast<std::uint64_t>(p >> 64), x.e + y.e + 64};
}

// Shifts until the top bit is set. On zero this never ends, so f must be nonzero, which digits
// ensures by requiring value > 0.
Fp normalize(Fp x) {
    while ((x.f >> 63) == 0) {
        x.f <<= 1;
        --x.e;
    }
    return x;
}

// Shifts left down to the smaller exponent e, so x.e must be at least e.
Fp normalize_to(Fp x, int e) {
    return {x.f << (x.e - e), e};
}

struct CachedPower {
    std::uint64_t f;
    int e;
    int k;
};

// 10^k for k = -300, -292, ..., 324, rounded to 64 significant bits.
constexpr CachedPower kPowers[] = {
    {0xAB70FE17C79AC6CA, -1060, -300}, {0xFF77B1FCBEBCDC4F, -1034, -292},
    {0xBE5691EF416BD60C, -1007, -284}, {0x8DD01FAD907FFC3C, -980, -276},
    {0xD3515C2831559A83, -954, -268},  {0x9D71AC8FADA6C9B5, -927, -260},
    {0xEA9C227723EE8BCB, -901, -252},  {0xAECC49914078536D, -874, -244},
    {0x823C12795DB6CE57, -847, -236},  {0xC21094364DFB5637, -821, -228},
    {0x9096EA6F3848984F, -794, -220},  {0xD77485CB25823AC7, -768, -212},
    {0xA086CFCD97BF97F4, -741, -204},  {0xEF340A98172AACE5, -715, -196},
    {0xB23867FB2A35B28E, -688, -188},  {0x84C8D4DFD2C63F3B, -661, -180},
    {0xC5DD44271AD3CDBA, -635, -172},  {0x936B9FCEBB25C996, -608, -164},
    {0xDBAC6C247D62A584, -582, -156},  {0xA3AB66580D5FDAF6, -555, -148},
    {0xF3E2F893DEC3F126, -529, -140},  {0xB5B5ADA8AAFF80B8, -502, -132},
    {0x87625F056C7C4A8B, -475, -124},  {0xC9BCFF6034C13053, -449, -116},
    {0x964E858C91BA2655, -422, -108},  {0xDFF9772470297EBD, -396, -100},
    {0xA6DFBD9FB8E5B88F, -369, -92},   {0xF8A95FCF88747D94, -343, -84},
    {0xB94470938FA89BCF, -316, -76},   {0x8A08F0F8BF0F156B, -289, -68},
    {0xCDB02555653131B6, -263, -60},   {0x993FE2C6D07B7FAC, -236, -52},
    {0xE45C10C42A2B3B06, -210, -44},   {0xAA242499697392D3, -183, -36},
    {0xFD87B5F28300CA0E, -157, -28},   {0xBCE5086492111AEB, -130, -20},
    {0x8CBCCC096F5088CC, -103, -12},   {0xD1B71758E219652C, -77, -4},
    {0x9C40000000000000, -50, 4},      {0xE8D4A51000000000, -24, 12},
    {0xAD78EBC5AC620000, 3, 20},       {0x813F3978F8940984, 30, 28},
    {0xC097CE7BC90715B3, 56, 36},      {0x8F7E32CE7BEA5C70, 83, 44},
    {0xD5D238A4ABE98068, 109, 52},     {0x9F4F2726179A2245, 136, 60},
    {0xED63A231D4C4FB27, 162, 68},     {0xB0DE65388CC8ADA8, 189, 76},
    {0x83C7088E1AAB65DB, 216, 84},     {0xC45D1DF942711D9A, 242, 92},
    {0x924D692CA61BE758, 269, 100},    {0xDA01EE641A708DEA, 295, 108},
    {0xA26DA3999AEF774A, 322, 116},    {0xF209787BB47D6B85, 348, 124},
    {0xB454E4A179DD1877, 375, 132},    {0x865B86925B9BC5C2, 402, 140},
    {0xC83553C5C8965D3D, 428, 148},    {0x952AB45CFA97A0B3, 455, 156},
    {0xDE469FBD99A05FE3, 481, 164},    {0xA59BC234DB398C25, 508, 172},
    {0xF6C69A72A3989F5C, 534, 180},    {0xB7DCBF5354E9BECE, 561, 188},
    {0x88FCF317F22241E2, 588, 196},    {0xCC20CE9BD35C78A5, 614, 204},
    {0x98165AF37B2153DF, 641, 212},    {0xE2A0B5DC971F303A, 667, 220},
    {0xA8D9D1535CE3B396, 694, 228},    {0xFB9B7CD9A4A7443C, 720, 236},
    {0xBB764C4CA7A44410, 747, 244},    {0x8BAB8EEFB6409C1A, 774, 252},
    {0xD01FEF10A657842C, 800, 260},    {0x9B10A4E5E9913129, 827, 268},
    {0xE7109BFBA19C0C9D, 853, 276},    {0xAC2820D9623BF429, 880, 284},
    {0x80444B5E7AA7CF85, 907, 292},    {0xBF21E44003ACDD2D, 933, 300},
    {0x8E679C2F5E44FF8F, 960, 308},    {0xD433179D9C8CB841, 986, 316},
    {0x9E19DB92B4E31BA9, 1013, 324},
};

constexpr int kAlpha = -60;

// Estimates from e the decimal exponent k that brings the scaled exponent up to about kAlpha, then
// rounds up to the next table entry, since entries are 8 powers apart starting at 10^-300: index =
// ceil((300 + k) / 8).
CachedPower cached_power(int e) {
    const int f = kAlpha - e - 1;
    const int k = (f * 78913) / (1 << 18) + static_cast<int>(f > 0);
    const int index = (300 + k + 7) / 8;
    return kPowers[index];
}

// rest is the distance from the written digits to M_plus, and dist is the distance from w to
// M_plus. Each step lowers the last digit by one, moving the candidate ten_k toward M_minus.
// Stepping stops when the next step would leave the interval (delta - rest < ten_k) or would no
// longer bring the candidate closer to w.
void round_last(char* buf, int len, std::uint64_t dist, std::uint64_t delta, std::uint64_t rest,
                std::uint64_t ten_k) {
    while (rest < dist && delta - rest >= ten_k &&
           (rest + ten_k < dist || dist - rest > rest + ten_k - dist)) {
        --buf[len - 1];
        rest += ten_k;
    }
}

// Writes the digits into `buf` (at least 17 chars), returns their count and
// sets `exponent` so that the value is digits * 10^exponent. `value` > 0.
int digits(char* buf, int& exponent, double value) {
    std::uint64_t bits = 0;
    // The sign bit is clear because value > 0, so bits >> 52 is the biased exponent alone.
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t hidden = std::uint64_t{1} << 52;
    const auto biased = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & (hidden - 1);
    // 1075 is the 1023 bias plus the 52 fraction bits. Subnormals (biased 0) have no hidden bit
    // and take the smallest exponent.
    const Fp v = biased == 0 ? Fp{fraction, 1 - 1075} : Fp{fraction + hidden, biased - 1075};
    // At an exact power of two above the smallest normal, the next lower double is half as far
    // away, so the lower boundary lies a quarter step below rather than half a step.
    const bool lower_closer = fraction == 0 && biased > 1;
    // plus and minus are the midpoints to the neighbouring doubles, in doubled units so that they
    // stay integers. minus is moved to plus's exponent so the two can be subtracted.
    const Fp plus = normalize({2 * v.f + 1, v.e - 1});
    const Fp minus =
        normalize_to(lower_closer ? Fp{4 * v.f - 1, v.e - 2} : Fp{2 * v.f - 1, v.e - 1}, plus.e);

    const CachedPower c = cached_power(plus.e);
    const Fp scale{c.f, c.e};
    const Fp w = mul(normalize(v), scale);
    const Fp w_minus = mul(minus, scale);
    const Fp w_plus = mul(plus, scale);
    // M_minus and M_plus are pulled in by one unit to cover the rounding of mul, so any digits
    // inside them still read back to value.
    const Fp M_minus{w_minus.f + 1, w_minus.e};
    const Fp M_plus{w_plus.f - 1, w_plus.e};
    // Scaling by 10^k means the digits count in units of 10^-k.
    exponent = -c.k;

    // dist is the distance from w to the upper bound, and delta is the width of the whole
    // interval.
    std::uint64_t dist = sub(M_plus, w).f;
    std::uint64_t delta = sub(M_plus, M_minus).f;
    // one is 1.0 at M_plus's exponent; it splits M_plus into an integer part p1 and a fraction p2.
    const Fp one{std::uint64_t{1} << -M_plus.e, M_plus.e};
    auto p1 = static_cast<std::uint32_t>(M_plus.f >> -one.e);
    std::uint64_t p2 = M_plus.f & (one.f - 1);

    // pow10 ends as the largest power of ten not above p1, up to ten digits, and n as p1's digit
    // count.
    std::uint32_t pow10 = 1;
    int n = 1;
    while (n < 10 && p1 >= pow10 * 10) {
        pow10 *= 10;
        ++n;
    }
    int len = 0;
    // Integer digits are produced from the top. After each digit, rest is the value of the digits
    // not yet written; once that fits within delta the digits so far lie in the interval, and the
    // exponent gains the n places left unwritten.
    while (n > 0) {
        const std::uint32_t d = p1 / pow10;
        p1 %= pow10;
        buf[len++] = static_cast<char>('0' + d);
        --n;
        const std::uint64_t rest = (std::uint64_t{p1} << -one.e) + p2;
        if (rest <= delta) {
            exponent += n;
            round_last(buf, len, dist, delta, rest, std::uint64_t{pow10} << -one.e);
            return len;
        }
        pow10 /= 10;
    }
    // Each multiplication by ten brings the next fraction digit above the binary point. delta and
    // dist are scaled with it so that the comparisons stay in the same units, and m counts the
    // digits to lower the exponent.
    int m = 0;
    for (;;) {
        p2 *= 10;
        const std::uint64_t d = p2 >> -one.e;
        p2 &= one.f - 1;
        buf[len++] = static_cast<char>('0' + d);
        ++m;
        delta *= 10;
        dist *= 10;
        if (p2 <= delta) {
            break;
        }
    }
    exponent -= m;
    round_last(buf, len, dist, delta, p2, one.f);
    return len;
}

} // namespace grisu

void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // Zero is handled here because digits needs value > 0; signbit keeps negative zero as "-0.0".
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    if (d < 0) {
        out += '-';
        d = -d;
    }
    char buf[24];
    int exponent = 0;
    const int k = grisu::digits(buf, exponent, d);
    const std::string_view digits(buf, static_cast<std::size_t>(k));
    const int n = k + exponent; // the decimal point sits after n digits
    // A whole number of up to 15 digits: 1500 gives digits "15" with exponent 2, so n = 4 and the
    // output is "1500.0".
    if (k <= n && n <= 15) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 15) {
        out.append(digits.substr(0, static_cast<std::size_t>(n)));
        out += '.';
        out.append(digits.substr(static_cast<std::size_t>(n)));
    } else if (-4 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        // Otherwise scientific form with a signed exponent of at least two digits: 1e20 gives
        // "1e+20" and 1.5e-7 gives "1.5e-07".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits.substr(1));
        }
        out += 'e';
        int x = n - 1;
        out += x < 0 ? '-' : '+';
        x = x < 0 ? -x : x;
        if (x < 10) {
            out += '0';
        }
        out += std::to_string(x);
    }
}

template <class Int> void append_integer(std::string& out, Int i) {
    // 24 characters hold any 64-bit integer with its sign.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, end);
}

// With indent < 0 the text is compact. Otherwise each member goes on its own line, indented by
// indent spaces per level, with ": " after each key. Empty containers stay "{}" and "[]". The
// function recurses one level per nesting level.
void append_value(std::string& out, const Json& v, int indent, bool ensure_ascii, int depth) {
    const auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
    };
    switch (v.kind()) {
    case bj::kind::object: {
        const auto& o = v.get_object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        // Members are written in the object's stored order.
        for (const auto& [key, value] : o) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent >= 0) {
                newline(depth + 1);
            }
            append_string(out, std::string_view(key.data(), key.size()), ensure_ascii);
            out += indent >= 0 ? ": " : ":";
            append_value(out, value, indent, ensure_ascii, depth + 1);
        }
        if (indent >= 0) {
            newline(depth);
        }
        out += '}';
        return;
    }
    case bj::kind::array: {
        const auto& a = v.get_array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : a) {
            if (!first) {
                out += ',';
            }
            first = false;
            if (indent >= 0) {
                newline(depth + 1);
            }
            append_value(out, item, indent, ensure_ascii, depth + 1);
        }
        if (indent >= 0) {
            newline(depth);
        }
        out += ']';
        return;
    }
    case bj::kind::string: {
        const auto& s = v.get_string();
        append_string(out, std::string_view(s.data(), s.size()), ensure_ascii);
        return;
    }
    case bj::kind::int64:
        append_integer(out, v.get_int64());
        return;
    case bj::kind::uint64:
        append_integer(out, v.get_uint64());
        return;
    case bj::kind::double_:
        append_double(out, v.get_double());
        return;
    case bj::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        return;
    case bj::kind::null:
        out += "null";
        return;
    }
}

} // namespace

// Counts brackets outside strings without checking any other syntax, so that input nested past the
// limit is refused before the parser starts. Malformed text that passes here is left for the parse
// to reject.
Result<void> check_json_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"': {
            // A string ends at the first quote that follows an even number
            // of backslashes. Strings hold most of a large text: theirs is
            // skipped a quote at a time rather than a byte at a time.
            const std::size_t start = i;
            for (;;) {
                // The search starts after the current quote, so one memchr covers a whole run of
                // plain string bytes.
                const void* quote = std::memchr(text.data() + i + 1, '"', text.size() - i - 1);
                if (!quote) {
                    return {}; // an open string: the parse says so
                }
                i = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
                std::size_t run = 0;
                // Counts the backslashes just before the quote, stopping at the opening quote. In
                // "a\\" the quote follows two backslashes and closes the string; after a single
                // backslash it does not.
                while (i - run - 1 > start && text[i - run - 1] == '\\') {
                    ++run;
                }
                if (run % 2 == 0) {
                    break;
                }
            }
            break;
        }
        case '[':
        case '{':
            // Fails as soon as the depth passes limit, giving a 1-based byte position.
            if (++depth > limit) {
                return fail("JSON nested deeper than " + std::to_string(limit) +
                            " levels (at byte " + std::to_string(i + 1) + ")");
            }
            break;
        case ']':
        case '}':
            // A closing bracket with nothing open is not JSON; the parse says so.
            if (depth > 0) {
                --depth;
            }
            break;
        default:
            break;
        }
    }
    return {};
}

Result<Json> parse_json(std::string_view text, JsonParseObserver* observer) {
    if (auto depth = check_json_depth(text); !depth) {
        return fail(depth.error());
    }
    // A byte order mark is no part of the value.
    std::size_t skipped = 0;
    if (text.starts_with("\xEF\xBB\xBF")) {
        skipped = 3;
    }
    bj::parse_options options;
    options.max_depth = kJsonDepthLimit + 1; // the pre-scan above is the limit
    bj::basic_parser<Builder> parser(options);
    // The stack is reset before the first push, and release at the end hands over the finished
    // value.
    parser.handler().stack.reset();
    parser.handler().observer = observer;
    bj::error_code ec;
    const std::string_view rest = text.substr(skipped);
    // more = false tells the parser that the text is complete. write_some stops after one complete
    // value, so used shows where any trailing text begins.
    const std::size_t used = parser.write_some(false, rest.data(), rest.size(), ec);
    // This is checked before ec because an overflow also sets ec, and the range message is the one
    // reported.
    if (parser.handler().overflow) {
        return fail("[json.exception.out_of_range.406] number overflow parsing '" +
                    parser.handler().number + "'");
    }
    if (ec) {
        // Offsets count from the start of the whole text, byte order mark included.
        return fail(parse_error(text, skipped + used, ec.message()));
    }
    // Text after a complete value, as in "[1] x", is refused rather than ignored.
    if (used < rest.size()) {
        return fail(parse_error(text, skipped + used, "extra data"));
    }
    return parser.handler().stack.release();
}

void append_json(std::string& out, const Json& value, int indent, bool ensure_ascii) {
    append_value(out, value, indent, ensure_ascii, 0);
}

std::string dump_json(const Json& value, int indent, bool ensure_ascii) {
    std::string out;
    append_json(out, value, indent, ensure_ascii);
    return out;
}

bool json_equal(const Json& a, const Json& b) {
    // When either number is a double, both are compared through json_double; two integers are
    // compared by boost.json's own equality.
    if (a.is_number() && b.is_number()) {
        if (a.is_double() || b.is_double()) {
            return json_double(a) == json_double(b);
        }
        return a == b; // int64 and uint64 by value
    }
    // Once numbers are dealt with, values of different kinds are never equal.
    if (a.kind() != b.kind()) {
        return false;
    }
    if (const auto* x = a.if_array()) {
        const auto& y = b.get_array();
        return x->size() == y.size() && std::equal(x->begin(), x->end(), y.begin(), json_equal);
    }
    if (const auto* x = a.if_object()) {
        const auto& y = b.get_object();
        // Objects are compared member by member in stored order, so the same members in a
        // different order are unequal. Both arrays and objects recurse, so nested numbers follow
        // the same rules.
        return x->size() == y.size() &&
               std::equal(x->begin(), x->end(), y.begin(), [](const auto& m, const auto& n) {
                   return m.key() == n.key() && json_equal(m.value(), n.value());
               });
    }
    // Strings, bools and null are compared by boost.json's own equality.
    return a == b;
}

std::size_t json_depth(const Json& value) {
    // Scalars have depth 0 and each array or object adds one over its parent: [] is 1 and
    // {"a":[1]} is 2. An explicit stack keeps deep values off the call stack.
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) {
            continue;
        }
        ++depth;
        deepest = std::max(deepest, depth);
        if (const auto* a = item->if_array()) {
            for (const auto& child : *a) {
                pending.emplace_back(&child, depth);
            }
        } else {
            for (const auto& [key, child] : item->get_object()) {
                pending.emplace_back(&child, depth);
            }
        }
    }
    return deepest;
}

Result<void> check_json_depth(const Json& value, std::size_t limit) {
    // Applies the text check's limit to a value that is already built, walking the whole value
    // before comparing.
    if (json_depth(value) > limit) {
        return fail("JSON nested deeper than " + std::to_string(limit) + " levels");
    }
    return {};
}

} // namespace vatuno
