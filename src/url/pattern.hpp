#pragma once
// URL patterns as the URL Pattern Standard defines them: a pattern is compiled
// once from a constructor string (with an optional base URL) or from an init
// record, and then tests or matches addresses. Each of the eight components
// becomes one regular expression (through the provider in pattern/regex.hpp:
// PCRE2, JIT-compiled when available), except plain texts, lone wildcards and
// a wildcard before plain text, which are answered without the engine and
// never compiled. https://urlpattern.spec.whatwg.org/
#include "url/url.hpp"
#include "util/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vatuno::url {

// The dictionary form of a pattern (or of an input to match); absent members
// are nullopt.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false; // applies to pathname, search and hash
};

struct UrlPatternComponentResult {
    std::string input;
    // Group name ("0", "1", ... for unnamed groups) and value; nullopt when the
    // group took no part in the match.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    std::vector<std::string> inputs; // the input text, then the base URL text if given
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// The constructor-string parser: splits a pattern text into its components
// without compiling them. Components the text does not give stay absent.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

class UrlPattern {
public:
    class Component;

    // From a constructor string; a text without a scheme needs a base URL.
    static Result<UrlPattern> compile(std::string_view pattern,
                                      std::optional<std::string_view> base_url = std::nullopt,
                                      UrlPatternOptions options = {});
    // From the dictionary form; missing components become "*".
    static Result<UrlPattern> compile(const UrlPatternInit& init, UrlPatternOptions options = {});

    bool test(std::string_view input,
              std::optional<std::string_view> base_url = std::nullopt) const;
    bool test(const Url& input) const;
    bool test(const UrlPatternInit& input) const;
    std::optional<UrlPatternResult>
    exec(std::string_view input, std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The component pattern strings, as the standard normalises them.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

private:
    UrlPattern() = default;
    std::shared_ptr<const std::vector<Component>> components_; // the eight, in order
};

} // namespace vatuno::url
