// Reading window settings from JSON, and the build's main window record.
#include <fstream>
#include <string>

#include "util/json.hpp"
#include <gtest/gtest.h>

#include "../support/nested_json.hpp"

#include "context/app_context.hpp"
#include "context/compiled.hpp"

// The generator's output for tests/context/fixtures/rich_app.json.
namespace rich_fixture {
// These are only declared here; their definitions are the generator output named above, which the
// tests below compare with the JSON reader.
std::vector<vatuno::context::WindowSettings> windows();
vatuno::context::PluginSettings plugins();
} // namespace rich_fixture

namespace vatuno::test {
namespace {

using namespace vatuno::context;

using json = vatuno::Json;

// This is the exact user agent the main window record must carry. Its length, 131 characters, and
// its ending are checked separately.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36 VatunoDesktop";

// Reads through from_json. On failure it records a non-fatal failure showing the input and the
// reader's message, then returns default settings so the caller's own comparison still runs.
WindowSettings read(const json& j) {
    Result<WindowSettings> w = WindowSettings::from_json(j);
    EXPECT_TRUE(w.has_value()) << dump_json(j) << ": " << (w ? "" : w.error());
    return w.value_or(WindowSettings{});
}

TEST(WindowSettings, LabelOnlyGivesTheShellDefaults) {
    // A label of main alone changes nothing, because the default label is already main. Reading an
    // empty object below gives the same defaults.
    const WindowSettings w = read({{"label", "main"}});
    EXPECT_EQ(w, WindowSettings{});
    EXPECT_EQ(w.title, kStockWindowTitle);
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_FALSE(w.user_agent.has_value());
    // A relative path with no scheme becomes an app URL that points at index.html.
    EXPECT_EQ(w.url, (WindowUrl{WindowUrl::Kind::app, "index.html"}));
    EXPECT_EQ(read(JsonObject()), WindowSettings{});
}

// Four fields are shown to differ and are then copied onto a default record. If the patched copy
// equals main, no other field of the build record differs from its default.
TEST(WindowSettings, BuildRecordDiffersFromDefaultsInExactlyFourSettings) {
    const std::vector<WindowSettings> windows = data::windows();
    ASSERT_EQ(windows.size(), 1u);
    const WindowSettings& main = windows.at(0);
    const WindowSettings defaults;
    EXPECT_NE(main.title, defaults.title);
    EXPECT_NE(main.user_agent, defaults.user_agent);
    EXPECT_NE(main.width, defaults.width);
    EXPECT_NE(main.height, defaults.height);
    WindowSettings patched = defaults;
    patched.title = main.title;
    patched.user_agent = main.user_agent;
    patched.width = main.width;
    patched.height = main.height;
    EXPECT_EQ(patched, main);

    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Vatuno");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 800);
    ASSERT_TRUE(main.user_agent.has_value());
    EXPECT_EQ(*main.user_agent, kUserAgent);
    EXPECT_EQ(main.user_agent->size(), 131u);
    EXPECT_TRUE(main.user_agent->ends_with(" VatunoDesktop"));
}

TEST(WindowSettings, BuildRecordMatchesTheJsonReaderOnAppJson) {
    // VATUNO_SOURCE_DIR is joined to the literal by adjacent string-literal concatenation, which
    // forms the full path at compile time.
    std::ifstream file(VATUNO_SOURCE_DIR "/config/app.json");
    ASSERT_TRUE(file) << "config/app.json";
    const json config = parse_json(std::string(std::istreambuf_iterator<char>(file), {})).value();
    const json& windows = config.at("app").at("windows");
    const std::vector<WindowSettings> compiled = data::windows();
    // Sizes are asserted first so the indexed loop below never reads past either list.
    ASSERT_EQ(json_size(windows), compiled.size());
    for (std::size_t i = 0; i < compiled.size(); ++i) {
        // Each compiled record must equal what the runtime reader gives for the same JSON entry.
        // The index is streamed to name the window that fails.
        EXPECT_EQ(read(windows.at(i)), compiled[i]) << i;
    }
}

// Every setting, in either key form, compiles to the record the reader gives.
TEST(WindowSettings, GeneratedRecordsMatchTheJsonReader) {
    std::ifstream file(VATUNO_SOURCE_DIR "/tests/context/fixtures/rich_app.json");
    ASSERT_TRUE(file);
    const json config = parse_json(std::string(std::istreambuf_iterator<char>(file), {})).value();
    const json& windows = config.at("app").at("windows");
    const std::vector<WindowSettings> compiled = rich_fixture::windows();
    ASSERT_EQ(json_size(windows), compiled.size());
    // The fixture's first window holds 57 keys. Pinning the count means a setting dropped from the
    // fixture is noticed.
    ASSERT_EQ(json_size(windows.at(0)), 57u);
    for (std::size_t i = 0; i < compiled.size(); ++i) {
        EXPECT_EQ(read(windows.at(i)), compiled[i]) << dump_json(windows.at(i));
    }
    // Values that pass through escapes and conversions on the way.
    const WindowSettings& rich = compiled.at(0);
    // The JSON escapes for the quotes and the accented letter must come out of generation as the
    // same text the reader produces.
    EXPECT_EQ(rich.title, "Rich \"quoted\" title \u00e9");
    EXPECT_EQ(rich.proxy_url, "socks5://127.0.0.1:1080");
    EXPECT_EQ(rich.window_effects->colour, (Colour{1, 2, 3, 4}));
    // Colours keep red, green, blue, alpha order through generation, here from four components
    // given in hexadecimal.
    EXPECT_EQ(rich.background_colour, (Colour{0x10, 0x20, 0x30, 0x40}));
    EXPECT_EQ(rich.scroll_bar_style, ScrollBarStyle::fluent_overlay);
    // The plugins generated from the fixture must equal the build's own plugin settings.
    EXPECT_EQ(rich_fixture::plugins(), data::plugins());
}

TEST(WindowSettings, EveryFlagKeyReachesItsOwnSetting) {
    // Each case lists every accepted spelling of one bool setting, and reaches that setting's
    // field through a pointer to member.
    struct Case {
        std::vector<const char*> keys;
        bool WindowSettings::*member;
    };
    using W = WindowSettings;
    const Case cases[] = {
        {{"create"}, &W::create},
        {{"dragDropEnabled", "drag-drop-enabled"}, &W::drag_drop_enabled},
        {{"center"}, &W::center},
        {{"resizable"}, &W::resizable},
        {{"maximizable"}, &W::maximizable},
        {{"minimizable"}, &W::minimizable},
        {{"closable"}, &W::closable},
        {{"fullscreen"}, &W::fullscreen},
        {{"focus"}, &W::focus},
        {{"focusable"}, &W::focusable},
        {{"transparent"}, &W::transparent},
        {{"maximized"}, &W::maximized},
        {{"visible"}, &W::visible},
        {{"decorations"}, &W::decorations},
        {{"alwaysOnBottom", "always-on-bottom"}, &W::always_on_bottom},
        {{"alwaysOnTop", "always-on-top"}, &W::always_on_top},
        {{"visibleOnAllWorkspaces", "visible-on-all-workspaces"}, &W::visible_on_all_workspaces},
        {{"contentProtected", "content-protected"}, &W::content_protected},
        {{"skipTaskbar", "skip-taskbar"}, &W::skip_taskbar},
        {{"hiddenTitle", "hidden-title"}, &W::hidden_title},
        {{"acceptFirstMouse", "accept-first-mouse"}, &W::accept_first_mouse},
        {{"shadow"}, &W::shadow},
        {{"incognito"}, &W::incognito},
        {{"zoomHotkeysEnabled", "zoom-hotkeys-enabled"}, &W::zoom_hotkeys_enabled},
        {{"browserExtensionsEnabled", "browser-extensions-enabled"},
         &W::browser_extensions_enabled},
        {{"useHttpsScheme", "use-https-scheme"}, &W::use_https_scheme},
        {{"javascriptDisabled", "javascript-disabled"}, &W::javascript_disabled},
        {{"allowLinkPreview", "allow-link-preview"}, &W::allow_link_preview},
        {{"disableInputAccessoryView", "disable-input-accessory-view",
          "disable_input_accessory_view"},
         &W::disable_input_accessory_view},
    };
    for (const Case& c : cases) {
        WindowSettings expected;
        // Flipping only this field from its default means a key that set the wrong field, or no
        // field, leaves a mismatch. This works whatever the default is.
        expected.*c.member = !(expected.*c.member);
        for (const char* key : c.keys) {
            // Each spelling is read on its own, whether camel, hyphen or, for one setting,
            // underscore, and each must give the same record.
            EXPECT_EQ(read({{key, expected.*c.member}}), expected) << key;
        }
    }
}

TEST(WindowSettings, BothKeyFormsOfValuedSettings) {
    struct Case {
        json camel;
        json hyphen;
    };
    // Each case pairs a camelCase object with a hyphenated twin holding the same values; one case
    // carries two keys at once.
    const Case cases[] = {
        {{{"userAgent", "UA"}}, {{"user-agent", "UA"}}},
        {{{"minWidth", 10}, {"maxHeight", 20.5}}, {{"min-width", 10}, {"max-height", 20.5}}},
        {{{"preventOverflow", {{"width", 4}, {"height", 5}}}},
         {{"prevent-overflow", {{"width", 4}, {"height", 5}}}}},
        {{{"titleBarStyle", "overlay"}}, {{"title-bar-style", "overlay"}}},
        {{{"trafficLightPosition", {{"x", 1}, {"y", 2}}}},
         {{"traffic-light-position", {{"x", 1}, {"y", 2}}}}},
        {{{"backgroundColor", "#336699"}}, {{"background-color", "#336699"}}},
        {{{"backgroundThrottling", "suspend"}}, {{"background-throttling", "suspend"}}},
        {{{"scrollBarStyle", "fluentOverlay"}}, {{"scroll-bar-style", "fluentOverlay"}}},
        {{{"dataDirectory", "/d"}}, {{"data-directory", "/d"}}},
        {{{"proxyUrl", "http://127.0.0.1:8080/"}}, {{"proxy-url", "http://127.0.0.1:8080/"}}},
    };
    for (const Case& c : cases) {
        const WindowSettings a = read(c.camel);
        // The record is first checked to differ from the defaults. Otherwise a key ignored in both
        // forms would pass, since both reads would give defaults.
        EXPECT_NE(a, WindowSettings{}) << dump_json(c.camel);
        EXPECT_EQ(a, read(c.hyphen)) << dump_json(c.camel);
    }
}

TEST(WindowSettings, RecordValues) {
    const WindowSettings w = read({
        {"url", "https://example.com/start"},
        {"x", 10},
        {"y", -5.5},
        {"preventOverflow", false},
        {"theme", "dark"},
        {"backgroundColor", "#1e3a8a80"},
        {"windowEffects",
         {{"effects", {"mica", "blur"}}, {"state", "active"}, {"radius", 3}, {"color", "#fff"}}},
        {"dataStoreIdentifier", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255}},
        {"devtools", true},
        {"parent", "main"},
        {"windowClassname", "cls"},
        {"tabbingIdentifier", "tab"},
        {"additionalBrowserArgs", "--flag"},
        {"userAgent", nullptr},
    });
    // A value with a scheme becomes an external URL. Compare the relative path at the end of the
    // test, which stays an app URL.
    EXPECT_EQ(w.url, (WindowUrl{WindowUrl::Kind::external, "https://example.com/start"}));
    EXPECT_EQ(w.x, 10);
    EXPECT_EQ(w.y, -5.5);
    // preventOverflow given as false gives a record with the flag off and both margins zero.
    EXPECT_EQ(w.prevent_overflow, (PreventOverflow{false, 0, 0}));
    EXPECT_EQ(w.theme, Theme::dark);
    // In #rrggbbaa form the four hex pairs 1e, 3a, 8a and 80 become the four components directly.
    EXPECT_EQ(w.background_colour, (Colour{0x1e, 0x3a, 0x8a, 0x80}));
    ASSERT_TRUE(w.window_effects.has_value());
    EXPECT_EQ(w.window_effects->effects, (std::vector<std::string>{"mica", "blur"}));
    EXPECT_EQ(w.window_effects->state, EffectState::active);
    EXPECT_EQ(w.window_effects->radius, 3);
    // In #rgb shorthand each digit doubles, so f becomes ff = 255, and the missing alpha becomes
    // 255.
    EXPECT_EQ(w.window_effects->colour, (Colour{255, 255, 255, 255}));
    ASSERT_TRUE(w.data_store_identifier.has_value());
    // The last of the 16 bytes is 255, which shows the top of the byte range is kept.
    EXPECT_EQ((*w.data_store_identifier).at(15), 255);
    EXPECT_EQ(w.devtools, true);
    EXPECT_EQ(w.parent, "main");
    EXPECT_EQ(w.window_classname, "cls");
    EXPECT_EQ(w.tabbing_identifier, "tab");
    EXPECT_EQ(w.additional_browser_args, "--flag");
    // A JSON null for userAgent leaves the optional empty rather than failing. By contrast, a null
    // width is refused in the error test below.
    EXPECT_FALSE(w.user_agent.has_value());

