#pragma once
// The settings of one window and its web view. A default-constructed record
// holds the window shell's defaults; the build's record comes from config/app.json.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

#include "util/result.hpp"

namespace vatuno::context {

// The title a window gets when none is configured.
inline constexpr std::string_view kStockWindowTitle = "Shell App";

// What a window first shows: a path within the embedded assets, or an absolute URL.
struct WindowUrl {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string text = "index.html";

    bool operator==(const WindowUrl&) const = default;
};

// Keeps the window inside the screen: plainly, or with a margin (physical pixels)
// kept free at the screen's edges.
struct PreventOverflow {
    bool enabled = true;
    std::uint32_t margin_width = 0;
    std::uint32_t margin_height = 0;

    bool operator==(const PreventOverflow&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;

    bool operator==(const LogicalPosition&) const = default;
};

struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    bool operator==(const Colour&) const = default;
};

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };
enum class ScrollBarStyle { standard, fluent_overlay };
enum class EffectState { follows_window_active_state, active, inactive };

// Window effects (blur and material backgrounds) where the system offers them.
struct WindowEffects {
    std::vector<std::string> effects; // effect names as configured, in order
    std::optional<EffectState> state;
    std::optional<double> radius;
    std::optional<Colour> colour;

    bool operator==(const WindowEffects&) const = default;
};

struct WindowSettings {
    std::string label = "main";
    bool create = true;
    WindowUrl url;
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x;
    std::optional<double> y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<PreventOverflow> prevent_overflow;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    std::string title = std::string(kStockWindowTitle);
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    std::optional<LogicalPosition> traffic_light_position;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    bool shadow = true;
    std::optional<WindowEffects> window_effects;
    bool incognito = false;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url; // an absolute URL, checked when read
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<Colour> background_colour;
    std::optional<BackgroundThrottling> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::standard;

    bool operator==(const WindowSettings&) const = default;

    // Reads a record from a JSON object: camel-case keys, their hyphenated forms
    // where the key has one, and missing keys at their defaults. Unknown keys, a
    // key given in two forms and values of the wrong type are errors that name
    // the key.
    static Result<WindowSettings> from_json(const Json& object);
};

} // namespace vatuno::context
