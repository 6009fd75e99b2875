#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace vatuno::url::test {

// Loads a WPT data file from tests/url/data. JavaScript reads the files' lone
// surrogate escapes as U+FFFD once they reach a URL API; they are rewritten so
// before the JSON reader (which refuses them) sees the text.
nlohmann::json load_wpt(const std::string& name);

// Prints "<name>: <passed> of <total> cases pass", with the number of cases
// the test lists as not supported.
void print_wpt_figures(const std::string& name, std::size_t passed, std::size_t total,
                       std::size_t skipped);

} // namespace vatuno::url::test
