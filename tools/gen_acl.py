#!/usr/bin/env python3
"""Resolves the permission manifests and capabilities under config/ into the
constant tables of src/acl/tables.hpp.

    gen_acl.py --config DIR --output FILE

config/permissions/<service>.json, one manifest per service:
    {"manifest": "core:window",            the manifest key
     "commands": ["title", ...],           allow-<command>/deny-<command> are derived
     "default": ["allow-title", ...],      the default group, in its own order
     "permissions": [                      optional further permissions
        {"identifier": "...", "commands": {"allow": [], "deny": []},
         "scope": {"allow": [...], "deny": [...]}}]}

config/capabilities/<name>.json:
    {"windows": [...], "webviews": [...], "local": true,
     "remote": {"urls": ["https://%PLATFORM_HOST%", ...]},
     "permissions": ["core:default", "opener:allow-open-url", ...]}

Placeholders ("%PLATFORM_HOST%") in a remote address name a top-level setting of
config/app.json (see cppgen.substitute).

A capability becomes grants this way: the permission references are expanded
(a group stands for its members, recursively; a permission reached twice is
processed twice); for each permission reached, in order, and each of its
allowed commands, one grant per execution context (local first when allowed,
then each remote address in order) is appended to the command's key. Denied
commands go to the denied table the same way. A scoped permission with
commands gets a command-scope entry that its grants name; a scoped permission
without commands adds its values to its manifest's global scope.
"""

import argparse
import json
import re
import sys
from pathlib import Path

COMMAND_RE = re.compile(r"^[a-z][a-z0-9_]*$")
IDENT_RE = re.compile(r"^[a-z][a-z0-9-]*$")
KEY_RE = re.compile(r"^[a-z][a-z0-9-]*(:[a-z][a-z0-9-]*)*$")

sys.path.insert(0, str(Path(__file__).resolve().parent))
from cppgen import GeneratorError, generated_note, string_literal, substitute, write_depfile  # noqa: E402


class ConfigError(GeneratorError):
    pass


def byte_key(text):
    return text.encode("utf-8")


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise ConfigError(f"{path}: {e}")


def expect(cond, where, message):
    if not cond:
        raise ConfigError(f"{where}: {message}")


def str_list(value, where, what):
    expect(isinstance(value, list) and all(isinstance(v, str) for v in value), where,
           f"{what} must be a list of texts")
    return value


def permission_word(command):
    return command.replace("_", "-")


def load_manifest(path):
    data = load_json(path)
    where = str(path)
    expect(isinstance(data, dict), where, "a manifest is an object")
    unknown = set(data) - {"manifest", "commands", "default", "permissions"}
    expect(not unknown, where, f"unknown fields {sorted(unknown)}")
    key = data.get("manifest")
    expect(isinstance(key, str) and KEY_RE.match(key), where, "bad or missing manifest key")
    expect(key.split(":")[-1] == path.stem, where,
           f"file name must be the last part of the key {key!r}")

    permissions = {}

    def add(identifier, allowed, denied, scope):
        expect(IDENT_RE.match(identifier), where, f"bad permission identifier {identifier!r}")
        expect(identifier != "default", where, "'default' names the default group")
        expect(identifier not in permissions, where, f"permission {identifier!r} given twice")
        permissions[identifier] = {"identifier": identifier, "allowed": allowed,
                                   "denied": denied, "scope": scope}

    commands = str_list(data.get("commands", []), where, "commands")
    expect(len(set(commands)) == len(commands), where, "a command is listed twice")
    for command in commands:
        expect(COMMAND_RE.match(command), where, f"bad command name {command!r}")
        add("allow-" + permission_word(command), [command], [], None)
        add("deny-" + permission_word(command), [], [command], None)

    for extra in data.get("permissions", []):
        expect(isinstance(extra, dict), where, "a permission is an object")
        unknown = set(extra) - {"identifier", "commands", "scope"}
        expect(not unknown, where, f"unknown permission fields {sorted(unknown)}")
        identifier = extra.get("identifier")
        expect(isinstance(identifier, str), where, "a permission needs an identifier")
        cmds = extra.get("commands", {})
        expect(isinstance(cmds, dict) and set(cmds) <= {"allow", "deny"}, where,
               f"{identifier}: commands has the keys allow and deny")
        allowed = str_list(cmds.get("allow", []), where, "allowed commands")
        denied = str_list(cmds.get("deny", []), where, "denied commands")
        for command in allowed + denied:
            expect(COMMAND_RE.match(command), where, f"bad command name {command!r}")
        scope = extra.get("scope")
        if scope is not None:
            expect(isinstance(scope, dict) and set(scope) <= {"allow", "deny"}, where,
                   f"{identifier}: scope has the keys allow and deny")
            for side in ("allow", "deny"):
                expect(side not in scope or isinstance(scope[side], list), where,
                       f"{identifier}: scope {side} must be a list")
        add(identifier, allowed, denied, scope)

    default = data.get("default")
    if default is not None:
        str_list(default, where, "default")
    return {"key": key, "default": default,
            "permissions": dict(sorted(permissions.items(), key=lambda kv: byte_key(kv[0])))}


