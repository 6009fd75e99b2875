// URL Pattern Standard: tokenizer, pattern parser, regular-expression and
// pattern-string generation, the constructor-string parser, init processing
// and matching. Positions are byte offsets into UTF-8 text.
#include "url/pattern.hpp"

#include "url/canonical.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>

namespace vatuno::url {

namespace {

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

constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp",   "file", "http",
                                                          "https", "ws",   "wss"};

// ECMAScript's "v" mode nests classes and has class difference ("--") and
// intersection ("&&"); PCRE2 10.42 has neither. Such a class becomes an
// expression over one code point built from lookaheads; plain classes stay.
class ClassTranslator {
public:
    explicit ClassTranslator(std::string_view s) : s_(s) {}

    Result<std::string> run() {
        std::string out;
        while (i_ < s_.size()) {
            if (s_[i_] == '\\') {
                size_t len = escape_length();
                out.append(s_.substr(i_, len));
                i_ += len;
            } else if (s_[i_] == '[') {
                auto c = parse_class();
                if (!c)
                    return c;
                out += *c;
            } else {
                out += s_[i_++];
            }
        }
        return out;
    }

private:
    size_t escape_length() const {
        size_t len = std::min<size_t>(2, s_.size() - i_);
        if (len == 2 && std::string_view("pPu").find(s_[i_ + 1]) != std::string_view::npos &&
            i_ + 2 < s_.size() && s_[i_ + 2] == '{') {
            size_t close = s_.find('}', i_ + 2);
            if (close != std::string_view::npos)
                len = close - i_ + 1;
        }
        return len;
    }

    Result<std::string> parse_class() {
        const size_t start = i_++;
        bool negate = false;
        if (i_ < s_.size() && s_[i_] == '^') {
            negate = true;
            ++i_;
        }
        std::vector<std::string> operands;
        std::string op;
        std::string items;
        std::vector<std::string> nested;
        bool any_nested = false;
        auto take_operand = [&]() {
            std::vector<std::string> alts;
            if (!items.empty())
                alts.push_back("[" + items + "]");
            alts.insert(alts.end(), nested.begin(), nested.end());
            items.clear();
            nested.clear();
            if (alts.empty())
                return std::string("[]");
            if (alts.size() == 1)
                return alts[0];
            std::string u = "(?:";
            for (size_t k = 0; k < alts.size(); ++k)
                u += (k ? "|" : "") + alts[k];
            return u + ")";
        };
        for (;;) {
            if (i_ >= s_.size())
                return fail("invalid regular expression: unterminated character class");
            char c = s_[i_];
            if (c == ']') {
                ++i_;
                break;
            }
            if (c == '[') {
                auto sub = parse_class();
                if (!sub)
                    return sub;
                nested.push_back(std::move(*sub));
                any_nested = true;
                continue;
            }
            std::string_view two = s_.substr(i_, 2);
            if (two == "--" || two == "&&") {
                if (!op.empty() && op != two)
                    return fail("invalid regular expression: mixed class set operators");
                op = two;
                operands.push_back(take_operand());
                i_ += 2;
                continue;
            }
            size_t len = c == '\\' ? escape_length() : 1;
            items.append(s_.substr(i_, len));
            i_ += len;
        }
        if (!any_nested && op.empty())
            return std::string(s_.substr(start, i_ - start));
        operands.push_back(take_operand());
        std::string expr;
        if (op.empty()) {
            expr = operands[0];
        } else if (op == "--") {
            expr = "(?:";
            for (size_t k = 1; k < operands.size(); ++k)
                expr += "(?!" + operands[k] + ")";
            expr += operands[0] + ")";
        } else {
            expr = "(?:";
            for (size_t k = 0; k + 1 < operands.size(); ++k)
                expr += "(?=" + operands[k] + ")";
            expr += operands.back() + ")";
        }
        if (negate)
            expr = "(?:(?!" + expr + ")[\\s\\S])";
        return expr;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// ---- Regular expressions -------------------------------------------------

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// Compiles an ECMAScript-flavoured expression with the options that bring
// PCRE2 closest to it: "[^]" and "[]" as in ECMAScript, \u escapes, "$" only at
// the very end, unset back-references matching the empty text.
Result<std::shared_ptr<pcre2_code>> compile_regex(const std::string& source, bool ignore_case) {
    uint32_t options = PCRE2_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
                       PCRE2_MATCH_UNSET_BACKREF;
    if (ignore_case)
        options |= PCRE2_CASELESS;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (!ctx)
        return fail("out of memory");
    pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_ALT_BSUX);
    auto translated = ClassTranslator(source).run();
    if (!translated) {
        pcre2_compile_context_free(ctx);
        return fail(translated.error());
    }
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()),
                                     translated->size(), options, &err, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(err, msg, sizeof msg);
        return fail("invalid regular expression /" + source +
                    "/: " + reinterpret_cast<const char*>(msg));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // falls back to the interpreter if absent
    return std::shared_ptr<pcre2_code>(code, CodeFree{});
}

// ---- Code points ---------------------------------------------------------

// Decodes the code point at byte i of valid UTF-8; len receives its length.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
    unsigned char c = s[i];
    if (c < 0x80) {
        len = 1;
        return c;
    }
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t cp = c & (0x3F >> (n - 1));
    for (size_t k = 1; k < n && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = std::min(n, s.size() - i);
    return cp;
}

// ID_Start / ID_Continue for non-ASCII code points through PCRE2's Unicode
// tables; the two expressions are compiled once per process and never change.
bool unicode_name_char(std::string_view utf8, bool first) {
    struct Classes {
        std::shared_ptr<pcre2_code> start, cont;
        Classes()
            : start(*compile_regex("^\\p{ID_Start}$", false)),
              cont(*compile_regex("^\\p{ID_Continue}$", false)) {}
    };
    static const Classes classes;
    pcre2_code* code = first ? classes.start.get() : classes.cont.get();
    MatchData md(pcre2_match_data_create_from_pattern(code, nullptr));
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0, md.get(),
                       nullptr) >= 0;
}

