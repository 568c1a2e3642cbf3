"""The program's window through a whole session, on window_test's display, Wine and kit helpers:
waits that tell what the window shows as it changes, screenshots kept with the window's JSON,
the colour a control's text is painted in, and the kit's own adb processes.
"""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win-probe"))
import window_test as wt  # noqa: E402
from peers import processes_mentioning  # noqa: E402

NUMBER, STATE, WARNING, LOG, CLOSE = 103, 104, 105, 106, 108

LIGHT = (247, 245, 242)  # the window's background, behind every static control
DARK = (31, 31, 31)
ACCENT = (242, 101, 34)
WARNING_RED = (179, 38, 30)

# A state with one of these is an end the kit shows until it is closed: no wait need go on.
GIVE_UP_MARKS = ("Сообщите инженеру", "Перезагрузите компьютер",
                 "Проверьте подключение к интернету", "программу снова")


class KitGaveUp(Exception):
    """The kit stopped at a failure of its own; not a window still being built."""


def single_line(text):
    """A text as a static control shows it: its line breaks become spaces."""
    return text.replace("\n", " ")


def log_form(text):
    """A text as the log control holds it."""
    return text.replace("\n", "\r\n")


class Window:
    def __init__(self, wine, display, kit, artifacts, say):
        self.wine = wine
        self.display = display
        self.kit = kit
        self.artifacts = artifacts
        self.say = say
        self.seen = {}

    def _report(self, w):
        for ident, name in ((NUMBER, "session number"), (STATE, "state"), (WARNING, "warning")):
            value = wt.text(w, ident)
            if self.seen.get(ident) != value:
                self.seen[ident] = value
                self.say("   window: %s «%s»" % (name, value))

    def await_(self, want, limit):
        """The window once `want` holds; a KitGaveUp as soon as the kit shows a failure."""
        def check(w):
            if not wt.state_known(w):
                return False
            self._report(w)
            state = wt.text(w, STATE)
            if any(mark in state for mark in GIVE_UP_MARKS):
                raise KitGaveUp("the kit stopped at «%s»" % state)
            return want(w)
        return self.kit.window(check, limit)

    def shot(self, name, w):
        """A screenshot of the display and the window's JSON beside it."""
        png = os.path.join(self.artifacts, name + ".png")
        wt.screenshot(self.display, png)
        with open(os.path.join(self.artifacts, name + ".json"), "w") as f:
            json.dump(w, f, ensure_ascii=False, indent=2)
        self.say("   screenshot %s" % png)
        return png

    def colour(self, png, w, ident):
        """The colour most of a control's text is painted in (its most frequent colour other
        than the background), read from the screenshot."""
        x0, y0 = w["origin"]
        left, top, right, bottom = wt.control(w, ident)["rect"]
        out = subprocess.run(
            ["convert", png, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, x0 + left,
                                                       y0 + top),
             "+repage", "-format", "%c", "histogram:info:-"],
            capture_output=True, text=True, timeout=60).stdout
        counts = {}
        for line in out.splitlines():
            m = re.match(r"\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)", line)
            if m:
                counts[tuple(int(v) for v in m.groups()[1:])] = int(m.group(1))
        counts.pop(LIGHT, None)
        if not counts:
            raise wt.Failure("control %d shows nothing but the background in %s" % (ident, png))
        return max(counts, key=counts.get)

    def close(self, w):
        """WM_CLOSE, as the title-bar cross."""
        self.wine.probe("close", str(w["hwnd"]))

    def ended(self, limit):
        """The kit's exit code once it has ended, or None if it still runs after `limit`."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.kit.proc.poll() is not None:
                return self.kit.proc.returncode
            time.sleep(0.2)
        return None


def trust(wine, tool, how, ca):
    """The test authority in, or out of, the root store of the test prefix's user, through
    tarv_trust_root (the prefix is ours; the host and its certificates stay as they are)."""
    done = subprocess.run([wine.args.wine_run, tool, how, wt.windows_path(ca)], env=wine.env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        raise wt.Failure("tarv_trust_root %s %s failed (%d): %s"
                         % (how, ca, done.returncode, done.stderr.decode("utf-8", "replace")))


def kit_adb_servers(work):
    """The adb.exe processes started from the kit's folder under `work`."""
    folder = wt.windows_path(os.path.join(work, "Tarvel", "service", "platform-tools"))
    return [p for p in processes_mentioning(folder) if "adb.exe" in p[1].lower()]
