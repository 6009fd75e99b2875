#pragma once
// PCRE2 as the regular-expression provider of URL patterns (see regex.hpp).
// PCRE2 10.42 is not ECMAScript: the options and the class-set translation in
// pcre2_regex.cpp and class_sets.cpp bring it to the same answers for every
// expression a URL pattern can hold.
#include "util/result.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vatuno::url::urlpattern {

struct Pcre2Regex {
    struct MatchDataFree {
        void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
    };
    using Regex = std::shared_ptr<const pcre2_code>;
    using Scratch = std::unique_ptr<pcre2_match_data, MatchDataFree>;

    static Result<Regex> compile(std::string_view source, bool ignore_case);
    static uint32_t captures(const Regex& regex);
    static Scratch scratch(uint32_t most_captures);
    static bool match(const Regex& regex, std::string_view input, Scratch& scratch,
                      std::vector<std::optional<std::string_view>>* captures);
};

} // namespace vatuno::url::urlpattern