bool is_valid_name_code_point(std::string_view s, size_t i, bool first) {
    size_t len = 0;
    uint32_t cp = decode_at(s, i, len);
    if (cp < 0x80) {
        bool alpha = (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
        if (alpha || cp == '$' || cp == '_')
            return true;
        return !first && cp >= '0' && cp <= '9';
    }
    if (!first && (cp == 0x200C || cp == 0x200D))
        return true;
    return unicode_name_char(s.substr(i, len), first);
}

// ---- Tokenizer -----------------------------------------------------------

enum class TokenType {
    Open,
    Close,
    Regexp,
    Name,
    Char,
    EscapedChar,
    OtherModifier,
    Asterisk,
    End,
    InvalidChar
};

// A token's value is a view into the tokenized text, which outlives it.
struct Token {
    TokenType type;
    size_t index;
    std::string_view value;
};

enum class Policy { Strict, Lenient };

Result<std::vector<Token>> tokenize(std::string_view input, Policy policy) {
    std::vector<Token> tokens;
    tokens.reserve(input.size() + 1);
    size_t index = 0;
    const size_t n = input.size();
    auto add = [&](TokenType type, size_t next, size_t value_pos, size_t value_len) {
        tokens.push_back({type, index, input.substr(value_pos, value_len)});
        index = next;
    };
    auto error = [&](size_t next, size_t value_pos) -> Result<void> {
        if (policy == Policy::Strict)
            return fail("invalid pattern: unexpected character at " + std::to_string(value_pos));
        add(TokenType::InvalidChar, next, value_pos, next - value_pos);
        return {};
    };
    while (index < n) {
        size_t len = 0;
        uint32_t cp = decode_at(input, index, len);
        size_t next = index + len;
        if (cp == '*') {
            add(TokenType::Asterisk, next, index, len);
            continue;
        }
        if (cp == '+' || cp == '?') {
            add(TokenType::OtherModifier, next, index, len);
            continue;
        }
        if (cp == '\\') {
            if (next >= n) {
                if (auto r = error(next, index); !r)
                    return fail(r.error());
                continue;
            }
            size_t escaped = next;
            size_t elen = 0;
            decode_at(input, escaped, elen);
            add(TokenType::EscapedChar, escaped + elen, escaped, elen);
            continue;
        }
        if (cp == '{') {
            add(TokenType::Open, next, index, len);
            continue;
        }
        if (cp == '}') {
            add(TokenType::Close, next, index, len);
            continue;
        }
        if (cp == ':') {
            size_t pos = next;
            const size_t start = pos;
            while (pos < n) {
                size_t l = 0;
                decode_at(input, pos, l);
                if (!is_valid_name_code_point(input, pos, pos == start))
                    break;
                pos += l;
            }
            if (pos <= start) {
                if (auto r = error(start, index); !r)
                    return fail(r.error());
                continue;
            }
            add(TokenType::Name, pos, start, pos - start);
            continue;
        }
        if (cp == '(') {
            int depth = 1;
            size_t pos = next;
            const size_t start = pos;
            bool bad = false;
            while (pos < n) {
                size_t l = 0;
                uint32_t c = decode_at(input, pos, l);
                if (c >= 0x80 || (pos == start && c == '?')) {
                    bad = true;
                    break;
                }
                if (c == '\\') {
                    if (pos + 1 >= n) {
                        bad = true;
                        break;
                    }
                    size_t l2 = 0;
                    uint32_t e = decode_at(input, pos + 1, l2);
                    if (e >= 0x80) {
                        bad = true;
                        break;
                    }
                    pos += 1 + l2;
                    continue;
                }
                if (c == ')') {
                    if (--depth == 0) {
                        pos += 1;
                        break;
                    }
                } else if (c == '(') {
                    ++depth;
                    if (pos + 1 >= n || input[pos + 1] != '?') {
                        bad = true;
                        break;
                    }
                }
                pos += l;
            }
            if (bad || depth != 0 || pos - start - 1 == 0) {
                if (auto r = error(start, index); !r)
                    return fail(r.error());
                continue;
            }
            add(TokenType::Regexp, pos, start, pos - start - 1);
            continue;
        }
        add(TokenType::Char, next, index, len);
    }
    tokens.push_back({TokenType::End, index, {}});
    return tokens;
}

// ---- Pattern parser ------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
    PartType type;
    std::string value;
    Modifier modifier = Modifier::None;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string delimiter; // one code point or empty
    std::string prefix;    // one code point or empty
    bool ignore_case = false;
};

