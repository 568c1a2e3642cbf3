#!/usr/bin/python3 -I
"""stand_in_tools_test.py: relay-start and relay-stop around what a killed run leaves behind.

Two instances run side by side. relay-stop refuses every path that is not one instance's state
or runtime folder (the folder of all of them, say) and leaves both running. An instance whose
sshd was killed, its pid file left in place, starts again.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
failures = []


def expect(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))


def start(state):
    out = subprocess.run([os.path.join(TOOLS, "relay-start"), state], capture_output=True,
                         text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError("relay-start %s: %s" % (state, out.stderr))
    return json.loads(out.stdout)


def stop(path):
    return subprocess.run([os.path.join(TOOLS, "relay-stop"), path], capture_output=True,
                          text=True, timeout=120)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def running(info):
    return alive(info["pid"]) and os.path.isdir(info["runtime_dir"])


def wait_gone(pid):
    deadline = time.monotonic() + 30
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not alive(pid)


def main():
    if os.geteuid() != 0:
        print("FAILED: the relay stand-in needs root")
        return 1
    folder = tempfile.mkdtemp(prefix="tarv-stand-in-tools-")
    states = [os.path.join(folder, "a"), os.path.join(folder, "b b")]
    try:
        a, b = start(states[0]), start(states[1])
        states_root = os.path.dirname(a["runtime_dir"])
        run_root = os.path.dirname(states_root)
        for path in (states_root + "/", states_root, run_root, states_root + "/../states",
                     run_root + "/handlers", os.path.join(states_root, "nothing")):
            out = stop(path)
            expect("relay-stop %s" % path, out.returncode == 2 and "not one instance" in out.stderr,
                   "exit %d: %s" % (out.returncode, out.stderr))
            expect("relay-stop %s" % path, running(a) and running(b)
                   and os.path.isdir(a["runtime_dir"]) and os.path.isdir(b["runtime_dir"]),
                   "an instance was stopped")

        # A run killed hard: its sshd is gone, the pid file stays.
        os.kill(a["pid"], signal.SIGKILL)
        expect("killed sshd", wait_gone(a["pid"]), "sshd %d lives on" % a["pid"])
        expect("stale pid file", os.path.exists(os.path.join(a["runtime_dir"], "sshd.pid")))
        try:
            again = start(states[0])
            expect("start after a killed run", running(again) and again["pid"] != a["pid"],
                   "pid %s" % again["pid"])
        except RuntimeError as e:
            expect("start after a killed run", False, str(e))
        expect("the other instance", running(b), "stopped by the restart")

        # A running one still refuses a second start; its runtime folder stops it.
        out = subprocess.run([os.path.join(TOOLS, "relay-start"), states[1]], capture_output=True,
                             text=True, timeout=120)
        expect("second start", out.returncode != 0 and "already has a running relay" in out.stderr,
               "exit %d: %s" % (out.returncode, out.stderr))
        out = stop(b["runtime_dir"])
        expect("relay-stop RUNTIME", out.returncode == 0 and not os.path.exists(b["runtime_dir"]),
               "exit %d: %s" % (out.returncode, out.stderr))
    finally:
        for state in states:
            stop(state)
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
