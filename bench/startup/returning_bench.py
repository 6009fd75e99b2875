#!/usr/bin/env python3
"""Returning user's start-up: process start to the school's first request
leaving the machine, when the settings already hold a school key. Three
programs, interleaved, each in a fresh HOME on a private Xvfb and D-Bus:

  ours   the shipped program; its connection screen reads the key from the
         store and sends the window to the school's address;
  surf   surf opening the school's address directly (into a 1280x800 window);
  floor  redirect_floor: a bare WebKitGTK program whose one-line local page
         sends the window to the school's address at once.

The school's address is on the platform host, which does not resolve here:
every program runs with https_proxy pointing at a local proxy on 127.0.0.1
(through GIO's libproxy resolver), and the clock stops when the proxy
receives "CONNECT <school host>:443". No DNS lookup is on any program's path.

usage: returning_bench.py <vatuno> <surf_host> <redirect_floor> <app.json> [runs]
                          [--trace] [--steps <startup_child>] [--attribute]

--trace runs each program once more under strace -f -tt and prints when the
network and web processes started and when the request left, from process
start.
--steps runs startup_child (the application with marks at each start-up and
page step) a few times as a returning user, and the redirect floor with its
own marks in between, and prints the median time of each step from process
start, with the request's arrival.
--attribute takes the floor's distance to surf apart in one more interleaved
round: the floor, the floor opening the address directly (no local page), and
both without the web-process sandbox (surf runs without one)."""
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
from display_session import end_tree, env_for, figure, private_display  # noqa: E402

IDENTIFIER = "com.kelbrimar.vatuno"
SCHOOL_KEY = "demo"


class Proxy:
    """A local HTTP proxy that only notes when a CONNECT for `host` arrives."""

    def __init__(self, host):
        self.host = host.encode()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.arrived = None
        self.event = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def reset(self):
        self.arrived = None
        self.event.clear()

    def serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        now = time.monotonic_ns()
        try:
            conn.settimeout(5)
            first = conn.recv(512)
            if first.startswith(b"CONNECT " + self.host + b":443") and self.arrived is None:
                self.arrived = now
                self.event.set()
            conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
        finally:
            conn.close()


def proxied(env, proxy):
    env = dict(env)
    address = f"http://127.0.0.1:{proxy.port}"
    env.update({"https_proxy": address, "http_proxy": address, "no_proxy": "",
                "GIO_USE_PROXY_RESOLVER": "libproxy"})
    return env


def timed(argv, env, proxy, prefix=()):
    proxy.reset()
    start = time.monotonic_ns()
    proc = subprocess.Popen(list(prefix) + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)
    ok = proxy.event.wait(180)
    end_tree(proc)
    if not ok:
        raise SystemExit(f"no request for the school from {argv[0]}")
    return (proxy.arrived - start) / 1e9


def returning_home(home):
    env = env_for(home)
    folder = os.path.join(env["XDG_CONFIG_HOME"], IDENTIFIER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
        f.write(json.dumps({"school_key": SCHOOL_KEY}, indent=2))
    return env


def run_ours(vatuno, proxy, prefix=()):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        return timed([vatuno], proxied(returning_home(home), proxy), proxy, prefix)


def run_floor(floor, address, proxy, prefix=(), options=()):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        return timed([floor, *options, address], proxied(env_for(home), proxy), proxy, prefix)


ATTRIBUTION = (("floor", ()), ("floor, no local page", ("--direct",)),
               ("floor, no sandbox", ("--no-sandbox",)),
               ("floor, no local page, no sandbox", ("--direct", "--no-sandbox")))


def attribute(host, floor, address, proxy, runs):
    """Medians (min-max) of surf and the floor's variants, interleaved."""
    times = {"surf direct": []} | {name: [] for name, _ in ATTRIBUTION}
    for _ in range(runs):
        times["surf direct"].append(run_surf(host, address, proxy))
        for name, options in ATTRIBUTION:
            times[name].append(run_floor(floor, address, proxy, options=options))
    print(f"attribution (median of {runs}, min-max, ratio to surf direct):")
    base = statistics.median(times["surf direct"])
    for name, xs in times.items():
        m = statistics.median(xs)
        print(f"  {name}: {m * 1000:.0f} ms ({min(xs) * 1000:.0f}-{max(xs) * 1000:.0f}), "
              f"{m / base:.2f}")


def run_surf(host, address, proxy, prefix=()):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        env = proxied(env_for(home), proxy)
        frame = subprocess.Popen([host], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 env=env)
        xid = frame.stdout.readline().strip().decode()
        try:
            return timed(["surf", "-e", xid, address], env, proxy, prefix)
        finally:
            frame.kill()
            frame.wait()


def run_steps(command, proxy):
    """Marks of startup_child as a returning user (or of the redirect floor),
    and the request's arrival, in seconds from process start."""
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as home:
        env = proxied(returning_home(home), proxy)
        env["VATUNO_BENCH_WATCH_LOOP"] = "1"
        env["VATUNO_BENCH_MARKS"] = "1"
        proxy.reset()
        start = time.monotonic_ns()
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                env=env)
        steps, stalls = {}, []

        def read():
            for line in proc.stdout:
                words = line.split()
                if len(words) == 3 and words[0] == b"t":
                    steps.setdefault(words[1].decode(), (int(words[2]) - start) / 1e9)
                elif len(words) == 3 and words[0] == b"stall":
                    stalls.append(((int(words[1]) - start) / 1e9, int(words[2]) / 1e9))

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        ok = proxy.event.wait(180)
        time.sleep(0.05)
        end_tree(proc)
        if not ok:
            raise SystemExit("no request for the school from startup_child")
        steps["request-arrived"] = (proxy.arrived - start) / 1e9
        return steps, stalls


