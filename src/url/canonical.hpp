#pragma once
// Component canonicalisation for the URL pattern compiler: each runs the URL
// parser on a lone component the way the URL Pattern Standard asks.
#include "url/url.hpp"
#include "util/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vatuno::url::detail {

// Views of a URL's fields without copies, for the pattern matcher.
struct UrlFields {
    static std::string_view username(const Url& u) { return u.username_; }
    static std::string_view password(const Url& u) { return u.password_; }
    static std::string_view host(const Url& u) {
        return u.has_host_ ? u.host_ : std::string_view();
    }
    static std::string_view path(const Url& u) { return u.path_; }
    static std::string_view query(const Url& u) {
        return u.has_query_ ? u.query_ : std::string_view();
    }
    static std::string_view fragment(const Url& u) {
        return u.has_fragment_ ? u.fragment_ : std::string_view();
    }
    static int32_t port(const Url& u) { return u.port_; }
};

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// Host parser (host.cpp): the serialized host, or an error.
Result<std::string> parse_host(std::string_view input, bool not_special);

// Replaces ill-formed UTF-8 with U+FFFD; returns false when the text was fine
// (and leaves out untouched).
bool repair_utf8(std::string_view in, std::string& out);

} // namespace vatuno::url::detail
