// Runs every case of the WPT URL parser data (urltestdata.json).
#include "url/url.hpp"
#include "wpt_json.hpp"

#include <gtest/gtest.h>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

TEST(UrlConformance, EveryWptCase) {
    auto data = test::load_wpt("urltestdata.json");
    int total = 0, passed = 0;
    for (const auto& entry : data) {
        if (!entry.is_object())
            continue;
        ++total;
        const std::string input = entry["input"];
        std::optional<Url> base;
        if (entry["base"].is_string()) {
            auto b = parse(entry["base"].get<std::string>());
            if (!b) {
                ADD_FAILURE() << "base of " << input << " does not parse: " << b.error();
                continue;
            }
            base = std::move(*b);
        }
        auto u = parse(input, base ? &*base : nullptr);
        std::string why;
        if (entry.value("failure", false)) {
            if (u)
                why = "parsed as " + u->href() + " but must fail";
        } else if (!u) {
            why = "failed: " + u.error();
        } else {
            auto check = [&](const char* key, const std::string& got) {
                if (entry.contains(key) && entry[key].get<std::string>() != got)
                    why += std::string(key) + "=" + got + " (want " +
                           entry[key].get<std::string>() + ") ";
            };
            check("href", u->href());
            check("protocol", u->protocol());
            check("username", u->username());
            check("password", u->password());
            check("host", u->host());
            check("hostname", u->hostname());
            check("port", u->port());
            check("pathname", u->pathname());
            check("search", u->search());
            check("hash", u->hash());
            check("origin", u->origin());
        }
        if (why.empty())
            ++passed;
        else
            ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base "
                          << entry["base"].dump() << ": " << why;
    }
    test::print_wpt_figures("urltestdata.json", passed, total);
    EXPECT_EQ(passed, total);
}

} // namespace
} // namespace vatuno::test
