"""The generator's resolution rules on small configurations."""
import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = Path(sys.argv.pop(1)) if len(sys.argv) > 1 else Path("tools/gen_acl.py")
sys.path.insert(0, str(TOOL.parent))
import gen_acl  # noqa: E402


class Config:
    def __init__(self, manifests, capability, app=None):
        self.dir = tempfile.TemporaryDirectory()
        root = Path(self.dir.name)
        (root / "permissions").mkdir()
        (root / "capabilities").mkdir()
        (root / "app.json").write_text(json.dumps(app or {"platformHost": "p.example"}))
        for name, manifest in manifests.items():
            (root / "permissions" / f"{name}.json").write_text(json.dumps(manifest))
        (root / "capabilities" / "main.json").write_text(json.dumps(capability))
        self.root = root

    def resolve(self):
        return gen_acl.resolve(self.root)


def capability(*permissions, remote=("https://%PLATFORM_HOST%",)):
    return {"windows": ["main"], "local": True, "remote": {"urls": list(remote)},
            "permissions": list(permissions)}


class Resolution(unittest.TestCase):
    def test_twice_reached_permission_gets_grants_twice_in_context_order(self):
        c = Config({"svc": {"manifest": "svc", "commands": ["run_it", "stop"],
                            "default": ["allow-run-it"]}},
                   capability("svc:default", "svc:allow-run-it"))
        t = c.resolve()
        grants = t["allowed"]["plugin:svc|run_it"]
        self.assertEqual([g["remote"] for g in grants],
                         [None, "https://p.example", None, "https://p.example"])
        self.assertNotIn("plugin:svc|stop", t["allowed"])
        self.assertEqual(list(t["manifests"]["svc"]["permissions"]),
                         ["allow-run-it", "allow-stop", "deny-run-it", "deny-stop"])

    def test_core_prefix_dropped_and_denied_and_scoped_permissions(self):
        c = Config({"win": {"manifest": "core:win", "commands": ["close"],
                            "default": ["deny-close", "scoped"],
                            "permissions": [
                                {"identifier": "scoped", "commands": {"allow": ["open"]},
                                 "scope": {"allow": [{"url": "a"}], "deny": [{"url": "b"}]}},
                                {"identifier": "global", "scope": {"allow": [{"url": "c"}]}}]},
                    "core": {"manifest": "core", "default": ["core:win:default", "core:win:global"]}},
                   capability("core:default"))
        t = c.resolve()
        self.assertEqual(len(t["denied"]["plugin:win|close"]), 2)
        self.assertEqual([g["scope"] for g in t["allowed"]["plugin:win|open"]], [0, 0])
        self.assertEqual(t["command_scopes"], [(0, {"allow": [{"url": "a"}], "deny": [{"url": "b"}]})])
        self.assertEqual(t["global_scopes"], {"core:win": {"allow": [{"url": "c"}], "deny": []}})
        # The denied table is rendered as rows of its own.
        text = gen_acl.render(t)
        self.assertIn('"plugin:win|close"', text)
        self.assertIn("kDenied", text)

    def test_configuration_errors(self):
        good = {"svc": {"manifest": "svc", "commands": ["run"], "default": ["allow-run"]}}
        cases = [
            (good, capability("svc:allow-nothing"), "no such permission"),
            (good, capability("other:default"), "no manifest"),
            (good, capability("svc:default", remote=("https://%NOPE%",)), "%NOPE% names no"),
            (good, capability("svc:default", remote=("https://{platformHost}",)),
             "never filled in"),
            ({"svc": {"manifest": "svc", "default": ["svc:default"]}}, capability("svc:default"),
             "cycle"),
            ({"svc": {"manifest": "svc", "commands": ["run", "run"]}}, capability(), "twice"),
            ({"svc": {"manifest": "svc", "commands": ["Run"]}}, capability(), "bad command"),
            ({"svc": {"manifest": "other", "commands": []}}, capability(), "file name"),
            ({"svc": {"manifest": "svc", "commands": ["run"],
                      "permissions": [{"identifier": "allow-run"}]}}, capability(), "twice"),
        ]
        for manifests, cap, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(gen_acl.ConfigError) as e:
                    Config(manifests, cap).resolve()
                self.assertIn(message, str(e.exception))

    def test_command_line_failure_exits_non_zero(self):
        c = Config({"svc": {"manifest": "svc", "commands": ["run"]}}, capability("svc:default"))
        out = Path(c.dir.name) / "out.cpp"
        run = subprocess.run([sys.executable, str(TOOL), "--config", str(c.root),
                              "--output", str(out)], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("no default group", run.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