def split_reference(reference, owner):
    """'core:window:default' -> ('core:window', 'default'); 'allow-x' -> (owner, 'allow-x')."""
    if ":" in reference:
        manifest, _, identifier = reference.rpartition(":")
        return manifest, identifier
    return owner, reference


def expand(reference, owner, manifests, stack, out):
    manifest_key, identifier = split_reference(reference, owner)
    if manifest_key is None:
        raise ConfigError(f"{reference!r}: a capability must name the manifest")
    manifest = manifests.get(manifest_key)
    if manifest is None:
        raise ConfigError(f"{reference!r}: no manifest {manifest_key!r}")
    full = f"{manifest_key}:{identifier}"
    if identifier == "default":
        if manifest["default"] is None:
            raise ConfigError(f"{full}: manifest has no default group")
        if full in stack:
            raise ConfigError(f"group cycle: {' -> '.join(stack + [full])}")
        for member in manifest["default"]:
            expand(member, manifest_key, manifests, stack + [full], out)
        return
    permission = manifest["permissions"].get(identifier)
    if permission is None:
        raise ConfigError(f"{full}: no such permission")
    out.append((manifest_key, permission))


def command_key(manifest_key, command):
    service = manifest_key[len("core:"):] if manifest_key.startswith("core:") else manifest_key
    return f"plugin:{service}|{command}"


def resolve(config_dir):
    settings = load_json(config_dir / "app.json")
    manifest_files = sorted((config_dir / "permissions").glob("*.json"))
    expect(manifest_files, config_dir / "permissions", "no manifests")
    manifests = {}
    for path in manifest_files:
        m = load_manifest(path)
        expect(m["key"] not in manifests, path, f"manifest {m['key']!r} given twice")
        manifests[m["key"]] = m
    manifests = dict(sorted(manifests.items(), key=lambda kv: byte_key(kv[0])))

    allowed, denied = {}, {}
    command_scopes = []      # (id, scope)
    global_scopes = {}       # manifest key -> {"allow": [...], "deny": [...]}
    for path in sorted((config_dir / "capabilities").glob("*.json")):
        cap = load_json(path)
        where = str(path)
        expect(isinstance(cap, dict), where, "a capability is an object")
        windows = str_list(cap.get("windows", []), where, "windows")
        webviews = str_list(cap.get("webviews", []), where, "webviews")
        expect(windows or webviews, where, "a capability names windows or web views")
        local = cap.get("local", False)
        expect(isinstance(local, bool), where, "local is true or false")
        remote = cap.get("remote", {})
        expect(isinstance(remote, dict), where, "remote is an object")
        urls = [substitute(u, settings, where, ConfigError)
                for u in str_list(remote.get("urls", []), where, "remote urls")]
        contexts = ([None] if local else []) + urls
        expect(contexts, where, "a capability allows local pages or remote addresses")

        reached = []
        for reference in str_list(cap.get("permissions", []), where, "permissions"):
            expand(reference, None, manifests, [], reached)

        for manifest_key, permission in reached:
            scope_ref = None
            scope = permission["scope"]
            if scope is not None:
                if permission["allowed"] or permission["denied"]:
                    scope_ref = len(command_scopes)
                    command_scopes.append((scope_ref, scope))
                else:
                    entry = global_scopes.setdefault(manifest_key, {"allow": [], "deny": []})
                    entry["allow"] += scope.get("allow", [])
                    entry["deny"] += scope.get("deny", [])
            for table, commands in ((allowed, permission["allowed"]),
                                    (denied, permission["denied"])):
                for command in commands:
                    grants = table.setdefault(command_key(manifest_key, command), [])
                    for context in contexts:
                        grants.append({"remote": context, "windows": windows,
                                       "webviews": webviews, "scope": scope_ref})

    order = lambda table: dict(sorted(table.items(), key=lambda kv: byte_key(kv[0])))
    return {"manifests": manifests, "allowed": order(allowed), "denied": order(denied),
            "command_scopes": command_scopes, "global_scopes": order(global_scopes)}


