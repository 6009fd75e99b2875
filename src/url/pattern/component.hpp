#pragma once
// One compiled component of a URL pattern: its normalised pattern string, its
// group names and, where it needs one, its regular expression.
// https://urlpattern.spec.whatwg.org/#component
#include "url/pattern.hpp"
#include "url/pattern/pattern_parser.hpp"
#include "url/pattern/regex.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vatuno::url {

class UrlPattern::Component {
public:
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    using Engine = urlpattern::RegexEngine;

    // https://urlpattern.spec.whatwg.org/#compile-a-component
    static Result<Component> compile(std::string_view input, urlpattern::Encoder enc,
                                     const urlpattern::Options& o);

    // Whether input matches; with groups, also the captured values. The
    // scratch may be null when needs_engine() is false.
    bool match(std::string_view input, Engine::Scratch* scratch, Groups* groups) const {
        switch (kind_) {
        case Kind::Exact:
            return input == exact_;
        case Kind::MatchAll:
            if (groups)
                groups->emplace_back(names_[0], std::string(input));
            return true;
        case Kind::Suffix:
            if (!input.ends_with(exact_))
                return false;
            if (groups)
                groups->emplace_back(names_[0],
                                     std::string(input.substr(0, input.size() - exact_.size())));
            return true;
        case Kind::Regex:
            break;
        }
        return match_regex(input, *scratch, groups);
    }

    // https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
    bool matches_special_scheme() const;

    uint32_t capture_count() const { return captures_; }
    bool needs_engine() const { return kind_ == Kind::Regex; }
    const std::string& pattern() const { return pattern_; }
    bool has_regexp_groups() const { return has_regexp_groups_; }

private:
    // MatchAll: a lone "*"; Exact: plain text; Suffix: "*" then plain text
    // (the subdomain patterns), whose group is the text before the suffix.
    enum class Kind { Regex, MatchAll, Exact, Suffix };

    static Kind shortcut(const std::vector<urlpattern::Part>& parts, const urlpattern::Options& o);
    bool match_regex(std::string_view input, Engine::Scratch& scratch, Groups* groups) const;

    Engine::Regex regex_;
    std::string pattern_;
    std::vector<std::string> names_;
    std::string exact_;
    Kind kind_ = Kind::Regex;
    uint32_t captures_ = 0;
    bool has_regexp_groups_ = false;
};

namespace urlpattern {

// https://urlpattern.spec.whatwg.org/#default-options
extern const Options kDefaultOptions;
// https://urlpattern.spec.whatwg.org/#hostname-options
extern const Options kHostnameOptions;

// https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
// Compiles a protocol pattern on its own and asks whether it matches a
// special scheme.
Result<bool> protocol_matches_special(std::string_view protocol);

} // namespace urlpattern

} // namespace vatuno::url
