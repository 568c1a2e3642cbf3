"""Shared parts of the relay stand-in: the request patterns, the state folders and their records.

Every program of the stand-in imports this module. An instance has two folders:

STATE, the caller's, anywhere (spaces, any letters, a folder only root may enter), keeps what
outlives a run:
  host_ed25519_key      the relay's host key (root only)
  enroll_ed25519        the enrollment key the kit carries (root only)

Its runtime folder, /run/tarvel-relay/states/DIGEST (DIGEST names STATE's path), holds all that
sshd and its helpers read or write as the relay's accounts, so they never need to reach into
STATE; relay-stop removes it:
  relay.json            settings written by relay-start
  sshd_config, sshd.pid, sshd.log
  host_ed25519_key      copy of the host key, enroll_ed25519.pub
  db/sessions/ID.json   one registration each, written by the registration handler
  db/lock               serialises writers
  db/enroll.log         one line per registration request
  svc/                  written by the session handler (connection log, used drop tokens)
"""

import base64
import binascii
import calendar
import fcntl
import hashlib
import json
import os
import re
import secrets
import struct
import time

ENROLL_USER = "tarvenroll"
SVC_USER = "tarvsvc"

# The kit checks the same patterns before it sends anything.
VERSION_RE = re.compile(r"[0-9A-Za-z._+-]{1,32}")
SERIAL_RE = re.compile(r"[A-Za-z0-9._:,-]{1,64}")
KEY_TYPE = "ssh-ed25519"
BASE64_RE = re.compile(r"[A-Za-z0-9+/]{4,200}={0,2}")
WORD_RE = re.compile(r"[\x21-\x7e]+")
NUMBER_RE = re.compile(r"[0-9]{4}")
ID_RE = re.compile(r"[0-9a-f]{32}")
MAX_COMMAND = 512

DEFAULTS = {
    "session_period": 4 * 3600,  # seconds from registration to the session's end
    "claim_period": 60 * 60,  # seconds the engineer has to claim
    "wait_interval": 3.0,  # seconds between TARV-WAIT lines
    "max_sessions": 100,
    "enroll_delay": 0.0,  # seconds the registration handler waits before answering
    "enroll_fault": "",  # "silent": no reply, exit 0; "fail": no reply, error text, exit 3;
    # "flood": the same with 80 KiB of error text
    "port_min": 20000,
    "port_max": 29999,
}
# Records of ended sessions are kept this long, so a late kit still hears why it ended.
KEEP_AFTER_END = 3600


def utc(ts):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(ts)))


def parse_utc(text):
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def ed25519_blob(text):
    """The raw public key from the Base64 of an ssh-ed25519 wire blob, or None."""
    if not BASE64_RE.fullmatch(text):
        return None
    try:
        blob = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None
    fields = []
    rest = blob
    while rest:
        if len(rest) < 4:
            return None
        (n,) = struct.unpack(">I", rest[:4])
        if len(rest) < 4 + n:
            return None
        fields.append(rest[4 : 4 + n])
        rest = rest[4 + n :]
    if len(fields) != 2 or fields[0] != KEY_TYPE.encode() or len(fields[1]) != 32:
        return None
    return fields[1]


# Root's, readable by everyone: sshd's helpers run as nobody and the relay's accounts.
RUN_ROOT = "/run/tarvel-relay"
STATES = RUN_ROOT + "/states"


RUNTIME_RE = re.compile(r"[0-9a-f]{24}")


class NotAnInstance(ValueError):
    pass


def runtime_dir(state):
    """The runtime folder of the instance whose STATE folder is `state` (any path), or `state`
    itself when it is one instance's runtime folder. Any other path under /run/tarvel-relay
    (the folder of all instances, say) is NotAnInstance."""
    path = os.path.abspath(state)
    if os.path.dirname(path) == STATES and RUNTIME_RE.fullmatch(os.path.basename(path)):
        return path
    real = os.path.realpath(path)
    if any(p == RUN_ROOT or p.startswith(RUN_ROOT + "/") for p in (path, real)):
        raise NotAnInstance("%s is not one instance's state or runtime folder" % state)
    name = path.encode("utf-8", "surrogateescape")
    return os.path.join(STATES, hashlib.sha256(name).hexdigest()[:24])


def sshd_of(pid, config):
    """The process is the sshd started with this configuration file."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    if b"/usr/sbin/sshd" in args and config.encode() in args:
        return True
    # A running listener rewrites its title into one string: "sshd: /usr/sbin/sshd -f CONFIG ...".
    return args[0].startswith(b"sshd: /usr/sbin/sshd -f " + config.encode() + b" ")


class Relay:
    """One stand-in instance, found by its STATE folder or its runtime folder."""

    def __init__(self, state):
        # Everything below is the runtime folder; its path goes into sshd_config and forced
        # commands, so it is plain by construction.
        self.state = runtime_dir(state)
        self.db = os.path.join(self.state, "db")
        self.sessions = os.path.join(self.db, "sessions")
        self.svc = os.path.join(self.state, "svc")

    def path(self, *parts):
        return os.path.join(self.state, *parts)

    def sshd_pid(self):
        """The pid of this instance's running sshd, or None (none recorded, or a stale record
        of one that is gone, say after the run that started it was killed)."""
        try:
            with open(self.path("sshd.pid")) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return None
        return pid if sshd_of(pid, self.path("sshd_config")) else None

    def settings(self):
        try:
            with open(self.path("relay.json")) as f:
                loaded = json.load(f)
        except FileNotFoundError:
            loaded = {}
        out = dict(DEFAULTS)
        out.update(loaded)
        return out

    def lock(self):
        """An exclusive lock on the records, released when the returned file is closed."""
        f = open(os.path.join(self.db, "lock"), "rb")
        fcntl.flock(f, fcntl.LOCK_EX)
        return f

    def records(self):
        out = []
        try:
            names = os.listdir(self.sessions)
        except FileNotFoundError:
            return out
        for name in sorted(names):
            if not name.endswith(".json") or not ID_RE.fullmatch(name[:-5]):
                continue
            rec = self.load(name[:-5])
            if rec is not None:
                out.append(rec)
        return out

    def load(self, sid):
        if not ID_RE.fullmatch(sid):
            return None
        try:
            with open(os.path.join(self.sessions, sid + ".json")) as f:
                return json.load(f)
        except (FileNotFoundError, ValueError):
            return None

    def save(self, rec):
        """Writes a record whole (readers never see half of one). Call under lock()."""
        final = os.path.join(self.sessions, rec["id"] + ".json")
        tmp = final + ".tmp"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o644)
        with os.fdopen(fd, "w") as f:
            json.dump(rec, f)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, final)

    def remove(self, sid):
        try:
            os.unlink(os.path.join(self.sessions, sid + ".json"))
        except FileNotFoundError:
            pass

    def by_number(self, number):
        """The live record with this session number."""
        now = time.time()
        for rec in self.records():
            if rec["number"] == number and now < rec["deadline"] + KEEP_AFTER_END:
                return rec
        return None


def new_id():
    return secrets.token_hex(16)


def state_of(rec, now):
    """What the session is now: ended sessions say why."""
    if now >= rec["deadline"]:
        return "closed", "expired"
    if rec["state"] == "closed":
        return "closed", rec.get("reason", "")
    if rec["state"] == "unclaimed" and now >= rec["claim_deadline"]:
        return "closed", "unclaimed"
    return rec["state"], ""