using Encoder = Result<std::string> (*)(std::string_view);

std::string escape_regexp(std::string_view in) {
    std::string out;
    for (char c : in) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string escape_pattern(std::string_view in) {
    std::string out;
    for (char c : in) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string segment_wildcard(const Options& o) {
    return "[^" + escape_regexp(o.delimiter) + "]+?";
}

const char* modifier_text(Modifier m) {
    switch (m) {
    case Modifier::Optional:
        return "?";
    case Modifier::ZeroOrMore:
        return "*";
    case Modifier::OneOrMore:
        return "+";
    case Modifier::None:
        break;
    }
    return "";
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, Encoder enc, const Options& o)
        : tokens_(std::move(tokens)), encode_(enc), wildcard_(segment_wildcard(o)), options_(o) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* ch = consume(TokenType::Char);
            const Token* name = consume(TokenType::Name);
            const Token* rw = consume_regexp_or_wildcard(name);
            if (name || rw) {
                std::string prefix(ch ? ch->value : std::string_view());
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto r = flush_pending(); !r)
                    return fail(r.error());
                const Token* mod = consume_modifier();
                if (auto r = add_part(prefix, name, rw, "", mod); !r)
                    return fail(r.error());
                continue;
            }
            const Token* fixed = ch;
            if (!fixed)
                fixed = consume(TokenType::EscapedChar);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            if (consume(TokenType::Open)) {
                std::string prefix = consume_text();
                const Token* n2 = consume(TokenType::Name);
                const Token* rw2 = consume_regexp_or_wildcard(n2);
                std::string suffix = consume_text();
                if (!consume(TokenType::Close))
                    return fail("invalid pattern: missing \"}\"");
                const Token* mod = consume_modifier();
                if (auto r = add_part(prefix, n2, rw2, suffix, mod); !r)
                    return fail(r.error());
                continue;
            }
            if (auto r = flush_pending(); !r)
                return fail(r.error());
            if (!consume(TokenType::End))
                return fail("invalid pattern: unexpected token at " +
                            std::to_string(tokens_[index_].index));
        }
        return std::move(parts_);
    }

