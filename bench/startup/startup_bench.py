#!/usr/bin/env python3
"""Start-up benchmark: process start to the main window's first page load
finished (median of repeated runs), next to surf opening an equal local page;
and the peak proportional set size (PSS) of each process tree.

usage: startup_bench.py <startup_child> <surf_host> <frontend folder> [runs]

The equal page for surf is the connection screen's index.html with its style
sheet and script inlined and a stand-in for the shell's channel that
answers like a fresh settings store. Every run starts in a fresh temporary
HOME, on a private Xvfb and a private D-Bus session bus; surf draws into a
1280x800 window (surf_host) like the shell's main window."""
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display_session import end_tree, env_for, figure, private_display, tree_pids  # noqa: E402


def rollup_kib(pid):
    """Pss, Pss_Anon and Pss_File of one process (smaps_rollup); {} once it
    is gone."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in ("Pss", "Pss_Anon", "Pss_File"):
                    found[key] = int(line.split()[1])
    except OSError:
        pass
    return found


def process_kind(pid):
    """The name a process is reported under: "ui" for the program itself,
    "sandbox" for the web process's sandbox helpers, else its own name."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return "gone"
    if name.startswith("WebKit"):
        return name
    return "sandbox" if name in ("bwrap", "xdg-dbus-proxy") else name


def tree_pss_kib(root):
    """Sum of Pss over root and all its descendants, and the split by kind of
    process: {kind: {"Pss": ..., "Pss_Anon": ..., "Pss_File": ...}}."""
    total, kinds = 0, {}
    for pid in tree_pids(root):
        found = rollup_kib(pid)
        total += found.get("Pss", 0)
        kind = "ui" if pid == root else process_kind(pid)
        into = kinds.setdefault(kind, {})
        for key, value in found.items():
            into[key] = into.get(key, 0) + value
    return total, kinds


class PeakSampler:
    """Samples the process tree's PSS, and the first process's own, every
    50 ms until stopped; keeps the split by process of the peak sample."""

    def __init__(self, proc):
        self.proc, self.peak, self.root_peak, self.at_peak = proc, 0, 0, {}
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop_flag.is_set() and self.proc.poll() is None:
            total, kinds = tree_pss_kib(self.proc.pid)
            if total > self.peak:
                self.peak, self.at_peak = total, kinds
            self.root_peak = max(self.root_peak, kinds.get("ui", {}).get("Pss", 0))
            time.sleep(0.05)

    def stop(self):
        self.stop_flag.set()
        self.thread.join()
        return self.peak


def finish(proc, sampler):
    time.sleep(0.5)  # the web process keeps growing a little after the load
    peak = sampler.stop()
    end_tree(proc)
    return peak


