// The basic URL parser of the WHATWG URL Standard
// (https://url.spec.whatwg.org/#concept-basic-url-parser), as a state machine
// over the input's bytes, one member function of Parser per state. Every state
// only tests ASCII code points, and every percent-encode set holds all
// non-ASCII code points, so encoding a code point byte by byte gives the same
// text as encoding its UTF-8 form at once.
#include "url/url.hpp"

#include "url/canonical.hpp"
#include "util/text.hpp"

#include <array>
#include <charconv>

namespace vatuno::url {

namespace {

// https://url.spec.whatwg.org/#special-scheme and
// https://url.spec.whatwg.org/#default-port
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

// https://url.spec.whatwg.org/#percent-encoded-bytes
using EncodeSet = std::array<bool, 256>;

constexpr EncodeSet make_set(std::string_view extra, const EncodeSet* base) {
    EncodeSet s{};
    for (int c = 0; c < 256; ++c)
        s[c] = base ? (*base)[c] : (c < 0x20 || c > 0x7E);
    for (char c : extra)
        s[static_cast<unsigned char>(c)] = true;
    return s;
}

// https://url.spec.whatwg.org/#c0-control-percent-encode-set and the sets
// built on it, each named after its anchor.
constexpr EncodeSet kC0 = make_set("", nullptr);
constexpr EncodeSet kFragment = make_set(" \"<>`", &kC0);
constexpr EncodeSet kQuery = make_set(" \"#<>", &kC0);
constexpr EncodeSet kSpecialQuery = make_set("'", &kQuery);
constexpr EncodeSet kPath = make_set("?^`{}", &kQuery);
constexpr EncodeSet kUserinfo = make_set("/:;=@[\\]^|", &kPath);

// https://url.spec.whatwg.org/#percent-encode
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

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) {
    return s == "." || iequals(s, "%2e");
}
// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

} // namespace

// https://url.spec.whatwg.org/#url-parsing (the states of the basic URL parser)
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

// The basic URL parser, https://url.spec.whatwg.org/#concept-basic-url-parser
// One member function per state; each is given the code point at the pointer
// (c, -1 for the end of the input) and says whether the loop goes on. The
// pointer is i_: "decrease pointer by 1" is --i_, and the loop's "increase
// pointer by 1" follows every state. Where a state consumes a run of code
// points that all take the same step, it copies the run at once and leaves
// the pointer on its last code point.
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

private:
    // What a state tells the loop: go on, stop with success (a state
    // override is done), or stop with error_.
    enum class Next { Continue, Stop, Fail };

    Parser(std::string_view input, const Url* base, Url& url, std::optional<State> override)
        : url_(url), base_(base), override_(override), s_(input.data()),
          n_(static_cast<ptrdiff_t>(input.size())),
          state_(override ? *override : State::SchemeStart) {
        buffer_.reserve(64);
    }

    // The states are inlined into one loop, so that the pointer and the
    // buffer stay in registers. With a call per code point, GCC 12 runs 22%
    // more instructions on url_bench's parse loop (callgrind); flattened,
    // it is within 0.5% of a single switch.
    [[gnu::flatten]] Result<void> loop();
    Next step(int c);

    Next scheme_start_state(int c);
    Next scheme_state(int c);
    Next no_scheme_state(int c);
    Next special_relative_or_authority_state(int c);
    Next path_or_authority_state(int c);
    Next relative_state(int c);
    Next relative_slash_state(int c);
    Next special_authority_slashes_state(int c);
    Next special_authority_ignore_slashes_state(int c);
    Next authority_state(int c);
    Next host_state(int c);
    Next port_state(int c);
    Next file_state(int c);
    Next file_slash_state(int c);
    Next file_host_state(int c);
    Next path_start_state(int c);
    Next path_state(int c);
    Next opaque_path_state(int c);
    Next query_state(int c);
    Next fragment_state(int c);

    Next failure(std::string message) {
        error_ = std::move(message);
        return Next::Fail;
    }
    bool special() const { return url_.special_ != 0; }
    // The input after the pointer ("remaining").
    std::string_view remaining() const {
        return i_ + 1 < n_ ? std::string_view(s_ + i_ + 1, n_ - i_ - 1) : std::string_view();
    }
    // The input from the pointer on.
    std::string_view from_here() const {
        return i_ < n_ ? std::string_view(s_ + i_, n_ - i_) : std::string_view();
    }
    // Parses buffer_ as the URL's host.
    Next set_host_from_buffer();
    // Empties the query or fragment and moves to that state.
    void start_query() {
        url_.query_.clear();
        url_.has_query_ = true;
        state_ = State::Query;
    }
    void start_fragment() {
        url_.fragment_.clear();
        url_.has_fragment_ = true;
        state_ = State::Fragment;
    }

    Url& url_;
    const Url* base_;
    const std::optional<State> override_;
    const char* s_;
    const ptrdiff_t n_;
    ptrdiff_t i_ = 0;
    State state_;
    std::string buffer_;
    std::string error_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

