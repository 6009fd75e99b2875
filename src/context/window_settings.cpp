/*
 * Turns a JSON object into a WindowSettings record. WindowSettings::from_json walks the kKeys
 * table, where each entry pairs a key name and up to two other spellings with a setter. Each
 * setter is an instance of set or set_optional that combines a member pointer with a reader such
 * as text, flag, number, colour or word. Every reader checks one JSON value and returns either the
 * converted value or a message, and from_json adds the spelling that was used to that message. A
 * second pass over the object's members, in key order, then rejects any key that no table entry
 * names. The first failure stops the read.
 */
#include "context/window_settings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "url/url.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vatuno::context {
namespace {

using json = vatuno::Json;
using Setter = Result<void> (*)(WindowSettings&, const json&);

// Counts the members of an object or the items of an array, and gives 0 for any scalar, so a shape
// test such as size_of(v) != 2 fails for scalars as well.
std::size_t size_of(const json& v) {
    return v.is_object() ? v.get_object().size() : v.is_array() ? v.get_array().size() : 0;
}
bool has(const json& v, std::string_view key) {
    return json_find(v, key) != nullptr;
}
// Dereferences without a check, so every caller tests has() for the same key first.
const json& member(const json& v, std::string_view key) {
    return *json_find(v, key);
}

// The members of an object in key order, the order their errors are told in.
std::vector<std::pair<std::string_view, const json*>> sorted_members(const JsonObject& o) {
    std::vector<std::pair<std::string_view, const json*>> out;
    out.reserve(o.size());
    for (const auto& [key, value] : o) {
        out.emplace_back(std::string_view(key.data(), key.size()), &value);
    }
    std::ranges::sort(out, {}, &std::pair<std::string_view, const json*>::first);
    return out;
}

// Builds the "found ..." tail shared by the error messages; any kind not tested earlier in the
// chain is an object.
std::string found(const json& v) {
    return v.is_null()     ? "found null"
           : v.is_bool()   ? "found a flag"
           : v.is_number() ? "found a number"
           : v.is_string() ? "found a text"
           : v.is_array()  ? "found a list"
                           : "found an object";
}

// Converts a JSON string to std::string; any other kind fails with a message that names the kind
// found.
Result<std::string> text(const json& v) {
    if (!v.is_string()) {
        return fail("expected a text, " + found(v));
    }
    return json_string(v);
}

Result<bool> flag(const json& v) {
    if (!v.is_bool()) {
        return fail("expected true or false, " + found(v));
    }
    return v.get_bool();
}

// Accepts integers and floating values alike, but rejects a value whose double form is NaN or
// infinite, so stored sizes and positions are always finite.
Result<double> number(const json& v) {
    if (!v.is_number()) {
        return fail("expected a number, " + found(v));
    }
    if (!std::isfinite(json_double(v))) {
        return fail("expected a finite number");
    }
    return json_double(v);
}

// Accepts only a non-negative integer no greater than max. For a uint8_t channel given 300, the
// message is "expected a whole number from 0 to 255, found 300". The cast to uint64_t makes a
// uint8_t limit print as 255 rather than as a character.
template <class T> Result<T> whole(const json& v, T max) {
    const bool in_range = json_is_unsigned(v, std::uint64_t(max));
    if (!in_range) {
        return fail("expected a whole number from 0 to " + std::to_string(std::uint64_t(max)) +
                    (v.is_number() ? std::string(", found ") + dump_json(v) : ", " + found(v)));
    }
    return T(json_uint(v));
}

// Looks up an exact, case-sensitive name in a constant table. It builds the list of allowed names
// while it searches, so a match returns early and a miss lists every name. For a theme of "blue"
// the message is: expected one of "light", "dark", found "blue".
template <class E, std::size_t N>
Result<E> word(const json& v, const std::pair<std::string_view, E> (&words)[N]) {
    std::string list;
    for (const auto& [name, value] : words) {
        if (v.is_string() && v.get_string() == name) {
            return value;
        }
        list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
    }
    return fail("expected one of " + list + ", " +
                (v.is_string() ? "found \"" + json_string(v) + "\"" : found(v)));
}

Result<WindowUrl> window_url(const json& v) {
    Result<std::string> s = text(v);
    if (!s) {
        return fail(std::move(s.error()));
    }
    // A text that starts with a scheme ("https:") is a URL; anything else is
    // a path within the embedded assets.
    const std::size_t colon = s->find(':');
    // A scheme must be non-empty, start with a letter, and hold only letters, digits, '+', '-' or
    // '.' before the first colon.
    const bool has_scheme =
        colon != std::string::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>((*s)[0])) &&
        std::all_of(s->begin(), s->begin() + std::ptrdiff_t(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!has_scheme) {
        return WindowUrl{WindowUrl::Kind::app, std::move(*s)};
    }
    // The parse only validates; the stored text is the original string, not the parser's output.
    if (auto parsed = url::parse(*s); !parsed) {
        return fail("\"" + *s + "\" is not a valid URL: " + parsed.error());
    }
    return WindowUrl{WindowUrl::Kind::external, std::move(*s)};
}

// Requires a string that url::parse accepts, with no scheme test of its own, and keeps the text
// exactly as written.
Result<std::string> absolute_url(const json& v) {
    Result<std::string> s = text(v);
    if (!s) {
        return s;
    }
    if (auto parsed = url::parse(*s); !parsed) {
        return fail("\"" + *s + "\" is not a valid URL: " + parsed.error());
    }
    return s;
}

// A flag gives enabled or disabled with zero margins. An object needs exactly "width" and
// "height", each up to the uint32 limit. When both margins are bad, only the width error is
// reported.
Result<PreventOverflow> prevent_overflow(const json& v) {
    if (v.is_bool()) {
        return PreventOverflow{v.get_bool(), 0, 0};
    }
    if (!v.is_object() || size_of(v) != 2 || !has(v, "width") || !has(v, "height")) {
        return fail("expected true, false or an object with \"width\" and \"height\", " +
                    (v.is_object() ? std::string("found other members") : found(v)));
    }
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    auto w = whole<std::uint32_t>(member(v, "width"), max);
    auto h = whole<std::uint32_t>(member(v, "height"), max);
    if (!w || !h) {
        return fail("margin: " + (w ? h.error() : w.error()));
    }
    return PreventOverflow{true, *w, *h};
}

// Requires exactly the members "x" and "y", both finite numbers; if both are bad, the error for x
// wins.
Result<LogicalPosition> position(const json& v) {
    if (!v.is_object() || size_of(v) != 2 || !has(v, "x") || !has(v, "y")) {
        return fail("expected an object with \"x\" and \"y\", " +
                    (v.is_object() ? std::string("found other members") : found(v)));
    }
    auto x = number(member(v, "x"));
    auto y = number(member(v, "y"));
    if (!x || !y) {
        return fail(x ? y.error() : x.error());
    }
    return LogicalPosition{*x, *y};
}

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", [r, g, b(, a)] or
// {"red", "green", "blue"(, "alpha")}; alpha defaults to 255.
Result<Colour> colour(const json& v) {
    // Alpha starts at 255, so every form that gives only three channels yields an opaque colour.
    std::uint8_t c[4] = {0, 0, 0, 255};
    if (v.is_string()) {
        const std::string s = json_string(v);
        // n counts the hex digits after '#'. For an empty text the subtraction wraps, but the
        // !s.empty() test comes first in the && chain, so shape is false.
        const std::size_t n = s.size() - 1;
        const bool shape =
            !s.empty() && s[0] == '#' && (n == 3 || n == 4 || n == 6 || n == 8) &&
            std::all_of(s.begin() + 1, s.end(), [](char ch) { return hex_value(ch) >= 0; });
        if (!shape) {
            return fail("\"" + s +
                        "\" is not a colour of the form #rgb, #rgba, #rrggbb or #rrggbbaa");
        }
        // Short forms repeat each digit via ×17: "#f80" gives 15×17=255, 8×17=136 and 0. Long
        // forms read pairs: "#ff8000" gives 255, 128, 0, and with n=8 the fourth pair fills alpha.
        const bool short_form = n <= 4;
        for (std::size_t i = 0; i < (short_form ? n : n / 2); ++i) {
            c[i] = short_form
                       ? std::uint8_t(hex_value(s[1 + i]) * 17)
                       : std::uint8_t(hex_value(s[1 + 2 * i]) * 16 + hex_value(s[2 + 2 * i]));
        }
        return Colour{c[0], c[1], c[2], c[3]};
    }
    static constexpr const char* names[] = {"red", "green", "blue", "alpha"};
    // A list of 3 or 4 items fills red, green, blue and optionally alpha in order; names[i] labels
    // the failing item in the message.
    if (v.is_array() && (size_of(v) == 3 || size_of(v) == 4)) {
        for (std::size_t i = 0; i < size_of(v); ++i) {
            auto part = whole<std::uint8_t>(v.get_array()[i], 255);
            if (!part) {
                return fail(std::string(names[i]) + ": " + part.error());
            }
            c[i] = *part;
        }
        return Colour{c[0], c[1], c[2], c[3]};
    }
    // The size test means any member beyond the colour names makes the shape fail, so the value
    // falls through to the generic colour error.
    if (v.is_object() && has(v, "red") && has(v, "green") && has(v, "blue") &&
        size_of(v) == (has(v, "alpha") ? 4u : 3u)) {
        for (std::size_t i = 0; i < 4; ++i) {
            if (!has(v, names[i])) {
                continue;
            }
            auto part = whole<std::uint8_t>(member(v, names[i]), 255);
            if (!part) {
                return fail(std::string(names[i]) + ": " + part.error());
            }
            c[i] = *part;
        }
        return Colour{c[0], c[1], c[2], c[3]};
    }
    return fail("expected a colour (\"#rrggbb\", [r, g, b] or {\"red\", \"green\", \"blue\"}), " +
                found(v));
}

constexpr std::pair<std::string_view, Theme> kThemes[] = {{"light", Theme::light},
                                                          {"dark", Theme::dark}};
constexpr std::pair<std::string_view, TitleBarStyle> kTitleBarStyles[] = {
    {"visible", TitleBarStyle::visible},
    {"transparent", TitleBarStyle::transparent},
    {"overlay", TitleBarStyle::overlay}};
constexpr std::pair<std::string_view, BackgroundThrottling> kThrottling[] = {
    {"disabled", BackgroundThrottling::disabled},
    {"suspend", BackgroundThrottling::suspend},
    {"throttle", BackgroundThrottling::throttle}};
constexpr std::pair<std::string_view, ScrollBarStyle> kScrollBarStyles[] = {
    {"default", ScrollBarStyle::standard}, {"fluentOverlay", ScrollBarStyle::fluent_overlay}};
constexpr std::pair<std::string_view, EffectState> kEffectStates[] = {
    {"followsWindowActiveState", EffectState::follows_window_active_state},
    {"active", EffectState::active},
    {"inactive", EffectState::inactive}};

Result<Theme> theme(const json& v) {
    return word(v, kThemes);
}
Result<TitleBarStyle> title_bar_style(const json& v) {
    return word(v, kTitleBarStyles);
}
Result<BackgroundThrottling> throttling(const json& v) {
    return word(v, kThrottling);
}
Result<ScrollBarStyle> scroll_bar_style(const json& v) {
    return word(v, kScrollBarStyles);
}

// Visits members in key order and fails on the first unknown one. For "state", "radius" and
// "color", a null value fails its reader but passes the is_null test, so the field stays unset.
// Every entry in "effects" must be a string.
Result<WindowEffects> effects(const json& v) {
    if (!v.is_object()) {
        return fail("expected an object, " + found(v));
    }
    WindowEffects out;
    for (const auto& [key, member] : sorted_members(v.get_object())) {
        const json& value = *member;
        if (key == "effects") {
            if (!value.is_array()) {
                return fail("effects: expected a list of texts, " + found(value));
            }
            for (const json& e : value.get_array()) {
                if (!e.is_string()) {
                    return fail("effects: expected a list of texts, " + found(e) + " in it");
                }
                out.effects.push_back(json_string(e));
            }
        } else if (key == "state") {
            if (auto r = word(value, kEffectStates); r) {
                out.state = *r;
            } else if (!value.is_null()) {
                return fail("state: " + r.error());
            }
        } else if (key == "radius") {
            if (auto r = number(value); r) {
                out.radius = *r;
            } else if (!value.is_null()) {
                return fail("radius: " + r.error());
            }
        } else if (key == "color") {
            if (auto r = colour(value); r) {
                out.colour = *r;
            } else if (!value.is_null()) {
                return fail("color: " + r.error());
            }
        } else {
            return fail("unknown member \"" + std::string(key) + "\"");
        }
    }
    return out;
}

// Needs exactly 16 items, each a whole number from 0 to 255; the message names the index of the
// first bad byte.
Result<std::array<std::uint8_t, 16>> store_identifier(const json& v) {
    if (!v.is_array() || size_of(v) != 16) {
        return fail("expected a list of 16 bytes, " +
                    (v.is_array() ? "found " + std::to_string(size_of(v)) + " items" : found(v)));
    }
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        auto b = whole<std::uint8_t>(v.get_array()[i], 255);
        if (!b) {
            return fail("byte " + std::to_string(i) + ": " + b.error());
        }
        out[i] = *b;
    }
    return out;
}

