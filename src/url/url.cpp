// The basic URL parser of the WHATWG URL Standard, as a state machine over the
// input's bytes. Every state only tests ASCII code points, and every
// percent-encode set holds all non-ASCII code points, so encoding a code point
// byte by byte gives the same text as encoding its UTF-8 form at once.
#include "url/url.hpp"

#include "url/canonical.hpp"

#include <array>
#include <charconv>

namespace vatuno::url {

namespace {

struct SpecialScheme {
    std::string_view name;
    int32_t port;
};
// Index 0 stands for "not special".
constexpr std::array<SpecialScheme, 7> kSpecial{{
    {"", -1},
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};
constexpr uint8_t kFile = 2;

uint8_t special_index(std::string_view scheme) {
    for (uint8_t i = 1; i < kSpecial.size(); ++i)
        if (kSpecial[i].name == scheme)
            return i;
    return 0;
}

using EncodeSet = std::array<bool, 256>;

constexpr EncodeSet make_set(std::string_view extra, const EncodeSet* base) {
    EncodeSet s{};
    for (int c = 0; c < 256; ++c)
        s[c] = base ? (*base)[c] : (c < 0x20 || c > 0x7E);
    for (char c : extra)
        s[static_cast<unsigned char>(c)] = true;
    return s;
}

constexpr EncodeSet kC0 = make_set("", nullptr);
constexpr EncodeSet kFragment = make_set(" \"<>`", &kC0);
constexpr EncodeSet kQuery = make_set(" \"#<>", &kC0);
constexpr EncodeSet kSpecialQuery = make_set("'", &kQuery);
constexpr EncodeSet kPath = make_set("?^`{}", &kQuery);
constexpr EncodeSet kUserinfo = make_set("/:;=@[\\]^|", &kPath);

inline void encode(std::string& out, unsigned char c, const EncodeSet& set) {
    if (set[c]) {
        static constexpr char hex[] = "0123456789ABCDEF";
        char buf[3] = {'%', hex[c >> 4], hex[c & 0xF]};
        out.append(buf, 3);
    } else {
        out += static_cast<char>(c);
    }
}

void encode_all(std::string& out, std::string_view in, const EncodeSet& set) {
    for (unsigned char c : in)
        encode(out, c, set);
}

inline bool is_alpha(int c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
inline char lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return true;
}
bool is_single_dot(std::string_view s) {
    return s == "." || ieq(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

} // namespace

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Hostname,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

class Parser {
public:
    static Result<void> run(std::string_view input, const Url* base, Url& url,
                            std::optional<State> override);

    static void set_scheme(Url& url, std::string_view scheme) {
        url.scheme_ = scheme;
        url.special_ = special_index(scheme);
    }
    static Url dummy() {
        Url u;
        set_scheme(u, "https");
        u.has_host_ = true;
        u.host_ = "dummy.invalid";
        return u;
    }
    static std::string& path(Url& u) { return u.path_; }
    static void set_opaque_path(Url& u) {
        u.opaque_path_ = true;
        u.path_.clear();
    }
    static void set_empty_query(Url& u) {
        u.has_query_ = true;
        u.query_.clear();
    }
    static void set_empty_fragment(Url& u) {
        u.has_fragment_ = true;
        u.fragment_.clear();
    }
    static const std::string& query(const Url& u) { return u.query_; }
    static const std::string& fragment(const Url& u) { return u.fragment_; }
    static const std::string& host(const Url& u) { return u.host_; }
};

namespace {

// Path list helpers over the "/seg/seg" form.
void shorten_path(Url& url, std::string& path, bool file) {
    (void)url;
    if (file && !path.empty() && path.rfind('/') == 0 &&
        is_normalized_windows_drive_letter(std::string_view(path).substr(1)))
        return;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        path.erase(slash);
}

} // namespace

Result<void> Parser::run(std::string_view input, const Url* base, Url& url,
                         std::optional<State> override) {
    // Pre-processing: trim C0 controls and spaces (only for a fresh URL), drop
    // tabs and newlines, repair ill-formed UTF-8.
    std::string cleaned;
    if (!override) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
    }
    bool has_tab = false;
    bool non_ascii = false;
    for (unsigned char c : input) {
        has_tab |= c == '\t' || c == '\n' || c == '\r';
        non_ascii |= c >= 0x80;
    }
    if (has_tab) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r')
                cleaned += c;
        input = cleaned;
    }
    std::string repaired;
    if (non_ascii && detail::repair_utf8(input, repaired))
        input = repaired;

    State state = override ? *override : State::SchemeStart;
    std::string buffer;
    buffer.reserve(64);
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    const char* s = input.data();
    const ptrdiff_t n = static_cast<ptrdiff_t>(input.size());
    ptrdiff_t i = 0;
    auto remaining = [&]() {
        return i + 1 < n ? std::string_view(s + i + 1, n - i - 1) : std::string_view();
    };
    auto from_here = [&]() { return i < n ? std::string_view(s + i, n - i) : std::string_view(); };
    // Path segment bookkeeping: the current segment lives in buffer.
    auto special = [&]() { return url.special_ != 0; };

    for (;;) {
        const int c = i < n ? static_cast<unsigned char>(s[i]) : -1;
        switch (state) {
        case State::SchemeStart:
            if (is_alpha(c)) {
                buffer += lower(c);
                state = State::Scheme;
            } else if (!override) {
                state = State::NoScheme;
                --i;
            } else {
                return fail("invalid URL: scheme must start with a letter");
            }
            break;
        case State::Scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer += lower(c);
            } else if (c == ':') {
                if (override) {
                    uint8_t idx = special_index(buffer);
                    if ((url.special_ != 0) != (idx != 0))
                        return {};
                    if ((url.includes_credentials() || url.port_ >= 0) && buffer == "file")
                        return {};
                    if (url.special_ == kFile && url.has_host_ && url.host_.empty())
                        return {};
                }
                set_scheme(url, buffer);
                if (override) {
                    if (url.port_ == kSpecial[url.special_].port)
                        url.port_ = -1;
                    return {};
                }
                buffer.clear();
                if (url.special_ == kFile) {
                    state = State::File;
                } else if (special() && base && base->scheme_ == url.scheme_) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with('/')) {
                    state = State::PathOrAuthority;
                    ++i;
                } else {
                    url.opaque_path_ = true;
                    url.path_.clear();
                    state = State::OpaquePath;
                }
            } else if (!override) {
                buffer.clear();
                state = State::NoScheme;
                i = -1;
            } else {
                return fail("invalid URL: bad character in scheme");
            }
            break;
        case State::NoScheme:
            if (!base || (base->opaque_path_ && c != '#'))
                return fail("invalid URL: relative URL without a base");
            if (base->opaque_path_ && c == '#') {
                set_scheme(url, base->scheme_);
                url.path_ = base->path_;
                url.opaque_path_ = true;
                url.query_ = base->query_;
                url.has_query_ = base->has_query_;
                url.fragment_.clear();
                url.has_fragment_ = true;
                state = State::Fragment;
            } else if (base->special_ != kFile) {
                state = State::Relative;
                --i;
            } else {
                state = State::File;
                --i;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining().starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++i;
            } else {
                state = State::Relative;
                --i;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --i;
            }
            break;
        case State::Relative:
            set_scheme(url, base->scheme_);
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                url.username_ = base->username_;
                url.password_ = base->password_;
                url.host_ = base->host_;
                url.has_host_ = base->has_host_;
                url.port_ = base->port_;
                url.path_ = base->path_;
                url.query_ = base->query_;
                url.has_query_ = base->has_query_;
                if (c == '?') {
                    url.query_.clear();
                    url.has_query_ = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment_.clear();
                    url.has_fragment_ = true;
                    state = State::Fragment;
                } else if (c != -1) {
                    url.query_.clear();
                    url.has_query_ = false;
                    shorten_path(url, url.path_, url.special_ == kFile);
                    state = State::Path;
                    --i;
                }
            }
            break;
        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                url.username_ = base->username_;
                url.password_ = base->password_;
                url.host_ = base->host_;
                url.has_host_ = base->has_host_;
                url.port_ = base->port_;
                state = State::Path;
                --i;
            }
            break;
        case State::SpecialAuthoritySlashes:
            if (c == '/' && remaining().starts_with('/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++i;
            } else {
                state = State::SpecialAuthorityIgnoreSlashes;
                --i;
            }
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --i;
            }
            break;
        case State::Authority:
            if (c == '@') {
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (unsigned char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    encode(password_token_seen ? url.password_ : url.username_, b, kUserinfo);
                }
                buffer.clear();
            } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return fail("invalid URL: credentials without a host");
                i -= static_cast<ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                ptrdiff_t j = i;
                while (j < n) {
                    char b = s[j];
                    if (b == '@' || b == '/' || b == '?' || b == '#' || b == '\\')
                        break;
                    ++j;
                }
                if (j > i) {
                    buffer.append(s + i, j - i);
                    i = j - 1;
                } else {
                    buffer += static_cast<char>(c);
                }
            }
            break;
        case State::Host:
        case State::Hostname:
            if (override && url.special_ == kFile) {
                --i;
                state = State::FileHost;
            } else if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return fail("invalid URL: missing host");
                if (override && *override == State::Hostname)
                    return fail("invalid host: port not allowed here");
                auto host = detail::parse_host(buffer, !special());
                if (!host)
                    return fail(host.error());
                url.host_ = std::move(*host);
                url.has_host_ = true;
                buffer.clear();
                state = State::Port;
            } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --i;
                if (special() && buffer.empty())
                    return fail("invalid URL: missing host");
                if (override && buffer.empty() && (url.includes_credentials() || url.port_ >= 0))
                    return fail("invalid URL: missing host");
                auto host = detail::parse_host(buffer, !special());
                if (!host)
                    return fail(host.error());
                url.host_ = std::move(*host);
                url.has_host_ = true;
                buffer.clear();
                state = State::PathStart;
                if (override)
                    return {};
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer += static_cast<char>(c);
                ptrdiff_t j = i + 1;
                while (j < n) {
                    char b = s[j];
                    if (b == ':' || b == '/' || b == '?' || b == '#' || b == '\\' || b == '[' ||
                        b == ']')
                        break;
                    ++j;
                }
                if (j > i + 1) {
                    buffer.append(s + i + 1, j - i - 1);
                    i = j - 1;
                }
            }
            break;
        case State::Port:
            if (is_digit(c)) {
                buffer += static_cast<char>(c);
            } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                       override) {
                if (!buffer.empty()) {
                    size_t k = buffer.find_first_not_of('0');
                    std::string_view digits =
                        k == std::string::npos ? "0" : std::string_view(buffer).substr(k);
                    if (digits.size() > 5)
                        return fail("invalid URL: port out of range");
                    int32_t port = 0;
                    std::from_chars(digits.data(), digits.data() + digits.size(), port);
                    if (port > 65535)
                        return fail("invalid URL: port out of range");
                    url.port_ = port == kSpecial[url.special_].port ? -1 : port;
                    buffer.clear();
                    if (override)
                        return {};
                }
                if (override)
                    return fail("invalid URL: bad port");
                state = State::PathStart;
                --i;
            } else {
                return fail("invalid URL: bad port");
            }
            break;
        case State::File:
            set_scheme(url, "file");
            url.host_.clear();
            url.has_host_ = true;
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->special_ == kFile) {
                url.host_ = base->host_;
                url.has_host_ = base->has_host_;
                url.path_ = base->path_;
                url.query_ = base->query_;
                url.has_query_ = base->has_query_;
                if (c == '?') {
                    url.query_.clear();
                    url.has_query_ = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment_.clear();
                    url.has_fragment_ = true;
                    state = State::Fragment;
                } else if (c != -1) {
                    url.query_.clear();
                    url.has_query_ = false;
                    if (!starts_with_windows_drive_letter(from_here()))
                        shorten_path(url, url.path_, true);
                    else
                        url.path_.clear();
                    state = State::Path;
                    --i;
                }
            } else {
                state = State::Path;
                --i;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                if (base && base->special_ == kFile) {
                    url.host_ = base->host_;
                    url.has_host_ = base->has_host_;
                    if (!starts_with_windows_drive_letter(from_here())) {
                        std::string_view bp = base->path_;
                        if (!bp.empty()) {
                            size_t end = bp.find('/', 1);
                            std::string_view first =
                                bp.substr(1, end == std::string_view::npos ? bp.npos : end - 1);
                            if (is_normalized_windows_drive_letter(first)) {
                                url.path_ += '/';
                                url.path_ += first;
                            }
                        }
                    }
                }
                state = State::Path;
                --i;
            }
            break;
        case State::FileHost:
            if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
                --i;
                if (!override && is_windows_drive_letter(buffer)) {
                    state = State::Path; // buffer becomes the first path segment
                } else if (buffer.empty()) {
                    url.host_.clear();
                    url.has_host_ = true;
                    if (override)
                        return {};
                    state = State::PathStart;
                } else {
                    auto host = detail::parse_host(buffer, !special());
                    if (!host)
                        return fail(host.error());
                    if (*host == "localhost")
                        host->clear();
                    url.host_ = std::move(*host);
                    url.has_host_ = true;
                    if (override)
                        return {};
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            if (special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --i;
            } else if (!override && c == '?') {
                url.query_.clear();
                url.has_query_ = true;
                state = State::Query;
            } else if (!override && c == '#') {
                url.fragment_.clear();
                url.has_fragment_ = true;
                state = State::Fragment;
            } else if (c != -1) {
                state = State::Path;
                if (c != '/')
                    --i;
            } else if (override && !url.has_host_) {
                url.path_ += '/';
            }
            break;
        case State::Path:
            if (c == -1 || c == '/' || (special() && c == '\\') ||
                (!override && (c == '?' || c == '#'))) {
                const bool slash = c == '/' || (special() && c == '\\');
                if (is_double_dot(buffer)) {
                    shorten_path(url, url.path_, url.special_ == kFile);
                    if (!slash)
                        url.path_ += '/';
                } else if (is_single_dot(buffer) && !slash) {
                    url.path_ += '/';
                } else if (!is_single_dot(buffer)) {
                    if (url.special_ == kFile && url.path_.empty() &&
                        is_windows_drive_letter(buffer))
                        buffer[1] = ':';
                    url.path_ += '/';
                    url.path_ += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    url.query_.clear();
                    url.has_query_ = true;
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment_.clear();
                    url.has_fragment_ = true;
                    state = State::Fragment;
                }
            } else {
                // Copy the run of bytes that need no encoding in one step.
                ptrdiff_t j = i;
                while (j < n) {
                    unsigned char b = s[j];
                    if (b == '/' || b == '\\' || b == '?' || b == '#' || kPath[b])
                        break;
                    ++j;
                }
                if (j > i) {
                    buffer.append(s + i, j - i);
                    i = j - 1;
                } else {
                    encode(buffer, static_cast<unsigned char>(c), kPath);
                }
            }
            break;
        case State::OpaquePath:
            // An opaque path that a query or fragment follows loses its
            // trailing spaces.
            if (c == '?' || c == '#')
                while (url.path_.ends_with(' '))
                    url.path_.pop_back();
            if (c == '?') {
                url.query_.clear();
                url.has_query_ = true;
                state = State::Query;
            } else if (c == '#') {
                url.fragment_.clear();
                url.has_fragment_ = true;
                state = State::Fragment;
            } else if (c != -1) {
                ptrdiff_t j = i;
                while (j < n && s[j] != '?' && s[j] != '#' &&
                       !kC0[static_cast<unsigned char>(s[j])])
                    ++j;
                if (j > i) {
                    url.path_.append(s + i, j - i);
                    i = j - 1;
                } else {
                    encode(url.path_, static_cast<unsigned char>(c), kC0);
                }
            }
            break;
        case State::Query:
            if (!override && c == '#') {
                url.fragment_.clear();
                url.has_fragment_ = true;
                state = State::Fragment;
            } else if (c != -1) {
                const EncodeSet& set = special() ? kSpecialQuery : kQuery;
                ptrdiff_t j = i;
                while (j < n && (override || s[j] != '#') && !set[static_cast<unsigned char>(s[j])])
                    ++j;
                if (j > i) {
                    url.query_.append(s + i, j - i);
                    i = j - 1;
                } else {
                    encode(url.query_, static_cast<unsigned char>(c), set);
                }
            }
            break;
        case State::Fragment:
            if (c != -1) {
                ptrdiff_t j = i;
                while (j < n && !kFragment[static_cast<unsigned char>(s[j])])
                    ++j;
                if (j > i) {
                    url.fragment_.append(s + i, j - i);
                    i = j - 1;
                } else {
                    encode(url.fragment_, static_cast<unsigned char>(c), kFragment);
                }
            }
            break;
        }
        if (i >= n)
            break;
        ++i;
    }
    return {};
}

Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    if (auto r = Parser::run(input, base, url, std::nullopt); !r)
        return fail(r.error());
    return url;
}

