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
    for (const auto& entry : data.as_array()) {
        if (!entry.is_object())
            continue;
        ++total;
        const std::string input = json_string(json_at(entry, "input"));
        std::optional<Url> base;
        if (json_at(entry, "base").is_string()) {
            auto b = parse(json_string(json_at(entry, "base")));
            if (!b) {
                ADD_FAILURE() << "base of " << input << " does not parse: " << b.error();
                continue;
            }
            base = std::move(*b);
        }
        auto u = parse(input, base ? &*base : nullptr);
        std::string why;
        if (json_at(entry, "failure") == true) {
            if (u)
                why = "parsed as " + u->href() + " but must fail";
        } else if (!u) {
            why = "failed: " + u.error();
        } else {
            auto check = [&](const char* key, const std::string& got) {
                if (json_find(entry, key) && json_string(entry.at(key)) != got)
                    why += std::string(key) + "=" + got + " (want " + json_string(entry.at(key)) +
                           ") ";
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
            ADD_FAILURE() << "input " << dump_json(Json(input)) << " base "
                          << dump_json(json_at(entry, "base")) << ": " << why;
    }
    test::print_wpt_figures("urltestdata.json", passed, total);
    EXPECT_EQ(passed, total);
}

} // namespace
} // namespace vatuno::test
