#!/usr/bin/env python3
"""Compiles the front end into the embedded asset table.

Every file below the front-end folder becomes one entry of the table, keyed by
its absolute path ("/index.html", "/assets/..."), holding its brotli-compressed
bytes and their decompressed size. Before compression the build settings are filled into the text files
("%PLATFORM_HOST%" becomes the platform host from config/app.json; see
cppgen.substitute), so the host is written down in one place only. A
placeholder that names no text setting stops the build.

Policy hashes are computed from the bytes the page will receive: every script
(.js) adds "'sha256-<base64 digest>'" to the global list, and every HTML page
gets its own (empty) list.

Usage: gen_assets.py --frontend DIR --config app.json --out embedded_assets.cpp
"""

import argparse
import base64
import hashlib
import json
import os
import sys
from pathlib import Path

import brotli

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cppgen import GeneratorError, generated_note, string_literal, substitute, write_depfile  # noqa: E402

TEXT_SUFFIXES = (".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt")


def list_files(root, folders=None):
    """Asset paths in table order: a folder's own files (by name) before its subfolders.

    Hidden files (editor and VCS leftovers) are not part of the front end.
    Every folder walked is added to the list folders, when given.
    """
    out = []

    def walk(folder, prefix):
        if folders is not None:
            folders.append(folder)
        entries = sorted(e for e in os.listdir(folder) if not e.startswith("."))
        files = [e for e in entries if os.path.isfile(os.path.join(folder, e))]
        dirs = [e for e in entries if os.path.isdir(os.path.join(folder, e))]
        for name in files:
            out.append((prefix + "/" + name, os.path.join(folder, name)))
        for name in dirs:
            walk(os.path.join(folder, name), prefix + "/" + name)

    walk(root, "")
    return out


def policy_hash(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode("ascii") + "'"


def cpp_bytes(data):
    lines = []
    for i in range(0, len(data), 20):
        lines.append("    " + ", ".join(str(b) for b in data[i : i + 20]) + ",")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frontend", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--depfile", help="also write what was read, as a Make-style depfile")
    args = parser.parse_args()

    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    if not isinstance(config, dict):
        sys.exit(f"{args.config}: the configuration is a JSON object")

    assets = []
    script_hashes = []
    pages = []
    folders = []
    files = list_files(args.frontend, folders)
    for path, file in files:
        with open(file, "rb") as f:
            data = f.read()
        if path.endswith(TEXT_SUFFIXES):
            try:
                data = substitute(data, config, file)
            except GeneratorError as e:
                sys.exit(str(e))
            mode = brotli.MODE_TEXT
        else:
            mode = brotli.MODE_GENERIC
        if path.endswith((".js", ".mjs")):
            script_hashes.append(policy_hash(data))
        if path.endswith(".html"):
            pages.append(path)
        compressed = brotli.compress(data, mode=mode, quality=11)
        if brotli.decompress(compressed) != data:
            sys.exit(f"{file}: brotli round trip failed")
        assets.append((path, compressed, len(data)))

    if not any(path == "/index.html" for path, _, _ in assets):
        sys.exit(f"{args.frontend}: index.html is missing")

    out = []
    out.append(generated_note("gen_assets.py", "frontend/ and config/app.json"))
    out.append('#include "assets/asset_table.hpp"')
    out.append("")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace vatuno::assets {")
    out.append("namespace {")
    out.append("")
    for i, (path, compressed, size) in enumerate(assets):
        out.append(f"// {path}: {len(compressed)} bytes compressed, {size} bytes of content")
        out.append(f"constexpr std::uint8_t asset_{i}[] = {{")
        out.append(cpp_bytes(compressed))
        out.append("};")
        out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("EmbeddedAssetTable embedded_asset_table() {")
    out.append("    std::vector<EmbeddedAsset> assets{")
    for i, (path, _, size) in enumerate(assets):
        out.append(f"        {{{string_literal(path)}, asset_{i}, {size}}},")
    out.append("    };")
    out.append("    std::vector<PolicyHash> global_hashes{")
    for h in script_hashes:
        out.append(f"        {{PolicyHashKind::script, {string_literal(h)}}},")
    out.append("    };")
    out.append("    std::vector<std::pair<std::string, std::vector<PolicyHash>>> page_hashes{")
    for page in pages:
        out.append(f"        {{{string_literal(page)}, {{}}}},")
    out.append("    };")
    out.append(
        "    return EmbeddedAssetTable(std::move(assets), std::move(global_hashes), "
        "std::move(page_hashes));"
    )
    out.append("}")
    out.append("")
    out.append("} // namespace vatuno::assets")
    text = "\n".join(out) + "\n"

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    if args.depfile:
        write_depfile(args.depfile, args.out, [args.config] + folders + [f for _, f in files])


if __name__ == "__main__":
    main()
