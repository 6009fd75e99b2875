#pragma once
// ECMAScript's "v" flag (https://tc39.es/ecma262/#sec-compiletocharset) nests
// character classes and has class difference ("--") and intersection ("&&").
// URL patterns compile with that flag; an engine without it gets each such
// class as an expression over one code point built from lookaheads. Plain
// classes stay as they are.
// Workaround for PCRE2 10.42 (Debian 12). Remove once the oldest PCRE2 we
// build with parses class sets itself: PCRE2 10.45 added them behind
// PCRE2_ALT_EXTENDED_CLASS (https://github.com/PCRE2Project/pcre2/blob/master/ChangeLog);
// pass that option in pcre2_regex.cpp instead and drop this translation once
// the WPT URL Pattern data passes with it.
#include "util/result.hpp"

#include <string>
#include <string_view>

namespace vatuno::url::urlpattern {

Result<std::string> translate_class_sets(std::string_view source);

} // namespace vatuno::url::urlpattern
