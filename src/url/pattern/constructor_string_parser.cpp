// The constructor-string parser, which splits a pattern text into its
// components: https://urlpattern.spec.whatwg.org/#constructor-string-parsing
#include "url/canonical.hpp"
#include "url/pattern.hpp"
#include "url/pattern/component.hpp"
#include "url/pattern/tokenizer.hpp"

#include <algorithm>
#include <initializer_list>

namespace vatuno::url {

using namespace urlpattern;

namespace {

// https://urlpattern.spec.whatwg.org/#constructor-string-parser-state
enum class CState {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done
};

// https://urlpattern.spec.whatwg.org/#constructor-string-parser
class ConstructorParser {
public:
    // safe_token and the End handling in run take the last token to be the End token.
    explicit ConstructorParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
    Result<UrlPatternInit> run() {
        // Each pass examines one token. increment_ is reset to 1, and change_state or rewind set
        // it to 0 so that the token at the new position is examined rather than skipped.
        while (token_index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[token_index_].type == TokenType::End) {
                // Reaching End still in Init means no ':' was seen, so the text is relative. It is
                // read again from its start as pathname, or as search or hash when it begins with
                // '?' or '#'. For example, "/a?b" gives pathname "/a" and search "b".
                if (state_ == CState::Init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(CState::Hash, 1);
                    else if (is_search_prefix())
                        change_state(CState::Search, 1);
                    else
                        change_state(CState::Pathname, 0);
                    token_index_ += increment_;
                    continue;
                }
                if (state_ == CState::Authority) {
                    rewind();
                    state_ = CState::Hostname;
                    token_index_ += increment_;
                    continue;
                }
                // Any other state stores its pending text as its own component and ends the parse.
                change_state(CState::Done, 0);
                break;
            }
            // While inside a group, no token changes state, so a ':' or '?' within it stays part
            // of the current component.
            if (tokens_[token_index_].type == TokenType::Open) {
                ++group_depth_;
                token_index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                // The closing token lowers the depth and then goes through the state switch like
                // any other token.
                if (tokens_[token_index_].type == TokenType::Close) {
                    --group_depth_;
                } else {
                    token_index_ += increment_;
                    continue;
                }
            }
            switch (state_) {
            case CState::Init:
                // The first ':' outside a group ends a protocol. The parser rewinds and reads the
                // same text again in Protocol state.
                if (is_char(token_index_, ":")) {
                    rewind();
                    state_ = CState::Protocol;
                }
                break;
            case CState::Protocol:
                if (is_char(token_index_, ":")) {
                    // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
                    VATUNO_TRY(special, protocol_matches_special(component_string()));
                    // special_ decides whether Authority follows without "//" and whether a
                    // skipped pathname defaults to "/".
                    special_ = special;
                    CState next = CState::Pathname;
                    size_t skip = 1;
                    // "://" skips three tokens into Authority. A special scheme without slashes,
                    // e.g. "http:h", still enters Authority. Other schemes go to Pathname, so
                    // "data:text" gives pathname "text".
                    if (is_char(token_index_ + 1, "/") && is_char(token_index_ + 2, "/")) {
                        next = CState::Authority;
                        skip = 3;
                    } else if (special_) {
                        next = CState::Authority;
                    }
                    change_state(next, skip);
                }
                break;
            case CState::Authority:
                // An '@' means credentials come first, so the authority is read again from its
                // start as username. A '/', '?' or '#' seen first means there are none.
                if (is_char(token_index_, "@")) {
                    rewind();
                    state_ = CState::Username;
                } else if (is_char(token_index_, "/") || is_search_prefix() || is_hash_prefix()) {
                    rewind();
                    state_ = CState::Hostname;
                }
                break;
            case CState::Username:
                if (is_char(token_index_, ":"))
                    change_state(CState::Password, 1);
                else if (is_char(token_index_, "@"))
                    change_state(CState::Hostname, 1);
                break;
            case CState::Password:
                if (is_char(token_index_, "@"))
                    change_state(CState::Hostname, 1);
                break;
            case CState::Hostname:
                // bracket_depth_ stops the colons of an IPv6 literal such as "[::1]:80" from
                // starting the port.
                if (is_char(token_index_, "["))
                    ++bracket_depth_;
                else if (is_char(token_index_, "]"))
                    --bracket_depth_;
                else if (is_char(token_index_, ":") && bracket_depth_ == 0)
                    change_state(CState::Port, 1);
                else if (is_char(token_index_, "/"))
                    change_state(CState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(CState::Search, 1);
                else if (is_hash_prefix())
                    change_state(CState::Hash, 1);
                break;
            case CState::Port:
                if (is_char(token_index_, "/"))
                    change_state(CState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(CState::Search, 1);
                else if (is_hash_prefix())
                    change_state(CState::Hash, 1);
                break;
            case CState::Pathname:
                if (is_search_prefix())
                    change_state(CState::Search, 1);
                else if (is_hash_prefix())
                    change_state(CState::Hash, 1);
                break;
            case CState::Search:
                if (is_hash_prefix())
                    change_state(CState::Hash, 1);
                break;
            case CState::Hash:
            case CState::Done:
                break;
            }
            token_index_ += increment_;
        }
        // A hostname with no port gets port "", so the compiled pattern asks for an empty port
        // instead of using "*" for the missing one.
        if (result_.hostname && !result_.port)
            result_.port = "";
        return std::move(result_);
    }

private:
    // Init, Authority and Done have no component, so change_state stores nothing when leaving
    // them.
    std::optional<std::string>* field(CState s) {
        switch (s) {
        case CState::Protocol:
            return &result_.protocol;
        case CState::Username:
            return &result_.username;
        case CState::Password:
            return &result_.password;
        case CState::Hostname:
            return &result_.hostname;
        case CState::Port:
            return &result_.port;
        case CState::Pathname:
            return &result_.pathname;
        case CState::Search:
            return &result_.search;
        case CState::Hash:
            return &result_.hash;
        default:
            return nullptr;
        }
    }

    // https://urlpattern.spec.whatwg.org/#change-state
    void change_state(CState next, size_t skip) {
        // The text ends at token_index_ before skip is applied, so the separator is left out.
        if (auto f = field(state_))
            *f = component_string();
        if (state_ != CState::Init && next != CState::Done) {
            auto in = [](CState s, std::initializer_list<CState> set) {
                return std::find(set.begin(), set.end(), s) != set.end();
            };
            using enum CState;
            if (in(state_, {Protocol, Authority, Username, Password}) &&
                in(next, {Port, Pathname, Search, Hash}) && !result_.hostname)
                result_.hostname = "";
            if (in(state_, {Protocol, Authority, Username, Password, Hostname, Port}) &&
                in(next, {Search, Hash}) && !result_.pathname)
                result_.pathname = special_ ? "/" : "";
            if (in(state_, {Protocol, Authority, Username, Password, Hostname, Port, Pathname}) &&
                next == Hash && !result_.search)
                result_.search = "";
        }
        state_ = next;
        token_index_ += skip;
        // The next component starts after any skipped separator. increment_ 0 keeps run from
        // advancing past that token.
        component_start_ = token_index_;
        increment_ = 0;
    }

    // https://urlpattern.spec.whatwg.org/#rewind
    void rewind() {
        token_index_ = component_start_;
        increment_ = 0;
    }

    // https://urlpattern.spec.whatwg.org/#get-a-safe-token
    const Token& safe_token(size_t i) const {
        // Indexes past the end yield the last token, so lookaheads such as token_index_ + 2 stay
        // in range.
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    // https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char
    bool is_char(size_t i, std::string_view value) const {
        const Token& t = safe_token(i);
        if (t.value != value)
            return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
               t.type == TokenType::InvalidChar;
    }

    // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
    bool is_search_prefix() const {
        // A '?' that is not a plain char is a modifier, unless it follows nothing a modifier can
        // apply to. In "/a?b" the '?' follows the char 'a' and still starts the search. In ":id?"
        // it modifies the name and stays in the pathname.
        if (is_char(token_index_, "?"))
            return true;
        if (tokens_[token_index_].value != "?")
            return false;
        if (token_index_ == 0)
            return true;
        TokenType prev = safe_token(token_index_ - 1).type;
        return !(prev == TokenType::Name || prev == TokenType::Regexp || prev == TokenType::Close ||
                 prev == TokenType::Asterisk);
    }

    // https://urlpattern.spec.whatwg.org/#is-a-hash-prefix
    bool is_hash_prefix() const { return is_char(token_index_, "#"); }

    // https://urlpattern.spec.whatwg.org/#make-a-component-string
    std::string component_string() const {
        // The component is the input between the byte offsets of the two tokens.
        size_t start = safe_token(component_start_).index;
        size_t end = tokens_[token_index_].index;
        return std::string(input_.substr(start, end - start));
    }

    // input_ is a view, and token indexes are offsets into it; parse_constructor_string keeps the
    // viewed text alive while the parser runs.
    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    size_t component_start_ = 0;
    size_t token_index_ = 0;
    size_t increment_ = 0;
    size_t group_depth_ = 0;
    int bracket_depth_ = 0;
    bool special_ = false;
    CState state_ = CState::Init;
};

} // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    std::string repaired;
    // When repair_utf8 returns true, the parser tokenizes and slices the copy in repaired instead,
    // and that copy outlives the parser.
    if (detail::repair_utf8(input, repaired))
        input = repaired;
    VATUNO_TRY(tokens, tokenize(input, Policy::Lenient));
    ConstructorParser parser(input, std::move(tokens));
    auto r = parser.run();
    return r;
}

} // namespace vatuno::url