namespace {

// https://url.spec.whatwg.org/#shorten-a-urls-path, over the "/seg/seg" form.
void shorten_path(std::string& path, bool file) {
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
    // A fresh URL loses leading and trailing C0 controls and spaces.
    if (!override) {
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
    }
    // Every input loses its ASCII tabs and newlines.
    bool has_tab = false;
    bool non_ascii = false;
    for (unsigned char c : input) {
        has_tab |= c == '\t' || c == '\n' || c == '\r';
        non_ascii |= c >= 0x80;
    }
    std::string cleaned;
    if (has_tab) {
        cleaned.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r')
                cleaned += c;
        input = cleaned;
    }
    // The standard parses code points; ill-formed UTF-8 becomes U+FFFD first.
    std::string repaired;
    if (non_ascii && detail::repair_utf8(input, repaired))
        input = repaired;
    return Parser(input, base, url, override).loop();
}

Result<void> Parser::loop() {
    for (;;) {
        const int c = i_ < n_ ? static_cast<unsigned char>(s_[i_]) : -1;
        switch (step(c)) {
        case Next::Continue:
            break;
        case Next::Stop:
            return {};
        case Next::Fail:
            return fail(std::move(error_));
        }
        if (i_ >= n_)
            return {};
        ++i_;
    }
}

Parser::Next Parser::step(int c) {
    switch (state_) {
    case State::SchemeStart:
        return scheme_start_state(c);
    case State::Scheme:
        return scheme_state(c);
    case State::NoScheme:
        return no_scheme_state(c);
    case State::SpecialRelativeOrAuthority:
        return special_relative_or_authority_state(c);
    case State::PathOrAuthority:
        return path_or_authority_state(c);
    case State::Relative:
        return relative_state(c);
    case State::RelativeSlash:
        return relative_slash_state(c);
    case State::SpecialAuthoritySlashes:
        return special_authority_slashes_state(c);
    case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes_state(c);
    case State::Authority:
        return authority_state(c);
    case State::Host:
    case State::Hostname:
        return host_state(c);
    case State::Port:
        return port_state(c);
    case State::File:
        return file_state(c);
    case State::FileSlash:
        return file_slash_state(c);
    case State::FileHost:
        return file_host_state(c);
    case State::PathStart:
        return path_start_state(c);
    case State::Path:
        return path_state(c);
    case State::OpaquePath:
        return opaque_path_state(c);
    case State::Query:
        return query_state(c);
    case State::Fragment:
        return fragment_state(c);
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#scheme-start-state
Parser::Next Parser::scheme_start_state(int c) {
    // 1. An ASCII alpha starts the scheme.
    if (is_alpha(c)) {
        buffer_ += ascii_lower(c);
        state_ = State::Scheme;
        // 2. Without an override, anything else means there is no scheme.
    } else if (!override_) {
        state_ = State::NoScheme;
        --i_;
        // 3. Otherwise the new scheme is invalid.
    } else {
        return failure("invalid URL: scheme must start with a letter");
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#scheme-state
Parser::Next Parser::scheme_state(int c) {
    // 1. Scheme code points go to the buffer, lowercased.
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii_lower(c);
        return Next::Continue;
    }
    // 2. ":" ends the scheme.
    if (c == ':') {
        // 2.1. A scheme setter may not switch between special and
        // non-special, give "file" to a URL with credentials or a port, or
        // change the scheme of a file URL with an empty host.
        if (override_) {
            uint8_t idx = special_index(buffer_);
            if ((url_.special_ != 0) != (idx != 0))
                return Next::Stop;
            if ((url_.includes_credentials() || url_.port_ >= 0) && buffer_ == "file")
                return Next::Stop;
            if (url_.special_ == kFile && url_.has_host_ && url_.host_.empty())
                return Next::Stop;
        }
        // 2.2. Set the scheme.
        set_scheme(url_, buffer_);
        // 2.3. A scheme setter drops a port that is now the default one.
        if (override_) {
            if (url_.port_ == kSpecial[url_.special_].port)
                url_.port_ = -1;
            return Next::Stop;
        }
        // 2.4. Empty the buffer.
        buffer_.clear();
        // 2.5.-2.9. Where to go next.
        if (url_.special_ == kFile) {
            state_ = State::File;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++i_;
        } else {
            url_.opaque_path_ = true;
            url_.path_.clear();
            state_ = State::OpaquePath;
        }
        return Next::Continue;
    }
    // 3. Without an override, start over with no scheme.
    if (!override_) {
        buffer_.clear();
        state_ = State::NoScheme;
        i_ = -1;
        return Next::Continue;
    }
    // 4. Otherwise the new scheme is invalid.
    return failure("invalid URL: bad character in scheme");
}

// https://url.spec.whatwg.org/#no-scheme-state
Parser::Next Parser::no_scheme_state(int c) {
    // 1. Without a base, or with an opaque-path base and no fragment, fail.
    if (!base_ || (base_->opaque_path_ && c != '#'))
        return failure("invalid URL: relative URL without a base");
    // 2. A fragment alone on an opaque-path base keeps the base's path.
    if (base_->opaque_path_ && c == '#') {
        set_scheme(url_, base_->scheme_);
        url_.path_ = base_->path_;
        url_.opaque_path_ = true;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        start_fragment();
        // 3. A non-file base: relative state.
    } else if (base_->special_ != kFile) {
        state_ = State::Relative;
        --i_;
        // 4. A file base: file state.
    } else {
        state_ = State::File;
        --i_;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
Parser::Next Parser::special_relative_or_authority_state(int c) {
    if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++i_;
    } else {
        state_ = State::Relative;
        --i_;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#path-or-authority-state
Parser::Next Parser::path_or_authority_state(int c) {
    if (c == '/') {
        state_ = State::Authority;
    } else {
        state_ = State::Path;
        --i_;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#relative-state
Parser::Next Parser::relative_state(int c) {
    // 2. The base's scheme.
    set_scheme(url_, base_->scheme_);
    // 3.-4. A slash (or a backslash in a special URL): relative slash state.
    if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
        return Next::Continue;
    }
    // 5. Otherwise take the base's credentials, host, port, path and query.
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.has_host_ = base_->has_host_;
    url_.port_ = base_->port_;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    url_.has_query_ = base_->has_query_;
    // 5.2. "?": a new query.
    if (c == '?') {
        start_query();
        // 5.3. "#": a new fragment.
    } else if (c == '#') {
        start_fragment();
        // 5.4. Anything else: no query, the base's path less its last segment.
    } else if (c != -1) {
        url_.query_.clear();
        url_.has_query_ = false;
        shorten_path(url_.path_, url_.special_ == kFile);
        state_ = State::Path;
        --i_;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#relative-slash-state
Parser::Next Parser::relative_slash_state(int c) {
    // 1. A special URL: a second slash or backslash starts the authority.
    if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        // 2. Otherwise a second slash does.
    } else if (c == '/') {
        state_ = State::Authority;
        // 3. Otherwise the base's credentials, host and port, then the path.
    } else {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.has_host_ = base_->has_host_;
        url_.port_ = base_->port_;
        state_ = State::Path;
        --i_;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
Parser::Next Parser::special_authority_slashes_state(int c) {
    // 1. "//" is skipped; 2. otherwise the pointer stays.
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && remaining().starts_with('/'))
        ++i_;
    else
        --i_;
    return Next::Continue;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
Parser::Next Parser::special_authority_ignore_slashes_state(int c) {
    if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --i_;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#authority-state
Parser::Next Parser::authority_state(int c) {
    // 1. "@": the buffer so far is the credentials.
    if (c == '@') {
        // 1.2.-1.3. A second "@" keeps the first as "%40".
        if (at_sign_seen_)
            buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        // 1.4.-1.5. Up to the first ":" is the username, the rest the
        // password, both userinfo-encoded.
        for (unsigned char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            encode(password_token_seen_ ? url_.password_ : url_.username_, b, kUserinfo);
        }
        buffer_.clear();
        return Next::Continue;
    }
    // 2. The end of the authority: credentials without a host are an error;
    // otherwise go back to the buffer's start and parse the host.
    if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty())
            return failure("invalid URL: credentials without a host");
        i_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
        return Next::Continue;
    }
    // 3. Anything else goes to the buffer (the whole run up to the next
    // delimiter at once).
    ptrdiff_t j = i_;
    while (j < n_) {
        char b = s_[j];
        if (b == '@' || b == '/' || b == '?' || b == '#' || b == '\\')
            break;
        ++j;
    }
    if (j > i_) {
        buffer_.append(s_ + i_, j - i_);
        i_ = j - 1;
    } else {
        buffer_ += static_cast<char>(c);
    }
    return Next::Continue;
}

Parser::Next Parser::set_host_from_buffer() {
    // https://url.spec.whatwg.org/#concept-host-parser
    auto host = detail::parse_host(buffer_, !special());
    if (!host)
        return failure(host.error());
    url_.host_ = std::move(*host);
    url_.has_host_ = true;
    buffer_.clear();
    return Next::Continue;
}

// https://url.spec.whatwg.org/#host-state and
// https://url.spec.whatwg.org/#hostname-state
Parser::Next Parser::host_state(int c) {
    // 1. A host setter on a file URL: file host state.
    if (override_ && url_.special_ == kFile) {
        --i_;
        state_ = State::FileHost;
        return Next::Continue;
    }
    // 2. ":" outside brackets ends the host; the port follows.
    if (c == ':' && !inside_brackets_) {
        if (buffer_.empty())
            return failure("invalid URL: missing host");
        if (override_ && *override_ == State::Hostname)
            return failure("invalid host: port not allowed here");
        if (set_host_from_buffer() == Next::Fail)
            return Next::Fail;
        state_ = State::Port;
        return Next::Continue;
    }
    // 3. The end of the host.
    if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        --i_;
        // 3.1. A special URL needs a host.
        if (special() && buffer_.empty())
            return failure("invalid URL: missing host");
        // 3.2. A setter may not empty the host of a URL with credentials or a
        // port.
        if (override_ && buffer_.empty() && (url_.includes_credentials() || url_.port_ >= 0))
            return failure("invalid URL: missing host");
        // 3.3.-3.6. Parse the host; a setter stops here.
        if (set_host_from_buffer() == Next::Fail)
            return Next::Fail;
        state_ = State::PathStart;
        return override_ ? Next::Stop : Next::Continue;
    }
    // 4. Anything else goes to the buffer; brackets are tracked so that an
    // IPv6 address's colons do not end the host.
    if (c == '[')
        inside_brackets_ = true;
    if (c == ']')
        inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    ptrdiff_t j = i_ + 1;
    while (j < n_) {
        char b = s_[j];
        if (b == ':' || b == '/' || b == '?' || b == '#' || b == '\\' || b == '[' || b == ']')
            break;
        ++j;
    }
    if (j > i_ + 1) {
        buffer_.append(s_ + i_ + 1, j - i_ - 1);
        i_ = j - 1;
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#port-state
Parser::Next Parser::port_state(int c) {
    // 1. Digits go to the buffer.
    if (is_digit(c)) {
        buffer_ += static_cast<char>(c);
        return Next::Continue;
    }
    // 2. The end of the port (for a setter, any other code point).
    if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\') || override_) {
        // 2.1. A non-empty buffer is the port: at most 65535, and dropped
        // when it is the scheme's default.
        if (!buffer_.empty()) {
            size_t k = buffer_.find_first_not_of('0');
            std::string_view digits =
                k == std::string::npos ? "0" : std::string_view(buffer_).substr(k);
            if (digits.size() > 5)
                return failure("invalid URL: port out of range");
            int32_t port = 0;
            std::from_chars(digits.data(), digits.data() + digits.size(), port);
            if (port > 65535)
                return failure("invalid URL: port out of range");
            url_.port_ = port == kSpecial[url_.special_].port ? -1 : port;
            buffer_.clear();
            if (override_)
                return Next::Stop;
        }
        // 2.2. A setter with no digits fails.
        if (override_)
            return failure("invalid URL: bad port");
        // 2.3. The path starts.
        state_ = State::PathStart;
        --i_;
        return Next::Continue;
    }
    // 3. Anything else is an invalid port.
    return failure("invalid URL: bad port");
}

// https://url.spec.whatwg.org/#file-state
Parser::Next Parser::file_state(int c) {
    // 1.-2. A file URL with an empty host.
    set_scheme(url_, "file");
    url_.host_.clear();
    url_.has_host_ = true;
    // 3. A slash or backslash: file slash state.
    if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
        return Next::Continue;
    }
    // 4. A file base: take its host, path and query.
    if (base_ && base_->special_ == kFile) {
        url_.host_ = base_->host_;
        url_.has_host_ = base_->has_host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        url_.has_query_ = base_->has_query_;
        // 4.2. "?": a new query.
        if (c == '?') {
            start_query();
            // 4.3. "#": a new fragment.
        } else if (c == '#') {
            start_fragment();
            // 4.4. Anything else: no query; the base's path less its last
            // segment, or no path before a Windows drive letter.
        } else if (c != -1) {
            url_.query_.clear();
            url_.has_query_ = false;
            if (!starts_with_windows_drive_letter(from_here()))
                shorten_path(url_.path_, true);
            else
                url_.path_.clear();
            state_ = State::Path;
            --i_;
        }
        return Next::Continue;
    }
    // 5. Otherwise: path state.
    state_ = State::Path;
    --i_;
    return Next::Continue;
}

// https://url.spec.whatwg.org/#file-slash-state
Parser::Next Parser::file_slash_state(int c) {
    // 1. A second slash or backslash: file host state.
    if (c == '/' || c == '\\') {
        state_ = State::FileHost;
        return Next::Continue;
    }
    // 2. Otherwise, with a file base: its host, and its drive letter unless
    // the input brings its own.
    if (base_ && base_->special_ == kFile) {
        url_.host_ = base_->host_;
        url_.has_host_ = base_->has_host_;
        if (!starts_with_windows_drive_letter(from_here())) {
            std::string_view bp = base_->path_;
            if (!bp.empty()) {
                size_t end = bp.find('/', 1);
                std::string_view first =
                    bp.substr(1, end == std::string_view::npos ? bp.npos : end - 1);
                if (is_normalized_windows_drive_letter(first)) {
                    url_.path_ += '/';
                    url_.path_ += first;
                }
            }
        }
    }
    // 2.2. Path state.
    state_ = State::Path;
    --i_;
    return Next::Continue;
}

// https://url.spec.whatwg.org/#file-host-state
Parser::Next Parser::file_host_state(int c) {
    // 2. Anything but the end of the host goes to the buffer.
    if (!(c == -1 || c == '/' || c == '\\' || c == '?' || c == '#')) {
        buffer_ += static_cast<char>(c);
        return Next::Continue;
    }
    // 1. The end of the host.
    --i_;
    // 1.1. A Windows drive letter is no host: it becomes the first path
    // segment.
    if (!override_ && is_windows_drive_letter(buffer_)) {
        state_ = State::Path;
        return Next::Continue;
    }
    // 1.2. An empty buffer: the empty host.
    if (buffer_.empty()) {
        url_.host_.clear();
        url_.has_host_ = true;
        if (override_)
            return Next::Stop;
        state_ = State::PathStart;
        return Next::Continue;
    }
    // 1.3. Otherwise parse the host; "localhost" becomes the empty host.
    auto host = detail::parse_host(buffer_, !special());
    if (!host)
        return failure(host.error());
    if (*host == "localhost")
        host->clear();
    url_.host_ = std::move(*host);
    url_.has_host_ = true;
    if (override_)
        return Next::Stop;
    buffer_.clear();
    state_ = State::PathStart;
    return Next::Continue;
}

// https://url.spec.whatwg.org/#path-start-state
Parser::Next Parser::path_start_state(int c) {
    // 1. A special URL: path state, skipping one slash or backslash.
    if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\')
            --i_;
        // 2. "?" without an override: a new query.
    } else if (!override_ && c == '?') {
        start_query();
        // 3. "#" without an override: a new fragment.
    } else if (!override_ && c == '#') {
        start_fragment();
        // 4. Anything else but the end: path state, skipping one slash.
    } else if (c != -1) {
        state_ = State::Path;
        if (c != '/')
            --i_;
        // 5. A pathname setter on a URL without a host: the empty path
        // segment.
    } else if (override_ && !url_.has_host_) {
        url_.path_ += '/';
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#path-state
Parser::Next Parser::path_state(int c) {
    // 1. The end of a segment.
    if (c == -1 || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
        const bool slash = c == '/' || (special() && c == '\\');
        // 1.2. "..": drop the last segment (keeping an empty one at the end
        // unless a slash follows).
        if (is_double_dot(buffer_)) {
            shorten_path(url_.path_, url_.special_ == kFile);
            if (!slash)
                url_.path_ += '/';
            // 1.3. ".": an empty segment at the end only.
        } else if (is_single_dot(buffer_) && !slash) {
            url_.path_ += '/';
            // 1.4. Otherwise append the segment; a file URL's first segment
            // that is a Windows drive letter gets ":".
        } else if (!is_single_dot(buffer_)) {
            if (url_.special_ == kFile && url_.path_.empty() && is_windows_drive_letter(buffer_))
                buffer_[1] = ':';
            url_.path_ += '/';
            url_.path_ += buffer_;
        }
        // 1.5. Empty the buffer.
        buffer_.clear();
        // 1.6.-1.7. "?" or "#" start the query or the fragment.
        if (c == '?')
            start_query();
        else if (c == '#')
            start_fragment();
        return Next::Continue;
    }
    // 2. Anything else goes to the buffer, path-encoded; the run of bytes
    // that need no encoding is copied in one step.
    ptrdiff_t j = i_;
    while (j < n_) {
        unsigned char b = s_[j];
        if (b == '/' || b == '\\' || b == '?' || b == '#' || kPath[b])
            break;
        ++j;
    }
    if (j > i_) {
        buffer_.append(s_ + i_, j - i_);
        i_ = j - 1;
    } else {
        encode(buffer_, static_cast<unsigned char>(c), kPath);
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state (the opaque path
// state)
Parser::Next Parser::opaque_path_state(int c) {
    // An opaque path that a query or fragment follows loses its trailing
    // spaces.
    if (c == '?' || c == '#')
        while (url_.path_.ends_with(' '))
            url_.path_.pop_back();
    // "?": a new query.
    if (c == '?') {
        start_query();
        // "#": a new fragment.
    } else if (c == '#') {
        start_fragment();
        // Anything else but the end is appended, C0-control-encoded.
    } else if (c != -1) {
        ptrdiff_t j = i_;
        while (j < n_ && s_[j] != '?' && s_[j] != '#' && !kC0[static_cast<unsigned char>(s_[j])])
            ++j;
        if (j > i_) {
            url_.path_.append(s_ + i_, j - i_);
            i_ = j - 1;
        } else {
            encode(url_.path_, static_cast<unsigned char>(c), kC0);
        }
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#query-state
Parser::Next Parser::query_state(int c) {
    // 2. "#" without an override: a new fragment.
    if (!override_ && c == '#') {
        start_fragment();
        // 3. Anything else but the end is appended, encoded with the
        // (special-)query percent-encode set.
    } else if (c != -1) {
        const EncodeSet& set = special() ? kSpecialQuery : kQuery;
        ptrdiff_t j = i_;
        while (j < n_ && (override_ || s_[j] != '#') && !set[static_cast<unsigned char>(s_[j])])
            ++j;
        if (j > i_) {
            url_.query_.append(s_ + i_, j - i_);
            i_ = j - 1;
        } else {
            encode(url_.query_, static_cast<unsigned char>(c), set);
        }
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#fragment-state
Parser::Next Parser::fragment_state(int c) {
    // Anything but the end is appended, fragment-encoded.
    if (c != -1) {
        ptrdiff_t j = i_;
        while (j < n_ && !kFragment[static_cast<unsigned char>(s_[j])])
            ++j;
        if (j > i_) {
            url_.fragment_.append(s_ + i_, j - i_);
            i_ = j - 1;
        } else {
            encode(url_.fragment_, static_cast<unsigned char>(c), kFragment);
        }
    }
    return Next::Continue;
}

// https://url.spec.whatwg.org/#concept-url-parser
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

// https://url.spec.whatwg.org/#concept-url-serializer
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

// The getters of https://url.spec.whatwg.org/#api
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

// https://url.spec.whatwg.org/#concept-url-origin and
// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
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

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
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

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Result<std::string> canonicalize_username(std::string_view value) {
    std::string out;
    encode_all(out, value, kUserinfo);
    return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Result<std::string> canonicalize_password(std::string_view value) {
    return canonicalize_username(value);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u = Parser::dummy();
    if (auto r = Parser::run(value, nullptr, u, State::Hostname); !r)
        return fail("invalid hostname: " + r.error());
    return Parser::host(u);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (unsigned char c : value) {
        if (!(is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == '[' ||
              c == ']' || c == ':'))
            return fail("invalid IPv6 hostname");
        out += ascii_lower(c);
    }
    return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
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

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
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

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u;
    Parser::set_opaque_path(u);
    if (auto r = Parser::run(value, nullptr, u, State::OpaquePath); !r)
        return fail("invalid pathname: " + r.error());
    return std::move(Parser::path(u));
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty())
        return std::string();
    Url u = Parser::dummy();
    Parser::set_empty_query(u);
    if (auto r = Parser::run(value, nullptr, u, State::Query); !r)
        return fail("invalid search: " + r.error());
    return Parser::query(u);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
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
