#pragma once
// Pattern strings: the parser that turns one component's pattern string into
// a part list, and the two generators that turn a part list back into a
// regular expression and a normalised pattern string.
// https://urlpattern.spec.whatwg.org/#parsing-pattern-strings
#include "util/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vatuno::url::urlpattern {

// https://urlpattern.spec.whatwg.org/#part-type
enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
// https://urlpattern.spec.whatwg.org/#part-modifier
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

// https://urlpattern.spec.whatwg.org/#part
struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

// https://urlpattern.spec.whatwg.org/#options
struct Options {
    std::string delimiter; // one code point or empty
    std::string prefix;    // one code point or empty
    bool ignore_case = false;
};

// https://urlpattern.spec.whatwg.org/#encoding-callback
using Encoder = Result<std::string> (*)(std::string_view);

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<std::vector<Part>> parse_pattern(std::string_view input, const Options& o, Encoder enc);

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
// Returns the expression and appends the group names to names.
std::string generate_regexp(const std::vector<Part>& parts, const Options& o,
                            std::vector<std::string>& names);

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& o);

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp(std::string_view in);
// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern(std::string_view in);

} // namespace vatuno::url::urlpattern
