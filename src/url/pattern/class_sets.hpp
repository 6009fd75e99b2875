#pragma once
// ECMAScript's "v" flag (https://tc39.es/ecma262/#sec-compiletocharset) nests
// character classes and has class difference ("--") and intersection ("&&").
// URL patterns compile with that flag; an engine without it gets each such
// class as an expression over one code point built from lookaheads. Plain
// classes stay as they are.
#include "util/result.hpp"

#include <string>
#include <string_view>

namespace vatuno::url::urlpattern {

Result<std::string> translate_class_sets(std::string_view source);

} // namespace vatuno::url::urlpattern
