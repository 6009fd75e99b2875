#!/usr/bin/env python3
"""Generates the compiled-in application context data from config/app.json and
the default window icon.

Writes OUT/context_data.hpp (constants: identity, security policy, build,
bundle and updater settings, package identity, the maker's domain and the
platform host) and OUT/context_data.cpp (the icon's RGBA pixels, the window
records and the per-service settings as code, so nothing is parsed at run time).

Placeholders ("%PLATFORM_HOST%") in the policy sources name a top-level text
setting of app.json (see cppgen.substitute).

Usage: gen_context.py --config app.json --icon icons/32x32.png --out DIR
                      [--namespace vatuno::context::data] [--stem context_data]
"""
import argparse
import json
import math
import re
import struct
import sys
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cppgen import GeneratorError, generated_note, string_literal, substitute  # noqa: E402


class ConfigError(GeneratorError):
    pass


def expect(condition, message):
    if not condition:
        raise ConfigError(message)


# ---------------------------------------------------------------- C++ output

def double(value):
    return repr(float(value))


# ---------------------------------------------------------------- settings

def text_at(obj, key, where):
    value = obj.get(key)
    expect(isinstance(value, str) and value, f"{where}.{key}: expected a non-empty text")
    return value


def policy_text(config):
    """The security policy: "name src src; name src;" with one space between
    sources, "; " between directives and nothing after the last ";"."""
    csp = config.get("app", {}).get("security", {}).get("csp")
    expect(isinstance(csp, list) and csp, "app.security.csp: expected a list of directives")
    directives = []
    for i, directive in enumerate(csp):
        where = f"app.security.csp[{i}]"
        expect(isinstance(directive, list) and len(directive) >= 2
               and all(isinstance(s, str) and s and not any(c.isspace() or c in ";," for c in s)
                       for s in directive),
               f"{where}: expected a directive name and its sources, texts without blanks, ';' or ','")
        directives.append(" ".join(substitute(s, config, where, ConfigError) for s in directive) + ";")
    return " ".join(directives)


# ---------------------------------------------------------------- window settings