private:
    const Token* consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type)
            return nullptr;
        return &tokens_[index_++];
    }
    const Token* consume_modifier() {
        if (auto t = consume(TokenType::OtherModifier))
            return t;
        return consume(TokenType::Asterisk);
    }
    const Token* consume_regexp_or_wildcard(const Token* name) {
        const Token* t = consume(TokenType::Regexp);
        if (!name && !t)
            t = consume(TokenType::Asterisk);
        return t;
    }
    std::string consume_text() {
        std::string out;
        for (;;) {
            const Token* t = consume(TokenType::Char);
            if (!t)
                t = consume(TokenType::EscapedChar);
            if (!t)
                break;
            out += t->value;
        }
        return out;
    }
    Result<void> flush_pending() {
        if (pending_.empty())
            return {};
        auto enc = encode_(pending_);
        if (!enc)
            return fail(enc.error());
        pending_.clear();
        parts_.push_back({PartType::FixedText, std::move(*enc), Modifier::None, {}, {}, {}});
        return {};
    }
    Result<void> add_part(const std::string& prefix, const Token* name, const Token* rw,
                          const std::string& suffix, const Token* mod) {
        Modifier modifier = Modifier::None;
        if (mod)
            modifier = mod->value == "?"   ? Modifier::Optional
                       : mod->value == "*" ? Modifier::ZeroOrMore
                                           : Modifier::OneOrMore;
        if (!name && !rw && modifier == Modifier::None) {
            pending_ += prefix;
            return {};
        }
        if (auto r = flush_pending(); !r)
            return r;
        if (!name && !rw) {
            if (prefix.empty())
                return {};
            auto enc = encode_(prefix);
            if (!enc)
                return fail(enc.error());
            parts_.push_back({PartType::FixedText, std::move(*enc), modifier, {}, {}, {}});
            return {};
        }
        std::string value;
        if (!rw)
            value = wildcard_;
        else if (rw->type == TokenType::Asterisk)
            value = ".*";
        else
            value = std::string(rw->value);
        PartType type = PartType::Regexp;
        if (value == wildcard_) {
            type = PartType::SegmentWildcard;
            value.clear();
        } else if (value == ".*") {
            type = PartType::FullWildcard;
            value.clear();
        }
        std::string part_name;
        if (name)
            part_name = std::string(name->value);
        else
            part_name = std::to_string(next_numeric_++);
        for (const Part& p : parts_)
            if (p.type != PartType::FixedText && p.name == part_name)
                return fail("invalid pattern: duplicate group name \"" + part_name + "\"");
        auto enc_prefix = encode_(prefix);
        if (!enc_prefix)
            return fail(enc_prefix.error());
        auto enc_suffix = encode_(suffix);
        if (!enc_suffix)
            return fail(enc_suffix.error());
        parts_.push_back({type, std::move(value), modifier, std::move(part_name),
                          std::move(*enc_prefix), std::move(*enc_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    Encoder encode_;
    std::string wildcard_;
    const Options& options_;
    std::vector<Part> parts_;
    std::string pending_;
    size_t index_ = 0;
    unsigned next_numeric_ = 0;
};

Result<std::vector<Part>> parse_pattern(std::string_view input, const Options& o, Encoder enc) {
    auto tokens = tokenize(input, Policy::Strict);
    if (!tokens)
        return fail(tokens.error());
    return PatternParser(std::move(*tokens), enc, o).run();
}

std::string generate_regexp(const std::vector<Part>& parts, const Options& o,
                            std::vector<std::string>& names) {
    std::string r = "^";
    for (const Part& p : parts) {
        if (p.type == PartType::FixedText) {
            if (p.modifier == Modifier::None)
                r += escape_regexp(p.value);
            else
                r += "(?:" + escape_regexp(p.value) + ")" + modifier_text(p.modifier);
            continue;
        }
        names.push_back(p.name);
        std::string value = p.value;
        if (p.type == PartType::SegmentWildcard)
            value = segment_wildcard(o);
        else if (p.type == PartType::FullWildcard)
            value = ".*";
        if (p.prefix.empty() && p.suffix.empty()) {
            // ECMAScript rejects an empty pass through an optional group, so
            // "(.*)?" leaves the group unset where PCRE2 would capture "".
            if (p.modifier == Modifier::Optional && p.type == PartType::FullWildcard)
                value = ".+";
            if (p.modifier == Modifier::None || p.modifier == Modifier::Optional)
                r += "(" + value + ")" + modifier_text(p.modifier);
            else
                r += "((?:" + value + ")" + modifier_text(p.modifier) + ")";
            continue;
        }
        if (p.modifier == Modifier::None || p.modifier == Modifier::Optional) {
            r += "(?:" + escape_regexp(p.prefix) + "(" + value + ")" + escape_regexp(p.suffix) +
                 ")" + modifier_text(p.modifier);
            continue;
        }
        r += "(?:" + escape_regexp(p.prefix) + "((?:" + value + ")(?:" + escape_regexp(p.suffix) +
             escape_regexp(p.prefix) + "(?:" + value + "))*)" + escape_regexp(p.suffix) + ")";
        if (p.modifier == Modifier::ZeroOrMore)
            r += "?";
    }
    r += "$";
    return r;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& o) {
    std::string r;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        const Part* prev = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (p.type == PartType::FixedText) {
            if (p.modifier == Modifier::None)
                r += escape_pattern(p.value);
            else
                r += "{" + escape_pattern(p.value) + "}" + modifier_text(p.modifier);
            continue;
        }
        const bool custom_name = !(p.name[0] >= '0' && p.name[0] <= '9');
        bool grouping = !p.suffix.empty() || (!p.prefix.empty() && p.prefix != o.prefix);
        if (!grouping && custom_name && p.type == PartType::SegmentWildcard &&
            p.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText)
                grouping = !next->value.empty() && is_valid_name_code_point(next->value, 0, false);
            else
                grouping = next->name[0] >= '0' && next->name[0] <= '9';
        }
        if (!grouping && p.prefix.empty() && prev && prev->type == PartType::FixedText &&
            !o.prefix.empty() && prev->value.ends_with(o.prefix))
            grouping = true;
        if (grouping)
            r += "{";
        r += escape_pattern(p.prefix);
        if (custom_name)
            r += ":" + p.name;
        if (p.type == PartType::Regexp) {
            r += "(" + p.value + ")";
        } else if (p.type == PartType::SegmentWildcard && !custom_name) {
            r += "(" + segment_wildcard(o) + ")";
        } else if (p.type == PartType::FullWildcard) {
            if (!custom_name && (!prev || prev->type == PartType::FixedText ||
                                 prev->modifier != Modifier::None || grouping || !p.prefix.empty()))
                r += "*";
            else
                r += "(.*)";
        }
        if (p.type == PartType::SegmentWildcard && custom_name && !p.suffix.empty() &&
            is_valid_name_code_point(p.suffix, 0, false))
            r += "\\";
        r += escape_pattern(p.suffix);
        if (grouping)
            r += "}";
        r += modifier_text(p.modifier);
    }
    return r;
}

} // namespace

