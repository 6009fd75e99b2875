/*
 * Checks how XDG base folders are resolved from an injected environment lookup instead of the
 * process environment. A variable counts only when its value is absolute. Otherwise the folder
 * falls back to a default under HOME, which must itself be absolute, and the runtime folder has no
 * fallback at all. Every failure is an error string that has to name the variable that was
 * consulted.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "util/xdg_dirs.hpp"

namespace vatuno::test {
namespace {

using xdg::BaseFolder;

// A fixed environment: a variable missing from the map is unset.
xdg::EnvLookup lookup(std::map<std::string, std::string, std::less<>> vars) {
    // The map is moved into the closure, so the lookup owns its variables and stays valid after
    // the caller's map is gone; std::less<> lets find take the string_view without building a
    // string.
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
}

struct Variable {
    BaseFolder folder;
    std::string name;
    std::optional<std::string> default_under_home; // nothing: no default
};

// One row per base folder, with defaults written for HOME=/home/u; the runtime row has no default,
// so an unusable value there must end in an error.
const Variable kVariables[] = {
    {BaseFolder::Config, "XDG_CONFIG_HOME", "/home/u/.config"},
    {BaseFolder::Data, "XDG_DATA_HOME", "/home/u/.local/share"},
    {BaseFolder::Cache, "XDG_CACHE_HOME", "/home/u/.cache"},
    {BaseFolder::Bin, "XDG_BIN_HOME", "/home/u/.local/bin"},
    {BaseFolder::Runtime, "XDG_RUNTIME_DIR", std::nullopt},
};

TEST(XdgBaseFolder, OnlyAnAbsoluteValueCountsElseTheDefaultUnderHome) {
    struct Case {
        const char* label;
        std::optional<std::string> value; // nothing: unset
        bool value_used;
    };
    const Case cases[] = {
        {"absolute", "/srv/x", true},   {"relative", "rel/x", false},
        {"dot-relative", "./x", false}, {"empty", "", false},
        {"unset", std::nullopt, false},
    };
    for (const auto& v : kVariables) {
        for (const auto& c : cases) {
            SCOPED_TRACE(v.name + " " + c.label);
            std::map<std::string, std::string, std::less<>> vars{{"HOME", "/home/u"}};
            if (c.value) {
                vars[v.name] = *c.value;
            }
            auto got = xdg::base_folder(v.folder, lookup(vars));
            // For example, XDG_CACHE_HOME="rel/x" is not used, so want becomes "/home/u/.cache";
            // for XDG_RUNTIME_DIR want becomes nullopt and an error naming the variable is
            // expected.
            const auto want = c.value_used ? c.value : v.default_under_home;
            if (want) {
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(*got, *want);
            } else {
                ASSERT_FALSE(got);
                // The error text must contain the variable's name, e.g. "XDG_RUNTIME_DIR", not
                // just report a failure.
                EXPECT_NE(got.error().find(v.name), std::string::npos) << got.error();
            }
        }
    }
}

TEST(XdgBaseFolder, WithoutAnAbsoluteHomeOnlyAbsoluteValuesAreFound) {
    // Unset, empty and relative HOME all fail, so home_folder returns nothing and no default can
    // be built under it.
    const std::optional<std::string> homes[] = {std::nullopt, "", "home/u"};
    for (const auto& home : homes) {
        for (const auto& v : kVariables) {
            SCOPED_TRACE(v.name + " with HOME=" + home.value_or("(unset)"));
            std::map<std::string, std::string, std::less<>> vars;
            if (home) {
                vars["HOME"] = *home;
            }
            EXPECT_FALSE(xdg::home_folder(lookup(vars)));
            auto missing = xdg::base_folder(v.folder, lookup(vars));
            ASSERT_FALSE(missing);
            EXPECT_NE(missing.error().find(v.name), std::string::npos) << missing.error();

            // Being set is not enough: a relative value still fails when there is no home to fall
            // back on.
            vars[v.name] = "rel/x";
            EXPECT_FALSE(xdg::base_folder(v.folder, lookup(vars)));

            vars[v.name] = "/srv/x";
            // Only an absolute value is found, and it is returned unchanged.
            auto found = xdg::base_folder(v.folder, lookup(vars));
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, "/srv/x");
        }
    }
}

} // namespace
} // namespace vatuno::test
