/*
 * Compiles the text forms of label globs and remote origin patterns into their matchers, and reads
 * a grant's remote pattern text back. Each compile step returns a failure that names the rejected
 * text and the reason.
 */
#include "acl/model.hpp"

namespace vatuno::acl {

Result<LabelGlob> LabelGlob::compile(std::string_view text) {
    Result<url::Glob> glob = url::Glob::compile(text);
    if (!glob) {
        return fail("invalid label glob \"" + std::string(text) + "\": " + glob.error());
    }
    return LabelGlob(std::move(*glob));
}

Result<RemoteOriginPattern> RemoteOriginPattern::compile(std::string_view text) {
    // The lambda prefixes each reason with the quoted source text.
    auto invalid = [text](std::string_view why) {
        return fail("invalid remote origin pattern \"" + std::string(text) +
                    "\": " + std::string(why));
    };
    Result<url::UrlPatternInit> init = url::parse_constructor_string(text);
    if (!init) {
        return invalid(init.error());
    }
    if (!init->protocol) {
        return invalid("no scheme");
    }
    // A text that names no path, query or fragment admits them all.
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
        init->pathname = "*";
    }
    if (!init->search || init->search->empty()) {
        init->search = "*";
    }
    if (!init->hash || init->hash->empty()) {
        init->hash = "*";
    }
    Result<url::UrlPattern> pattern = url::UrlPattern::compile(*init);
    if (!pattern) {
        return invalid(pattern.error());
    }
    // The object keeps the text as written, not the widened form, so text() reports the configured
    // pattern.
    return RemoteOriginPattern(std::string(text), std::move(*pattern));
}

std::string_view CommandGrant::remote_text() const {
    // A local grant holds no pattern and yields an empty view.
    if (const auto* pattern = std::get_if<RemoteOriginPattern>(&context)) {
        return pattern->text();
    }
    return {};
}

} // namespace vatuno::acl