def trace_summary(name, path, port):
    """Times from the first traced line: network process, web process, the
    connection to the proxy."""
    stamp = lambda line: sum(float(x) * m for x, m in zip(line.split()[1].split(":"),
                                                        (3600, 60, 1)))
    start, marks, web = None, {}, []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3 or not re.match(r"\d+:\d+:\d+\.\d+", parts[1]):
                continue
            t = stamp(line)
            start = t if start is None else start
            if re.search(r'execve\("[^"]*WebKitWebProcess"', line):
                web.append(t)
            for key, pattern in (("network process", r'execve\("[^"]*WebKitNetworkProcess"'),
                                 ("request", rf"connect\(.*htons\({port}\)")):
                if key not in marks and re.search(pattern, line):
                    marks[key] = t
    marks.update({f"web process {i + 1}": t for i, t in enumerate(web)})
    print(f"  {name}: " + ", ".join(f"{k} {(v - start) * 1000:.0f} ms"
                                    for k, v in sorted(marks.items(), key=lambda kv: kv[1])))


def main():
    argv = sys.argv[1:]
    child = None
    if "--steps" in argv:
        at = argv.index("--steps")
        child = argv[at + 1]
        del argv[at:at + 2]
    args = [a for a in argv if a not in ("--trace", "--attribute")]
    trace = "--trace" in argv
    split = "--attribute" in argv
    if len(args) < 4:
        raise SystemExit(__doc__)
    vatuno, host, floor, app_json = args[:4]
    runs = int(args[4]) if len(args) > 4 else 9
    with open(app_json, encoding="utf-8") as f:
        school_host = f"{SCHOOL_KEY}.{json.load(f)['platformHost']}"
    address = f"https://{school_host}/"
    if shutil.which("surf") is None:
        raise SystemExit("surf is not installed (apt-get install surf)")
    proxy = Proxy(school_host)
    ours, surf, bare = [], [], []
    with private_display() as runtime:
        run_ours(vatuno, proxy)  # warm the file cache for all three
        run_surf(host, address, proxy)
        run_floor(floor, address, proxy)
        for _ in range(runs):
            ours.append(run_ours(vatuno, proxy))
            surf.append(run_surf(host, address, proxy))
            bare.append(run_floor(floor, address, proxy))
        if child:
            found, floor_found = [], []
            for _ in range(max(3, runs // 2)):
                found.append(run_steps([child], proxy))
                floor_found.append(run_steps([floor, address], proxy))
            for name, runs_found in (("ours", found), ("floor", floor_found)):
                marks = [m for m, _ in runs_found]
                names = sorted(marks[0], key=lambda n: marks[0][n])
                print(f"{name}, steps from process start (median ms): " + ", ".join(
                    f"{n} {statistics.median(m[n] for m in marks if n in m) * 1000:.0f}"
                    for n in names))
            for i, (m, stalls) in enumerate(found):
                print(f"  run {i + 1}: window-created {m['window-created'] * 1000:.0f}, "
                      f"request {m['request-arrived'] * 1000:.0f}; main loop held up: " +
                      (", ".join(f"at {a * 1000:.0f} for {d * 1000:.0f} ms" for a, d in stalls)
                       or "never over 30 ms"))
        if split:
            attribute(host, floor, address, proxy, runs)
        if trace and shutil.which("strace"):
            print("strace -f (times from process start; tracing slows every program):")
            for name, go in (("ours", lambda p: run_ours(vatuno, proxy, p)),
                             ("surf", lambda p: run_surf(host, address, proxy, p)),
                             ("floor", lambda p: run_floor(floor, address, proxy, p))):
                path = os.path.join(runtime, f"{name}.trace")
                go(("strace", "-f", "-tt", "-e", "trace=process,connect", "-o", path))
                trace_summary(name, path, proxy.port)
    ms = lambda xs: statistics.median(xs) * 1000
    span = lambda xs: f"{min(xs) * 1000:.0f}-{max(xs) * 1000:.0f}"
    print(f"returning user, start to the school's first request (median of {runs}, min-max): "
          f"ours {ms(ours):.0f} ms ({span(ours)}), surf direct {ms(surf):.0f} ms ({span(surf)}), "
          f"redirect floor {ms(bare):.0f} ms ({span(bare)})")
    rng = lambda xs: [min(xs) * 1000, max(xs) * 1000]
    figure("returning user, start to school request", ms(ours), "surf direct", ms(surf), "ms",
           1.5, rng(ours), rng(surf))
    figure("returning user, start to school request", ms(ours), "redirect floor", ms(bare), "ms",
           1.15, rng(ours), rng(bare))

if __name__ == "__main__":
    main()
