// Runs every case of the WPT URL Pattern data (urlpatterntestdata.json) the
// way the WPT harness does: construction, the component pattern strings, then
// test() and exec().
#include "url/pattern.hpp"
#include "wpt_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

using json = vatuno::Json;

// True when the key is present at all, whatever its value.
bool has(const json& j, std::string_view key) {
    return json_find(j, key) != nullptr;
}
// The array under `key`, or an empty one.
const JsonArray& array_at(const json& j, std::string_view key) {
    // Static, so the returned reference stays valid when the key is missing or is not an array.
    static const JsonArray none;
    const json& v = json_at(j, key);
    return v.is_array() ? v.get_array() : none;
}
bool lists(const JsonArray& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const json& n) { return n.is_string() && json_view(n) == name; });
}

// The eight components, in the order that the checks and the failure messages use.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

UrlPatternInit to_init(const json& j) {
    UrlPatternInit init;
    // Only string members are taken. A missing or non-string member leaves the field nullopt,
    // which means the component is not given.
    auto take = [&](const char* key, std::optional<std::string>& out) {
        if (json_at(j, key).is_string())
            out = json_string(j.at(key));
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

// Any name other than the first seven falls through to hash, so callers pass only names from
// kComponents.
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
    const JsonArray& pattern = array_at(entry, "pattern");
    // The expected value is resolved in order: being listed as exactly empty wins, then a
    // non-empty value given in the init, then "*" when an earlier component is given, then the
    // base URL, and finally "*".
    if (lists(array_at(entry, "exactly_empty_components"), component))
        return "";
    const json* first = pattern.empty() ? nullptr : &pattern[0];
    if (first && first->is_object() && has(*first, component) &&
        !json_string(first->at(component)).empty())
        return json_string(first->at(component));
    // The components that come before each one. If any of them is given in the init, an unlisted
    // later component is a wildcard: for {"protocol": "https"}, hash becomes "*".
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
            if (has(*first, e))
                return "*";
    std::optional<Url> base;
    // The base comes from the init's baseURL, or else from a string second argument. The
    // dereference requires that the data gives only bases that parse.
    if (first && first->is_object() && has(*first, "baseURL"))
        base = *parse(json_string(first->at("baseURL")));
    else if (pattern.size() > 1 && pattern[1].is_string())
        base = *parse(json_string(pattern[1]));
    // Username and password never come from the base. Search and hash drop their leading "?" or
    // "#", so a base with search "?q" gives "q".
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
    const JsonArray& pattern = array_at(entry, "pattern");
    UrlPatternOptions options;
    std::optional<std::string> base;
    // (input, options) or (input, baseURL[, options]); with three arguments
    // the second is the base URL whatever its type, so an object there becomes
    // the text "[object Object]".
    if (pattern.size() == 2 && pattern[1].is_object()) {
        // Only a literal true counts; a missing or non-boolean ignoreCase leaves the option off.
        options.ignore_case = json_at(pattern[1], "ignoreCase") == true;
    } else if (pattern.size() >= 2) {
        base = pattern[1].is_string() ? json_string(pattern[1]) : "[object Object]";
        if (pattern.size() >= 3 && pattern[2].is_object())
            options.ignore_case = json_at(pattern[2], "ignoreCase") == true;
    }
    // The result starts as a failure, so each branch below only has to assign its own outcome. An
    // empty pattern list compiles an empty init.
    Result<UrlPattern> compiled = fail("no pattern");
    if (pattern.empty())
        compiled = UrlPattern::compile(UrlPatternInit{}, options);
    else if (pattern[0].is_string())
        compiled = UrlPattern::compile(json_string(pattern[0]),
                                       base ? std::optional<std::string_view>(*base) : std::nullopt,
                                       options);
    else if (base) // an init dictionary together with a base URL is a type error
        compiled = fail("init with base URL");
    else
        compiled = UrlPattern::compile(to_init(pattern[0]), options);

    const json& expected_obj = json_at(entry, "expected_obj");
    // An entry expecting "error" passes only when compilation fails, and nothing more is checked
    // for it.
    if (expected_obj == "error")
        return compiled ? "compiled but must fail" : "";
    if (!compiled)
        return "compile failed: " + compiled.error();
    std::string why;
    // Each component's pattern string must equal the listed value, or else the value
    // implied_pattern derives. All mismatches are gathered into one reason.
    for (const char* c : kComponents) {
        std::string want =
            has(expected_obj, c) ? json_string(expected_obj.at(c)) : implied_pattern(entry, c);
        std::string got = component_of(*compiled, c);
        if (got != want)
            why += std::string(c) + " pattern " + dump_json(json(got)) + " (want " +
                   dump_json(json(want)) + ") ";
    }
    if (!why.empty())
        return why;

    const JsonArray& inputs = array_at(entry, "inputs");
    const json& expected_match = json_at(entry, "expected_match");
    // With no inputs, or an object as the first input, the match takes an init dictionary. Such an
    // input followed by a second argument is a type error.
    const bool init_input = inputs.empty() || inputs[0].is_object();
    // An expected error is accepted only in the init-plus-base form, the one type error this
    // harness detects itself.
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
            input_base = json_string(inputs[1]);
        auto b = input_base ? std::optional<std::string_view>(*input_base) : std::nullopt;
        tested = compiled->test(json_string(inputs[0]), b);
        result = compiled->exec(json_string(inputs[0]), b);
    }
    // A null expected_match means no match, and both test() and exec() must agree with it before
    // any result is compared.
    const bool want_match = !expected_match.is_null();
    if (tested != want_match)
        return std::string("test() gave ") + (tested ? "true" : "false");
    if (result.has_value() != want_match)
        return std::string("exec() ") + (result ? "matched" : "did not match");
    if (!want_match)
        return "";
    // The echoed inputs are compared only for string input, and only when the data lists them.
    if (!init_input && has(expected_match, "inputs")) {
        json got_inputs = boost::json::value_from(result->inputs);
        if (got_inputs != expected_match.at("inputs"))
            why += "inputs " + dump_json(got_inputs) + " ";
    }
    const JsonArray& empty = array_at(entry, "exactly_empty_components");
    for (const char* c : kComponents) {
        // A component the data omits must have matched empty input. Its only group is "0" with an
        // empty value, or there are no groups when it is listed as exactly empty.
        json want;
        if (has(expected_match, c)) {
            want = expected_match.at(c);
        } else {
            JsonObject groups;
            if (!lists(empty, c))
                groups["0"] = "";
            want = JsonObject{{"input", ""}, {"groups", std::move(groups)}};
        }
        const auto& r = result_of(*result, c);
        JsonObject groups;
        // A group that did not take part in the match becomes JSON null, the form the data uses.
        for (const auto& [name, value] : r.groups)
            groups[name] = value ? json(*value) : json();
        const json got = JsonObject{{"input", r.input}, {"groups", std::move(groups)}};
        if (got != want)
            why +=
                std::string(c) + " result " + dump_json(got) + " (want " + dump_json(want) + ") ";
    }
    return why;
}

TEST(UrlPatternConformance, EveryWptCase) {
    auto data = test::load_wpt("urlpatterntestdata.json");
    size_t total = 0, passed = 0;
    const JsonArray& cases = data.as_array();
    // Every case runs even after failures, and each failure names its index, pattern and inputs.
    for (size_t i = 0; i < cases.size(); ++i) {
        ++total;
        std::string why = run_entry(cases[i]);
        if (why.empty())
            ++passed;
        else
            ADD_FAILURE() << "case " << i << " pattern " << dump_json(json_at(cases[i], "pattern"))
                          << " inputs " << dump_json(json(array_at(cases[i], "inputs"))) << ": "
                          << why;
    }
    // The pass count is printed before the final check, so the figures appear even when cases
    // fail.
    test::print_wpt_figures("urlpatterntestdata.json", passed, total);
    EXPECT_EQ(passed, total);
}

} // namespace
} // namespace vatuno::test