Result<Url> parse(std::string_view input, std::string_view base) {
    auto b = parse(base, static_cast<const Url*>(nullptr));
    if (!b)
        return fail("invalid base URL: " + b.error());
    return parse(input, &*b);
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    uint8_t idx = special_index(scheme);
    if (!idx || kSpecial[idx].port < 0)
        return std::nullopt;
    return static_cast<uint16_t>(kSpecial[idx].port);
}

bool is_special_scheme(std::string_view scheme) {
    return special_index(scheme) != 0;
}

std::string Url::href() const {
    std::string out;
    out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() + path_.size() +
                query_.size() + fragment_.size() + 16);
    out += scheme_;
    out += ':';
    if (has_host_) {
        out += "//";
        if (includes_credentials()) {
            out += username_;
            if (!password_.empty()) {
                out += ':';
                out += password_;
            }
            out += '@';
        }
        out += host_;
        if (port_ >= 0) {
            out += ':';
            out += std::to_string(port_);
        }
    } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
        out += "/.";
    }
    out += path_;
    if (has_query_) {
        out += '?';
        out += query_;
    }
    if (has_fragment_) {
        out += '#';
        out += fragment_;
    }
    return out;
}

std::string Url::protocol() const {
    return scheme_ + ":";
}

std::string Url::host() const {
    if (!has_host_)
        return {};
    if (port_ < 0)
        return host_;
    std::string out = host_;
    out += ':';
    out += std::to_string(port_);
    return out;
}

