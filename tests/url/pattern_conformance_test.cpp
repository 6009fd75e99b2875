// Runs every case of the WPT URL Pattern data (urlpatterntestdata.json) the
// way the WPT harness does: construction, the component pattern strings, then
// test() and exec().
#include "url/pattern.hpp"
#include "wpt_json.hpp"

#include <gtest/gtest.h>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

using nlohmann::json;

const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

UrlPatternInit to_init(const json& j) {
    UrlPatternInit init;
    auto take = [&](const char* key, std::optional<std::string>& out) {
        if (j.contains(key) && j[key].is_string())
            out = j[key].get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

std::string component_of(const UrlPattern& p, std::string_view name) {
    if (name == "protocol")
        return p.protocol();
    if (name == "username")
        return p.username();
    if (name == "password")
        return p.password();
    if (name == "hostname")
        return p.hostname();
    if (name == "port")
        return p.port();
    if (name == "pathname")
        return p.pathname();
    if (name == "search")
        return p.search();
    return p.hash();
}

const UrlPatternComponentResult& result_of(const UrlPatternResult& r, std::string_view name) {
    if (name == "protocol")
        return r.protocol;
    if (name == "username")
        return r.username;
    if (name == "password")
        return r.password;
    if (name == "hostname")
        return r.hostname;
    if (name == "port")
        return r.port;
    if (name == "pathname")
        return r.pathname;
    if (name == "search")
        return r.search;
    return r.hash;
}

// The expected pattern string of a component the entry does not list.
std::string implied_pattern(const json& entry, const std::string& component) {
    const json& pattern = entry["pattern"];
    auto empty = entry.value("exactly_empty_components", json::array());
    if (std::find(empty.begin(), empty.end(), component) != empty.end())
        return "";
    const json* first = pattern.empty() ? nullptr : &pattern[0];
    if (first && first->is_object() && first->contains(component) &&
        !(*first)[component].get<std::string>().empty())
        return (*first)[component];
    static const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    if (first && first->is_object())
        for (const auto& e : earlier.at(component))
            if (first->contains(e))
                return "*";
    std::optional<Url> base;
    if (first && first->is_object() && first->contains("baseURL"))
        base = *parse((*first)["baseURL"].get<std::string>());
    else if (pattern.size() > 1 && pattern[1].is_string())
        base = *parse(pattern[1].get<std::string>());
    if (base && component != "username" && component != "password") {
        if (component == "protocol")
            return std::string(base->scheme());
        if (component == "hostname")
            return base->hostname();
        if (component == "port")
            return base->port();
        if (component == "pathname")
            return base->pathname();
        if (component == "search")
            return base->search().empty() ? "" : base->search().substr(1);
        if (component == "hash")
            return base->hash().empty() ? "" : base->hash().substr(1);
    }
    return "*";
}

// One entry; returns the reason it fails, or "" when it passes.
std::string run_entry(const json& entry) {
    const json& pattern = entry["pattern"];
    UrlPatternOptions options;
    std::optional<std::string> base;
    // (input, options) or (input, baseURL[, options]); with three arguments
    // the second is the base URL whatever its type, so an object there becomes
    // the text "[object Object]".
    if (pattern.size() == 2 && pattern[1].is_object()) {
        options.ignore_case = pattern[1].value("ignoreCase", false);
    } else if (pattern.size() >= 2) {
        base = pattern[1].is_string() ? pattern[1].get<std::string>() : "[object Object]";
        if (pattern.size() >= 3 && pattern[2].is_object())
            options.ignore_case = pattern[2].value("ignoreCase", false);
    }
    Result<UrlPattern> compiled = fail("no pattern");
    if (pattern.empty())
        compiled = UrlPattern::compile(UrlPatternInit{}, options);
    else if (pattern[0].is_string())
        compiled = UrlPattern::compile(pattern[0].get<std::string>(),
                                       base ? std::optional<std::string_view>(*base) : std::nullopt,
                                       options);
    else if (base) // an init dictionary together with a base URL is a type error
        compiled = fail("init with base URL");
    else
        compiled = UrlPattern::compile(to_init(pattern[0]), options);

    const json expected_obj = entry.value("expected_obj", json::object());
    if (expected_obj == "error")
        return compiled ? "compiled but must fail" : "";
    if (!compiled)
        return "compile failed: " + compiled.error();
    std::string why;
    for (const char* c : kComponents) {
        std::string want = expected_obj.contains(c) ? expected_obj[c].get<std::string>()
                                                    : implied_pattern(entry, c);
        std::string got = component_of(*compiled, c);
        if (got != want)
            why += std::string(c) + " pattern " + json(got).dump() + " (want " + json(want).dump() +
                   ") ";
    }
    if (!why.empty())
        return why;

    const json inputs = entry.value("inputs", json::array());
    const json expected_match = entry.value("expected_match", json());
    const bool init_input = inputs.empty() || inputs[0].is_object();
    if (expected_match == "error")
        return init_input && inputs.size() > 1 ? "" : "expected a type error";
    if (init_input && inputs.size() > 1)
        return "input is a type error but the data expects a result";

    bool tested;
    std::optional<UrlPatternResult> result;
    if (init_input) {
        UrlPatternInit in = inputs.empty() ? UrlPatternInit{} : to_init(inputs[0]);
        tested = compiled->test(in);
        result = compiled->exec(in);
    } else {
        std::optional<std::string> input_base;
        if (inputs.size() > 1)
            input_base = inputs[1].get<std::string>();
        auto b = input_base ? std::optional<std::string_view>(*input_base) : std::nullopt;
        tested = compiled->test(inputs[0].get<std::string>(), b);
        result = compiled->exec(inputs[0].get<std::string>(), b);
    }
    const bool want_match = !expected_match.is_null();
    if (tested != want_match)
        return std::string("test() gave ") + (tested ? "true" : "false");
    if (result.has_value() != want_match)
        return std::string("exec() ") + (result ? "matched" : "did not match");
    if (!want_match)
        return "";
    if (!init_input && expected_match.contains("inputs")) {
        json got_inputs = result->inputs;
        if (got_inputs != expected_match["inputs"])
            why += "inputs " + got_inputs.dump() + " ";
    }
    auto empty = entry.value("exactly_empty_components", json::array());
    for (const char* c : kComponents) {
        json want;
        if (expected_match.contains(c)) {
            want = expected_match[c];
        } else {
            want = {{"input", ""}, {"groups", json::object()}};
            if (std::find(empty.begin(), empty.end(), c) == empty.end())
                want["groups"]["0"] = "";
        }
        const auto& r = result_of(*result, c);
        json got = {{"input", r.input}, {"groups", json::object()}};
        for (const auto& [name, value] : r.groups)
            got["groups"][name] = value ? json(*value) : json();
        if (got != want)
            why += std::string(c) + " result " + got.dump() + " (want " + want.dump() + ") ";
    }
    return why;
}

TEST(UrlPatternConformance, EveryWptCase) {
    auto data = test::load_wpt("urlpatterntestdata.json");
    size_t total = 0, passed = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        ++total;
        std::string why = run_entry(data[i]);
        if (why.empty())
            ++passed;
        else
            ADD_FAILURE() << "case " << i << " pattern " << data[i]["pattern"].dump() << " inputs "
                          << data[i].value("inputs", json::array()).dump() << ": " << why;
    }
    test::print_wpt_figures("urlpatterntestdata.json", passed, total);
    EXPECT_EQ(passed, total);
}

} // namespace
} // namespace vatuno::test
