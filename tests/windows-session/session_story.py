#!/usr/bin/python3
"""A whole session of the real Tarvel-Remote-Support.exe under Wine on a virtual display.

The peers are real and on loopback: the relay stand-in (tools/relay), Debian's adb server with
an emulated scope (tools/emulated-device), a local HTTPS server with a platform-tools archive
whose adb.exe is the Windows adb stand-in (adb/testing/fake-adb, handing its server connections
to Debian's server), and Debian's adb client as the engineer. The program is built with the relay
stand-in's configuration in a side build folder; the window is read through win_probe and
shown in a screenshot at each state (kept in the artefact folder with the window's JSON). The
program trusts the HTTPS server's throw-away authority through the root store of the Wine
prefix's user (tarv_trust_root), which the story empties again: the host stays as it is.

  session_story.py --story engineer-close|window-close --source DIR --side-builds DIR
                   --fake-adb EXE --probe EXE --trust-root EXE --wine-run SCRIPT
                   --artifacts DIR
                   [--limit SECONDS] [--build-limit SECONDS] [--demo] [--scaling PERCENT]
                   [--plant DLL]...

--plant runs the program from a folder of its own with each DLL copied beside it, Wine told to
prefer such copies; the story fails when the program loaded one (each leaves a marker).

engineer-close  first start with the download, the scope seen, the session number, claim and
                hold, the engineer's adb through the tunnel, a foreign device cutting access
                and access back once it leaves, the engineer's close, the window closed.
window-close    the same up to access; the owner closes the window and the private adb
                server goes within the close rules.

With --scaling the display runs at that scaling on the screen and work area window_test's fit
cases use; every control is checked to lie inside the work area, and the window is closed by a
mouse click on «Закрыть».

Each step says what it waits for. When the story's own limit passes (--build-limit for the
builds, --limit for the rest), the step that was running and what it waited for are printed
with the logs; everything stays in the artefact folder. Exit 0 passed, 1 failed, 77 skipped
(no Xvfb or ImageMagick, or not root: the relay stand-in needs root).
"""

import argparse
import contextlib
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import types

import peers
import session_window as sw
from session_window import wt

SKIP = 77

DOWNLOADING = "Скачиваю Google platform-tools (около 8 МБ)..."
SCOPE_VISIBLE = "Прицел виден: %s (device)"
NUMBER_LINE = "Номер сеанса: %s. Назовите этот номер инженеру Tarvel."
CLAIM_WAIT = "Ожидаю, пока инженер Tarvel примет сеанс. Срок — до "
CLAIMED_LINE = "Инженер Tarvel принял сеанс %s."
ACCEPTED = "Инженер Tarvel принял сеанс %s. Ожидаю подключения."
ACCESS = "Доступ открыт. Инженер Tarvel может подключиться к прицелу."
ACCESS_LINE = "Инженер может подключиться к прицелу. Не закрывайте это окно до конца работы."
FOREIGN_CUT = "Появилось другое устройство, доступ инженера остановлен:\n   %s  (device)"
FOREIGN_SEEN = ("К компьютеру подключены другие устройства Android (по USB или по сети):\n"
                "   %s  (device)\n"
                "Отключите их (телефон, планшет, часы), чтобы инженер видел только прицел.")
ENGINEER_CLOSED = "Инженер завершил сеанс."
POWER_CYCLE = ("\nСеанс завершён. Выключите и снова включите прицел кнопкой питания:\n"
               "так на самом приборе закрывается сервисный доступ.")
# The whole request, on the state line's one line.
ENDED_STATE = ("Сеанс завершён. Выключите и снова включите прицел кнопкой питания: "
               "так на самом приборе закрывается сервисный доступ.")
FINISHING = "Завершаю сеанс, останавливаю ADB…"
NOT_STOPPED = "Не удалось остановить ADB этого окна. Перезагрузите компьютер."
SCOPE_MODEL = "Tarvel_Scope"
ARCHIVE = "android/repository/platform-tools_r37.0.3-win.zip"

