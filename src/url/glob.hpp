#pragma once
// Glob patterns over window labels and address texts: a pattern matches a text
// as a whole, "*" matches any run of characters ("/" included), every other
// character matches itself, case-sensitively.
#include "util/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vatuno::url {

bool glob_match(std::string_view pattern, std::string_view text);

// A glob split once into its literal pieces, for patterns matched many times.
class Glob {
public:
    // Every text is a valid pattern today; the Result keeps room for syntax
    // that may be refused later.
    static Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

private:
    std::string pattern_;
    std::vector<std::string> pieces_; // literal runs between the stars
    bool leading_star_ = false;
    bool trailing_star_ = false;
};

} // namespace vatuno::url
