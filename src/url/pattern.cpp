// URL patterns: creation from a constructor string or an init record, and
// matching. https://urlpattern.spec.whatwg.org/#url-pattern-class
// The parts live in src/url/pattern/: tokenizer, pattern-string parser and
// generators, components, the constructor-string parser, init processing and
// the regular-expression provider.
#include "url/pattern.hpp"

#include "url/canonical.hpp"
#include "url/pattern/component.hpp"
#include "url/pattern/init.hpp"

#include <algorithm>
#include <array>

namespace vatuno::url {

using namespace urlpattern;
using detail::canonicalize_hash;
using detail::canonicalize_hostname;
using detail::canonicalize_ipv6_hostname;
using detail::canonicalize_opaque_pathname;
using detail::canonicalize_password;
using detail::canonicalize_pathname;
using detail::canonicalize_port;
using detail::canonicalize_protocol;
using detail::canonicalize_search;
using detail::canonicalize_username;

namespace {

// Positions of the eight components, both in `components_` and in `Values::v`; `compile` adds
// components in exactly this order, so `(*components)[kProtocol]` and the getters below depend on
// that order being kept.
enum Index { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

} // namespace

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-urlpattern
Result<UrlPattern> UrlPattern::compile(std::string_view pattern,
                                       std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
    // When the constructor string fails to parse, its error is returned at once.
    VATUNO_TRY(init, parse_constructor_string(pattern));
    // A string without a protocol is relative and needs a base URL to fill it in; when a base is
    // given, it is stored in the init record for `process_init` to resolve against.
    if (!base_url && !init.protocol)
        return fail("invalid pattern: a relative pattern needs a base URL");
    if (base_url)
        init.base_url = std::string(*base_url);
    return compile(init, options);
}

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
    // A copy, so the caller's record stays unchanged. Each present field with ill-formed UTF-8
    // gets U+FFFD in its place before processing, and fields that are already well-formed are left
    // as they are.
    UrlPatternInit fixed = init;
    for (auto* f : {&fixed.protocol, &fixed.username, &fixed.password, &fixed.hostname, &fixed.port,
                    &fixed.pathname, &fixed.search, &fixed.hash})
        if (f->has_value())
            if (std::string repaired; detail::repair_utf8(**f, repaired))
                *f = std::move(repaired);
    VATUNO_TRY(processed, process_init(fixed, InitType::Pattern, {}));
    UrlPatternInit& p = processed;
    // Each component still absent after processing becomes "*", so all eight slots get a compiled
    // component.
    for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                    &p.search, &p.hash})
        if (!f->has_value())
            *f = "*";
    // A port equal to the scheme's default is dropped, e.g. protocol "https" with port "443"
    // leaves port "". This matches parsed URLs, which do not keep a default port.
    if (is_special_scheme(*p.protocol)) {
        auto port = default_port(*p.protocol);
        if (port && *p.port == std::to_string(*port))
            p.port = "";
    }
    // Held by `shared_ptr`, so copies of a `UrlPattern` share one set of compiled components.
    auto components = std::make_shared<std::vector<Component>>();
    components->reserve(8);
    auto add = [&](const std::string& in, Encoder enc, const Options& o) -> Result<void> {
        VATUNO_TRY(c, Component::compile(in, enc, o));
        components->push_back(std::move(c));
        return {};
    };
    // `ignore_case` reaches only pathname, search and hash. Protocol, username, password and port
    // always use the default options, and hostname uses its own.
    Options rest = kDefaultOptions;
    rest.ignore_case = options.ignore_case;
    // Each later `add` runs only while `r` holds success, so the first failing component's error
    // is the one returned and no later component is compiled.
    Result<void> r = add(*p.protocol, canonicalize_protocol, kDefaultOptions);
    if (r)
        r = add(*p.username, canonicalize_username, kDefaultOptions);
    if (r)
        r = add(*p.password, canonicalize_password, kDefaultOptions);
    if (r)
        r = add(*p.hostname,
                hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
                kHostnameOptions);
    // The port is canonicalised without a protocol.
    if (r)
        r = add(
            *p.port, [](std::string_view v) { return canonicalize_port(v, std::nullopt); },
            kDefaultOptions);
    if (r) {
        // The pathname's encoder and options depend on whether the compiled protocol pattern can
        // match a special scheme. If it can, "/" serves as both delimiter and prefix.
        if ((*components)[kProtocol].matches_special_scheme()) {
            Options path{"/", "/", options.ignore_case};
            r = add(*p.pathname, canonicalize_pathname, path);
        } else {
            r = add(*p.pathname, canonicalize_opaque_pathname, rest);
        }
    }
    if (r)
        r = add(*p.search, canonicalize_search, rest);
    if (r)
        r = add(*p.hash, canonicalize_hash, rest);
    if (!r)
        return fail(r.error());
    UrlPattern out;
    out.components_ = std::move(components);
    return out;
}