def kind_name(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "a flag"
    if isinstance(v, (int, float)):
        return "a number"
    if isinstance(v, str):
        return "a text"
    return "a list" if isinstance(v, list) else "an object"


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def whole(v, top, where):
    expect(isinstance(v, int) and not isinstance(v, bool) and 0 <= v <= top,
           f"{where}: expected a whole number from 0 to {top}")
    return v


def c_text(v, w):
    expect(isinstance(v, str), f"{w}: expected a text, found {kind_name(v)}")
    return string_literal(v)


def c_flag(v, w):
    expect(isinstance(v, bool), f"{w}: expected true or false, found {kind_name(v)}")
    return "true" if v else "false"


def c_number(v, w):
    expect(is_number(v) and math.isfinite(v), f"{w}: expected a number, found {kind_name(v)}")
    return double(v)


SCHEME_RE = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def c_window_url(v, w):
    kind = "external" if isinstance(v, str) and SCHEME_RE.match(v) else "app"
    return f"WindowUrl{{WindowUrl::Kind::{kind}, {c_text(v, w)}}}"


def c_enum(cxx_type, words):
    def convert(v, w):
        expect(v in words, f"{w}: expected one of {', '.join(map(json.dumps, words))}")
        return f"{cxx_type}::{words[v]}"
    return convert


def c_prevent_overflow(v, w):
    if isinstance(v, bool):
        return f"PreventOverflow{{{c_flag(v, w)}, 0, 0}}"
    expect(isinstance(v, dict) and set(v) == {"width", "height"},
           f"{w}: expected true, false or an object with \"width\" and \"height\"")
    return (f"PreventOverflow{{true, {whole(v['width'], 2**32 - 1, w)}u, "
            f"{whole(v['height'], 2**32 - 1, w)}u}}")


def c_position(v, w):
    expect(isinstance(v, dict) and set(v) == {"x", "y"}, f"{w}: expected an object with \"x\" and \"y\"")
    return f"LogicalPosition{{{c_number(v['x'], w)}, {c_number(v['y'], w)}}}"


def c_colour(v, w):
    parts = [0, 0, 0, 255]
    if isinstance(v, str):
        expect(re.fullmatch(r"#([0-9A-Fa-f]{3,4}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})", v),
               f"{w}: {v!r} is not a colour of the form #rgb, #rgba, #rrggbb or #rrggbbaa")
        digits = v[1:]
        if len(digits) <= 4:
            values = [int(d, 16) * 17 for d in digits]
        else:
            values = [int(digits[i:i + 2], 16) for i in range(0, len(digits), 2)]
        parts[:len(values)] = values
    elif isinstance(v, list):
        expect(len(v) in (3, 4), f"{w}: expected 3 or 4 colour parts")
        parts[:len(v)] = [whole(p, 255, w) for p in v]
    else:
        names = ["red", "green", "blue", "alpha"]
        expect(isinstance(v, dict) and {"red", "green", "blue"} <= set(v) <= set(names),
               f"{w}: expected a colour")
        for i, name in enumerate(names):
            if name in v:
                parts[i] = whole(v[name], 255, w)
    return "Colour{" + ", ".join(str(p) for p in parts) + "}"


def c_effects(v, w):
    expect(isinstance(v, dict), f"{w}: expected an object")
    expect(set(v) <= {"effects", "state", "radius", "color"}, f"{w}: unknown member")
    effects = v.get("effects", [])
    expect(isinstance(effects, list) and all(isinstance(e, str) for e in effects),
           f"{w}.effects: expected a list of texts")
    state, radius, colour = v.get("state"), v.get("radius"), v.get("color")
    return ("WindowEffects{{" + ", ".join(string_literal(e) for e in effects) + "}, "
            + ("std::nullopt" if state is None else STATE(state, w + ".state")) + ", "
            + ("std::nullopt" if radius is None else c_number(radius, w + ".radius")) + ", "
            + ("std::nullopt" if colour is None else c_colour(colour, w + ".color")) + "}")


def c_store_id(v, w):
    expect(isinstance(v, list) and len(v) == 16, f"{w}: expected a list of 16 bytes")
    return "std::array<std::uint8_t, 16>{" + ", ".join(str(whole(b, 255, w)) for b in v) + "}"


STATE = c_enum("EffectState", {"followsWindowActiveState": "follows_window_active_state",
                               "active": "active", "inactive": "inactive"})

REQ, OPT = False, True
# (key, other accepted keys, member, optional?, converter), in declaration order.
WINDOW_KEYS = [
    ("label", (), "label", REQ, c_text),
    ("create", (), "create", REQ, c_flag),
    ("url", (), "url", REQ, c_window_url),
    ("userAgent", ("user-agent",), "user_agent", OPT, c_text),
    ("dragDropEnabled", ("drag-drop-enabled",), "drag_drop_enabled", REQ, c_flag),
    ("center", (), "center", REQ, c_flag),
    ("x", (), "x", OPT, c_number),
    ("y", (), "y", OPT, c_number),
    ("width", (), "width", REQ, c_number),
    ("height", (), "height", REQ, c_number),
    ("minWidth", ("min-width",), "min_width", OPT, c_number),
    ("minHeight", ("min-height",), "min_height", OPT, c_number),
    ("maxWidth", ("max-width",), "max_width", OPT, c_number),
    ("maxHeight", ("max-height",), "max_height", OPT, c_number),
    ("preventOverflow", ("prevent-overflow",), "prevent_overflow", OPT, c_prevent_overflow),
    ("resizable", (), "resizable", REQ, c_flag),
    ("maximizable", (), "maximizable", REQ, c_flag),
    ("minimizable", (), "minimizable", REQ, c_flag),
    ("closable", (), "closable", REQ, c_flag),
    ("title", (), "title", REQ, c_text),
    ("fullscreen", (), "fullscreen", REQ, c_flag),
    ("focus", (), "focus", REQ, c_flag),
    ("focusable", (), "focusable", REQ, c_flag),
    ("transparent", (), "transparent", REQ, c_flag),
    ("maximized", (), "maximized", REQ, c_flag),
    ("visible", (), "visible", REQ, c_flag),
    ("decorations", (), "decorations", REQ, c_flag),
    ("alwaysOnBottom", ("always-on-bottom",), "always_on_bottom", REQ, c_flag),
    ("alwaysOnTop", ("always-on-top",), "always_on_top", REQ, c_flag),
    ("visibleOnAllWorkspaces", ("visible-on-all-workspaces",), "visible_on_all_workspaces", REQ,
     c_flag),
    ("contentProtected", ("content-protected",), "content_protected", REQ, c_flag),
    ("skipTaskbar", ("skip-taskbar",), "skip_taskbar", REQ, c_flag),
    ("windowClassname", (), "window_classname", OPT, c_text),
    ("theme", (), "theme", OPT, c_enum("Theme", {"light": "light", "dark": "dark"})),
    ("titleBarStyle", ("title-bar-style",), "title_bar_style", REQ,
     c_enum("TitleBarStyle", {"visible": "visible", "transparent": "transparent",
                              "overlay": "overlay"})),
    ("trafficLightPosition", ("traffic-light-position",), "traffic_light_position", OPT,
     c_position),
    ("hiddenTitle", ("hidden-title",), "hidden_title", REQ, c_flag),
    ("acceptFirstMouse", ("accept-first-mouse",), "accept_first_mouse", REQ, c_flag),
    ("tabbingIdentifier", ("tabbing-identifier",), "tabbing_identifier", OPT, c_text),
    ("additionalBrowserArgs", ("additional-browser-args",), "additional_browser_args", OPT,
     c_text),
    ("shadow", (), "shadow", REQ, c_flag),
    ("windowEffects", ("window-effects",), "window_effects", OPT, c_effects),
    ("incognito", (), "incognito", REQ, c_flag),
    ("parent", (), "parent", OPT, c_text),
    # A URL: the text is kept; the record's JSON reader checks that it parses.
    ("proxyUrl", ("proxy-url",), "proxy_url", OPT, c_text),
    ("zoomHotkeysEnabled", ("zoom-hotkeys-enabled",), "zoom_hotkeys_enabled", REQ, c_flag),
    ("browserExtensionsEnabled", ("browser-extensions-enabled",), "browser_extensions_enabled",
     REQ, c_flag),
    ("useHttpsScheme", ("use-https-scheme",), "use_https_scheme", REQ, c_flag),
    ("devtools", (), "devtools", OPT, c_flag),
    ("backgroundColor", ("background-color",), "background_colour", OPT, c_colour),
    ("backgroundThrottling", ("background-throttling",), "background_throttling", OPT,
     c_enum("BackgroundThrottling", {"disabled": "disabled", "suspend": "suspend",
                                     "throttle": "throttle"})),
    ("javascriptDisabled", ("javascript-disabled",), "javascript_disabled", REQ, c_flag),
    ("allowLinkPreview", ("allow-link-preview",), "allow_link_preview", REQ, c_flag),
    ("disableInputAccessoryView",
     ("disable-input-accessory-view", "disable_input_accessory_view"),
     "disable_input_accessory_view", REQ, c_flag),
    ("dataDirectory", ("data-directory",), "data_directory", OPT, c_text),
    ("dataStoreIdentifier", ("data-store-identifier",), "data_store_identifier", OPT,
     c_store_id),
    ("scrollBarStyle", ("scroll-bar-style",), "scroll_bar_style", REQ,
     c_enum("ScrollBarStyle", {"default": "standard", "fluentOverlay": "fluent_overlay"})),
]
assert len(WINDOW_KEYS) == 57


def window_statements(window, where):
    """Assignments to `w` for every setting the window object gives."""
    expect(isinstance(window, dict), f"{where}: expected an object")
    known = set()
    lines = []
    for key, aliases, member, optional, convert in WINDOW_KEYS:
        forms = [f for f in (key, *aliases) if f in window]
        known.update((key, *aliases))
        expect(len(forms) <= 1, f"{where}: {' and '.join(forms)} name the same setting")
        if not forms:
            continue
        value = window[forms[0]]
        if value is None and optional:
            continue
        lines.append(f"w.{member} = {convert(value, f'{where}.{forms[0]}')};")
    unknown = [k for k in window if k not in known]
    expect(not unknown, f"{where}: unknown setting {unknown[:1]}")
    return lines


# ---------------------------------------------------------------- JSON values as code

def json_expr(value):
    if value is None:
        return "Json(nullptr)"
    if isinstance(value, bool):
        return f"Json({'true' if value else 'false'})"
    if isinstance(value, int):
        expect(-2**63 <= value < 2**64, f"the number {value} does not fit 64 bits")
        if value == -2**63:
            return "Json(std::int64_t{-9223372036854775807} - 1)"
        return f"Json(std::int64_t{{{value}}})" if value < 0 else f"Json(std::uint64_t{{{value}u}})"
    if isinstance(value, float):
        return f"Json({double(value)})"
    if isinstance(value, str):
        return f"Json(std::string_view({string_literal(value)}))"
    if isinstance(value, list):
        return "array({" + ", ".join(json_expr(v) for v in value) + "})"
    return "object({" + ", ".join(f"{{{string_literal(k)}, {json_expr(v)}}}" for k, v in value.items()) + "})"


# ---------------------------------------------------------------- PNG

def decode_png(data, path):
    """RGBA bytes, width and height of an 8-bit, non-interlaced PNG (grey,
    grey + alpha, RGB, RGBA or palette)."""
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG file")
    pos, idat, header, palette, trns = 8, b"", None, None, None
    while True:
        expect(pos + 8 <= len(data), f"{path}: truncated chunk")
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        expect(len(body) == length and pos + 12 + length <= len(data), f"{path}: truncated chunk")
        crc, = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        expect(zlib.crc32(tag + body) == crc, f"{path}: bad checksum in chunk {tag!r}")
        pos += 12 + length
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"PLTE":
            palette = body
        elif tag == b"tRNS":
            trns = body
        elif tag == b"IDAT":
            idat += body
        elif tag == b"IEND":
            break
    expect(header is not None, f"{path}: no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    expect(channels is not None and depth == 8, f"{path}: only 8-bit images are supported")
    expect(interlace == 0, f"{path}: interlaced images are not supported")
    expect(colour != 3 or palette is not None, f"{path}: palette image without PLTE")
    raw = zlib.decompress(idat)
    stride = width * channels
    expect(len(raw) == height * (stride + 1), f"{path}: image data has the wrong length")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        expect(kind <= 4, f"{path}: unknown filter {kind}")
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(line)
        prev = line
    rgba = bytearray()
    for line in rows:
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            if colour == 6:
                rgba += px
            elif colour == 2:
                rgba += px + b"\xff"
            elif colour == 0:
                rgba += bytes([px[0]] * 3) + b"\xff"
            elif colour == 4:
                rgba += bytes([px[0]] * 3) + px[1:2]
            else:
                index = px[0]
                expect(3 * index + 3 <= len(palette), f"{path}: palette index out of range")
                alpha = trns[index] if trns is not None and index < len(trns) else 255
                rgba += palette[3 * index:3 * index + 3] + bytes([alpha])
    return bytes(rgba), width, height


# ---------------------------------------------------------------- output files

def generate(config, icon_bytes, icon_path, namespace="vatuno::context::data", stem="context_data"):
    where = "app.json"
    product = text_at(config, "productName", where)
    version = text_at(config, "version", where)
    identifier = text_at(config, "identifier", where)
    maker = text_at(config, "makerDomain", where)
    host = text_at(config, "platformHost", where)
    package = config.get("package", {})
    expect(isinstance(package, dict), "package: expected an object")
    windows = config.get("app", {}).get("windows", [])
    expect(isinstance(windows, list), "app.windows: expected a list")
    # The program opens windows.front() at start and finds windows by label.
    expect(windows, "app.windows: at least one window is needed (the first opens at start)")
    labels = [w.get("label") for w in windows if isinstance(w, dict)]
    twice = sorted({label for label in labels if labels.count(label) > 1}, key=str)
    expect(not twice, f"app.windows: the label {twice[:1]} is given twice; labels name windows")
    build = config.get("build", {})
    dev_url = text_at(build, "devUrl", "build")
    dist = text_at(build, "frontendDist", "build")
    icons = config.get("bundle", {}).get("icon", [])
    expect(isinstance(icons, list) and all(isinstance(i, str) and i for i in icons),
           "bundle.icon: expected a list of paths")
    plugins = config.get("plugins", {})
    expect(isinstance(plugins, dict) and all(isinstance(v, dict) for v in plugins.values()),
           "plugins: expected an object of objects")
    updater = plugins.get("updater", {})
    endpoints = updater.get("endpoints", [])
    expect(isinstance(endpoints, list) and all(isinstance(e, str) for e in endpoints),
           "plugins.updater.endpoints: expected a list of texts")
    pubkey = updater.get("pubkey", "")
    expect(isinstance(pubkey, str), "plugins.updater.pubkey: expected a text")
    rgba, width, height = decode_png(icon_bytes, icon_path)
    expect((width, height) == (32, 32), f"{icon_path}: the default icon must be 32 by 32")

    h = [
        generated_note("gen_context.py", "config/app.json and icons/32x32.png"),
        "#pragma once",
        "#include <array>", "#include <cstdint>", "#include <string_view>", "",
        f"namespace {namespace} {{", "",
        f"inline constexpr std::string_view kProductName = {string_literal(product)};",
        f"inline constexpr std::string_view kVersion = {string_literal(version)};",
        f"inline constexpr std::string_view kIdentifier = {string_literal(identifier)};",
        "// The maker's domain and the platform's host (the policy, the grants and the",
        "// connection screen take them from config/app.json).",
        f"inline constexpr std::string_view kMakerDomain = {string_literal(maker)};",
        f"inline constexpr std::string_view kPlatformHost = {string_literal(host)};",
        f"inline constexpr std::string_view kContentSecurityPolicy = {string_literal(policy_text(config))};",
        f"inline constexpr std::string_view kDevUrl = {string_literal(dev_url)};",
        f"inline constexpr std::string_view kFrontendDist = {string_literal(dist)};",
        f"inline constexpr std::array<std::string_view, {len(icons)}> kBundleIcons = {{"
        + ", ".join(string_literal(i) for i in icons) + "};",
        f"inline constexpr std::array<std::string_view, {len(endpoints)}> kUpdaterEndpoints = {{"
        + ", ".join(string_literal(e) for e in endpoints) + "};",
        f"inline constexpr std::string_view kUpdaterPubkey = {string_literal(pubkey)};",
        "// The updater's settings object as compiled in (compact JSON).",
        f"inline constexpr std::string_view kUpdaterSettingsJson = "
        f"{string_literal(json.dumps(updater, separators=(',', ':'), ensure_ascii=False))};",
        f"inline constexpr std::string_view kPackageName = {string_literal(text_at(package, 'name', 'package'))};",
        f"inline constexpr std::string_view kPackageAuthors = {string_literal(text_at(package, 'authors', 'package'))};",
        f"inline constexpr std::string_view kPackageDescription = "
        f"{string_literal(text_at(package, 'description', 'package'))};",
        f"inline constexpr std::string_view kPackageInternalName = "
        f"{string_literal(text_at(package, 'internalName', 'package'))};",
        f"inline constexpr std::uint32_t kDefaultIconWidth = {width};",
        f"inline constexpr std::uint32_t kDefaultIconHeight = {height};",
        "// The default window icon: RGBA, 8 bits a channel, rows top to bottom.",
        f"extern const std::array<std::uint8_t, {len(rgba)}> kDefaultIconRgba;", "",
        f"}} // namespace {namespace}", "",
    ]

    c = [
        generated_note("gen_context.py", "config/app.json and icons/32x32.png"),
        f'#include "{stem}.hpp"', "",
        "#include <initializer_list>", "#include <string>", "#include <utility>", "",
        '#include "context/compiled.hpp"', "",
        f"namespace {namespace} {{", "",
        "using namespace vatuno::context;", "",
        "namespace {", "",
        "[[maybe_unused]] Json array(std::initializer_list<Json> items) {",
        "    JsonArray out;",
        "    for (const Json& item : items) {", "        out.push_back(item);", "    }",
        "    return out;", "}", "",
        "[[maybe_unused]] Json object(std::initializer_list<std::pair<std::string_view, Json>> members) {",
        "    JsonObject out;",
        "    for (const auto& [key, value] : members) {",
        "        out[key] = value;", "    }",
        "    return out;", "}", "",
        "} // namespace", "",
        f"const std::array<std::uint8_t, {len(rgba)}> kDefaultIconRgba = {{",
    ]
    for i in range(0, len(rgba), 16):
        c.append("    " + ", ".join(str(b) for b in rgba[i:i + 16]) + ",")
    c += ["};", "", "std::vector<WindowSettings> windows() {",
          "    std::vector<WindowSettings> out;", f"    out.reserve({len(windows)});"]
    for i, window in enumerate(windows):
        c.append("    {")
        c.append("        WindowSettings w;")
        c += ["        " + line for line in window_statements(window, f"app.windows[{i}]")]
        c.append("        out.push_back(std::move(w));")
        c.append("    }")
    c += ["    return out;", "}", "", "PluginSettings plugins() {", "    PluginSettings out;"]
    for name, settings in plugins.items():
        c.append(f"    out.emplace({string_literal(name)}, {json_expr(settings)});")
    c += ["    return out;", "}", "", f"}} // namespace {namespace}", ""]
    return "\n".join(h), "\n".join(c)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--icon", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--namespace", default="vatuno::context::data")
    parser.add_argument("--stem", default="context_data")
    args = parser.parse_args()
    try:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
        expect(isinstance(config, dict), f"{args.config}: expected an object")
        header, source = generate(config, Path(args.icon).read_bytes(), args.icon,
                                  args.namespace, args.stem)
    except (ConfigError, OSError, json.JSONDecodeError, zlib.error) as e:
        sys.exit(f"gen_context.py: {e}")
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    (out / f"{args.stem}.hpp").write_text(header, encoding="utf-8")
    (out / f"{args.stem}.cpp").write_text(source, encoding="utf-8")


if __name__ == "__main__":
    main()
