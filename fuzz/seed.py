#!/usr/bin/env python3
"""Writes the first corpus of every fuzz target from the tests: the WPT data
for URLs and URL patterns, the raw JSON texts that the unit tests feed to each
reader, the window fixtures, and a key and signature made by the real minisign
tool. The files land in fuzz/corpus/<target>/seed-<n>; existing seeds are
replaced, other corpus files are left alone.

Run from the repository root: python3 fuzz/seed.py"""
import base64
import json
import os
import pathlib
import re
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"

# Bases of fuzz/targets/url_parse.cpp, in order; selector 0 is "no base".
URL_BASES = ["https://vatuno.kelbrimar.com/school/page?x=1#f", "http://example.org/foo/bar",
             "file:///C:/dir/file", "non-spec:/a/b", "about:blank"]


def raw_strings(path):
    text = (ROOT / path).read_text(encoding="utf-8")
    return [m.group(1) for m in re.finditer(r'R"\((.*?)\)"', text, re.S)]


def c_strings(path):
    text = (ROOT / path).read_text(encoding="utf-8")
    out = []
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', text):
        try:
            out.append(bytes(m.group(1), "utf-8").decode("unicode_escape").encode("latin-1"))
        except (UnicodeDecodeError, UnicodeEncodeError):
            pass
    return out


def load_wpt(name):
    text = (ROOT / "tests" / "url" / "data" / name).read_text(encoding="utf-8")
    # Lone surrogate escapes read as U+FFFD, as in tests/url/wpt_json.cpp.
    text = re.sub(r"\\u(d[89ab][0-9a-f]{2})(?!\\ud[c-f])", r"\\ufffd", text, flags=re.I)
    text = re.sub(r"(?<!\\ud[89ab][0-9a-f]{2})\\u(d[c-f][0-9a-f]{2})", r"\\ufffd", text, flags=re.I)
    return json.loads(text)


def as_bytes(s):
    return s if isinstance(s, bytes) else s.encode("utf-8", "replace")


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    unique = list(dict.fromkeys(as_bytes(s) for s in seeds))
    for n, data in enumerate(unique):
        (folder / f"seed-{n:04d}").write_bytes(data)
    print(f"{target}: {len(unique)} seeds")


def url_seeds():
    out = []
    for e in load_wpt("urltestdata.json"):
        if not isinstance(e, dict):
            continue
        selector = URL_BASES.index(e["base"]) + 1 if e.get("base") in URL_BASES else 0
        out.append(bytes([selector]) + e["input"].encode("utf-8", "replace"))
        if e.get("base") and selector == 0:
            out.append(b"\x02" + e["input"].encode("utf-8", "replace"))
    return out


def pattern_seeds():
    out = []
    for e in load_wpt("urlpatterntestdata.json"):
        args = e.get("pattern", [])
        if not args or not isinstance(args[0], str):
            continue
        inputs = [i for i in e.get("inputs", []) if isinstance(i, str)]
        base = args[1] if len(args) > 1 and isinstance(args[1], str) else None
        flags = 0
        if any(isinstance(a, dict) and a.get("ignoreCase") for a in args[1:]):
            flags |= 1
        if base is not None:
            flags |= 2
        out.append(bytes([flags]) + "\0".join([args[0], inputs[0] if inputs else "",
                                               base or ""]).encode("utf-8", "replace"))
    return out


def minisign_seeds():
    with tempfile.TemporaryDirectory() as d:
        key, sec, data = (os.path.join(d, n) for n in ("k.pub", "k.sec", "data"))
        subprocess.run(["minisign", "-G", "-W", "-p", key, "-s", sec], check=True,
                       capture_output=True)
        pathlib.Path(data).write_bytes(b"release payload\n")
        seeds = []
        for legacy in (False, True):
            cmd = ["minisign", "-S", "-s", sec, "-m", data, "-t", "vatuno test"]
            subprocess.run(cmd + (["-l"] if legacy else []), check=True, capture_output=True)
            pub = pathlib.Path(key).read_bytes()
            sig = pathlib.Path(data + ".minisig").read_bytes()
            seeds.append(pub + b"\0" + sig + b"\0" + b"release payload\n")
            seeds.append(base64.b64encode(pub) + b"\0" + base64.b64encode(sig) + b"\0" +
                         b"release payload\n")
        return seeds


def json_texts(*paths):
    return [s for p in paths for s in raw_strings(p) if s.lstrip()[:1] in ("{", "[")]


def main():
    write("url_parse", url_seeds())
    write("url_pattern", pattern_seeds())
    glob_tests = c_strings("tests/url/glob_test.cpp")
    write("glob", [a + b"\0" + b for a, b in zip(glob_tests, glob_tests[1:])])
    message = json_texts("tests/ipc/channel_core_test.cpp")
    write("ipc_message", message)
    key = b"0123456789abcdefghij"
    request = (b"POST\n/greet\nContent-Type: application/json\nShell-Invoke-Key: " + key +
               b"\nOrigin: shell://localhost\nShell-Callback: 1\nShell-Error: 2\n\n{}")
    write("ipc_protocol", [
        request,
        request.replace(b"application/json", b"application/octet-stream")[:-2] + b"\x00\x01",
        request.replace(b"/greet", b"/plugin%3Astore%7Cset"),
        b"OPTIONS\n/x\n\n",
        b"GET\n/greet\n\n",
    ])
    write("store_file", json_texts("tests/store/store_test.cpp") + [b"{}", b'{\n  "a": 1\n}'])
    updater = json_texts("tests/updater/pure_test.cpp", "tests/updater/service_test.cpp")
    write("release_manifest", [s for s in updater if "version" in s or "platforms" in s])
    settings = [s for s in updater if "pubkey" in s or "endpoints" in s]
    for path in [ROOT / "config" / "app.json", ROOT / "tests" / "context" / "fixtures" / "rich_app.json"]:
        plugin = json.loads(path.read_text(encoding="utf-8")).get("plugins", {}).get("updater")
        if plugin is not None:
            settings.append(json.dumps(plugin))
    write("updater_settings", settings)
    write("minisign", minisign_seeds())
    write("base64", [b"", b"Zg==", b"Zm8=", b"Zm9v", b"Zm9vYg==", b"Zm9vYmFy", b"Zh==", b"Zm9=",
                     b"Z===", b"Zm9v\n", b"////", b"++++"])
    dates = [s for s in c_strings("tests/updater/pure_test.cpp")
             if re.match(rb"^\d{4}-\d\d-\d\d[Tt ]", s)]
    write("rfc3339", dates + [b"1985-04-12T23:20:50.52Z", b"1990-12-31T15:59:60-08:00",
                              b"0000-01-01T00:00:00+23:59", b"9999-12-31T23:59:59.999999999Z"])
    windows = json_texts("tests/context/window_settings_test.cpp")
    for fixture in [ROOT / "config" / "app.json",
                    *sorted((ROOT / "tests" / "context" / "fixtures").glob("*.json"))]:
        app = json.loads(fixture.read_text(encoding="utf-8"))
        for w in app.get("app", {}).get("windows", []) if isinstance(app, dict) else []:
            windows.append(json.dumps(w))
    write("window_settings", windows + ["{}", '{"label": "main", "width": 1024}'])


if __name__ == "__main__":
    main()