std::string Url::hostname() const {
    return has_host_ ? host_ : std::string();
}

std::string Url::port() const {
    return port_ < 0 ? std::string() : std::to_string(port_);
}

std::string Url::pathname() const {
    return path_;
}

std::string Url::search() const {
    return has_query_ && !query_.empty() ? "?" + query_ : std::string();
}

std::string Url::hash() const {
    return has_fragment_ && !fragment_.empty() ? "#" + fragment_ : std::string();
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = url::parse(path_);
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return "null";
    }
    if (!special_ || special_ == kFile)
        return "null";
    std::string out = scheme_;
    out += "://";
    out += host_;
    if (port_ >= 0) {
        out += ':';
        out += std::to_string(port_);
    }
    return out;
}

namespace detail {

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string();
    std::string input(value);
    input += "://dummy.test";
    auto u = parse(input);
    if (!u)
        return fail("invalid protocol: " + std::string(value));
    return std::string(u->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
    std::string out;
    encode_all(out, value, kUserinfo);
    return out;
}

Result<std::string> canonicalize_password(std::string_view value) {
    return canonicalize_username(value);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u = Parser::dummy();
    if (auto r = Parser::run(value, nullptr, u, State::Hostname); !r)
        return fail("invalid hostname: " + r.error());
    return Parser::host(u);
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (!(is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == '[' || c == ']' ||
              c == ':'))
            return fail("invalid IPv6 hostname");
        out += lower(c);
    }
    return out;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
    if (value.empty())
        return std::string();
    Url u = Parser::dummy();
    if (protocol)
        Parser::set_scheme(u, *protocol);
    if (auto r = Parser::run(value, nullptr, u, State::Port); !r)
        return fail("invalid port: " + r.error());
    return u.port();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    bool leading_slash = value.front() == '/';
    std::string input = leading_slash ? std::string() : std::string("/-");
    input += value;
    Url u = Parser::dummy();
    if (auto r = Parser::run(input, nullptr, u, State::PathStart); !r)
        return fail("invalid pathname: " + r.error());
    std::string out = std::move(Parser::path(u));
    if (!leading_slash)
        out.erase(0, 2);
    return out;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u;
    Parser::set_opaque_path(u);
    if (auto r = Parser::run(value, nullptr, u, State::OpaquePath); !r)
        return fail("invalid pathname: " + r.error());
    return std::move(Parser::path(u));
}

Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u = Parser::dummy();
    Parser::set_empty_query(u);
    if (auto r = Parser::run(value, nullptr, u, State::Query); !r)
        return fail("invalid search: " + r.error());
    return Parser::query(u);
}

Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u = Parser::dummy();
    Parser::set_empty_fragment(u);
    if (auto r = Parser::run(value, nullptr, u, State::Fragment); !r)
        return fail("invalid hash: " + r.error());
    return Parser::fragment(u);
}

} // namespace detail

} // namespace vatuno::url
