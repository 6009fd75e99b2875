#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace vatuno::url::test {

// Loads a WPT data file from tests/url/data. JavaScript reads the files' lone
// surrogate escapes as U+FFFD once they reach a URL API; they are rewritten so
// before the JSON reader (which refuses them) sees the text.
nlohmann::json load_wpt(const std::string& name);

} // namespace vatuno::url::test