// ---- Components ----------------------------------------------------------

class UrlPattern::Component {
public:
    // MatchAll: a lone "*"; Exact: plain text; Suffix: "*" then plain text
    // (the subdomain patterns), whose group is the text before the suffix.
    enum class Kind { Regex, MatchAll, Exact, Suffix };

    static Result<Component> compile(std::string_view input, Encoder enc, const Options& o) {
        auto parts = parse_pattern(input, o, enc);
        if (!parts)
            return fail(parts.error());
        Component c;
        c.pattern_ = generate_pattern_string(*parts, o);
        for (const Part& p : *parts)
            c.has_regexp_groups_ |= p.type == PartType::Regexp;
        c.kind_ = shortcut(*parts, o);
        if (c.kind_ == Kind::Exact)
            for (const Part& p : *parts)
                c.exact_ += p.value;
        else if (c.kind_ == Kind::Suffix)
            c.exact_ = (*parts)[1].value;
        if (c.kind_ != Kind::Regex) {
            // The shortcuts answer without the engine, so there is nothing to
            // compile; a wildcard's group keeps its name.
            for (const Part& p : *parts)
                if (p.type != PartType::FixedText)
                    c.names_.push_back(p.name);
            return c;
        }
        std::string source = generate_regexp(*parts, o, c.names_);
        auto code = compile_regex(source, o.ignore_case);
        if (!code)
            return fail(code.error());
        c.code_ = std::move(*code);
        pcre2_pattern_info(c.code_.get(), PCRE2_INFO_CAPTURECOUNT, &c.captures_);
        return c;
    }

