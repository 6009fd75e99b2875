// The pattern-string parser and the regular-expression and pattern-string
// generators: https://urlpattern.spec.whatwg.org/#parsing-pattern-strings
#include "url/pattern/pattern_parser.hpp"

#include "url/pattern/tokenizer.hpp"

#include <utility>

namespace vatuno::url::urlpattern {

namespace {

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard(const Options& o) {
    // A lazy run of one or more characters other than the delimiter. With delimiter "/" this gives
    // "[^\/]+?", because escape_regexp escapes the '/'.
    return "[^" + escape_regexp(o.delimiter) + "]+?";
}

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
const char* modifier_text(Modifier m) {
    // None yields an empty string, so callers can always append the result.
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

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
public:
    // options_ is kept by reference, so the Options passed in must outlive run(). wildcard_ is
    // built once so that add_part can compare a regexp's text against it.
    PatternParser(std::vector<Token> tokens, Encoder enc, const Options& o)
        : tokens_(std::move(tokens)), encode_(enc), wildcard_(segment_wildcard(o)), options_(o) {}

    // Each pass consumes one of four shapes: an optional Char followed by a name and/or regexp or
    // wildcard, then an optional modifier; a single fixed Char or EscapedChar; a "{...}" group;
    // or, failing these, the End token.
    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* ch = consume(TokenType::Char);
            const Token* name = consume(TokenType::Name);
            const Token* rw = consume_regexp_or_wildcard(name);
            // The Char before a name becomes the part's prefix only when it equals
            // options_.prefix; otherwise it joins the pending fixed text. With prefix "/", "/:id"
            // gives prefix "/", while in "-:id" the "-" stays fixed text.
            if (name || rw) {
                std::string prefix(ch ? ch->value : std::string_view());
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                // Pending text is encoded and added first, so it comes before this part in parts_.
                VATUNO_TRY_VOID(flush_pending());
                const Token* mod = consume_modifier();
                VATUNO_TRY_VOID(add_part(prefix, name, rw, "", mod));
                continue;
            }
            const Token* fixed = ch;
            if (!fixed)
                fixed = consume(TokenType::EscapedChar);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            // A group is read as prefix text, an optional name and regexp or wildcard, suffix
            // text, and then a required "}". A name or regexp stops the prefix, so the suffix can
            // be non-empty only when one of them is present.
            if (consume(TokenType::Open)) {
                std::string prefix = consume_text();
                const Token* n2 = consume(TokenType::Name);
                const Token* rw2 = consume_regexp_or_wildcard(n2);
                std::string suffix = consume_text();
                if (!consume(TokenType::Close))
                    return fail("invalid pattern: missing \"}\"");
                const Token* mod = consume_modifier();
                VATUNO_TRY_VOID(add_part(prefix, n2, rw2, suffix, mod));
                continue;
            }
            // Only End may remain here. A stray "}", a modifier with nothing to modify, or any
            // other token fails with its offset in the input.
            VATUNO_TRY_VOID(flush_pending());
            if (!consume(TokenType::End))
                return fail("invalid pattern: unexpected token at " +
                            std::to_string(tokens_[index_].index));
        }
        // parts_ is moved out, so run() gives a meaningful result only once.
        return std::move(parts_);
    }

private:
    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
    const Token* consume(TokenType type) {
        // Returns a pointer into tokens_. This stays valid because tokens_ is never changed after
        // construction.
        if (index_ >= tokens_.size() || tokens_[index_].type != type)
            return nullptr;
        return &tokens_[index_++];
    }
    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
    const Token* consume_modifier() {
        // "?" and "+" arrive as OtherModifier and "*" as Asterisk. So a "*" right after a name or
        // regexp is read as a modifier, not as a wildcard.
        if (auto t = consume(TokenType::OtherModifier))
            return t;
        return consume(TokenType::Asterisk);
    }
    // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
    const Token* consume_regexp_or_wildcard(const Token* name) {
        // An asterisk becomes a wildcard only when there is no name. In ":id*" the "*" is left for
        // consume_modifier.
        const Token* t = consume(TokenType::Regexp);
        if (!name && !t)
            t = consume(TokenType::Asterisk);
        return t;
    }
    // https://urlpattern.spec.whatwg.org/#consume-text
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
    // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
    Result<void> flush_pending() {
        // Empty pending text adds no part. If the encoder fails, pending_ is kept as it is and the
        // error is returned.
        if (pending_.empty())
            return {};
        VATUNO_TRY(enc, encode_(pending_));
        pending_.clear();
        parts_.push_back({PartType::FixedText, std::move(enc), Modifier::None, {}, {}, {}});
        return {};
    }
    // https://urlpattern.spec.whatwg.org/#add-a-part
    Result<void> add_part(const std::string& prefix, const Token* name, const Token* rw,
                          const std::string& suffix, const Token* mod) {
        // Any modifier value other than "?" or "*" is "+", the only other text a modifier token
        // can hold.
        Modifier modifier = Modifier::None;
        if (mod)
            modifier = mod->value == "?"   ? Modifier::Optional
                       : mod->value == "*" ? Modifier::ZeroOrMore
                                           : Modifier::OneOrMore;
        // A group with no name, regexp or modifier, such as "{abc}", has an empty suffix, so its
        // text simply joins the surrounding fixed text.
        if (!name && !rw && modifier == Modifier::None) {
            pending_ += prefix;
            return {};
        }
        if (auto r = flush_pending(); !r)
            return r;
        // "{abc}?" becomes an optional fixed-text part. "{}?" adds nothing at all.
        if (!name && !rw) {
            if (prefix.empty())
                return {};
            VATUNO_TRY(enc, encode_(prefix));
            parts_.push_back({PartType::FixedText, std::move(enc), modifier, {}, {}, {}});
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
        // A regexp written exactly like the wildcard becomes the matching wildcard type. With
        // delimiter "/", both ":id" and "([^\/]+?)" give a SegmentWildcard, and "(.*)" gives a
        // FullWildcard. The value is cleared because both generators rebuild it from the type.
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
        // https://urlpattern.spec.whatwg.org/#is-a-duplicate-name
        for (const Part& p : parts_)
            if (p.type != PartType::FixedText && p.name == part_name)
                return fail("invalid pattern: duplicate group name \"" + part_name + "\"");
        VATUNO_TRY(enc_prefix, encode_(prefix));
        VATUNO_TRY(enc_suffix, encode_(suffix));
        parts_.push_back({type, std::move(value), modifier, std::move(part_name),
                          std::move(enc_prefix), std::move(enc_suffix)});
        return {};
    }

    // Owned copy of the token list; consume() hands out pointers into it.
    std::vector<Token> tokens_;
    Encoder encode_;
    std::string wildcard_;
    const Options& options_;
    std::vector<Part> parts_;
    // Fixed text collected from consecutive tokens that is not yet encoded; it becomes one
    // FixedText part when flushed.
    std::string pending_;
    size_t index_ = 0;
    unsigned next_numeric_ = 0;
};

} // namespace

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp(std::string_view in) {
    std::string out;
    for (char c : in) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern(std::string_view in) {
    std::string out;
    for (char c : in) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<std::vector<Part>> parse_pattern(std::string_view input, const Options& o, Encoder enc) {
    // Strict policy: any tokenizing error fails the whole parse.
    VATUNO_TRY(tokens, tokenize(input, Policy::Strict));
    return PatternParser(std::move(tokens), enc, o).run();
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
std::string generate_regexp(const std::vector<Part>& parts, const Options& o,
                            std::vector<std::string>& names) {
    // Anchored at both ends so the whole component must match.
    std::string r = "^";
    for (const Part& p : parts) {
        if (p.type == PartType::FixedText) {
            if (p.modifier == Modifier::None)
                r += escape_regexp(p.value);
            else
                r += "(?:" + escape_regexp(p.value) + ")" + modifier_text(p.modifier);
            continue;
        }
        // Each non-fixed part adds exactly one capturing group in every branch below. The
        // tokenizer lets a regexp contain only "(?" groups, so names[k] is the name of capture
        // group k + 1.
        names.push_back(p.name);
        std::string value = p.value;
        if (p.type == PartType::SegmentWildcard)
            value = segment_wildcard(o);
        else if (p.type == PartType::FullWildcard)
            value = ".*";
        if (p.prefix.empty() && p.suffix.empty()) {
            // ECMAScript rejects an empty pass through an optional group, so
            // "(.*)?" leaves the group unset where PCRE2 would capture ""
            // (https://tc39.es/ecma262/#sec-runtime-semantics-repeatmatcher-abstract-operation,
            // the empty check). Workaround for the PCRE2 provider: remove when
            // the engine in regex.hpp follows that rule itself.
            if (p.modifier == Modifier::Optional && p.type == PartType::FullWildcard)
                value = ".+";
            // For "*" and "+", the repetition sits inside the capture, so the group holds every
            // repeat. For example, ":id+" gives "((?:[^\/]+?)+)".
            if (p.modifier == Modifier::None || p.modifier == Modifier::Optional)
                r += "(" + value + ")" + modifier_text(p.modifier);
            else
                r += "((?:" + value + ")" + modifier_text(p.modifier) + ")";
            continue;
        }
        if (p.modifier == Modifier::None || p.modifier == Modifier::Optional) {
            // A single optional occurrence wraps the prefix and suffix around the capture. With
            // prefix "/", "/:id?" gives "(?:\/([^\/]+?))?".
            r += "(?:" + escape_regexp(p.prefix) + "(" + value + ")" + escape_regexp(p.suffix) +
                 ")" + modifier_text(p.modifier);
            continue;
        }
        // A repeated part with a prefix captures the first value plus each further suffix, prefix
        // and value. For "/:id+" matching "/a/b", the prefix takes "/" and the group holds "a/b".
        r += "(?:" + escape_regexp(p.prefix) + "((?:" + value + ")(?:" + escape_regexp(p.suffix) +
             escape_regexp(p.prefix) + "(?:" + value + "))*)" + escape_regexp(p.suffix) + ")";
        // The whole group may be skipped for "*"; for "+" it must occur at least once.
        if (p.modifier == Modifier::ZeroOrMore)
            r += "?";
    }
    r += "$";
    return r;
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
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
        // Parser-made names start with a digit and are never written back; only their regexp or
        // wildcard is.
        const bool custom_name = !(p.name[0] >= '0' && p.name[0] <= '9');
        bool grouping = !p.suffix.empty() || (!p.prefix.empty() && p.prefix != o.prefix);
        // Braces stop a following name character or unnamed regexp from being re-read into
        // ":name". A ":id" followed by fixed text "x" becomes "{:id}x", not ":idx".
        if (!grouping && custom_name && p.type == PartType::SegmentWildcard &&
            p.modifier == Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::FixedText)
                grouping = !next->value.empty() && is_valid_name_code_point(next->value, 0, false);
            else
                grouping = next->name[0] >= '0' && next->name[0] <= '9';
        }
        // With prefix "/", fixed text "/" followed by ":id" that has no prefix is written
        // "/{:id}". Written as "/:id", re-parsing would move the "/" into the part's prefix.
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
            // Outside these cases, a bare "*" would be re-read as a modifier of the part before
            // it, as in ":id*", so "(.*)" is written instead.
            if (!custom_name && (!prev || prev->type == PartType::FixedText ||
                                 prev->modifier != Modifier::None || grouping || !p.prefix.empty()))
                r += "*";
            else
                r += "(.*)";
        }
        // A suffix starting with a name character gets a backslash so that "{:id\x}" does not
        // re-parse as the name "idx".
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

} // namespace vatuno::url::urlpattern
