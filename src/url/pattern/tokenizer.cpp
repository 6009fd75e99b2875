// The URL Pattern tokenizer: https://urlpattern.spec.whatwg.org/#tokenizing
#include "url/pattern/tokenizer.hpp"

#include "url/pattern/regex.hpp"

#include <algorithm>
#include <string>

namespace vatuno::url::urlpattern {

// Reads one UTF-8 sequence, taking its length from the lead byte alone and cut short at the end of
// s. For "é" (C3 A9): n = 2, C3 & 1F = 3, and (3 << 6) | 29 = E9.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
    unsigned char c = s[i];
    if (c < 0x80) {
        len = 1;
        return c;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = std::min(n, s.size() - i);
    return cp;
}

namespace {

// ID_Start / ID_Continue for non-ASCII code points through the regular
// expression engine's Unicode tables; the two expressions are compiled once
// per process and never change.
bool unicode_name_char(std::string_view utf8, bool first) {
    // A function-local static is initialised only once, on first use, and is then shared by every
    // call.
    struct Classes {
        RegexEngine::Regex start, cont;
        Classes()
            : start(*RegexEngine::compile("^\\p{ID_Start}$", false)),
              cont(*RegexEngine::compile("^\\p{ID_Continue}$", false)) {}
    };
    static const Classes classes;
    // No capture groups are needed, so the scratch space is sized for zero.
    auto scratch = RegexEngine::scratch(0);
    return RegexEngine::match(first ? classes.start : classes.cont, utf8, scratch, nullptr);
}

} // namespace

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(std::string_view s, size_t i, bool first) {
    size_t len = 0;
    uint32_t cp = decode_at(s, i, len);
    if (cp < 0x80) {
        // Setting bit 0x20 folds uppercase ASCII to lowercase, e.g. 'A' (0x41) becomes 0x61 ('a'),
        // so a single range check covers both cases.
        bool alpha = (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
        if (alpha || cp == '$' || cp == '_')
            return true;
        return !first && cp >= '0' && cp <= '9';
    }
    // U+200C and U+200D are allowed only after the first character of a name.
    if (!first && (cp == 0x200C || cp == 0x200D))
        return true;
    return unicode_name_char(s.substr(i, len), first);
}

// https://urlpattern.spec.whatwg.org/#tokenize
Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
    std::vector<Token> tokens;
    // Every token except End consumes at least one byte, so n + 1 slots are never exceeded.
    tokens.reserve(input.size() + 1);
    size_t index = 0;
    const size_t n = input.size();
    // https://urlpattern.spec.whatwg.org/#add-a-token
    auto add = [&](TokenType type, size_t next, size_t value_pos, size_t value_len) {
        tokens.push_back({type, index, input.substr(value_pos, value_len)});
        index = next;
    };
    // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
    auto error = [&](size_t next, size_t value_pos) -> Result<void> {
        if (policy == Policy::Strict)
            return fail("invalid pattern: unexpected character at " + std::to_string(value_pos));
        add(TokenType::InvalidChar, next, value_pos, next - value_pos);
        return {};
    };
    while (index < n) {
        size_t len = 0;
        uint32_t cp = decode_at(input, index, len);
        size_t next = index + len;
        if (cp == '*') {
            add(TokenType::Asterisk, next, index, len);
            continue;
        }
        if (cp == '+' || cp == '?') {
            add(TokenType::OtherModifier, next, index, len);
            continue;
        }
        if (cp == '\\') {
            if (next >= n) {
                VATUNO_TRY_VOID(error(next, index));
                continue;
            }
            size_t escaped = next;
            size_t elen = 0;
            decode_at(input, escaped, elen);
            // The token holds only the escaped code point, not the backslash; its index is still
            // the backslash's position.
            add(TokenType::EscapedChar, escaped + elen, escaped, elen);
            continue;
        }
        if (cp == '{') {
            add(TokenType::Open, next, index, len);
            continue;
        }
        if (cp == '}') {
            add(TokenType::Close, next, index, len);
            continue;
        }
        if (cp == ':') {
            // A name: the longest run of valid name code points.
            size_t pos = next;
            const size_t start = pos;
            while (pos < n) {
                size_t l = 0;
                decode_at(input, pos, l);
                if (!is_valid_name_code_point(input, pos, pos == start))
                    break;
                pos += l;
            }
            // A ':' with no name character after it, as in ":/", is an error. In lenient mode it
            // becomes an InvalidChar with the value ":".
            if (pos <= start) {
                VATUNO_TRY_VOID(error(start, index));
                continue;
            }
            add(TokenType::Name, pos, start, pos - start);
            continue;
        }
        if (cp == '(') {
            // A regexp: up to the balancing ")"; ASCII only, every nested
            // group must be non-capturing ("(?"), and it must not be empty.
            int depth = 1;
            size_t pos = next;
            const size_t start = pos;
            bool bad = false;
            while (pos < n) {
                size_t l = 0;
                uint32_t c = decode_at(input, pos, l);
                // A regexp may not start with '?', so "(?x)" at the top level is rejected.
                if (c >= 0x80 || (pos == start && c == '?')) {
                    bad = true;
                    break;
                }
                // An escape skips the backslash and the character after it, which must be ASCII,
                // so an escaped ')' does not close the group.
                if (c == '\\') {
                    if (pos + 1 >= n) {
                        bad = true;
                        break;
                    }
                    size_t l2 = 0;
                    uint32_t e = decode_at(input, pos + 1, l2);
                    if (e >= 0x80) {
                        bad = true;
                        break;
                    }
                    pos += 1 + l2;
                    continue;
                }
                if (c == ')') {
                    if (--depth == 0) {
                        pos += 1;
                        break;
                    }
                } else if (c == '(') {
                    ++depth;
                    // A nested '(' must be followed by '?', so "(a(b))" fails while "(a(?:b))" is
                    // accepted.
                    if (pos + 1 >= n || input[pos + 1] != '?') {
                        bad = true;
                        break;
                    }
                }
                pos += l;
            }
            // pos - start - 1 == 0 means "()". When the input ends before the group is closed,
            // depth is still non-zero, and that test runs first.
            if (bad || depth != 0 || pos - start - 1 == 0) {
                VATUNO_TRY_VOID(error(start, index));
                continue;
            }
            // The value excludes the closing ')': "(\d+)" gives "\d+".
            add(TokenType::Regexp, pos, start, pos - start - 1);
            continue;
        }
        // Any other code point, including ')' and multi-byte characters, is a plain Char.
        add(TokenType::Char, next, index, len);
    }
    // End's index is the input's length.
    tokens.push_back({TokenType::End, index, {}});
    return tokens;
}

} // namespace vatuno::url::urlpattern