    // Whether input matches; with groups, also the captured values.
    bool match(std::string_view input, pcre2_match_data* md,
               std::vector<std::pair<std::string, std::optional<std::string>>>* groups) const {
        if (kind_ == Kind::Exact)
            return input == exact_;
        if (kind_ == Kind::MatchAll) {
            if (groups)
                groups->emplace_back(names_[0], std::string(input));
            return true;
        }
        if (kind_ == Kind::Suffix) {
            if (!input.ends_with(exact_))
                return false;
            if (groups)
                groups->emplace_back(names_[0],
                                     std::string(input.substr(0, input.size() - exact_.size())));
            return true;
        }
        int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(),
                             0, 0, md, nullptr);
        if (rc < 0)
            return false;
        if (groups) {
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            uint32_t pairs = pcre2_get_ovector_count(md);
            for (size_t k = 0; k < names_.size(); ++k) {
                size_t g = k + 1;
                if (g >= pairs || static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET)
                    groups->emplace_back(names_[k], std::nullopt);
                else
                    groups->emplace_back(
                        names_[k], std::string(input.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
            }
        }
        return true;
    }

    bool matches_special_scheme() const {
        MatchData md(code_ ? pcre2_match_data_create_from_pattern(code_.get(), nullptr) : nullptr);
        for (auto s : kSpecialSchemes)
            if (match(s, md.get(), nullptr))
                return true;
        return false;
    }

    uint32_t capture_count() const { return captures_; }
    bool needs_engine() const { return kind_ == Kind::Regex; }
    const std::string& pattern() const { return pattern_; }
    bool has_regexp_groups() const { return has_regexp_groups_; }

private:
    // Shortcuts that give the same answers as the expression.
    static Kind shortcut(const std::vector<Part>& parts, const Options& o) {
        auto lone_wildcard = [](const Part& p) {
            return p.type == PartType::FullWildcard && p.modifier == Modifier::None &&
                   p.prefix.empty() && p.suffix.empty();
        };
        auto plain_text = [](const Part& p) {
            return p.type == PartType::FixedText && p.modifier == Modifier::None;
        };
        if (parts.size() == 1 && lone_wildcard(parts[0]))
            return Kind::MatchAll;
        if (o.ignore_case)
            return Kind::Regex;
        if (std::all_of(parts.begin(), parts.end(), plain_text))
            return Kind::Exact;
        if (parts.size() == 2 && lone_wildcard(parts[0]) && plain_text(parts[1]))
            return Kind::Suffix;
        return Kind::Regex;
    }

    std::shared_ptr<pcre2_code> code_;
    std::string pattern_;
    std::vector<std::string> names_;
    std::string exact_;
    Kind kind_ = Kind::Regex;
    uint32_t captures_ = 0;
    bool has_regexp_groups_ = false;
};

namespace {

const Options kDefaultOptions{};
const Options kHostnameOptions{".", "", false};

Result<bool> protocol_matches_special(std::string_view protocol) {
    auto c = UrlPattern::Component::compile(protocol, canonicalize_protocol, kDefaultOptions);
    if (!c)
        return fail(c.error());
    return c->matches_special_scheme();
}

// ---- Constructor-string parser ------------------------------------------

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

class ConstructorParser {
public:
    explicit ConstructorParser(std::string_view input, std::vector<Token> tokens)
        : input_(input), tokens_(std::move(tokens)) {}

