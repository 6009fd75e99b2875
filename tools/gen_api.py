#!/usr/bin/env python3
"""Builds the five scripts of the global script API and the link handler from
api/ and embeds them in C++.

    gen_api.py --api DIR --out-dir DIR [--bundle FILE]

Script 1, the core bundle, is the files of api/core/ in CORE_ORDER, joined
inside one function (so that their names stay private) that ends by assigning
the global API object. Scripts 2 to 5 are api/opener.js, api/sql.js,
api/store.js and api/updater.js as they are; the link handler is
api/link_handler.js. Writes global_api.hpp and global_api.cpp; with --bundle
also the core bundle alone (for checking it with other tools).
"""

import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cppgen import generated_note, string_literal  # noqa: E402

# Dependencies come first: every module uses core; window and the web view
# modules use dpi, event and image; menu and tray use image.
CORE_ORDER = [
    "core.js",
    "dpi.js",
    "event.js",
    "image.js",
    "path.js",
    "menu.js",
    "window.js",
    "webview.js",
    "webviewWindow.js",
    "app.js",
    "tray.js",
    "mocks.js",
    "assemble.js",
]
SERVICE_SCRIPTS = ["opener.js", "sql.js", "store.js", "updater.js"]
LINK_HANDLER = "link_handler.js"


def read_text(path):
    data = path.read_bytes()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise SystemExit(f"{path}: not UTF-8: {e}")
    return data


def core_bundle(core_dir):
    present = sorted(p.name for p in core_dir.glob("*.js"))
    unknown = [name for name in present if name not in CORE_ORDER]
    missing = [name for name in CORE_ORDER if name not in present]
    if unknown or missing:
        raise SystemExit(
            f"{core_dir}: files not in CORE_ORDER: {unknown}; missing files: {missing}"
        )
    parts = [b'(function () {\n"use strict";\n']
    for name in CORE_ORDER:
        parts.append(read_text(core_dir / name).rstrip(b"\n") + b"\n")
    parts.append(b"})();\n")
    return b"".join(parts)


HEADER = generated_note("gen_api.py", "api/") + """
#pragma once
#include <array>
#include <string_view>

namespace vatuno::api {

// The five scripts of the global script API in injection order: the core
// bundle, then the opener, database-client, settings-store and updater members.
std::array<std::string_view, 5> global_api_scripts();

// The link handler: sends links meant for a new window to the opener.
std::string_view link_handler_script();

} // namespace vatuno::api
"""


def source(scripts, link_handler):
    lines = [
        generated_note("gen_api.py", "api/"),
        '#include "global_api.hpp"',
        "",
        "namespace vatuno::api {",
        "namespace {",
    ]
    for i, data in enumerate(scripts):
        lines.append(f"constexpr char script_{i}[] =\n    {string_literal(data, split_lines=True)};")
    lines.append(f"constexpr char link_handler[] =\n    {string_literal(link_handler, split_lines=True)};")
    lines += [
        "} // namespace",
        "",
        "std::array<std::string_view, 5> global_api_scripts() {",
        "    return {"
        + ", ".join(
            f"std::string_view(script_{i}, sizeof script_{i} - 1)" for i in range(len(scripts))
        )
        + "};",
        "}",
        "",
        "std::string_view link_handler_script() {",
        "    return {link_handler, sizeof link_handler - 1};",
        "}",
        "",
        "} // namespace vatuno::api",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--api", required=True, type=Path)
    parser.add_argument("--out-dir", required=True, type=Path)
    parser.add_argument("--bundle", type=Path)
    args = parser.parse_args()

    bundle = core_bundle(args.api / "core")
    scripts = [bundle] + [read_text(args.api / name) for name in SERVICE_SCRIPTS]
    # The header promises std::array<std::string_view, 5>.
    if len(scripts) != 5:
        raise SystemExit(f"gen_api.py: {len(scripts)} scripts, but global_api_scripts() returns 5")
    link_handler = read_text(args.api / LINK_HANDLER)

    args.out_dir.mkdir(parents=True, exist_ok=True)
    (args.out_dir / "global_api.hpp").write_text(HEADER, encoding="utf-8")
    (args.out_dir / "global_api.cpp").write_text(source(scripts, link_handler), encoding="utf-8")
    if args.bundle:
        args.bundle.write_bytes(bundle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
