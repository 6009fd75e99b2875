#pragma once
// The URL Pattern tokenizer (https://urlpattern.spec.whatwg.org/#tokenizing).
// Positions are byte offsets into UTF-8 text.
#include "util/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vatuno::url::urlpattern {

// https://urlpattern.spec.whatwg.org/#token-type
enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar
};

// https://urlpattern.spec.whatwg.org/#token
// A token's value is a view into the tokenized text, which outlives it.
struct Token {
    TokenType type;
    size_t index;
    std::string_view value;
};

// https://urlpattern.spec.whatwg.org/#tokenize-policy
enum class Policy { Strict, Lenient };

// https://urlpattern.spec.whatwg.org/#tokenize
Result<std::vector<Token>> tokenize(std::string_view input, Policy policy);

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
// For the code point at byte i of valid UTF-8 text.
bool is_valid_name_code_point(std::string_view s, size_t i, bool first);

// Decodes the code point at byte i of valid UTF-8; len receives its length.
uint32_t decode_at(std::string_view s, size_t i, size_t& len);

} // namespace vatuno::url::urlpattern