# The close rules: a close winds the session down within 20 s, or the window says it could not.
CLOSE_BOUND = 20
# Generous bounds for one wait each: Wine is slow on a loaded machine. None measures speed.
WINDOW_LIMIT = 120
CLAIM_LIMIT = 90
CUT_LIMIT = 60


class Timeout(BaseException):
    """The story's own limit passed (BaseException: no handler on the way may swallow it)."""


class Story:
    """The steps as they go, and the limit that ends a story which hangs."""

    def __init__(self):
        self.started = time.monotonic()
        self.name = "start"
        self.waiting = "nothing yet"
        self.step_started = self.started
        self.phase = None
        signal.signal(signal.SIGALRM, self._expired)

    def say(self, text):
        print(text, flush=True)

    def step(self, name, waiting):
        self.name, self.waiting, self.step_started = name, waiting, time.monotonic()
        self.say("\n== [%6.1f s] %s" % (time.monotonic() - self.started, name))

    def wait_for(self, waiting):
        self.waiting = waiting

    def arm(self, seconds, phase):
        self.phase = (phase, seconds)
        signal.setitimer(signal.ITIMER_REAL, seconds)

    def disarm(self):
        signal.setitimer(signal.ITIMER_REAL, 0)

    def _expired(self, *_):
        raise Timeout()

    def where(self):
        return "step «%s» (%.0f s in it), waiting for %s" % (
            self.name, time.monotonic() - self.step_started, self.waiting)


def file_sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check(condition, message):
    if not condition:
        raise wt.Failure(message)