// Reads first and assigns only on success, so a failed read leaves the record's field at its
// previous value.
template <auto Member, auto Read> Result<void> set(WindowSettings& w, const json& v) {
    auto r = Read(v);
    if (!r) {
        return fail(std::move(r.error()));
    }
    w.*Member = std::move(*r);
    return {};
}

// An optional setting: null leaves it absent.
template <auto Member, auto Read> Result<void> set_optional(WindowSettings& w, const json& v) {
    if (v.is_null()) {
        (w.*Member).reset();
        return {};
    }
    return set<Member, Read>(w, v);
}

// One table row: the main spelling plus up to two other spellings, with an empty view meaning
// none.
struct Key {
    std::string_view name;
    std::string_view alias = {};
    std::string_view alias2 = {};
    Setter set = nullptr;
};

using W = WindowSettings;
// clang-format off
constexpr Key kKeys[] = {
    {"label", {}, {}, set<&W::label, text>},
    {"create", {}, {}, set<&W::create, flag>},
    {"url", {}, {}, set<&W::url, window_url>},
    {"userAgent", "user-agent", {}, set_optional<&W::user_agent, text>},
    {"dragDropEnabled", "drag-drop-enabled", {}, set<&W::drag_drop_enabled, flag>},
    {"center", {}, {}, set<&W::center, flag>},
    {"x", {}, {}, set_optional<&W::x, number>},
    {"y", {}, {}, set_optional<&W::y, number>},
    {"width", {}, {}, set<&W::width, number>},
    {"height", {}, {}, set<&W::height, number>},
    {"minWidth", "min-width", {}, set_optional<&W::min_width, number>},
    {"minHeight", "min-height", {}, set_optional<&W::min_height, number>},
    {"maxWidth", "max-width", {}, set_optional<&W::max_width, number>},
    {"maxHeight", "max-height", {}, set_optional<&W::max_height, number>},
    {"preventOverflow", "prevent-overflow", {}, set_optional<&W::prevent_overflow, prevent_overflow>},
    {"resizable", {}, {}, set<&W::resizable, flag>},
    {"maximizable", {}, {}, set<&W::maximizable, flag>},
    {"minimizable", {}, {}, set<&W::minimizable, flag>},
    {"closable", {}, {}, set<&W::closable, flag>},
    {"title", {}, {}, set<&W::title, text>},
    {"fullscreen", {}, {}, set<&W::fullscreen, flag>},
    {"focus", {}, {}, set<&W::focus, flag>},
    {"focusable", {}, {}, set<&W::focusable, flag>},
    {"transparent", {}, {}, set<&W::transparent, flag>},
    {"maximized", {}, {}, set<&W::maximized, flag>},
    {"visible", {}, {}, set<&W::visible, flag>},
    {"decorations", {}, {}, set<&W::decorations, flag>},
    {"alwaysOnBottom", "always-on-bottom", {}, set<&W::always_on_bottom, flag>},
    {"alwaysOnTop", "always-on-top", {}, set<&W::always_on_top, flag>},
    {"visibleOnAllWorkspaces", "visible-on-all-workspaces", {}, set<&W::visible_on_all_workspaces, flag>},
    {"contentProtected", "content-protected", {}, set<&W::content_protected, flag>},
    {"skipTaskbar", "skip-taskbar", {}, set<&W::skip_taskbar, flag>},
    {"windowClassname", {}, {}, set_optional<&W::window_classname, text>},
    {"theme", {}, {}, set_optional<&W::theme, theme>},
    {"titleBarStyle", "title-bar-style", {}, set<&W::title_bar_style, title_bar_style>},
    {"trafficLightPosition", "traffic-light-position", {}, set_optional<&W::traffic_light_position, position>},
    {"hiddenTitle", "hidden-title", {}, set<&W::hidden_title, flag>},
    {"acceptFirstMouse", "accept-first-mouse", {}, set<&W::accept_first_mouse, flag>},
    {"tabbingIdentifier", "tabbing-identifier", {}, set_optional<&W::tabbing_identifier, text>},
    {"additionalBrowserArgs", "additional-browser-args", {}, set_optional<&W::additional_browser_args, text>},
    {"shadow", {}, {}, set<&W::shadow, flag>},
    {"windowEffects", "window-effects", {}, set_optional<&W::window_effects, effects>},
    {"incognito", {}, {}, set<&W::incognito, flag>},
    {"parent", {}, {}, set_optional<&W::parent, text>},
    {"proxyUrl", "proxy-url", {}, set_optional<&W::proxy_url, absolute_url>},
    {"zoomHotkeysEnabled", "zoom-hotkeys-enabled", {}, set<&W::zoom_hotkeys_enabled, flag>},
    {"browserExtensionsEnabled", "browser-extensions-enabled", {}, set<&W::browser_extensions_enabled, flag>},
    {"useHttpsScheme", "use-https-scheme", {}, set<&W::use_https_scheme, flag>},
    {"devtools", {}, {}, set_optional<&W::devtools, flag>},
    {"backgroundColor", "background-color", {}, set_optional<&W::background_colour, colour>},
    {"backgroundThrottling", "background-throttling", {}, set_optional<&W::background_throttling, throttling>},
    {"javascriptDisabled", "javascript-disabled", {}, set<&W::javascript_disabled, flag>},
    {"allowLinkPreview", "allow-link-preview", {}, set<&W::allow_link_preview, flag>},
    {"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view", set<&W::disable_input_accessory_view, flag>},
    {"dataDirectory", "data-directory", {}, set_optional<&W::data_directory, text>},
    {"dataStoreIdentifier", "data-store-identifier", {}, set_optional<&W::data_store_identifier, store_identifier>},
    {"scrollBarStyle", "scroll-bar-style", {}, set<&W::scroll_bar_style, scroll_bar_style>},
};
// clang-format on
static_assert(std::size(kKeys) == 57);

