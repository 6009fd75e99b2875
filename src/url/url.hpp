#pragma once
// URL records as the WHATWG URL Standard defines them: the basic URL parser
// (with an optional base), the host parser, the serializer and the origin.
// Parse failures are values; the error text says which rule the input broke.
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vatuno::url {

namespace detail {
struct UrlFields;
}

class Url;
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

class Url {
public:
    // The URL's serialization.
    std::string href() const;
    std::string protocol() const; // "https:"
    std::string username() const { return username_; }
    std::string password() const { return password_; }
    std::string host() const;     // hostname and ":port" when a port is set
    std::string hostname() const; // serialized host, "" when there is none
    std::string port() const;     // "" for none or the scheme's default
    std::string pathname() const;
    std::string search() const; // "" or "?" + query
    std::string hash() const;   // "" or "#" + fragment
    // Serialized origin; "null" for an opaque origin.
    std::string origin() const;
    std::string_view scheme() const { return scheme_; }

    // Raw record fields, for code that needs null and empty apart.
    bool has_host() const { return has_host_; }
    std::optional<uint16_t> port_number() const {
        return port_ < 0 ? std::nullopt : std::optional<uint16_t>(uint16_t(port_));
    }
    bool has_opaque_path() const { return opaque_path_; }
    std::optional<std::string_view> query() const {
        return has_query_ ? std::optional<std::string_view>(query_) : std::nullopt;
    }
    std::optional<std::string_view> fragment() const {
        return has_fragment_ ? std::optional<std::string_view>(fragment_) : std::nullopt;
    }
    bool is_special() const { return special_ != 0; }
    bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

    bool operator==(const Url& other) const { return href() == other.href(); }

private:
    friend class Parser;
    friend struct detail::UrlFields;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_; // serialized: domain, dotted IPv4, "[ipv6]", opaque host or ""
    std::string path_; // opaque path, or "/seg" for each segment of the path list
    std::string query_;
    std::string fragment_;
    int32_t port_ = -1;
    uint8_t special_ = 0; // index into the special-scheme table, 0 when not special
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
};

// The default port of a special scheme, or nullopt.
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

} // namespace vatuno::url
