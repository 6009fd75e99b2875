"""What the start-up benchmarks share: a private X server and D-Bus session
bus for the whole run, a fresh HOME per program start, ending a program's
whole process tree, and the figure lines that bench/run collects."""
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time


def tree_pids(root):
    """root and all its descendants."""
    children = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def end_tree(proc):
    """Kills proc and every descendant, and waits until they are gone, so that
    nothing still writes into a temporary home when that is removed."""
    pids = tree_pids(proc.pid)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(alive(p) for p in pids[1:]):
        time.sleep(0.02)


def env_for(home):
    env = dict(os.environ)
    for key, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                     ("XDG_CACHE_HOME", "cache"), ("MESA_SHADER_CACHE_DIR", "mesa")):
        env[key] = os.path.join(home, sub)
        os.makedirs(env[key], exist_ok=True)
    return env


def private_session_bus(runtime):
    """A D-Bus session bus (and accessibility bus) of the benchmark's own, so
    that no bus autostarted by an earlier program, with its sockets in a
    temporary home that is gone, is found. Returns the daemon's pid."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["XDG_RUNTIME_DIR"] = runtime
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-pid=1",
                          "--print-address=1"], env=env, check=True, capture_output=True,
                         text=True).stdout.split("\n")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = out[0]
    reply = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                            "--object-path", "/org/a11y/bus", "--method",
                            "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
    found = re.match(r"\('(.*)',\)", reply.stdout.strip())
    if found:
        os.environ["AT_SPI_BUS_ADDRESS"] = found.group(1)
    return int(out[1])


def start_xvfb():
    """A private X server whose screen is the main window's size."""
    for n in range(150, 250):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-noreset",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    break
                time.sleep(0.1)
            os.environ["DISPLAY"] = f":{n}"
            return xvfb
    raise SystemExit("no free X display number")


@contextlib.contextmanager
def private_display():
    """A private Xvfb and session bus for the with-block; yields the runtime
    folder (XDG_RUNTIME_DIR), which is removed afterwards."""
    xvfb = start_xvfb()
    runtime = tempfile.mkdtemp(prefix="vatuno-bench-")
    bus = None
    try:
        bus = private_session_bus(runtime)
        yield runtime
    finally:
        if bus is not None:
            os.kill(bus, signal.SIGTERM)
        shutil.rmtree(runtime, ignore_errors=True)
        xvfb.terminate()
        xvfb.wait()


def figure(name, ours, peer, theirs, unit, goal, ours_range, peer_range):
    """One machine-readable line for bench/run (ratio ours / peer)."""
    print("FIGURE " + json.dumps({"figure": name, "ours": ours, "peer": peer,
                                  "peer_value": theirs, "unit": unit, "goal": goal,
                                  "ours_range": ours_range, "peer_range": peer_range}),
          flush=True)