    // The three colour forms agree; alpha defaults to opaque.
    const Colour c{0x33, 0x66, 0x99, 255};
    // In #369 each digit doubles to 33, 66 and 99. The list and object forms give the same three
    // components, and each form that lacks alpha gets 255.
    for (const json& form : {json("#369"), json("#336699"), json({0x33, 0x66, 0x99}),
                             json({{"red", 0x33}, {"green", 0x66}, {"blue", 0x99}})}) {
        EXPECT_EQ(read({{"backgroundColor", form}}).background_colour, c) << dump_json(form);
    }
    EXPECT_EQ(read({{"url", "pages/about.html"}}).url,
              (WindowUrl{WindowUrl::Kind::app, "pages/about.html"}));
}

TEST(WindowSettings, BadInputNamesTheSetting) {
    struct Case {
        json input;
        std::string message;
    };
    // Each message names the setting by the spelling the input used and names the JSON type in
    // plain words. Duplicate spellings, unknown keys and out-of-range numbers each have their own
    // wording.
    const Case cases[] = {
        {JsonArray(), "window settings: expected a JSON object, found a list"},
        {{{"width", "wide"}}, "window setting \"width\": expected a number, found a text"},
        {{{"title", 5}}, "window setting \"title\": expected a text, found a number"},
        {{{"always-on-top", "yes"}},
         "window setting \"always-on-top\": expected true or false, found a text"},
        {{{"width", nullptr}}, "window setting \"width\": expected a number, found null"},
        {{{"userAgent", "a"}, {"user-agent", "b"}},
         "window settings: \"userAgent\" and \"user-agent\" name the same setting"},
        {{{"disable-input-accessory-view", true}, {"disable_input_accessory_view", true}},
         "window settings: \"disable-input-accessory-view\" and "
         "\"disable_input_accessory_view\" name the same setting"},
        {{{"label", "main"}, {"colour", "#fff"}}, "window settings: unknown setting \"colour\""},
        {{{"theme", "Dark"}},
         "window setting \"theme\": expected one of \"light\", \"dark\", found \"Dark\""},
        {{{"backgroundColor", "#12345"}},
         "window setting \"backgroundColor\": \"#12345\" is not a "
         "colour of the form #rgb, #rgba, #rrggbb or #rrggbbaa"},
        {{{"backgroundColor", {1, 2, 256}}},
         "window setting \"backgroundColor\": blue: expected a whole number from 0 to 255, "
         "found 256"},
        {{{"preventOverflow", {{"width", -1}, {"height", 2}}}},
         "window setting \"preventOverflow\": margin: expected a whole number from 0 to "
         "4294967295, found -1"},
        {{{"dataStoreIdentifier", {1, 2, 3}}},
         "window setting \"dataStoreIdentifier\": expected a list of 16 bytes, found 3 items"},
        {{{"windowEffects", {{"blur", true}}}},
         "window setting \"windowEffects\": unknown member \"blur\""},
        {{{"trafficLightPosition", {{"x", 1}}}},
         "window setting \"trafficLightPosition\": expected an object with \"x\" and \"y\", "
         "found other members"},
    };
    // Every case must fail with exactly this text, so any change to a message's wording fails
    // here.
    for (const Case& c : cases) {
        Result<WindowSettings> w = WindowSettings::from_json(c.input);
        ASSERT_FALSE(w.has_value()) << dump_json(c.input);
        EXPECT_EQ(w.error(), c.message) << dump_json(c.input);
    }
    // Values nested past the JSON limit are refused before any setting is read.
    for (std::size_t depth : {511u, 512u, 513u, 100'000u}) {
        SCOPED_TRACE(depth);
        json title = nested_arrays(depth);
        Result<WindowSettings> w = WindowSettings::from_json({{"title", std::move(title)}});
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error(), depth < 512 ? "window setting \"title\": expected a text, found a list"
                                         : "window settings: JSON nested deeper than 512 levels");
    }
    // URLs are checked with the URL parser.
    for (const char* key : {"url", "proxyUrl"}) {
        // The unclosed IPv6 bracket makes both URL settings fail. Only the prefix is compared,
        // because the URL parser's own reason follows the colon.
        Result<WindowSettings> w = WindowSettings::from_json({{key, "http://[::1/"}});
        ASSERT_FALSE(w.has_value()) << key;
        EXPECT_TRUE(w.error().starts_with("window setting \"" + std::string(key) +
                                          "\": \"http://[::1/\" is not a valid URL: "))
            << w.error();
    }
}

} // namespace
} // namespace vatuno::test
