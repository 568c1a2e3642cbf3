"""The real peers of a whole session of the Windows program, all on loopback and on the host.

Debian's adb server (the one the Windows adb stand-in hands its connections to), emulated
devices that announce themselves to it, the HTTPS server with the platform-tools archive, the
relay stand-in, the side builds the session needs, and the process checks of the end.
"""

import fcntl
import json
import os
import signal
import socket
import subprocess
import time

DEBIAN_ADB = "/usr/lib/android-sdk/platform-tools/adb"


class Failure(Exception):
    pass


def can_bind(port):
    """No one listens on the port (a closed connection waiting out its time may remain, as
    the emulated device allows)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_emulator_port(taken=()):
    """An odd emulator port (serial emulator-PORT-1) that no one uses, from the top of adb's
    range: the Linux tests take its bottom."""
    for port in range(5585, 5558, -2):
        if port not in taken and can_bind(port) and can_bind(port - 1):
            return port
    raise Failure("no free emulator port in 5559..5585")


def wait_until(what, ready, limit, interval=0.2):
    deadline = time.monotonic() + limit
    while True:
        value = ready()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("no %s within %d s" % (what, limit))
        time.sleep(interval)


def tail(path, lines=40):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


class Background:
    """A child process of ours with its output in a file, in a process group of its own."""

    def __init__(self, argv, log, env=None):
        self.log = log
        with open(log, "ab") as out:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, env=env,
                                         start_new_session=True)

    def alive(self):
        return self.proc.poll() is None

    def stop(self, grace=10):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(grace)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        return self.proc.returncode


def run(argv, log, limit, what, cwd=None, env=None):
    """A command whose output goes to `log`; a Failure naming `what` when it fails."""
    with open(log, "ab") as out:
        out.write(("$ %s\n" % " ".join(argv)).encode())
        out.flush()
        try:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, cwd=cwd, env=env, timeout=limit)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not finish within %d s; see %s" % (what, limit, log))
    if done.returncode != 0:
        raise Failure("%s failed (exit %d):\n%s" % (what, done.returncode, tail(log, 30)))


class DebianAdbServer:
    """Debian's adb server on a port of its own. It looks for no emulator by itself (the Linux
    tests' devices stay out of sight) and sees the devices that announce themselves to it."""

    def __init__(self, folder):
        self.port = free_port()
        self.home = os.path.join(folder, "adb-server-home")
        os.makedirs(self.home, exist_ok=True)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "ADB_LOCAL_TRANSPORT_MAX_PORT": "5553", "ADB_MDNS": "0"}
        self.proc = Background([DEBIAN_ADB, "-P", str(self.port), "nodaemon", "server"],
                               os.path.join(folder, "debian-adb-server.log"), self.env)
        wait_until("answer from Debian's adb server on port %d" % self.port,
                   lambda: self.devices() is not None, 30)

    def devices(self):
        """The serials it lists, or None while it does not answer."""
        try:
            out = subprocess.run([DEBIAN_ADB, "-P", str(self.port), "devices"], env=self.env,
                                 capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            return None
        if out.returncode != 0 or not out.stdout.startswith("List of devices attached"):
            return None
        return [line.split("\t")[0] for line in out.stdout.splitlines()[1:] if "\t" in line]

    def pid(self):
        return self.proc.proc.pid

    def stop(self):
        subprocess.run([DEBIAN_ADB, "-P", str(self.port), "kill-server"], env=self.env,
                       capture_output=True, timeout=20)
        try:
            self.proc.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.stop()


class EmulatedDevice:
    """tools/emulated-device on an emulator port, announced to one adb server."""

    def __init__(self, tool, folder, port, model, server):
        self.port = port
        self.serial = "emulator-%d" % (port - 1)
        log = os.path.join(folder, "device-%d.log" % port)
        self.proc = Background([tool, "--port", str(port), "--model", model,
                                "--register-with", str(server.port)], log)
        wait_until("ready line from the emulated device on port %d" % port,
                   lambda: "ready " in tail(log) or not self.proc.alive(), 20)
        if not self.proc.alive():
            raise Failure("the emulated device on port %d ended:\n%s" % (port, tail(log)))
        wait_until("%s in the list of Debian's adb server" % self.serial,
                   lambda: self.serial in (server.devices() or []), 20)

    def stop(self):
        self.proc.stop()


class HttpsServer:
    """tools/demo/https-serve over a folder, with a throw-away authority."""

    def __init__(self, source, root, state):
        self.state = state
        self.proc = Background([os.path.join(source, "tools/demo/https-serve"), root, state],
                               os.path.join(os.path.dirname(state), "https-serve.log"))
        port_file = os.path.join(state, "port")
        wait_until("port of the HTTPS server", lambda: os.path.exists(port_file), 30)
        with open(port_file) as f:
            self.port = int(f.read())
        self.ca = os.path.join(state, "ca.pem")

    def url(self, path):
        return "https://127.0.0.1:%d/%s" % (self.port, path)

    def requests(self):
        """The request lines it logged, e.g. 'GET /a/b.zip HTTP/1.1" 200'."""
        return [line for line in tail(self.proc.log, 1000).splitlines() if '"GET ' in line]

    def stop(self):
        self.proc.stop()


class Relay:
    """The relay stand-in of tools/relay (the Linux tarvel-relay `program` on OpenSSH sshd):
    started with a kit configuration, driven as the engineer, stopped with everything it
    started."""

    def __init__(self, source, program, state, kit_config, adb_port, serial, pin_file, log):
        self.tools = os.path.join(source, "tools/relay")
        self.state = state
        self.log = log
        with open(log, "ab") as out:
            done = subprocess.run(
                [os.path.join(self.tools, "relay-start"), state, "--relay-program", program,
                 "--kit-config", kit_config,
                 "--adb-port", str(adb_port), "--allowed-serial", serial,
                 "--platform-tools", pin_file, "--wait-interval", "0.5"],
                stdout=subprocess.PIPE, stderr=out, timeout=60)
        if done.returncode != 0:
            raise Failure("relay-start failed:\n" + tail(log))
        self.info = json.loads(done.stdout)
        self.stopped = False

    def engineer(self, *words):
        done = subprocess.run([os.path.join(self.tools, "engineer"), self.state, *words],
                              capture_output=True, text=True, timeout=30)
        with open(self.log, "a") as out:
            out.write("$ engineer %s\n%s%s" % (" ".join(words), done.stdout, done.stderr))
        if done.returncode != 0:
            raise Failure("engineer %s failed: %s" % (" ".join(words), done.stderr.strip()))
        return done.stdout

    def session_port(self, number):
        for line in self.engineer("list").splitlines():
            fields = line.split()
            if len(fields) >= 2 and fields[0] == number:
                return int(fields[1])
        raise Failure("the relay lists no session %s" % number)

    def sshd_pid(self):
        return self.info["pid"]

    def stop(self):
        if not self.stopped:
            self.stopped = True
            run([os.path.join(self.tools, "relay-stop"), self.state], self.log, 60, "relay-stop")


class SideBuilds:
    """The builds a session needs beside the Windows preset's own: the program with the relay
    stand-in's configuration (a Windows build folder of its own, only that target), and the
    Linux relay, emulated device and pin tool. Incremental after the first run; one run at a
    time (the Windows tree's wire tests take the Linux relay from here too)."""

    KIT = "Tarvel-Remote-Support"

    def __init__(self, source, root, log):
        self.source = source
        self.root = root
        self.log = log
        self.config = os.path.join(root, "kit-config.json")
        os.makedirs(root, exist_ok=True)

    def take(self):
        """The folder for this run alone: another run (the demo beside the tests) waits. Held
        until release() or the end of the process."""
        self.lock = open(os.path.join(self.root, ".lock"), "w")
        fcntl.flock(self.lock, fcntl.LOCK_EX)

    def release(self):
        if getattr(self, "lock", None):
            self.lock.close()
            self.lock = None

    def _configure(self, folder, preset, *options, limit):
        if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            run(["cmake", "--preset", preset, "-B", folder, *options], self.log, limit,
                "configuring the %s side build" % preset, cwd=self.source)

    def linux_tools(self, limit):
        """The Linux tools: (emulated device, pin tool, tarvel-relay)."""
        folder = os.path.join(self.root, "linux")
        self._configure(folder, "linux", limit=limit)
        run(["cmake", "--build", folder, "--target", "tarv-emulated-device", "pin-platform-tools",
             "tarvel-relay"], self.log, limit, "building the Linux tools", cwd=self.source)
        return (os.path.join(folder, "tools/emulated-device/tarv-emulated-device"),
                os.path.join(folder, "tools/pin-platform-tools/pin-platform-tools"),
                os.path.join(folder, "server/tarvel-relay"))

    def kit(self, limit):
        """The program, built with the configuration now in self.config."""
        folder = os.path.join(self.root, "kit")
        self._configure(folder, "windows", "-DTARV_CONFIG_JSON=" + self.config, limit=limit)
        run(["cmake", "--build", folder, "--target", self.KIT], self.log, limit,
            "building the program with the relay stand-in's configuration", cwd=self.source)
        return os.path.join(folder, "app", self.KIT + ".exe")


def _proc_text(pid, name):
    try:
        with open("/proc/%d/%s" % (pid, name), "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace")
    except OSError:
        return None


def processes():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def processes_mentioning(needle):
    """(pid, command line) of every live process whose command line holds `needle`, letter
    case aside (Wine shows a Windows program's command line with its Windows path)."""
    out = []
    for pid in processes():
        cmdline = _proc_text(pid, "cmdline")
        if cmdline and needle.lower() in cmdline.lower() and alive(pid):
            out.append((pid, cmdline.strip()))
    return out


def processes_with_env(entry):
    """(pid, command line) of every live process whose environment holds NAME=VALUE."""
    wanted = entry.encode()
    out = []
    for pid in processes():
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if wanted in env and alive(pid):
            out.append((pid, (_proc_text(pid, "cmdline") or "").strip()))
    return out


def alive(pid):
    state = _proc_text(pid, "stat")
    return state is not None and ") Z " not in state