def log_lines(path):
    """The session log's lines without their time stamps."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return [re.sub(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ?", "", line.rstrip("\n"))
                for line in f]


class Session:
    """The peers, the Wine side and the kit of one story, and their teardown."""

    def __init__(self, args, story):
        self.args = args
        self.story = story
        self.say = story.say
        self.run = os.path.join(args.artifacts, "run")
        self.work = os.path.join(self.run, "localappdata")
        self.service = os.path.join(self.work, "Tarvel", "service")
        self.engineer_home = os.path.join(self.run, "engineer-home")
        for folder in (self.service, self.engineer_home):
            os.makedirs(folder)
        self.side = peers.SideBuilds(args.source, args.side_builds,
                                     os.path.join(args.artifacts, "side-builds.log"))
        self.adb = self.scope = self.https = self.relay = None
        self.display = self.wine = self.kit = self.window = None
        self.trusted = False
        self.devices = []
        self.number = None
        self.port = None
        self.planted = None

    # ---------------------------------------------------------------- peers and builds

    def prepare(self):
        limit = self.args.build_limit
        self.story.step("side builds: the Linux relay, emulated device and pin tool",
                        "cmake to build them in %s" % self.args.side_builds)
        device_tool, pin_tool, relay_program = self.side.linux_tools(limit)
        self.device_tool = device_tool

        self.story.step("peers: Debian's adb server, the scope, HTTPS, the relay",
                        "each peer to answer")
        self.adb = peers.DebianAdbServer(self.run)
        self.scope = peers.EmulatedDevice(device_tool, self.run, peers.free_emulator_port(),
                                          SCOPE_MODEL, self.adb)
        self.say("   Debian's adb server on port %d sees %s" % (self.adb.port, self.scope.serial))
        served = os.path.join(self.run, "https")
        archive = os.path.join(served, ARCHIVE)
        os.makedirs(os.path.dirname(archive))
        peers.run([os.path.join(self.args.source, "tools/demo/make-platform-tools"), archive,
                   "--adb", self.args.fake_adb], os.path.join(self.run, "archive.log"), 60,
                  "make-platform-tools")
        self.https = peers.HttpsServer(self.args.source, served,
                                       os.path.join(self.run, "https-state"))
        self.pin_file = os.path.join(self.run, "pin.json")
        with open(self.pin_file, "w") as out:
            done = subprocess.run([pin_tool, archive, self.https.url(ARCHIVE)], stdout=out,
                                  timeout=60)
        check(done.returncode == 0, "pin-platform-tools failed")
        with open(self.pin_file) as f:
            self.pin = json.load(f)
        self.adb_port = peers.free_port()
        self.relay = peers.Relay(self.args.source, relay_program,
                                 os.path.join(self.run, "relay-state"),
                                 self.side.config, self.adb_port, self.scope.serial,
                                 self.pin_file, os.path.join(self.run, "relay.log"))
        self.say("   relay on port %d; archive at %s; the kit's adb port %d" % (
            self.relay.info["relay_port"], self.https.url(ARCHIVE), self.adb_port))
        # Beside the kit's platform-tools folder, which the download replaces whole.
        with open(os.path.join(self.service, "fake-adb.conf"), "w") as f:
            f.write("server=forward\nupstream=%d\nclient=wire\n" % self.adb.port)

        self.story.step("side build: the program with the relay stand-in's configuration",
                        "cmake to build %s" % peers.SideBuilds.KIT)
        self.exe = self.side.kit(limit)
        if self.args.plant:
            self.exe = self.plant(self.exe)

    def plant(self, built):
        """The program in a folder of its own with copies of system DLLs planted beside it, as
        in a Downloads folder; Wine is told to prefer such files to its own, so a copy is
        loaded wherever the program's search would find it. Each leaves a marker once loaded."""
        folder = os.path.join(self.run, "downloads")
        os.makedirs(folder)
        exe = os.path.join(folder, os.path.basename(built))
        shutil.copy(built, exe)
        for dll in self.args.plant:
            shutil.copy(dll, os.path.join(folder, os.path.basename(dll)))
        stems = ",".join(os.path.splitext(os.path.basename(d))[0] for d in self.args.plant)
        os.environ["WINEDLLOVERRIDES"] = stems + "=n,b;mscoree,mshtml=;winemenubuilder.exe=d"
        self.planted = folder
        self.say("   the program in %s beside planted %s" % (folder, stems))
        return exe

    def planted_loaded(self):
        """The planted DLLs the program loaded (by their markers)."""
        if self.planted is None:
            return []
        return sorted(n[:-len(".loaded")] for n in os.listdir(self.planted)
                      if n.endswith(".loaded"))

    def foreign_device(self, model):
        taken = [self.scope.port] + [d.port for d in self.devices]
        device = peers.EmulatedDevice(self.device_tool, self.run,
                                      peers.free_emulator_port(taken), model, self.adb)
        self.devices.append(device)
        return device

    def engineer_adb(self, *words):
        """Debian's adb client on the relay's side, through the session's forward, naming the
        scope as the kit asks."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.engineer_home}
        words = ("-s", self.scope.serial) + words
        done = subprocess.run([peers.DEBIAN_ADB, "-H", "127.0.0.1", "-P", str(self.port), *words],
                              env=env, capture_output=True, text=True, timeout=60)
        answer = (done.stdout or done.stderr).strip()[:200]
        self.say("   engineer$ adb -H 127.0.0.1 -P %d %s -> %d %s" % (
            self.port, " ".join(words), done.returncode, answer))
        return done.returncode, done.stdout

    # ---------------------------------------------------------------- the window

    def start_kit(self):
        self.story.step("the program starts under Wine", "its window to show")
        percent = self.args.scaling
        if percent:
            self.display = wt.Display(*wt.FITS[percent])
            self.say("   at %d %% on a %dx%d screen with the work area %s" % (
                percent, *wt.FITS[percent][:2], self.display.work))
        else:
            self.display = wt.Display()
        self.wine = wt.Wine(types.SimpleNamespace(wine_run=self.args.wine_run,
                                                  probe=self.args.probe, kit=self.exe),
                            self.display)
        # The prefix keeps the last scaling the window tests set.
        self.wine.set_dpi((percent or 100) * 96 // 100)
        sw.trust(self.wine, self.args.trust_root, "add", self.https.ca)
        self.trusted = True
        self.kit = self.wine.start_kit(self.work, self.run)
        self.window = sw.Window(self.wine, self.display, self.kit, self.args.artifacts, self.say)
        w = self.window.await_(lambda w: True, WINDOW_LIMIT)
        check(w["title"].startswith("Tarvel — сервисное подключение к прицелу"), w["title"])
        if percent:
            wt.check_inside(w, self.display.work)

    def press_close(self, w):
        """«Закрыть» clicked with the mouse when the story runs at a scaling, where the button
        must be on the screen to be pressed; else WM_CLOSE, as the title-bar cross."""
        if self.args.scaling:
            wt.check_inside(w, self.display.work)
            wt.click(self.display, w, sw.CLOSE)
        else:
            self.window.close(w)

    def await_(self, waiting, want, limit=WINDOW_LIMIT):
        self.story.wait_for(waiting)
        return self.window.await_(want, limit)

    def log_has(self, w, text):
        return sw.log_form(text) in wt.text(w, sw.LOG)

    def first_start(self):
        self.story.step("first start: platform-tools downloaded, verified, unpacked",
                        "«%s» in the log" % DOWNLOADING)
        self.await_("«%s» in the log" % DOWNLOADING, lambda w: self.log_has(w, DOWNLOADING))
        line = SCOPE_VISIBLE % self.scope.serial
        w = self.await_("«%s» in the log" % line, lambda w: self.log_has(w, line))
        tools = os.path.join(self.service, "platform-tools")
        for name, digest in self.pin["files"].items():
            check(file_sha(os.path.join(tools, name)) == digest,
                  "%s is not the pinned file" % name)
        check(file_sha(os.path.join(tools, "adb.exe")) == file_sha(self.args.fake_adb),
              "adb.exe is not the stand-in")
        check(not os.path.exists(os.path.join(tools, "NOTICE.txt")),
              "an entry that is not pinned was unpacked")
        leftovers = [n for n in os.listdir(self.service) if n.startswith("platform-tools-")]
        check(not leftovers, "the download left %s" % leftovers)
        check(any("/" + ARCHIVE in r and '" 200 ' in r for r in self.https.requests()),
              "the HTTPS server served no archive: %s" % self.https.requests())
        self.window.shot("01-scope-visible", w)

    def session_number(self):
        self.story.step("the session number", "four digits in the window")
        w = self.await_("four digits and the claim wait in the window",
                        lambda w: re.fullmatch(r"\d{4}", wt.text(w, sw.NUMBER)) and
                        wt.text(w, sw.STATE).startswith(CLAIM_WAIT))
        self.number = wt.text(w, sw.NUMBER)
        check(self.log_has(w, NUMBER_LINE % self.number), "no «%s»" % NUMBER_LINE % self.number)
        self.port = self.relay.session_port(self.number)
        self.say("   session %s, forwarded on the relay's port %d" % (self.number, self.port))
        png = self.window.shot("02-session-number", w)
        check(self.window.colour(png, w, sw.NUMBER) == sw.ACCENT, "the number is not accented")

    def claim_and_hold(self):
        self.story.step("the engineer claims session %s" % self.number,
                        "«%s» as the state" % ACCEPTED % self.number)
        self.relay.engineer("claim", self.number)
        w = self.await_("«%s» as the state" % ACCEPTED % self.number,
                        lambda w: wt.text(w, sw.STATE) == ACCEPTED % self.number, CLAIM_LIMIT)
        check(self.log_has(w, CLAIMED_LINE % self.number), "no «%s»" % CLAIMED_LINE % self.number)
        png = self.window.shot("03-accepted", w)
        check(self.window.colour(png, w, sw.STATE) == sw.DARK,
              "the state before access is not dark")

        self.story.step("the engineer holds it: access", "«%s» as the state" % ACCESS)
        self.relay.engineer("hold", self.number)
        w = self.await_("«%s» as the state" % ACCESS,
                        lambda w: wt.text(w, sw.STATE) == ACCESS and self.log_has(w, ACCESS_LINE))
        png = self.window.shot("04-access", w)
        check(self.window.colour(png, w, sw.STATE) == sw.ACCENT,
              "the access state is painted %s, not the accent" % (
                  self.window.colour(png, w, sw.STATE),))

    def engineer_reaches_scope(self):
        self.story.wait_for("the scope's model through the tunnel")
        code, out = self.engineer_adb("shell", "getprop", "ro.product.model")
        check(code == 0 and out.strip() == SCOPE_MODEL,
              "the engineer's adb got %r, not the scope's model" % out)

    def engineer_cut_off(self):
        self.story.wait_for("the engineer's adb to find no scope")
        _, out = self.engineer_adb("shell", "getprop", "ro.product.model")
        check(SCOPE_MODEL not in out, "the engineer still reaches the scope")

    def session_log(self):
        return log_lines(os.path.join(self.service, "last-session.log"))

    def assert_no_kit_adb(self, when):
        self.story.wait_for("the kit's adb.exe to be gone")
        deadline = time.monotonic() + 10
        while sw.kit_adb_servers(self.work) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = sw.kit_adb_servers(self.work)
        check(not left, "%s, the kit's adb.exe still runs: %s" % (when, left))

    # ---------------------------------------------------------------- the end

    def report(self):
        """What a failed or timed-out story leaves to read, besides the artefact folder."""
        for title, path, lines in (
                ("the session log", os.path.join(self.service, "last-session.log"), 30),
                ("Debian's adb server", os.path.join(self.run, "debian-adb-server.log"), 10),
                ("the relay", os.path.join(self.run, "relay.log"), 20),
                ("the HTTPS server", os.path.join(self.run, "https-serve.log"), 10),
                ("the side builds", self.side.log, 15)):
            text = peers.tail(path, lines)
            if text:
                self.say("--- %s (%s):\n%s" % (title, path, text.rstrip()))
        if self.window is not None:
            with contextlib.suppress(Exception):
                w = self.wine.windows()
                with open(os.path.join(self.args.artifacts, "at-the-end.json"), "w") as f:
                    json.dump(w, f, ensure_ascii=False, indent=2)
                wt.screenshot(self.display, os.path.join(self.args.artifacts, "at-the-end.png"))

    def teardown(self, passed):
        """Ends everything of this story; the list of what was found still running. After a
        passed story the kit has ended by itself, and an adb.exe of its own that outlived it
        is the kit's fault; after a failure the kit may have been killed and left one."""
        problems = []
        attempt = contextlib.suppress(Exception, subprocess.TimeoutExpired)
        if self.kit is not None and self.kit.proc.poll() is None:
            with attempt:
                self.kit.kill()
        left = sw.kit_adb_servers(self.work)
        for pid, cmdline in left:
            self.say("   ending the kit's leftover adb.exe %d: %s" % (pid, cmdline))
            with attempt:
                os.kill(pid, signal.SIGKILL)
        if passed:
            problems += ["the kit's adb.exe: %s" % (p,) for p in left]
        if self.trusted:
            with attempt:
                sw.trust(self.wine, self.args.trust_root, "remove", self.https.ca)
        if self.wine is not None:
            with attempt:
                self.wine.end_session()
            prefix = "WINEPREFIX=" + self.wine.env["TARV_WINEPREFIX"]
            with attempt:
                peers.wait_until("end of the Wine processes",
                                 lambda: not peers.processes_with_env(prefix), 30)
            leftover = peers.processes_with_env(prefix)
            problems += ["a Wine process of the test: %s" % (p,) for p in leftover]
            if leftover:
                # Said above; ended here, so that the next test in this prefix starts clean.
                with attempt:
                    self.wine.stop_session()
        if self.display is not None:
            self.display.close()
        if self.relay is not None:
            with attempt:
                self.relay.stop()
            with attempt:
                peers.wait_until("end of the relay's sshd",
                                 lambda: not peers.alive(self.relay.sshd_pid()), 10)
            if peers.alive(self.relay.sshd_pid()):
                problems.append("the relay's sshd (%d)" % self.relay.sshd_pid())
            # Its handlers name the state folder, its sshd the runtime folder.
            runtime = self.relay.info.get("runtime_dir") or self.relay.state
            for folder in {self.relay.state, runtime}:
                problems += ["a process of the relay: %s" % (p,)
                             for p in peers.processes_mentioning(folder)]
            shutil.rmtree(self.relay.state, ignore_errors=True)  # its keys go with the run
        for device in self.devices + ([self.scope] if self.scope else []):
            with attempt:
                device.stop()
        if self.adb is not None:
            with attempt:
                self.adb.stop()
            if peers.alive(self.adb.pid()):
                problems.append("Debian's adb server (%d)" % self.adb.pid())
        if self.https is not None:
            with attempt:
                self.https.stop()
        problems += ["the kit's adb.exe: %s" % (p,) for p in sw.kit_adb_servers(self.work)]
        return problems


