// Compiled URL pattern components: https://urlpattern.spec.whatwg.org/#component
#include "url/pattern/component.hpp"

#include "url/canonical.hpp"

#include <algorithm>
#include <array>

namespace vatuno::url {

using namespace urlpattern;

// Parses the text, records its normalised pattern string and whether any part is a custom regexp
// group, then picks a shortcut. Only Kind::Regex generates and compiles an expression. Parse and
// compile errors are returned unchanged.
Result<UrlPattern::Component> UrlPattern::Component::compile(std::string_view input, Encoder enc,
                                                             const Options& o) {
    VATUNO_TRY(parts, parse_pattern(input, o, enc));
    Component c;
    c.pattern_ = generate_pattern_string(parts, o);
    for (const Part& p : parts)
        c.has_regexp_groups_ |= p.type == PartType::Regexp;
    // Exact joins the fixed texts, e.g. parts "foo" and "bar" give "foobar". Suffix keeps the text
    // after the leading wildcard, e.g. "*.x" gives ".x".
    c.kind_ = shortcut(parts, o);
    if (c.kind_ == Kind::Exact)
        for (const Part& p : parts)
            c.exact_ += p.value;
    else if (c.kind_ == Kind::Suffix)
        c.exact_ = parts[1].value;
    if (c.kind_ != Kind::Regex) {
        // The shortcuts answer without the engine, so there is nothing to
        // compile; a wildcard's group keeps its name.
        for (const Part& p : parts)
            if (p.type != PartType::FixedText)
                c.names_.push_back(p.name);
        return c;
    }
    // generate_regexp fills names_ in capture order, and match_regex relies on that order to pair
    // names with captures.
    std::string source = generate_regexp(parts, o, c.names_);
    VATUNO_TRY(regex, Engine::compile(source, o.ignore_case));
    c.regex_ = std::move(regex);
    // The capture count is what Engine::scratch needs to size match state, as
    // matches_special_scheme shows.
    c.captures_ = Engine::captures(c.regex_);
    return c;
}

bool UrlPattern::Component::match_regex(std::string_view input, Engine::Scratch& scratch,
                                        Groups* groups) const {
    // Without groups, only a yes or no is asked of the engine.
    if (!groups)
        return Engine::match(regex_, input, scratch, nullptr);
    Captures captures;
    if (!Engine::match(regex_, input, scratch, &captures))
        return false;
    // Name k pairs with capture k. A capture that is absent, or beyond those returned, is reported
    // as nullopt.
    for (size_t k = 0; k < names_.size(); ++k) {
        if (k < captures.size() && captures[k])
            groups->emplace_back(names_[k], std::string(*captures[k]));
        else
            groups->emplace_back(names_[k], std::nullopt);
    }
    return true;
}

bool UrlPattern::Component::matches_special_scheme() const {
    static constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp",   "file", "http",
                                                                     "https", "ws",   "wss"};
    // Scratch is made only for Kind::Regex, since match never touches it for the shortcuts.
    std::optional<Engine::Scratch> scratch;
    if (needs_engine())
        scratch = Engine::scratch(captures_);
    for (auto s : kSpecialSchemes)
        if (match(s, scratch ? &*scratch : nullptr, nullptr))
            return true;
    return false;
}

// Shortcuts that give the same answers as the expression.
UrlPattern::Component::Kind UrlPattern::Component::shortcut(const std::vector<Part>& parts,
                                                            const Options& o) {
    // A wildcard with a modifier, prefix or suffix changes what matches, so it does not count as a
    // lone wildcard.
    auto lone_wildcard = [](const Part& p) {
        return p.type == PartType::FullWildcard && p.modifier == Modifier::None &&
               p.prefix.empty() && p.suffix.empty();
    };
    auto plain_text = [](const Part& p) {
        return p.type == PartType::FixedText && p.modifier == Modifier::None;
    };
    if (parts.size() == 1 && lone_wildcard(parts[0]))
        return Kind::MatchAll;
    // Exact and Suffix compare case-sensitively, so with ignore_case only MatchAll can bypass the
    // expression.
    if (o.ignore_case)
        return Kind::Regex;
    if (std::all_of(parts.begin(), parts.end(), plain_text))
        return Kind::Exact;
    if (parts.size() == 2 && lone_wildcard(parts[0]) && plain_text(parts[1]))
        return Kind::Suffix;
    return Kind::Regex;
}

namespace urlpattern {

const Options kDefaultOptions{};
const Options kHostnameOptions{".", "", false};

// Compiles with the default options and the protocol encoder. Any compile error propagates to the
// caller instead of a false.
Result<bool> protocol_matches_special(std::string_view protocol) {
    VATUNO_TRY(c, UrlPattern::Component::compile(protocol, detail::canonicalize_protocol,
                                                 kDefaultOptions));
    return c.matches_special_scheme();
}

} // namespace urlpattern

} // namespace vatuno::url