    Result<UrlPatternInit> run() {
        while (token_index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[token_index_].type == TokenType::End) {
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
                change_state(CState::Done, 0);
                break;
            }
            if (tokens_[token_index_].type == TokenType::Open) {
                ++group_depth_;
                token_index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[token_index_].type == TokenType::Close) {
                    --group_depth_;
                } else {
                    token_index_ += increment_;
                    continue;
                }
            }
            switch (state_) {
            case CState::Init:
                if (is_char(token_index_, ":")) {
                    rewind();
                    state_ = CState::Protocol;
                }
                break;
            case CState::Protocol:
                if (is_char(token_index_, ":")) {
                    auto special = protocol_matches_special(component_string());
                    if (!special)
                        return fail(special.error());
                    special_ = *special;
                    CState next = CState::Pathname;
                    size_t skip = 1;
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
        if (result_.hostname && !result_.port)
            result_.port = "";
        return std::move(result_);
    }

private:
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

    void change_state(CState next, size_t skip) {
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
        component_start_ = token_index_;
        increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        increment_ = 0;
    }

    const Token& safe_token(size_t i) const {
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }

    bool is_char(size_t i, std::string_view value) const {
        const Token& t = safe_token(i);
        if (t.value != value)
            return false;
        return t.type == TokenType::Char || t.type == TokenType::EscapedChar ||
               t.type == TokenType::InvalidChar;
    }

    bool is_search_prefix() const {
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

    bool is_hash_prefix() const { return is_char(token_index_, "#"); }

    std::string component_string() const {
        size_t start = safe_token(component_start_).index;
        size_t end = tokens_[token_index_].index;
        return std::string(input_.substr(start, end - start));
    }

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

// ---- Init processing -----------------------------------------------------

enum class InitType { Pattern, Url };

std::string base_string(std::string_view value, InitType type) {
    return type == InitType::Pattern ? escape_pattern(value) : std::string(value);
}

bool is_absolute_pathname(std::string_view in, InitType type) {
    if (in.empty())
        return false;
    if (in[0] == '/')
        return true;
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

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& start) {
    UrlPatternInit result = start;
    std::optional<Url> base;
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
        auto r = enc(in);
        if (!r)
            return fail(r.error());
        out = std::move(*r);
        return {};
    };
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
            std::optional<std::string_view> proto;
            if (result.protocol)
                proto = *result.protocol;
            auto port = canonicalize_port(*init.port, proto);
            if (!port)
                return fail(port.error());
            result.port = std::move(*port);
        }
    }
    if (init.pathname) {
        std::string path = *init.pathname;
        if (base && !base->has_opaque_path() && !is_absolute_pathname(path, type)) {
            std::string base_path = base_string(base->pathname(), type);
            size_t slash = base_path.rfind('/');
            if (slash != std::string::npos)
                path = base_path.substr(0, slash + 1) + path;
        }
        if (pattern) {
            result.pathname = std::move(path);
        } else {
            const std::string proto = result.protocol.value_or("");
            auto canonical = proto.empty() || is_special_scheme(proto)
                                 ? canonicalize_pathname(path)
                                 : canonicalize_opaque_pathname(path);
            if (!canonical)
                return fail(canonical.error());
            result.pathname = std::move(*canonical);
        }
    }
    if (init.search)
        r = take(drop_first(*init.search, '?'), result.search, canonicalize_search);
    if (r && init.hash)
        r = take(drop_first(*init.hash, '#'), result.hash, canonicalize_hash);
    if (!r)
        return fail(r.error());
    return result;
}

bool hostname_is_ipv6(std::string_view in) {
    if (in.size() < 2)
        return false;
    return in[0] == '[' || ((in[0] == '{' || in[0] == '\\') && in[1] == '[');
}

enum Index { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

} // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    std::string repaired;
    if (detail::repair_utf8(input, repaired))
        input = repaired;
    auto tokens = tokenize(input, Policy::Lenient);
    if (!tokens)
        return fail(tokens.error());
    ConstructorParser parser(input, std::move(*tokens));
    auto r = parser.run();
    return r;
}

Result<UrlPattern> UrlPattern::compile(std::string_view pattern,
                                       std::optional<std::string_view> base_url,
                                       UrlPatternOptions options) {
    auto init = parse_constructor_string(pattern);
    if (!init)
        return fail(init.error());
    if (!base_url && !init->protocol)
        return fail("invalid pattern: a relative pattern needs a base URL");
    if (base_url)
        init->base_url = std::string(*base_url);
    return compile(*init, options);
}

Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, UrlPatternOptions options) {
    UrlPatternInit fixed = init;
    for (auto* f : {&fixed.protocol, &fixed.username, &fixed.password, &fixed.hostname, &fixed.port,
                    &fixed.pathname, &fixed.search, &fixed.hash})
        if (f->has_value())
            if (std::string repaired; detail::repair_utf8(**f, repaired))
                *f = std::move(repaired);
    auto processed = process_init(fixed, InitType::Pattern, {});
    if (!processed)
        return fail(processed.error());
    UrlPatternInit& p = *processed;
    for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                    &p.search, &p.hash})
        if (!f->has_value())
            *f = "*";
    if (is_special_scheme(*p.protocol)) {
        auto port = default_port(*p.protocol);
        if (port && *p.port == std::to_string(*port))
            p.port = "";
    }
    auto components = std::make_shared<std::vector<Component>>();
    components->reserve(8);
    auto add = [&](const std::string& in, Encoder enc, const Options& o) -> Result<void> {
        auto c = Component::compile(in, enc, o);
        if (!c)
            return fail(c.error());
        components->push_back(std::move(*c));
        return {};
    };
    Options rest = kDefaultOptions;
    rest.ignore_case = options.ignore_case;
    Result<void> r = add(*p.protocol, canonicalize_protocol, kDefaultOptions);
    if (r)
        r = add(*p.username, canonicalize_username, kDefaultOptions);
    if (r)
        r = add(*p.password, canonicalize_password, kDefaultOptions);
    if (r)
        r = add(*p.hostname,
                hostname_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
                kHostnameOptions);
    if (r)
        r = add(
            *p.port, [](std::string_view v) { return canonicalize_port(v, std::nullopt); },
            kDefaultOptions);
    if (r) {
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
    std::array<std::string_view, 8> v;
    std::string port;
    std::optional<UrlPatternInit> owned;
};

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

} // namespace