# -------------------------------------------------------------------- the stories

def reach_access(s):
    """Both stories begin alike: from the first start to the engineer on the scope."""
    s.start_kit()
    s.first_start()
    s.session_number()
    s.claim_and_hold()
    s.story.step("the engineer's adb through the tunnel", "the scope's model")
    s.engineer_reaches_scope()


def engineer_close(s):
    reach_access(s)

    phone = s.foreign_device("Phone")
    s.story.step("a foreign device appears: %s" % phone.serial, "access to be cut")
    cut = FOREIGN_CUT % phone.serial
    w = s.await_("«%s» in the log and a warning naming %s" % (cut, phone.serial),
                 lambda w: s.log_has(w, cut) and wt.text(w, sw.STATE) != ACCESS and
                 wt.text(w, sw.WARNING) in (sw.single_line(cut),
                                            sw.single_line(FOREIGN_SEEN % phone.serial)),
                 CUT_LIMIT)
    png = s.window.shot("05-foreign-device", w)
    check(s.window.colour(png, w, sw.WARNING) == sw.WARNING_RED, "the warning is not red")
    check(s.window.colour(png, w, sw.STATE) == sw.DARK, "the state is still accented")
    s.engineer_cut_off()

    s.story.step("the foreign device leaves", "«%s» again, without a warning" % ACCESS)
    phone.stop()
    before = wt.text(w, sw.LOG).count(ACCESS_LINE)
    w = s.await_("«%s» again, without a warning" % ACCESS,
                 lambda w: wt.text(w, sw.STATE) == ACCESS and wt.text(w, sw.WARNING) == "" and
                 wt.text(w, sw.LOG).count(ACCESS_LINE) > before, CUT_LIMIT)
    png = s.window.shot("06-access-again", w)
    check(s.window.colour(png, w, sw.STATE) == sw.ACCENT, "the access state is not accented")
    s.engineer_reaches_scope()

    s.story.step("the engineer closes the session",
                 "«%s» and the power-cycle note" % ENGINEER_CLOSED)
    s.relay.engineer("close", s.number, "done")
    end = ENGINEER_CLOSED + "\n" + POWER_CYCLE
    w = s.await_("«%s» and the power-cycle note in the log" % ENGINEER_CLOSED,
                 lambda w: s.log_has(w, end) and wt.text(w, sw.STATE) == ENDED_STATE)
    check(wt.enabled(w, sw.CLOSE), "the close button is disabled after the end")
    check(wt.text(w, sw.WARNING) == "", "a warning stays: " + wt.text(w, sw.WARNING))
    png = s.window.shot("07-engineer-closed", w)
    check(s.window.colour(png, w, sw.STATE) == sw.ACCENT, "the good end is not accented")
    lines = s.session_log()
    check("\n".join(lines).endswith(end), "the session log ends with: %s" % lines[-5:])
    s.assert_no_kit_adb("after the engineer's close")

    s.story.step("the owner closes the window", "the program's exit code")
    s.press_close(w)
    code = s.window.ended(60)
    check(code is not None, "the program did not end within 60 s of the close")
    check(code == 0, "exit code %d after the engineer's close, expected 0" % code)
    s.say("   the program ended with exit code %d" % code)