// Empty alias slots are skipped, so an empty JSON key never matches a row that lacks an alias.
bool names(const Key& k, std::string_view key) {
    return key == k.name || (!k.alias.empty() && key == k.alias) ||
           (!k.alias2.empty() && key == k.alias2);
}

} // namespace

// Checks nesting depth before anything walks the value. Settings are then applied in table order,
// so a bad "width" is reported before any unknown key, because the unknown-key pass runs only
// after every known key has been read.
Result<WindowSettings> WindowSettings::from_json(const Json& object) {
    if (auto depth = check_json_depth(object); !depth) {
        return fail("window settings: " + depth.error());
    }
    if (!object.is_object()) {
        return fail("window settings: expected a JSON object, " + found(object));
    }
    WindowSettings out;
    for (const Key& k : kKeys) {
        const json* given = nullptr;
        std::string_view given_as;
        // Every spelling is looked up. Finding a second one, such as both "minWidth" and
        // "min-width", is an error that names both.
        for (std::string_view form : {k.name, k.alias, k.alias2}) {
            if (form.empty()) {
                continue;
            }
            const json* it = json_find(object, form);
            if (!it) {
                continue;
            }
            if (given) {
                return fail("window settings: \"" + std::string(given_as) + "\" and \"" +
                            std::string(form) + "\" name the same setting");
            }
            given = it;
            given_as = form;
        }
        if (!given) {
            continue;
        }
        // The error names the spelling that was actually written, not always the camel-case name.
        if (Result<void> ok = k.set(out, *given); !ok) {
            return fail("window setting \"" + std::string(given_as) + "\": " + ok.error());
        }
    }
    // Keys are sorted first, so with several unknown keys the alphabetically first one is
    // reported.
    for (const auto& [key, value] : sorted_members(object.get_object())) {
        if (std::none_of(std::begin(kKeys), std::end(kKeys),
                         [&](const Key& k) { return names(k, key); })) {
            return fail("window settings: unknown setting \"" + std::string(key) + "\"");
        }
    }
    return out;
}

} // namespace vatuno::context
