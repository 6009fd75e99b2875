// PCRE2 as the regular-expression provider of URL patterns.
#include "url/pattern/pcre2_regex.hpp"

#include "url/pattern/class_sets.hpp"

namespace vatuno::url::urlpattern {

// Compiles an ECMAScript-flavoured expression with the options that bring
// PCRE2 closest to it: "[^]" and "[]" as in ECMAScript, \u escapes, "$" only at
// the very end, unset back-references matching the empty text. Class sets of
// the "v" flag are translated first (class_sets.hpp).
Result<Pcre2Regex::Regex> Pcre2Regex::compile(std::string_view source, bool ignore_case) {
    uint32_t options = PCRE2_UTF | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
                       PCRE2_MATCH_UNSET_BACKREF;
    if (ignore_case)
        options |= PCRE2_CASELESS;
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (!ctx)
        return fail("out of memory");
    pcre2_set_compile_extra_options(ctx, PCRE2_EXTRA_ALT_BSUX);
    auto translated = translate_class_sets(source);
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
        return fail("invalid regular expression /" + std::string(source) +
                    "/: " + reinterpret_cast<const char*>(msg));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE); // falls back to the interpreter if absent
    return Regex(code, [](const pcre2_code* c) { pcre2_code_free(const_cast<pcre2_code*>(c)); });
}

uint32_t Pcre2Regex::captures(const Regex& regex) {
    uint32_t count = 0;
    pcre2_pattern_info(regex.get(), PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

Pcre2Regex::Scratch Pcre2Regex::scratch(uint32_t most_captures) {
    return Scratch(pcre2_match_data_create(most_captures + 1, nullptr));
}

bool Pcre2Regex::match(const Regex& regex, std::string_view input, Scratch& scratch,
                       std::vector<std::optional<std::string_view>>* captures) {
    int rc = pcre2_match(regex.get(), reinterpret_cast<PCRE2_SPTR>(input.data()), input.size(), 0,
                         0, scratch.get(), nullptr);
    if (rc < 0)
        return false;
    if (captures) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(scratch.get());
        const uint32_t pairs = pcre2_get_ovector_count(scratch.get());
        const uint32_t groups = Pcre2Regex::captures(regex);
        captures->clear();
        for (uint32_t g = 1; g <= groups; ++g) {
            if (g >= pairs || static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET)
                captures->push_back(std::nullopt);
            else
                captures->push_back(input.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
        }
    }
    return true;
}

} // namespace vatuno::url::urlpattern