# ---- C++ output -------------------------------------------------------------

def cpp_json(value):
    if value is None:
        return "J(nullptr)"
    if isinstance(value, bool):
        return "J(true)" if value else "J(false)"
    if isinstance(value, int):
        return f"J(std::int64_t{{{value}}})"
    if isinstance(value, float):
        return f"J({value!r})"
    if isinstance(value, str):
        return f"J({string_literal(value)})"
    if isinstance(value, list):
        return "J(vatuno::JsonArray({" + ", ".join(cpp_json(v) for v in value) + "}))"
    return "J(vatuno::JsonObject({" + ", ".join(
        "{" + string_literal(k) + ", " + cpp_json(v) + "}" for k, v in value.items()) + "}))"


class Pool:
    """Flat constant arrays that the rows point into."""

    def __init__(self):
        self.texts, self.text_runs = [], {}
        self.indexes = []
        self.values, self.value_ids = [], {}

    def text_span(self, items):
        items = tuple(items)
        if not items:
            return "T()"
        if items not in self.text_runs:
            self.text_runs[items] = len(self.texts)
            self.texts.extend(items)
        return f"T(kTexts + {self.text_runs[items]}, {len(items)})"

    def value_index(self, value):
        key = json.dumps(value, sort_keys=False, separators=(",", ":"))
        if key not in self.value_ids:
            self.value_ids[key] = len(self.values)
            self.values.append(value)
        return self.value_ids[key]

    def scope_row(self, scope):
        if scope is None:
            return "{}"
        parts = []
        for side in ("allow", "deny"):
            if side not in scope:
                parts += ["false", "I()"]
                continue
            ids = [self.value_index(v) for v in scope[side]]
            start = len(self.indexes)
            self.indexes.extend(ids)
            parts += ["true", f"I(kIndexes + {start}, {len(ids)})" if ids else "I()"]
        return "{" + ", ".join(parts) + "}"


