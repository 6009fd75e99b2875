#include "ipc/json_text.hpp"

#include <array>
#include <cstdint>

namespace vatuno::ipc {

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte of
// 0x80 or above), or 0 when it is not one: overlong forms, surrogates and
// code points past U+10FFFF are not.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) -> unsigned {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    auto tail = [](unsigned b) { return b >= 0x80 && b <= 0xBF; };
    const unsigned lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return tail(byte(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(byte(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return byte(1) >= low && byte(1) <= high && tail(byte(2)) && tail(byte(3)) ? 4 : 0;
    }
    return 0;
}

// Bytes that stand for themselves inside a JSON string: printable ASCII but
// the quote and the backslash.
constexpr std::array<bool, 256> make_plain() {
    std::array<bool, 256> plain{};
    for (unsigned c = 0x20; c < 0x80; ++c) {
        plain[c] = c != '"' && c != '\\';
    }
    return plain;
}
constexpr auto kPlain = make_plain();

// Appends `text` as a JSON string. Fails, leaving `out` as it was, when the
// text is not well-formed UTF-8.
bool append_string(std::string& out, std::string_view text) {
    const std::size_t start = out.size();
    out.reserve(start + text.size() + 2);
    out += '"';
    std::size_t run = 0; // the first byte not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t length = utf8_sequence(text, i);
            if (length == 0) {
                out.resize(start);
                return false;
            }
            i += length;
            continue;
        }
        out.append(text.data() + run, i - run);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            constexpr std::string_view hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
    return true;
}

} // namespace

void append_json(std::string& out, const Json& value) {
    if (const auto* text = value.get_ptr<const std::string*>(); text && append_string(out, *text)) {
        return;
    }
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_text(const Json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

} // namespace vatuno::ipc