def window_close(s):
    reach_access(s)
    # The device checks' own short-lived adb clients may be running too: only servers count.
    servers = [p for p in sw.kit_adb_servers(s.work) if "nodaemon server" in p[1]]
    check(len(servers) == 1 and "-P %d nodaemon server" % s.adb_port in servers[0][1],
          "during access the kit runs one private adb server, not %s" % servers)

    s.story.step("the owner closes the window during access",
                 "the program to end within the close rules' %d s" % CLOSE_BOUND)
    w = s.window.await_(lambda w: True, WINDOW_LIMIT)
    s.press_close(w)
    with contextlib.suppress(Exception):  # the window may be gone already
        s.window.shot("05-closing", s.wine.windows()[0])
    # Wine itself takes a few seconds more to tear a process down on a loaded machine.
    code = s.window.ended(CLOSE_BOUND + 15)
    if code is None:
        shown = [wt.text(x, sw.STATE) for x in s.wine.windows() if x["pid"] == s.kit.pid]
        raise wt.Failure("the program still runs %d s after the close; it shows %s" % (
            CLOSE_BOUND + 15, shown))
    check(code == 0, "exit code %d after a close during access, expected 0" % code)
    s.say("   the program ended with exit code %d" % code)
    wt.screenshot(s.display, os.path.join(s.args.artifacts, "06-closed.png"))
    s.assert_no_kit_adb("once the window is closed")
    text = "\n".join(s.session_log())
    check(FINISHING in text, "no «%s» in the session log" % FINISHING)
    check(NOT_STOPPED not in text, "the close was forced: «%s»" % NOT_STOPPED)
    check(text.endswith(POWER_CYCLE), "no power-cycle note at the end of the session log")
    s.engineer_cut_off()


