// Cost of the grant check on a six-grant key, and of building the whole
// authority (compiling every grant's globs and remote patterns) at start-up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../figure.hpp"
#include "acl/authority.hpp"

using vatuno::json_string;
using vatuno::parse_json;

using namespace vatuno::acl;
using Clock = std::chrono::steady_clock;

namespace {

// Each round calls f ops times back to back and stores the round's elapsed time divided by ops, so
// one sample per round; for example, 20000 calls taking 2 ms store 100 ns.
template <class F> vatuno::bench::Sample ns_per_op(F&& f, int ops, int rounds = 15) {
    vatuno::bench::Sample samples;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < ops; ++i) {
            f();
        }
        samples.values.push_back(
            std::chrono::duration<double, std::nano>(Clock::now() - start).count() / ops);
    }
    return samples;
}

// Only the median of the round samples is kept, which damps a single slow round.
template <class F> double median_ns_per_op(F&& f, int ops, int rounds = 15) {
    return ns_per_op(std::forward<F>(f), ops, rounds).median();
}

} // namespace

int main() {
    std::ifstream in(std::string(VATUNO_SOURCE_DIR) + "/config/app.json");
    const std::string host = json_string(
        parse_json(std::string(std::istreambuf_iterator<char>(in), {})).value().at("platformHost"));

    auto built = build_permission_authority();
    // A failed build reports its error text and ends with status 1 before anything is timed.
    if (!built) {
        std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
        return 1;
    }
    const PermissionAuthority& a = *built;
    const std::string key = "plugin:window|theme";
    const std::string on_host = "https://" + host + "/dashboard/students?term=2#list";
    const std::string school = "https://school." + host + "/dashboard/students?term=2#list";
    const std::string plain_http = "http://" + host + "/";

    // Every timed body adds into sink, so its result is used and the work cannot be dropped as
    // dead code; main also returns 1 if sink is still zero.
    std::size_t sink = 0;
    // The outer lambda copies window and origin into the closure it returns, while the authority
    // and key are reached by reference. A granted check adds the size of its result, and a refused
    // one adds 1.
    auto check = [&](std::string_view window, CallOrigin origin) {
        return [&, window, origin] {
            auto r = a.check(key, window, window, origin);
            sink += r ? r->size() : 1;
        };
    };
    const int ops = 20000;
    std::printf("check %s (six grants), median of 15 rounds of %d:\n", key.c_str(), ops);
    std::printf("  local page              %8.1f ns\n",
                median_ns_per_op(check("main", CallOrigin::local_page()), ops));
    std::printf("  remote, platform host   %8.1f ns\n",
                median_ns_per_op(check("main", CallOrigin::remote(on_host)), ops));
    std::printf("  remote, subdomain       %8.1f ns\n",
                median_ns_per_op(check("main", CallOrigin::remote(school)), ops));
    // Parsing here, outside the timing, lets the next two lines time the check without the address
    // parse that the string forms include.
    const auto school_url = vatuno::url::parse(school).value();
    const auto host_url = vatuno::url::parse(on_host).value();
    std::printf("  remote, platform host, address parsed by the caller %8.1f ns\n",
                median_ns_per_op(check("main", CallOrigin::remote(host_url)), ops));
    std::printf("  remote, subdomain, address parsed by the caller     %8.1f ns\n",
                median_ns_per_op(check("main", CallOrigin::remote(school_url)), ops));
    std::printf("  parsing the address alone  %8.1f ns\n",
                median_ns_per_op([&] { sink += vatuno::url::parse(school).has_value(); }, ops));
    std::printf("  remote, refused (http)  %8.1f ns\n",
                median_ns_per_op(check("main", CallOrigin::remote(plain_http)), ops));
    std::printf("  other window (refused)  %8.1f ns\n",
                median_ns_per_op(check("other", CallOrigin::remote(school)), ops));

    // With one op per round and 51 rounds, each sample is one whole build, and the median is taken
    // over 51 builds; dividing by 1e6 turns nanoseconds into milliseconds.
    const double build_ns = median_ns_per_op(
        [&] {
            auto again = build_permission_authority();
            sink += again ? again->allowed().size() : 0;
        },
        1, 51);
    std::printf("build the authority (426 grants: 426 globs, 284 patterns): %.3f ms\n",
                build_ns / 1e6);
    // The figure: a remote call's check (the address parsed inside) beside
    // parsing that address alone, interleaved round by round.
    vatuno::bench::Sample checks, parses;
    // With rounds set to 1, each inner median is just that round's value, so each loop pass adds
    // one check sample and one parse sample taken close together.
    for (int r = 0; r < 15; ++r) {
        checks.values.push_back(
            ns_per_op(check("main", CallOrigin::remote(school)), ops, 1).median());
        parses.values.push_back(
            ns_per_op([&] { sink += vatuno::url::parse(school).has_value(); }, ops, 1).median());
    }
    // The goal 2.0 is the highest ratio of check time to parse time aimed for.
    vatuno::bench::print_figure("grant check, remote call", checks, "parsing its address", parses,
                                "ns", 2.0);
    return sink == 0 ? 1 : 0;
}
