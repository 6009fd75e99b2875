// Init processing: merging a URLPatternInit with its base URL, and
// canonicalising the components of an input to match.
// https://urlpattern.spec.whatwg.org/#url-pattern-init-processing
#include "url/pattern/init.hpp"

#include "url/canonical.hpp"
#include "url/pattern/pattern_parser.hpp"

namespace vatuno::url::urlpattern {

using namespace detail;

namespace {

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string base_string(std::string_view value, InitType type) {
    // For a pattern, the base URL's component is escaped with escape_pattern so characters such as
    // ':' or '*' in it match literally instead of being read as pattern syntax; a URL input keeps
    // the text unchanged.
    return type == InitType::Pattern ? escape_pattern(value) : std::string(value);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_absolute_pathname(std::string_view in, InitType type) {
    if (in.empty())
        return false;
    if (in[0] == '/')
        return true;
    // A URL input counts only a leading '/' as absolute. A pattern also accepts an escaped slash
    // ("\/") or a group that opens with one ("{/"), so "{/foo}?" is absolute in a pattern.
    if (type == InitType::Url || in.size() < 2)
        return false;
    return (in[0] == '\\' && in[1] == '/') || (in[0] == '{' && in[1] == '/');
}

std::string_view drop_first(std::string_view v, char c) {
    if (v.starts_with(c))
        v.remove_prefix(1);
    return v;
}

std::string_view drop_last(std::string_view v, char c) {
    if (v.ends_with(c))
        v.remove_suffix(1);
    return v;
}

} // namespace

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& start) {
    // Components that neither init nor its base URL sets keep the values from start.
    UrlPatternInit result = start;
    std::optional<Url> base;
    // Each component is taken from the base only when init sets none of the components before it.
    // For example, an init with only pathname takes protocol, hostname and port from the base but
    // keeps start's search and hash. Username and password are inherited only by URL inputs, never
    // by patterns.
    if (init.base_url) {
        auto b = parse(*init.base_url);
        if (!b)
            return fail("invalid base URL: " + b.error());
        base = std::move(*b);
        const Url& u = *base;
        if (!init.protocol)
            result.protocol = base_string(u.scheme(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username)
            result.username = base_string(u.username(), type);
        if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
            !init.username && !init.password)
            result.password = base_string(u.password(), type);
        if (!init.protocol && !init.hostname)
            result.hostname = base_string(u.hostname(), type);
        // The port is copied as it is, without base_string, for both types.
        if (!init.protocol && !init.hostname && !init.port)
            result.port = u.port();
        if (!init.protocol && !init.hostname && !init.port && !init.pathname)
            result.pathname = base_string(u.pathname(), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
            result.search = base_string(u.query().value_or(""), type);
        if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
            !init.hash)
            result.hash = base_string(u.fragment().value_or(""), type);
    }
    const bool pattern = type == InitType::Pattern;
    // A pattern keeps the text; an input is canonicalised.
    auto take = [&](std::string_view in, std::optional<std::string>& out,
                    Encoder enc) -> Result<void> {
        if (pattern) {
            out = std::string(in);
            return {};
        }
        VATUNO_TRY(r, enc(in));
        out = std::move(r);
        return {};
    };
    // A default Result<void> is a success. Each later step runs only while r still holds one, so
    // the first failure skips the rest and is returned below.
    Result<void> r;
    if (init.protocol)
        r = take(drop_last(*init.protocol, ':'), result.protocol, canonicalize_protocol);
    if (r && init.username)
        r = take(*init.username, result.username, canonicalize_username);
    if (r && init.password)
        r = take(*init.password, result.password, canonicalize_password);
    if (r && init.hostname)
        r = take(*init.hostname, result.hostname, canonicalize_hostname);
    if (!r)
        return fail(r.error());
    if (init.port) {
        if (pattern) {
            result.port = *init.port;
        } else {
            // The port is canonicalised against the merged protocol, which may come from init, the
            // base URL or start, or be absent.
            std::optional<std::string_view> proto;
            if (result.protocol)
                proto = *result.protocol;
            VATUNO_TRY(port, canonicalize_port(*init.port, proto));
            result.port = std::move(port);
        }
    }
    if (init.pathname) {
        std::string path = *init.pathname;
        // A relative pathname is resolved against the base path's directory. With base path "/a/b"
        // and init "c", the result is "/a/c". If the base path has no '/', the path is left
        // unchanged.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(path, type)) {
            std::string base_path = base_string(base->pathname(), type);
            size_t slash = base_path.rfind('/');
            if (slash != std::string::npos)
                path = base_path.substr(0, slash + 1) + path;
        }
        if (pattern) {
            result.pathname = std::move(path);
        } else {
            // An absent or empty protocol counts as hierarchical here, just like a special scheme.
            // Only other schemes take the opaque-path canonicalisation.
            const std::string proto = result.protocol.value_or("");
            VATUNO_TRY(canonical, proto.empty() || is_special_scheme(proto)
                                      ? canonicalize_pathname(path)
                                      : canonicalize_opaque_pathname(path));
            result.pathname = std::move(canonical);
        }
    }
    // Drops one leading '?' or '#' before encoding. Errors from search and hash are reported
    // together after both have run.
    if (init.search)
        r = take(drop_first(*init.search, '?'), result.search, canonicalize_search);
    if (r && init.hash)
        r = take(drop_first(*init.hash, '#'), result.hash, canonicalize_hash);
    if (!r)
        return fail(r.error());
    return result;
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_is_ipv6(std::string_view in) {
    if (in.size() < 2)
        return false;
    return in[0] == '[' || ((in[0] == '{' || in[0] == '\\') && in[1] == '[');
}

} // namespace vatuno::url::urlpattern