STORIES = {"engineer-close": engineer_close, "window-close": window_close}


def play(args, story, session):
    """The builds and the story under their limits; True when it passed, else says why not."""
    try:
        # The wait for the side folder counts against the builds' limit.
        story.arm(args.build_limit, "the builds")
        story.step("the side build folder", "any other run in %s to end" % args.side_builds)
        session.side.take()
        session.prepare()
        story.arm(args.limit, "the story")
        STORIES[args.story](session)
        return True
    except Timeout:
        story.say("\nTIMED OUT: the %d s limit of %s passed in %s" % (
            story.phase[1], story.phase[0], story.where()))
    except (wt.Failure, peers.Failure, sw.KitGaveUp) as e:
        story.say("\nFAILED in %s:\n  %s" % (story.where(), e))
    except KeyboardInterrupt:
        story.say("\nINTERRUPTED in %s" % story.where())
    finally:
        story.disarm()
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--story", required=True, choices=sorted(STORIES))
    parser.add_argument("--source", required=True)
    parser.add_argument("--side-builds", required=True)
    parser.add_argument("--fake-adb", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--trust-root", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--limit", type=int, default=480)
    parser.add_argument("--build-limit", type=int, default=900)
    parser.add_argument("--demo", action="store_true", help="print the session log at the end")
    parser.add_argument("--scaling", type=int, choices=sorted(wt.FITS),
                        help="display scaling in percent, on a laptop or desktop screen with a "
                             "task bar; the window is closed with a click on «Закрыть»")
    parser.add_argument("--plant", action="append", default=[],
                        help="a DLL to plant beside the program; the story fails if it loads")
    args = parser.parse_args()
    for name in ("source", "side_builds", "fake_adb", "probe", "trust_root", "wine_run",
                 "artifacts"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    args.plant = [os.path.abspath(p) for p in args.plant]
    for tool in ("Xvfb", "import", "convert") + (("xprop", "xdotool") if args.scaling else ()):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    if os.geteuid() != 0:
        print("skipped: the relay stand-in needs root")
        return SKIP

    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    story = Story()
    session = Session(args, story)
    passed = play(args, story, session)
    if not passed:
        session.report()
    elif args.demo:
        story.say("\n--- the session log:\n" + "\n".join(session.session_log()))
    story.step("teardown", "every process of the story to end")
    problems = session.teardown(passed)
    session.side.release()
    result = 0 if passed else 1
    loaded = session.planted_loaded()
    if loaded:
        story.say("PLANTED DLLs LOADED: %s" % ", ".join(loaded))
        result = 1
    for problem in problems:
        story.say("LEFT RUNNING: " + problem)
    if problems:
        result = 1
    shots = sorted(n for n in os.listdir(args.artifacts) if n.endswith(".png"))
    story.say("\nscreenshots in %s: %s" % (args.artifacts, ", ".join(shots) or "none"))
    story.say("%s: %s (%.0f s)" % ("passed" if result == 0 else "FAILED", args.story,
                                   time.monotonic() - story.started))
    return result


if __name__ == "__main__":
    sys.exit(main())