def render(tables):
    pool = Pool()
    body = []

    permission_rows, manifest_rows = [], []
    for key, m in tables["manifests"].items():
        start = len(permission_rows)
        for p in m["permissions"].values():
            permission_rows.append(
                f"    {{{string_literal(p['identifier'])}, {pool.text_span(p['allowed'])}, "
                f"{pool.text_span(p['denied'])}, {pool.scope_row(p['scope'])}}},")
        count = len(permission_rows) - start
        has_default = m["default"] is not None
        manifest_rows.append(
            f"    {{{string_literal(key)}, {'true' if has_default else 'false'}, "
            f"{pool.text_span(m['default'] or [])}, P(kPermissions + {start}, {count})}},")

    grant_rows, command_rows = {}, {}
    for name, table in (("Allowed", tables["allowed"]), ("Denied", tables["denied"])):
        grants, commands = [], []
        for key, key_grants in table.items():
            start = len(grants)
            for g in key_grants:
                local = g["remote"] is None
                remote = "" if local else g["remote"]
                scope = "kNoScope" if g["scope"] is None else str(g["scope"])
                grants.append(
                    f"    {{{'true' if local else 'false'}, {string_literal(remote)}, "
                    f"{pool.text_span(g['windows'])}, {pool.text_span(g['webviews'])}, {scope}}},")
            commands.append(f"    {{{string_literal(key)}, G(k{name}Grants + {start}, "
                            f"{len(key_grants)})}},")
        grant_rows[name], command_rows[name] = grants, commands

    command_scope_rows = [f"    {{{i}, {pool.scope_row(s)}}}," for i, s in tables["command_scopes"]]
    global_scope_rows = [f"    {{{string_literal(k)}, {pool.scope_row(s)}}},"
                         for k, s in tables["global_scopes"].items()]

    def array(ctype, name, rows, empty_span):
        if not rows:
            return [], empty_span
        return [f"constexpr {ctype} {name}[] = {{", *rows, "};", ""], name

    n_perm = len(permission_rows)
    n_keys = len(tables["allowed"])
    n_grants = sum(len(g) for g in tables["allowed"].values())
    body += [
        generated_note("gen_acl.py", "config/permissions and config/capabilities"),
        f"// {len(tables['manifests'])} manifests, {n_perm} permissions, {n_keys} granted "
        f"commands with {n_grants} grants, {len(tables['denied'])} denied commands.",
        '#include "acl/tables.hpp"',
        "",
        "namespace vatuno::acl::tables {",
        "namespace {",
        "",
        "using T = std::span<const std::string_view>;",
        "using I = std::span<const std::uint32_t>;",
        "using P = std::span<const PermissionRow>;",
        "using G = std::span<const GrantRow>;",
        "using J = vatuno::Json;",
        "",
    ]
    texts = [f"    {string_literal(t)}," for t in pool.texts] or ['    "",']
    indexes = [f"    {i}," for i in pool.indexes] or ["    0,"]
    body += ["constexpr std::string_view kTexts[] = {", *texts, "};", ""]
    body += ["constexpr std::uint32_t kIndexes[] = {", *indexes, "};", ""]
    lines, _ = array("PermissionRow", "kPermissions", permission_rows, None)
    if not permission_rows:
        lines = ["constexpr PermissionRow kPermissions[1] = {};", ""]
    body += lines
    lines, manifests = array("ManifestRow", "kManifests", manifest_rows, "std::span<const ManifestRow>()")
    body += lines
    spans = {}
    for name in ("Allowed", "Denied"):
        lines, _ = array("GrantRow", f"k{name}Grants", grant_rows[name], None)
        body += lines
        lines, spans[name] = array("CommandRow", f"k{name}", command_rows[name],
                                   "std::span<const CommandRow>()")
        body += lines
    lines, command_scopes = array("CommandScopeRow", "kCommandScopes", command_scope_rows,
                                  "std::span<const CommandScopeRow>()")
    body += lines
    lines, global_scopes = array("GlobalScopeRow", "kGlobalScopes", global_scope_rows,
                                 "std::span<const GlobalScopeRow>()")
    body += lines

    body += ["J scope_value(std::size_t index) {", "    switch (index) {"]
    for i, v in enumerate(pool.values):
        body.append(f"    case {i}:")
        body.append(f"        return {cpp_json(v)};")
    body += ["    default:", "        return J(nullptr);", "    }", "}", ""]

    body += [
        "constexpr Tables kTables{",
        f"    {manifests},",
        f"    {spans['Allowed']},",
        f"    {spans['Denied']},",
        f"    {command_scopes},",
        f"    {global_scopes},",
        # The program's own commands have no manifest, so nothing in the
        # configuration can grant them: they are not checked.
        "    false,",
        "    &scope_value,",
        "};",
        "",
        "} // namespace",
        "",
        "const Tables& compiled_tables() { return kTables; }",
        "",
        "} // namespace vatuno::acl::tables",
        "",
    ]
    return "\n".join(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True, type=Path)
    parser.add_argument("--output", required=True, type=Path)
    parser.add_argument("--depfile", type=Path, help="also write what was read, as a Make-style depfile")
    args = parser.parse_args()
    try:
        text = render(resolve(args.config))
    except ConfigError as e:
        print(f"gen_acl: {e}", file=sys.stderr)
        return 1
    args.output.parent.mkdir(parents=True, exist_ok=True)
    args.output.write_text(text, encoding="utf-8")
    if args.depfile:
        folders = [args.config / "permissions", args.config / "capabilities"]
        inputs = [args.config / "app.json"] + folders
        inputs += [p for folder in folders for p in sorted(folder.glob("*.json"))]
        write_depfile(args.depfile, args.output, inputs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
