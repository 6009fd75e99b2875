/*
 * Encodes bytes as standard-alphabet base64 with "=" padding, and decodes such text back under
 * strict checks. Encoding turns each whole group of three bytes into four symbols and then writes
 * a padded tail. Decoding looks up every byte in a 256-entry table built at compile time. One loop
 * decodes the complete quads, and a separate pass checks the final partial or padded quad for
 * where its padding sits, its length and stray low bits before its bytes are added. Errors name
 * the offending byte value and its offset.
 */
#include "util/base64.hpp"

#include <array>

#include "util/format.hpp"

namespace vatuno {
namespace {

// No alphabet index reaches 0xFF, since indices run 0 to 63, so this marker cannot be mistaken for
// a symbol.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each alphabet byte to its 6-bit index. Every other byte, "=" included, maps to kInvalid, so
// the decoder must test for padding before it looks a byte up.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}
constexpr auto kTable = make_table();

// The byte is printed as a number, so for "QQQQ\n" the newline is reported as symbol 10 at offset
// 4.
std::unexpected<std::string> invalid_symbol(std::size_t offset, std::uint8_t byte) {
    return fail(format_text("Invalid symbol {}, offset {}.", unsigned{byte}, offset));
}

} // namespace

void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    // Four symbols are written for each started group of three bytes: 5 bytes give (5+2)/3*4 = 8
    // symbols.
    const std::size_t size = (bytes.size() + 2) / 3 * 4;
    // The callback fills only the part after start, and returning start + size keeps the earlier
    // text and sets the final length.
    out.resize_and_overwrite(start + size, [&](char* buffer, std::size_t) {
        char* o = buffer + start;
        std::size_t i = 0;
        // Each group of three bytes forms 24 bits, which are split from the top into four 6-bit
        // indices.
        for (; i + 3 <= bytes.size(); i += 3) {
            std::uint32_t v =
                (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
            *o++ = kAlphabet[(v >> 18) & 63];
            *o++ = kAlphabet[(v >> 12) & 63];
            *o++ = kAlphabet[(v >> 6) & 63];
            *o++ = kAlphabet[v & 63];
        }
        // One leftover byte gives two symbols and "==", two give three symbols and "=". For the
        // single byte 0x41, v = 0x410000 gives indices 16 and 16, so the output is "QQ==".
        if (std::size_t rest = bytes.size() - i; rest > 0) {
            std::uint32_t v = std::uint32_t{bytes[i]} << 16;
            if (rest == 2) {
                v |= std::uint32_t{bytes[i + 1]} << 8;
            }
            *o++ = kAlphabet[(v >> 18) & 63];
            *o++ = kAlphabet[(v >> 12) & 63];
            *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
            *o++ = '=';
        }
        return start + size;
    });
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_append(out, bytes);
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    const std::size_t rem = n % 4;

    // A lone trailing byte that is not even a symbol is reported as such
    // (a stray line end, typically) rather than as a length problem.
    if (rem == 1 && in[n - 1] != kPad && kTable[in[n - 1]] == kInvalid) {
        return invalid_symbol(n - 1, in[n - 1]);
    }
    // Every complete quad except the last one, which may carry padding.
    std::size_t body_end = n - rem;
    // When the length is a multiple of four, the last full quad is held back so that the tail pass
    // can accept its padding; otherwise the tail is the rem leftover symbols.
    if (rem == 0) {
        body_end = n >= 4 ? n - 4 : 0;
    }

    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3 + 3);
    for (std::size_t i = 0; i < body_end; i += 4) {
        std::uint32_t acc = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            std::uint8_t v = kTable[in[i + j]];
            if (v == kInvalid) {
                return invalid_symbol(i + j, in[i + j]);
            }
            // The four 6-bit values fill the low 24 bits of acc, which are then split into three
            // bytes from the top.
            acc = (acc << 6) | v;
        }
        out.push_back(static_cast<std::uint8_t>(acc >> 16));
        out.push_back(static_cast<std::uint8_t>(acc >> 8));
        out.push_back(static_cast<std::uint8_t>(acc));
    }

    // The last, possibly partial or padded, quad.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    std::uint8_t last_symbol = 0;
    // "=" may only appear at positions 2 and 3 of the final quad. After padding has begun, any
    // symbol is reported at the first "=", so "QQ=Q" fails at offset 2.
    for (std::size_t k = 0; body_end + k < n; ++k) {
        const std::uint8_t b = in[body_end + k];
        if (b == kPad) {
            if (k < 2) {
                return invalid_symbol(body_end + k, b);
            }
            if (padding == 0) {
                first_padding = k;
            }
            ++padding;
            continue;
        }
        if (padding > 0) {
            return invalid_symbol(body_end + first_padding, kPad);
        }
        last_symbol = b;
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) {
            return invalid_symbol(body_end + k, b);
        }
        morsels[count++] = v;
    }
    // A single symbol cannot carry a byte: "QQQQQ" leaves one symbol after the first quad and
    // fails with "Invalid input length: 5". Empty input skips this check and decodes to nothing.
    if (n > 0 && count < 2) {
        return fail(format_text("Invalid input length: {}", body_end + count));
    }
    // Padding must complete the quad, so "QQ" and "QQ=" both fail here while "QQ==" passes.
    if ((padding + count) % 4 != 0) {
        return fail("Invalid padding");
    }
    // Two symbols give one byte, three give two and four give three.
    const std::size_t bytes = count * 6 / 8;
    // The symbols are packed from bit 31 down, so the decoded bytes occupy the top of acc and
    // every bit below them must be zero. With two symbols, "QR==" leaves bit 20 set and is refused
    // as last symbol 82 at offset 1, while "QQ==" decodes to 0x41.
    const std::uint32_t acc = (std::uint32_t{morsels[0]} << 26) |
                              (std::uint32_t{morsels[1]} << 20) |
                              (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
    // unused masks the bits below the decoded bytes: 0x00FFFFFF for one byte, 0x0000FFFF for two
    // and 0xFF for three.
    const std::uint32_t unused = bytes == 0 ? ~0u : (~0u >> (bytes * 8));
    if ((acc & unused) != 0) {
        return fail(format_text("Invalid last symbol {}, offset {}.", unsigned{last_symbol},
                                body_end + count - 1));
    }
    // Bytes are taken from the top of acc downward.
    for (std::size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(acc >> (24 - 8 * i)));
    }
    return out;
}

} // namespace vatuno
