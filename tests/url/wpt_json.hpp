#pragma once
#include "util/json.hpp"

#include <cstddef>
#include <string>

namespace vatuno::test {

// Loads a WPT data file from tests/url/data. JavaScript reads the files' lone
// surrogate escapes as U+FFFD once they reach a URL API; they are rewritten so
// before the JSON reader (which refuses them) sees the text.
vatuno::Json load_wpt(const std::string& name);

// Prints "<name>: <passed> of <total> cases pass".
void print_wpt_figures(const std::string& name, std::size_t passed, std::size_t total);

} // namespace vatuno::test