namespace {

// The eight component values of an input; views into the URL or the owned
// texts of a processed init record.
struct Values {
    // Views into the URL or into `port` and `owned` below, so they are valid only while this
    // `Values` and its source stay alive and in place.
    std::array<std::string_view, 8> v;
    std::string port;
    std::optional<UrlPatternInit> owned;
};

// A negative port means the URL has none, and it reads as "".
void values_of(const Url& u, Values& out) {
    using detail::UrlFields;
    out.v[kProtocol] = u.scheme();
    out.v[kUsername] = UrlFields::username(u);
    out.v[kPassword] = UrlFields::password(u);
    out.v[kHostname] = UrlFields::host(u);
    if (int32_t port = UrlFields::port(u); port >= 0)
        out.port = std::to_string(port);
    out.v[kPort] = out.port;
    out.v[kPathname] = UrlFields::path(u);
    out.v[kSearch] = UrlFields::query(u);
    out.v[kHash] = UrlFields::fragment(u);
}

// The input is processed as a URL, with every field starting from "". Processing failure returns
// false, which makes `test` false and `exec` nullopt.
bool values_of(const UrlPatternInit& input, Values& out) {
    UrlPatternInit start;
    start.protocol = start.username = start.password = start.hostname = start.port =
        start.pathname = start.search = start.hash = "";
    auto r = process_init(input, InitType::Url, start);
    if (!r)
        return false;
    out.owned = std::move(*r);
    const UrlPatternInit& o = *out.owned;
    out.v = {*o.protocol, *o.username, *o.password, *o.hostname,
             *o.port,     *o.pathname, *o.search,   *o.hash};
    return true;
}

using Scratch = UrlPattern::Component::Engine::Scratch;

// One scratch area, sized for the largest capture count, serves every component in turn.
template <class Components> Scratch scratch_for(const Components& cs) {
    uint32_t most = 0;
    for (const auto& c : cs)
        most = std::max(most, c.capture_count());
    return UrlPattern::Component::Engine::scratch(most);
}

// Components that need no engine are checked first without scratch, so a mismatch there returns
// before any scratch is allocated.
template <class Components> bool test_values(const Components& cs, const Values& values) {
    // Plain texts, suffixes and lone wildcards first; the engine only if they
    // all pass.
    bool engine = false;
    for (size_t k = 0; k < 8; ++k) {
        if (cs[k].needs_engine())
            engine = true;
        else if (!cs[k].match(values.v[k], nullptr, nullptr))
            return false;
    }
    if (!engine)
        return true;
    Scratch scratch = scratch_for(cs);
    for (size_t k = 0; k < 8; ++k)
        if (cs[k].needs_engine() && !cs[k].match(values.v[k], &scratch, nullptr))
            return false;
    return true;
}

// Unlike `test_values`, every component runs in order with its groups filled in. The first
// mismatch drops the partial result.
template <class Components>
std::optional<UrlPatternResult> exec_values(const Components& cs, const Values& values) {
    Scratch scratch = scratch_for(cs);
    UrlPatternResult result;
    UrlPatternComponentResult* outs[8] = {&result.protocol, &result.username, &result.password,
                                          &result.hostname, &result.port,     &result.pathname,
                                          &result.search,   &result.hash};
    for (size_t k = 0; k < 8; ++k) {
        outs[k]->input = values.v[k];
        if (!cs[k].match(values.v[k], &scratch, &outs[k]->groups))
            return std::nullopt;
    }
    return result;
}

// A missing base is success with an empty optional; a base that fails to parse is an error.
Result<std::optional<Url>> parse_base(std::optional<std::string_view> base_url) {
    if (!base_url)
        return std::optional<Url>();
    VATUNO_TRY(b, parse(*base_url));
    return std::optional<Url>(std::move(b));
}

} // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern-match
// test() and exec() run the same match; test() skips building the groups and
// tries the shortcut components before the engine.
bool UrlPattern::test(const Url& input) const {
    Values v;
    values_of(input, v);
    return test_values(*components_, v);
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
    // An unparsable base or input gives false rather than an error.
    auto base = parse_base(base_url);
    if (!base)
        return false;
    auto u = parse(input, *base ? &**base : nullptr);
    return u && test(*u);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
    Values v;
    return values_of(input, v) && test_values(*components_, v);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
    auto base = parse_base(base_url);
    if (!base)
        return std::nullopt;
    auto u = parse(input, *base ? &**base : nullptr);
    if (!u)
        return std::nullopt;
    Values v;
    values_of(*u, v);
    auto r = exec_values(*components_, v);
    // `inputs` records the input string and then the base, but only when a base was given.
    if (r) {
        r->inputs.emplace_back(input);
        if (base_url)
            r->inputs.emplace_back(*base_url);
    }
    return r;
}

// No `inputs` are recorded for an init record.
std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    Values v;
    if (!values_of(input, v))
        return std::nullopt;
    return exec_values(*components_, v);
}

// Each getter returns the pattern text stored in the compiled component at that index.
const std::string& UrlPattern::protocol() const {
    return (*components_)[kProtocol].pattern();
}
const std::string& UrlPattern::username() const {
    return (*components_)[kUsername].pattern();
}
const std::string& UrlPattern::password() const {
    return (*components_)[kPassword].pattern();
}
const std::string& UrlPattern::hostname() const {
    return (*components_)[kHostname].pattern();
}
const std::string& UrlPattern::port() const {
    return (*components_)[kPort].pattern();
}
const std::string& UrlPattern::pathname() const {
    return (*components_)[kPathname].pattern();
}
const std::string& UrlPattern::search() const {
    return (*components_)[kSearch].pattern();
}
const std::string& UrlPattern::hash() const {
    return (*components_)[kHash].pattern();
}

// https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
bool UrlPattern::has_regexp_groups() const {
    // True when at least one of the eight components reports regexp groups.
    return std::any_of(components_->begin(), components_->end(),
                       [](const Component& c) { return c.has_regexp_groups(); });
}

} // namespace vatuno::url
