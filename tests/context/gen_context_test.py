#!/usr/bin/env python3
"""Checks tools/gen_context.py: PNG decoding of every 8-bit colour type and
filter, and the errors of bad configurations."""
import copy
import importlib.util
import json
import struct
import sys
import unittest
import zlib
from pathlib import Path

loader_spec = importlib.util.spec_from_file_location("gen_context", sys.argv[1])
gen = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(gen)
ROOT = Path(sys.argv[1]).resolve().parent.parent


def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))


def png(width, height, colour, rows, extra=b""):
    """rows: already filtered scanlines, each starting with its filter byte."""
    head = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


class DecodePng(unittest.TestCase):
    def test_colour_types(self):
        cases = [
            (0, [b"\0\x10\x20"], [0x10] * 3 + [255] + [0x20] * 3 + [255]),
            (4, [b"\0\x10\x80\x20\x40"], [0x10] * 3 + [0x80] + [0x20] * 3 + [0x40]),
            (2, [b"\0\1\2\3\4\5\6"], [1, 2, 3, 255, 4, 5, 6, 255]),
            (6, [b"\0\1\2\3\4\5\6\7\x08"], [1, 2, 3, 4, 5, 6, 7, 8]),
        ]
        for colour, rows, want in cases:
            rgba, w, h = gen.decode_png(png(2, 1, colour, rows), "t.png")
            self.assertEqual((list(rgba), w, h), (want, 2, 1), colour)

    def test_palette_with_transparency(self):
        extra = chunk(b"PLTE", bytes([9, 8, 7, 1, 2, 3])) + chunk(b"tRNS", b"\x40")
        rgba, _, _ = gen.decode_png(png(2, 1, 3, [b"\0\0\1"], extra), "t.png")
        self.assertEqual(list(rgba), [9, 8, 7, 0x40, 1, 2, 3, 255])

    def test_filters(self):
        # Two grey rows of two pixels, [10, 20] over [30, 50], in each filter.
        first = b"\0\x0a\x14"
        second = {1: b"\1\x1e\x14", 2: b"\2\x14\x1e", 3: b"\3\x19\x19", 4: b"\4\x14\x14"}
        for kind, row in second.items():
            rgba, _, _ = gen.decode_png(png(2, 2, 0, [first, row]), "t.png")
            self.assertEqual(list(rgba[8::4]), [30, 50], kind)

    def test_bad_files(self):
        good = png(1, 1, 6, [b"\0\1\2\3\4"])
        broken_crc = good[:-5] + bytes([good[-5] ^ 1]) + good[-4:]
        sixteen_bit = good.replace(struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0),
                                   struct.pack(">IIBBBBB", 1, 1, 16, 6, 0, 0, 0))
        for data, text in [(b"GIF89a", "not a PNG"), (broken_crc, "bad checksum"),
                           (good[:20], "truncated"), (png(2, 1, 6, [b"\0\1\2\3\4"]), "wrong length"),
                           (png(1, 1, 6, [b"\7\1\2\3\4"]), "unknown filter")]:
            with self.assertRaisesRegex(gen.ConfigError, text):
                gen.decode_png(data, "t.png")
        with self.assertRaises(gen.ConfigError):
            gen.decode_png(sixteen_bit, "t.png")


class Configuration(unittest.TestCase):
    def setUp(self):
        self.config = json.loads((ROOT / "config" / "app.json").read_text())
        self.icon = (ROOT / "icons" / "32x32.png").read_bytes()

    def run_gen(self, config):
        return gen.generate(config, self.icon, "icon.png")

    def test_policy_substitutes_the_hosts(self):
        config = copy.deepcopy(self.config)
        config["makerDomain"] = "example.org"
        config["platformHost"] = "app.example.org"
        header, _ = self.run_gen(config)
        self.assertIn('kContentSecurityPolicy = "default-src \'self\' shell://localhost '
                      '\'unsafe-inline\' \'unsafe-eval\' https://*.example.org '
                      'https://app.example.org; connect-src \'self\' https://*.example.org '
                      'https://app.example.org;"', header)

    def test_errors(self):
        def with_change(change):
            config = copy.deepcopy(self.config)
            change(config)
            return config
        cases = [
            (lambda c: c["app"]["security"]["csp"][0].append("https://%NOWHERE%"),
             "%NOWHERE% names no setting"),
            (lambda c: c["app"]["security"]["csp"][0].append("https://%APP%"),
             "needs app in app.json to be a non-empty text"),
            (lambda c: c["app"]["security"]["csp"][0].append("https://{platformHost}"),
             "never filled in; write %PLATFORM_HOST%"),
            (lambda c: c["app"]["security"]["csp"][1].append("a; b"), "without blanks"),
            (lambda c: c["app"]["windows"][0].update({"width": "wide"}),
             r"app.windows\[0\].width: expected a number, found a text"),
            (lambda c: c["app"]["windows"][0].update({"user-agent": "x"}),
             "userAgent and user-agent name the same setting"),
            (lambda c: c["app"]["windows"][0].update({"colour": "#fff"}), "unknown setting"),
            (lambda c: c["app"]["windows"][0].update({"theme": "Dark"}), "expected one of"),
            (lambda c: c.pop("platformHost"), "platformHost: expected a non-empty text"),
            (lambda c: c["app"].update({"windows": []}), "at least one window"),
            (lambda c: c["app"]["windows"].append(dict(c["app"]["windows"][0])),
             r"the label \['main'\] is given twice"),
        ]
        for change, text in cases:
            with self.assertRaisesRegex(gen.ConfigError, text):
                self.run_gen(with_change(change))

    def test_icon_must_be_32_square(self):
        with self.assertRaisesRegex(gen.ConfigError, "32 by 32"):
            gen.generate(self.config, png(1, 1, 6, [b"\0\1\2\3\4"]), "icon.png")

    def test_texts_are_escaped(self):
        config = copy.deepcopy(self.config)
        config["app"]["windows"][0]["title"] = 'Va"tu\\no é\n'
        _, source = self.run_gen(config)
        self.assertIn(r'w.title = "Va\"tu\\no \303\251\012";', source)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
