#pragma once
// The regular-expression engine behind URL patterns, as a compile-time
// provider. A provider is a type with:
//   Regex      a compiled expression; cheap to copy, shared between copies
//   Scratch    the match state of one test or exec call, sized for the most
//              capture groups of the expressions it will run
//   compile    ECMAScript ("v" mode) source -> Regex, or an error
//   captures   the number of capture groups of a Regex
//   scratch    a Scratch for up to n capture groups (n may be 0)
//   match      whether the whole input matches; with a capture list, also the
//              value of each group 1..n, nullopt for a group that took no part
// URL patterns need nothing else from the engine: the tokenizer asks it for
// the Unicode ID_Start / ID_Continue classes through the same calls.
// The engine in use is RegexEngine below; to use another, add a provider next
// to pcre2_regex.hpp and change that one alias.
#include "url/pattern/pcre2_regex.hpp"
#include "util/result.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vatuno::url::urlpattern {

// Group values as views into the matched input.
using Captures = std::vector<std::optional<std::string_view>>;

template <class P>
concept RegexProvider = std::copyable<typename P::Regex> &&
    requires(std::string_view text, const typename P::Regex& regex, typename P::Scratch& scratch,
             Captures* captures) {
    { P::compile(text, true) } -> std::same_as<Result<typename P::Regex>>;
    { P::captures(regex) } -> std::same_as<uint32_t>;
    { P::scratch(uint32_t{}) } -> std::same_as<typename P::Scratch>;
    { P::match(regex, text, scratch, captures) } -> std::same_as<bool>;
};

using RegexEngine = Pcre2Regex;
static_assert(RegexProvider<RegexEngine>);

} // namespace vatuno::url::urlpattern