def time_ours(child):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        env = env_for(home)
        start = time.monotonic_ns()
        proc = subprocess.Popen([child], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        sampler = PeakSampler(proc)
        steps = {}
        for line in proc.stdout:
            words = line.split()
            if words == [b"loaded"]:
                break
            if len(words) == 3 and words[0] == b"t":
                steps[words[1].decode()] = (int(words[2]) - start) / 1e9
        elapsed = (time.monotonic_ns() - start) / 1e9
        peak = finish(proc, sampler)
        if "first-load" not in steps:
            raise SystemExit("the application did not report its first load")
        return elapsed, peak, steps, sampler.root_peak, sampler.at_peak


def surf_page(frontend):
    """The connection screen as one plain local page: style sheet and script
    inlined."""
    html = open(os.path.join(frontend, "index.html"), encoding="utf-8").read()
    with open(os.path.join(frontend, "..", "config", "app.json"), encoding="utf-8") as f:
        platform_host = json.load(f)["platformHost"]

    def inline_style(match):
        css = open(os.path.join(frontend, match.group(1).lstrip("/")), encoding="utf-8").read()
        return f"<style>{css}</style>"

    def inline_script(match):
        js = open(os.path.join(frontend, match.group(1).lstrip("/")), encoding="utf-8").read()
        return f'<script type="module">{js.replace("%PLATFORM_HOST%", platform_host)}</script>'

    html = re.sub(r'<link rel="stylesheet"[^>]*href="([^"]+)"[^>]*>', inline_style, html)
    # A file page may not load a module script from a file address.
    html = re.sub(r'<script type="module"[^>]*src="([^"]+)"[^>]*></script>', inline_script, html)
    html = html.replace("%PLATFORM_HOST%", platform_host)
    # A stand-in for the shell's channel that answers like a fresh settings
    # store, so that the script takes the same path as in the shell (the set-up
    # screen of a first start).
    html = html.replace("<head>", "<head><script>window.__SHELL_INTERNALS__={invoke:(cmd)=>"
                        "Promise.resolve(cmd==='plugin:store|load'?1:"
                        "cmd==='plugin:store|get'?[null,false]:null)};</script>", 1)
    return html


def time_surf(host, frontend):
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    port = server.getsockname()[1]
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        env = env_for(home)
        page = os.path.join(home, "page")
        os.makedirs(page)
        html = surf_page(frontend).replace(
            "</body>",
            "<script>addEventListener('load',()=>fetch('http://127.0.0.1:"
            f"{port}/',{{mode:'no-cors'}}))</script></body>")
        path = os.path.join(page, "index.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(html)
        # The 1280x800 window surf draws into is ready before the clock starts.
        frame = subprocess.Popen([host], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        xid = frame.stdout.readline().strip().decode()
        start = time.monotonic()
        proc = subprocess.Popen(["surf", "-e", xid, "file://" + path], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
        sampler = PeakSampler(proc)
        server.settimeout(60)
        conn, _ = server.accept()
        elapsed = time.monotonic() - start
        conn.close()
        server.close()
        peak = finish(proc, sampler)
        frame.kill()
        frame.wait()
        return elapsed, peak, {}, sampler.root_peak, sampler.at_peak


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    child, host, frontend = sys.argv[1], sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 11
    if shutil.which("surf") is None:
        raise SystemExit("surf is not installed (apt-get install surf)")
    with private_display():
        time_ours(child)  # warm the file cache for both before timing
        time_surf(host, frontend)
        ours, theirs = [], []
        for _ in range(runs):  # interleaved, so drift of the machine hits both
            ours.append(time_ours(child))
            theirs.append(time_surf(host, frontend))
    t_ours = statistics.median(r[0] for r in ours) * 1000
    t_surf = statistics.median(r[0] for r in theirs) * 1000
    m_ours = statistics.median(r[1] for r in ours) / 1024
    m_surf = statistics.median(r[1] for r in theirs) / 1024
    spread = lambda rs: f"{min(r[0] for r in rs) * 1000:.0f}-{max(r[0] for r in rs) * 1000:.0f}"
    print(f"start to first page load (median of {runs}): vatuno {t_ours:.0f} ms "
          f"(range {spread(ours)}), surf {t_surf:.0f} ms (range {spread(theirs)}), "
          f"ratio {t_ours / t_surf:.2f}")
    print(f"peak process-tree PSS (median): vatuno {m_ours:.0f} MiB, surf {m_surf:.0f} MiB, "
          f"ratio {m_ours / m_surf:.2f}")
    print("peak PSS of the UI process alone (median): vatuno "
          f"{statistics.median(r[3] for r in ours) / 1024:.1f} MiB, surf "
          f"{statistics.median(r[3] for r in theirs) / 1024:.1f} MiB")
    print("at the peak, by process (median MiB, PSS = anonymous + file-backed):")
    for who, rs in (("vatuno", ours), ("surf", theirs)):
        kinds = sorted({kind for r in rs for kind in r[4]}, key=lambda k: (k != "ui", k))
        print(f"  {who}: " + "; ".join(
            f"{kind} {statistics.median(r[4].get(kind, {}).get('Pss', 0) for r in rs) / 1024:.1f}"
            f" = {statistics.median(r[4].get(kind, {}).get('Pss_Anon', 0) for r in rs) / 1024:.1f}"
            f" + {statistics.median(r[4].get(kind, {}).get('Pss_File', 0) for r in rs) / 1024:.1f}"
            for kind in kinds))
    ranges = lambda rs, i, k: [min(r[i] for r in rs) * k, max(r[i] for r in rs) * k]
    figure("start-up to first page load", t_ours, "surf", t_surf, "ms", 1.5,
           ranges(ours, 0, 1000), ranges(theirs, 0, 1000))
    figure("peak process-tree PSS", m_ours, "surf", m_surf, "MiB", 1.0,
           ranges(ours, 1, 1 / 1024), ranges(theirs, 1, 1 / 1024))
    names = list(ours[0][2])
    print("vatuno's steps from process start (median ms): " + ", ".join(
        f"{name} {statistics.median(r[2][name] for r in ours) * 1000:.0f}" for name in names))


if __name__ == "__main__":
    main()
