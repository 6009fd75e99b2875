// URL parse throughput over the WPT inputs, against Node's built-in URL on the
// same inputs in the same run, and URL-pattern test time for the two remote
// grant patterns. Prints nanoseconds per operation.
#include "../figure.hpp"
#include "url/pattern.hpp"
#include "url/url.hpp"

#include "util/json.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using vatuno::url::parse;
using vatuno::url::UrlPattern;

// One WPT entry to parse; an empty `base` means the input is parsed alone.
struct Case {
    std::string input;
    std::optional<std::string> base;
};

// The WPT inputs that parse (failures are left out: Node reports them by
// throwing, which would measure its exceptions rather than its parser). Lone
// surrogate escapes and inputs whose result differs from the data are dropped too.
std::vector<Case> load_cases(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    auto data = vatuno::parse_json(text);
    std::vector<Case> out;
    if (!data) { // lone surrogates: fall back to a line filter
        std::string cleaned;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            size_t u = line.find("\\uD");
            if (u != std::string::npos || line.find("\\uDC") != std::string::npos)
                continue;
            cleaned += line + "\n";
        }
        data = vatuno::parse_json(cleaned);
    }
    // Neither attempt gave an array: the empty list makes `main` print "no inputs" and exit 1.
    if (!data || !data->is_array())
        return out;
    for (const auto& e : data->get_array()) {
        // Non-object entries, entries marked as failures and entries without an expected href are
        // skipped.
        if (!e.is_object() || vatuno::json_at(e, "failure") == true ||
            !vatuno::json_find(e, "href"))
            continue;
        Case c{vatuno::json_string(vatuno::json_at(e, "input")), std::nullopt};
        if (vatuno::json_at(e, "base").is_string())
            c.base = vatuno::json_string(e.at("base"));
        // Each case is parsed once here and kept only if its href equals the data's. That is why
        // the timed loop dereferences the result unchecked.
        auto u = c.base ? parse(c.input, *c.base) : parse(c.input);
        if (!u || u->href() != vatuno::json_string(e.at("href")))
            continue;
        out.push_back(std::move(c));
    }
    return out;
}

// Runs `f` twice and times only the second run. `ops` must be the number of operations one run
// makes: for 500 cases, 400 × 500 = 200000.
template <class F> double ns_per_op(size_t ops, F&& f) {
    f(); // warm-up
    auto start = Clock::now();
    f();
    auto ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return ns / static_cast<double>(ops);
}

} // namespace

int main() {
#if defined(__SANITIZE_ADDRESS__)
    std::printf("note: sanitizer build, figures are not representative (use a Release build)\n");
#endif
    const std::string data = std::string(VATUNO_SOURCE_DIR) + "/tests/url/data/urltestdata.json";
    std::vector<Case> cases = load_cases(data);
    if (cases.empty()) {
        std::cerr << "no inputs\n";
        return 1;
    }
    const size_t rounds = 400;
    // The href lengths are summed into `sink`, and `main` returns a value from it, so the
    // optimizer cannot discard the parsing.
    size_t sink = 0;
    double ours = ns_per_op(rounds * cases.size(), [&] {
        for (size_t r = 0; r < rounds; ++r)
            for (const Case& c : cases) {
                auto u = c.base ? parse(c.input, *c.base) : parse(c.input);
                sink += u->href().size();
            }
    });
    // Operations per microsecond: 250 ns/op gives 1000 / 250 = 4.00 M op/s.
    std::printf("url parse + href, %zu WPT inputs: %.1f ns/op (%.2f M op/s)\n", cases.size(), ours,
                1000.0 / ours);

    // Node on the same inputs.
    const std::string inputs_file = std::string(VATUNO_BINARY_DIR) + "/url_bench_inputs.json";
    {
        // Each case is written as a pair [input, base or null] for the Node script to read.
        vatuno::JsonArray j;
        for (const Case& c : cases)
            j.push_back(vatuno::JsonArray(
                {vatuno::Json(c.input), c.base ? vatuno::Json(*c.base) : vatuno::Json()}));
        std::ofstream(inputs_file) << vatuno::dump_json(vatuno::Json(std::move(j)));
    }
    // The file and round count go to the script. With stderr merged, an error line becomes the
    // first line read; `atof` then gives 0, which counts as "not available".
    const std::string cmd = "node '" + std::string(VATUNO_SOURCE_DIR) +
                            "/bench/url/node_parse.js' '" + inputs_file + "' " +
                            std::to_string(rounds) + " 2>&1";
    double node = 0;
    // A failed `popen` or empty output also leaves `node` at 0.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256] = {};
        if (fgets(buf, sizeof buf, p))
            node = std::atof(buf);
        pclose(p);
    }
    // A ratio above 1 means Node took more nanoseconds per operation.
    if (node > 0) {
        vatuno::bench::print_figure("URL parse + href (WPT inputs)", {{ours}}, "node URL", {{node}},
                                    "ns", 1.0);
        std::printf("node %s new URL + href, same inputs: %.1f ns/op; ratio node/ours = %.2f "
                    "(%s)\n",
                    "built-in", node, node / ours, node / ours > 1 ? "ours faster" : "node faster");
    } else
        std::printf("node not available: no comparison\n");

    // Grant patterns.
    const char* addresses[] = {
        "https://vatuno.kelbrimar.com/app/index.html?x=1",
        "https://school.vatuno.kelbrimar.com/lesson/7",
        "https://evilvatuno.kelbrimar.com/",
        "http://vatuno.kelbrimar.com/",
    };
    // Parts the constructor string leaves unset become "*", so each pattern constrains only
    // protocol and host. The parse result is used without a check.
    for (const char* text : {"https://vatuno.kelbrimar.com", "https://*.vatuno.kelbrimar.com"}) {
        auto init = vatuno::url::parse_constructor_string(text);
        init->pathname = init->pathname.value_or("*");
        init->search = init->search.value_or("*");
        init->hash = init->hash.value_or("*");
        auto pattern = UrlPattern::compile(*init);
        if (!pattern) {
            std::cerr << pattern.error() << "\n";
            return 1;
        }
        // Each iteration tests all four addresses, hence `n * 4` operations.
        const size_t n = 200000;
        double t = ns_per_op(n * 4, [&] {
            for (size_t k = 0; k < n; ++k)
                for (const char* a : addresses)
                    sink += pattern->test(a);
        });
        // The addresses are parsed outside the timing, so the second figure measures matching
        // against a parsed URL alone.
        std::vector<vatuno::url::Url> parsed;
        for (const char* a : addresses)
            parsed.push_back(*parse(a));
        double tp = ns_per_op(n * 4, [&] {
            for (size_t k = 0; k < n; ++k)
                for (const auto& u : parsed)
                    sink += pattern->test(u);
        });
        std::printf("pattern %-32s test(text) %.1f ns/op, test(parsed URL) %.1f ns/op\n", text, t,
                    tp);
    }
    // Exits 1 only if nothing was summed; this also keeps `sink` observable.
    return sink == 0;
}
