#!/usr/bin/env python3
"""Embeds page scripts into a C++ source file.

usage: gen_scripts.py OUT.cpp NAMESPACE NAME=FILE [NAME=FILE ...]

Each NAME becomes `extern const std::string_view NAME` in NAMESPACE holding the
file's bytes exactly.
"""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cppgen import generated_note, string_literal, write_if_changed  # noqa: E402



def main() -> int:
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    out_path, namespace = sys.argv[1], sys.argv[2]
    parts = [
        generated_note("gen_scripts.py"),
        "#include <string_view>",
        "",
        f"namespace {namespace} {{",
    ]
    for entry in sys.argv[3:]:
        name, _, path = entry.partition("=")
        # Each name becomes a C++ variable.
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name) or not path:
            print(f"gen_scripts.py: {entry!r}: expected NAME=FILE with a C++ name", file=sys.stderr)
            return 2
        with open(path, "rb") as f:
            data = f.read()
        parts.append(f"extern const std::string_view {name};")
        parts.append(f"const std::string_view {name}{{\n    {string_literal(data, split_lines=True)},\n    {len(data)}}};")
    parts.append(f"}} // namespace {namespace}")
    text = "\n".join(parts) + "\n"
    write_if_changed(out_path, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