namespace {

template <class Components> MatchData match_data_for(const Components& cs) {
    uint32_t most = 0;
    for (const auto& c : cs)
        most = std::max(most, c.capture_count());
    return MatchData(pcre2_match_data_create(most + 1, nullptr));
}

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
    MatchData md = match_data_for(cs);
    for (size_t k = 0; k < 8; ++k)
        if (cs[k].needs_engine() && !cs[k].match(values.v[k], md.get(), nullptr))
            return false;
    return true;
}

template <class Components>
std::optional<UrlPatternResult> exec_values(const Components& cs, const Values& values) {
    MatchData md = match_data_for(cs);
    UrlPatternResult result;
    UrlPatternComponentResult* outs[8] = {&result.protocol, &result.username, &result.password,
                                          &result.hostname, &result.port,     &result.pathname,
                                          &result.search,   &result.hash};
    for (size_t k = 0; k < 8; ++k) {
        outs[k]->input = values.v[k];
        if (!cs[k].match(values.v[k], md.get(), &outs[k]->groups))
            return std::nullopt;
    }
    return result;
}

Result<std::optional<Url>> parse_base(std::optional<std::string_view> base_url) {
    if (!base_url)
        return std::optional<Url>();
    auto b = parse(*base_url);
    if (!b)
        return fail(b.error());
    return std::optional<Url>(std::move(*b));
}

} // namespace

bool UrlPattern::test(const Url& input) const {
    Values v;
    values_of(input, v);
    return test_values(*components_, v);
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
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
    if (r) {
        r->inputs.emplace_back(input);
        if (base_url)
            r->inputs.emplace_back(*base_url);
    }
    return r;
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    Values v;
    if (!values_of(input, v))
        return std::nullopt;
    return exec_values(*components_, v);
}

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

bool UrlPattern::has_regexp_groups() const {
    return std::any_of(components_->begin(), components_->end(),
                       [](const Component& c) { return c.has_regexp_groups(); });
}

} // namespace vatuno::url
