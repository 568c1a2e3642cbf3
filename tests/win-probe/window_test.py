#!/usr/bin/python3
"""The real Tarvel-Remote-Support.exe under Wine on a virtual display.

Each case starts its own Xvfb, runs the kit through win_probe (which sets its environment and
reports its exit code), reads the window through win_probe's JSON, keeps a screenshot in the
artefact folder and closes the window as the owner does. Exit 77 (skipped) without Xvfb.

The cases use a Wine prefix of their own (TARV_GUI_WINEPREFIX, else wineprefix-gui in the build
tree that holds the probe, made once by wine-run): Wine binds a session's desktop to the display
of the session's first program, and the tests without a display share the build tree's ordinary
prefix. Another build tree's run never meets this one's programs. The session ends with each case, before its
display goes.

  window_test.py --case main|second-copy|no-localappdata|fit-PERCENT --kit EXE --probe EXE
                 --wine-run SCRIPT --artifacts DIR

fit-100 ... fit-200 run the kit at that display scaling on a 1366x768 or 1920x1080 screen with
a task bar, keep fit-PERCENT.png and .json in the artefact folder, and close it with a mouse
click on «Закрыть».
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
MAIN_CLASS = "TarvelServiceKitWindow"
TERMS_START = "Инженер Tarvel получит через интернет доступ к прицелу"
LABEL = "Номер сеанса — назовите его инженеру Tarvel"
ALREADY_RUNNING = "Комплект уже запущен на этом компьютере."
NO_LOCALAPPDATA = "не найден каталог LOCALAPPDATA"
NOT_STOPPED = "Не удалось остановить ADB этого окна. Перезагрузите компьютер."
DOWNLOAD_FAILED = "Не удалось скачать platform-tools"
# Preparation errors: the program ends with 1 once the window is closed.
PREPARATION_ERRORS = {
    ALREADY_RUNNING,
    NO_LOCALAPPDATA,
    "комплект собран без конфигурации. Сообщите инженеру",
    "неверная конфигурация комплекта",
    "неполная конфигурация комплекта",
    "неполная конфигурация platform-tools",
    "неверный ключ сервера в конфигурации",
    "неверный ключ регистрации в конфигурации",
}
CONFIG_ERRORS = PREPARATION_ERRORS - {ALREADY_RUNNING, NO_LOCALAPPDATA}
BUTTONS = {107: "Копировать журнал", 108: "Закрыть", 109: "Инструкция",
           110: "Сохранить пресет Zadig"}

# Generous bounds: Wine starts slowly on a loaded machine. Nothing here measures speed.
APPEAR_LIMIT = 120
EXIT_LIMIT = 90


class Failure(Exception):
    pass


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Display:
    """An Xvfb of our own on a display number it picks itself; it keeps the root window's
    properties between clients (-noreset), so a work area set before Wine starts stays."""

    def __init__(self, width=1280, height=1024, work_height=None):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        if not number:
            self.proc.kill()
            raise Failure("Xvfb did not start")
        self.name = ":" + number
        self.work = [0, 0, width, height if work_height is None else work_height]
        if work_height is not None:
            self.task_bar(width, work_height)

    def task_bar(self, width, work_height):
        """The work area a desktop with a task bar at the bottom announces, read by Wine when it
        starts (an X desktop's _NET_WORKAREA)."""
        for words in (["-f", "_NET_SUPPORTED", "32a", "-set", "_NET_SUPPORTED", "_NET_WORKAREA"],
                      ["-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                       "0, 0, %d, %d" % (width, work_height)]):
            done = subprocess.run(["xprop", "-display", self.name, "-root", *words],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
            if done.returncode != 0:
                self.close()
                raise Failure("xprop: " + done.stderr.decode("utf-8", "replace"))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def gui_prefix(probe):
    if os.environ.get("TARV_GUI_WINEPREFIX"):
        return os.environ["TARV_GUI_WINEPREFIX"]
    folder = os.path.dirname(os.path.abspath(probe))
    while folder != os.path.dirname(folder):
        if os.path.isfile(os.path.join(folder, "CMakeCache.txt")):
            return os.path.join(folder, "wineprefix-gui")
        folder = os.path.dirname(folder)
    deps = os.environ.get("TARV_DEPS") or os.path.expanduser("~/.cache/tarvel-kit")
    return os.path.join(deps, "wineprefix10-gui")


class Wine:
    def __init__(self, args, display):
        self.args = args
        self.env = dict(os.environ, DISPLAY=display.name, TARV_WINEPREFIX=gui_prefix(args.probe),
                        TARV_WINE_PERSIST="0")
        self.started = 0

    def end_session(self):
        """Waits for this prefix's wineserver to go, so that no desktop outlives the display."""
        try:
            subprocess.run([self.args.wine_run, "--session-wait"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        except (subprocess.TimeoutExpired, OSError):
            pass

    def stop_session(self):
        """Ends this prefix's wineserver and every Windows program of it."""
        try:
            subprocess.run([self.args.wine_run, "--session-stop"], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        except (subprocess.TimeoutExpired, OSError):
            pass

    def probe(self, *words):
        out = subprocess.run([self.args.wine_run, self.args.probe, *words], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        return out.returncode, out.stdout.decode("utf-8", "replace")

    def set_dpi(self, dpi):
        """The display scaling for the programs started from now on (the prefix keeps it).
        Wine's desktop reads it when its session starts: the session then ends, so that the
        next program starts one at this scaling."""
        code, _ = self.probe("dpi", str(dpi))
        if code != 0:
            raise Failure("win_probe dpi %d failed (%d)" % (dpi, code))
        self.end_session()

    def screen(self):
        code, out = self.probe("screen")
        if code != 0:
            raise Failure("win_probe screen failed (%d)" % code)
        return json.loads(out)

    def windows(self):
        code, out = self.probe("list", MAIN_CLASS)
        if code != 0:
            return []
        try:
            return json.loads(out)
        except json.JSONDecodeError:
            return []

    def start_kit(self, local_app_data, scratch):
        # wine-run hands the output over only at the end: the process id comes through a file.
        self.started += 1
        pid_file = os.path.join(scratch, "kit-%d.pid" % self.started)
        words = ["run", "--pid-file", windows_path(pid_file)]
        if local_app_data is None:
            words += ["--unset", "LOCALAPPDATA"]
        else:
            words += ["--set", "LOCALAPPDATA=" + windows_path(local_app_data)]
        words += ["--", windows_path(self.args.kit)]
        proc = subprocess.Popen([self.args.wine_run, self.args.probe, *words], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + APPEAR_LIMIT
        while time.monotonic() < deadline:
            if os.path.exists(pid_file):
                line = open(pid_file).read().split()
                if len(line) == 2 and line[0] == "pid":
                    return Kit(self, proc, int(line[1]))
            if proc.poll() is not None:
                raise Failure("the kit did not start (launcher ended with %d)" % proc.returncode)
            time.sleep(0.2)
        proc.kill()
        raise Failure("the kit did not start within %d s" % APPEAR_LIMIT)


class Kit:
    def __init__(self, wine, proc, pid):
        self.wine = wine
        self.proc = proc
        self.pid = pid

    def window(self, want=lambda w: True, limit=APPEAR_LIMIT):
        """The kit's main window once it shows and `want` holds."""
        deadline = time.monotonic() + limit
        last = None
        while time.monotonic() < deadline:
            for w in self.wine.windows():
                if w["pid"] == self.pid and w["visible"]:
                    last = w
                    try:
                        if want(w):
                            return w
                    except Failure:
                        pass  # still being built: not every control is there yet
            if self.proc.poll() is not None:
                raise Failure("the kit ended (%d) while its window was awaited; last seen: %s" %
                              (self.proc.returncode, json.dumps(last, ensure_ascii=False)))
            time.sleep(0.5)
        raise Failure("no window as expected within %d s; last seen: %s" %
                      (limit, json.dumps(last, ensure_ascii=False)))

    def close(self):
        """WM_CLOSE, as the title-bar cross; again when the kit gave up waiting for its session."""
        w = self.window()
        self.wine.probe("close", str(w["hwnd"]))
        deadline = time.monotonic() + EXIT_LIMIT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return self.proc.returncode
            for w in self.wine.windows():
                try:
                    forced = text(w, 104) == NOT_STOPPED and enabled(w, 108)
                except Failure:
                    continue  # going away
                if w["pid"] == self.pid and forced:
                    self.wine.probe("close", str(w["hwnd"]))
            time.sleep(0.5)
        raise Failure("the kit did not end within %d s of the close" % EXIT_LIMIT)

    def kill(self):
        if self.proc.poll() is None:
            self.wine.probe("kill", str(self.pid))
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def control(w, ident):
    for c in w["children"]:
        if c["id"] == ident:
            return c
    raise Failure("no control %d in %s" % (ident, json.dumps(w, ensure_ascii=False)))


def text(w, ident):
    return control(w, ident)["text"]


def enabled(w, ident):
    return control(w, ident)["enabled"]


def check(condition, message):
    if not condition:
        raise Failure(message)


def screenshot(display, path):
    subprocess.run(["import", "-display", display.name, "-window", "root", path], check=True,
                   timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def state_known(w):
    """Start-up is over: every control made, laid out and shown, and a state to read."""
    return (len(w["children"]) == 10 and all(c["visible"] for c in w["children"]) and
            control(w, 108)["rect"][2] > 10 and text(w, 104) != "")


def check_window(w):
    """What the owner sees right after the start, whatever the session does next."""
    check(w["title"].startswith("Tarvel — сервисное подключение к прицелу (версия "),
          "title: " + w["title"])
    check(text(w, 101).startswith(TERMS_START), "terms: " + text(w, 101)[:80])
    check("\r\n" in text(w, 101), "the terms keep their line breaks")
    check(text(w, 102) == LABEL, "session label: " + text(w, 102))
    check(text(w, 103) == "—", "session number: " + text(w, 103))
    check(text(w, 104) != "", "the state line is empty")
    for ident, caption in BUTTONS.items():
        check(text(w, ident) == caption, "button %d: %s" % (ident, text(w, ident)))
        check(control(w, ident)["visible"], "button %d hidden" % ident)
    # The whole layout at 96 DPI, from the window's outer size down to every control.
    outer = w["rect"]
    check([outer[2] - outer[0], outer[3] - outer[1]] == [880, 760], "window at %s" % outer)
    client = w["client"]
    width, height = client[2] - client[0], client[3] - client[1]
    for ident, want in layout_96dpi(width, height).items():
        check(control(w, ident)["rect"] == want, "control %d at %s, expected %s in %dx%d" %
              (ident, control(w, ident)["rect"], want, width, height))


def layout_96dpi(width, height):
    """Each control's rectangle at 96 DPI in a client area of this size, by the layout table."""
    m, g, bw, bh = 20, 12, 120, 34
    cw = max(width - 2 * m, 200)
    terms_y = m + 96
    terms_h = max(int(0.2 * height + 0.5), bw)
    label_y = terms_y + terms_h + g
    session_y = label_y + m
    state_y = session_y + 56
    warning_y = state_y + 44 + 4
    log_y = warning_y + 56 + g
    buttons_y = height - m - bh
    log_h = max(buttons_y - g - log_y, 60)

    def box(x, y, w, h):
        return [x, y, x + w, y + h]

    return {
        101: box(m, terms_y, cw, terms_h),
        102: box(m, label_y, cw, m),
        103: box(m, session_y, cw, 56),
        104: box(m, state_y, cw, 44),
        105: box(m, warning_y, cw, 56),
        106: box(m, log_y, cw, log_h),
        109: box(m, buttons_y, bw, bh),
        110: box(m + bw + 10, buttons_y, 220, bh),
        107: box(m + bw + 220 + 2 * 10, buttons_y, 170, bh),
        108: box(width - m - bw, buttons_y, bw, bh),
    }


def expect_exit(code, want, what):
    check(code == want, "%s: exit code %d, expected %d" % (what, code, want))


def download_failed(w):
    """The development configuration's archive address has no server here: the download fails
    at once, so every story's end is known."""
    return state_known(w) and text(w, 104).startswith(DOWNLOAD_FAILED)


def case_main(wine, display, args, work):
    wine.set_dpi(96)
    kit = wine.start_kit(work, work)
    try:
        w = kit.window(download_failed)
        with open(os.path.join(args.artifacts, "main-window.json"), "w") as f:
            json.dump(w, f, ensure_ascii=False, indent=2)
        check_window(w)
        screenshot(display, os.path.join(args.artifacts, "main-window-96dpi.png"))
        state = text(w, 104)
        code = kit.close()
        expect_exit(code, 1, "closed after '%s'" % state)
        print("main: closed at '%s', exit code %d" % (state, code))
    finally:
        kit.kill()


def case_second_copy(wine, display, args, work):
    wine.set_dpi(96)
    first = wine.start_kit(work, work)
    second = None
    try:
        w1 = first.window(download_failed)
        check(text(w1, 104) not in CONFIG_ERRORS,
              "the built-in configuration does not decode ('%s'): a second copy cannot be told "
              "apart" % text(w1, 104))
        log = os.path.join(work, "Tarvel", "service", "last-session.log")
        second = wine.start_kit(work, work)
        w2 = second.window(lambda w: state_known(w) and text(w, 104) == ALREADY_RUNNING)
        check(ALREADY_RUNNING in text(w2, 106), "the log shows the message")
        check(enabled(w2, 108), "the close button is enabled")
        before = open(log, "rb").read() if os.path.exists(log) else None
        screenshot(display, os.path.join(args.artifacts, "second-copy.png"))
        expect_exit(second.close(), 1, "the second copy")
        after = open(log, "rb").read() if os.path.exists(log) else None
        check(before == after or (before and after and after.startswith(before)),
              "the second copy left the first one's session log alone")
        check(first.proc.poll() is None, "the first copy still runs")
        expect_exit(first.close(), 1, "the first copy, after its failed download")
    finally:
        if second:
            second.kill()
        first.kill()


def case_no_localappdata(wine, display, args, work):
    wine.set_dpi(96)
    kit = wine.start_kit(None, work)
    try:
        w = kit.window(state_known)
        state = text(w, 104)
        check(state not in CONFIG_ERRORS,
              "the built-in configuration does not decode ('%s'), so the folder is never "
              "looked for" % state)
        check(state == NO_LOCALAPPDATA, "state: " + state)
        check(NO_LOCALAPPDATA in text(w, 106), "the log shows the message")
        screenshot(display, os.path.join(args.artifacts, "no-localappdata.png"))
        expect_exit(kit.close(), 1, "without LOCALAPPDATA")
    finally:
        kit.kill()


# Scalings and screens owners have, each with a task bar at the bottom: percent -> screen
# width, height and the work area's height.
FITS = {100: (1366, 768, 728), 125: (1366, 768, 718), 150: (1366, 768, 708),
        175: (1920, 1080, 1010), 200: (1920, 1080, 1000)}


def controls_on_screen(w):
    """Each control's rectangle on the screen."""
    x0, y0 = w["origin"]
    return {c["id"]: [x0 + c["rect"][0], y0 + c["rect"][1], x0 + c["rect"][2], y0 + c["rect"][3]]
            for c in w["children"]}


def check_inside(w, work):
    """The window, and every control with some room of its own, inside the work area; the
    buttons side by side."""
    def inside(r):
        return r[0] >= work[0] and r[1] >= work[1] and r[2] <= work[2] and r[3] <= work[3]

    check(inside(w["rect"]), "the window at %s is not inside the work area %s" % (w["rect"], work))
    for ident, r in sorted(controls_on_screen(w).items()):
        check(r[2] > r[0] and r[3] > r[1], "control %d has no room: %s" % (ident, r))
        check(inside(r), "control %d at %s is not inside the work area %s" % (ident, r, work))
    row = sorted((controls_on_screen(w)[i] for i in BUTTONS), key=lambda r: r[0])
    for left, right in zip(row, row[1:]):
        check(left[2] <= right[0], "buttons overlap: %s and %s" % (left, right))


def click(display, w, ident):
    """A mouse click in the middle of the control, where the owner would click."""
    r = controls_on_screen(w)[ident]
    x, y = (r[0] + r[2]) // 2, (r[1] + r[3]) // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                   env=dict(os.environ, DISPLAY=display.name), check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case_fit(percent):
    """The window at a scaling on a screen whose work area is shorter than the window's full
    minimum: every control inside the work area, a screenshot kept, and «Закрыть» clicked with
    the mouse ends the program."""
    def run_case(wine, display, args, work):
        dpi = percent * 96 // 100
        wine.set_dpi(dpi)
        screen = wine.screen()
        check(screen["work"] == display.work, "Wine's work area is %s, not %s" %
              (screen["work"], display.work))
        check(screen["dpi"] == dpi and screen["window_dpi"] == dpi,
              "Wine runs at %s DPI, not %d" % (screen, dpi))
        kit = wine.start_kit(work, work)
        try:
            w = kit.window(download_failed)
            name = "fit-%d" % percent
            with open(os.path.join(args.artifacts, name + ".json"), "w") as f:
                json.dump(w, f, ensure_ascii=False, indent=2)
            screenshot(display, os.path.join(args.artifacts, name + ".png"))
            check_inside(w, display.work)
            # Laid out at this scaling: the header band, then the terms.
            terms_top = control(w, 101)["rect"][1]
            check(terms_top >= int(72 * dpi / 96 + 0.5),
                  "the terms start at %d: the header band is narrower than the logo's" % terms_top)
            check(w["rect"][2] - w["rect"][0] == min(int(880 * dpi / 96 + 0.5), display.work[2]),
                  "the window is %s wide" % w["rect"])
            check(enabled(w, 108), "«Закрыть» is disabled after the failed download")
            click(display, w, 108)
            deadline = time.monotonic() + EXIT_LIMIT
            while kit.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.5)
            check(kit.proc.poll() is not None, "the kit still runs %d s after «Закрыть»" %
                  EXIT_LIMIT)
            expect_exit(kit.proc.returncode, 1, "closed with «Закрыть» after the failed download")
            print("%s: window %s in the work area %s, closed with «Закрыть»" %
                  (name, w["rect"], display.work))
        finally:
            kit.kill()
    run_case.screen = FITS[percent]
    return run_case


CASES = {"main": case_main, "second-copy": case_second_copy,
         "no-localappdata": case_no_localappdata}
CASES.update({"fit-%d" % p: case_fit(p) for p in FITS})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--kit", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    for tool in ("Xvfb", "import", "xprop", "xdotool"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    os.makedirs(args.artifacts, exist_ok=True)
    width, height, work_height = getattr(CASES[args.case], "screen", (1280, 1024, None))
    display = Display(width, height, work_height)
    work = tempfile.mkdtemp(prefix="tarv-window-test-")
    wine = Wine(args, display)
    try:
        CASES[args.case](wine, display, args, work)
    except Failure as e:
        print("FAILED (%s): %s" % (args.case, e))
        return 1
    finally:
        wine.end_session()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    print("passed: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
