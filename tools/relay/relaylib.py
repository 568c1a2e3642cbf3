"""Shared parts of the relay stand-in's scripts: where an instance lives and how to find its sshd.

The relay itself is tarvel-relay (server/) on OpenSSH sshd with the package's sshd settings;
these scripts only run it from a folder. An instance has two folders:

STATE, the caller's, anywhere (spaces, any letters, a folder only root may enter), keeps what
outlives a run:
  host_ed25519_key      the relay's host key (root only)
  enroll_ed25519        the enrollment key the kit carries (root only)
  engineer_ed25519      the key of the stand-in's engineer, who claims, holds and closes

Its runtime folder, /run/tarvel-relay/states/DIGEST (DIGEST names STATE's path), holds all that
sshd and the relay's accounts read or write, so they never need to reach into STATE; relay-stop
removes it:
  tarvel-relay          a root-owned copy of the program (sshd runs the key lookup only from a
                        path that root alone may write, up to /)
  handlers              what sshd runs as the relay's handlers: the test faults, then tarvel-relay
  state/                the relay's own state: host key, enroll_ed25519.pub, relay.conf, db/
  sshd_config, sshd-drop-in.conf, sshd.pid, sshd.log, known_hosts, netns
  log/enroll.log        one line per registration request that reached the handler
  log/shells.log        one line per session shell started
  drops/ID              a one-shot fault for session ID's next shell (engineer drop)
"""

import hashlib
import os
import re

ENROLL_USER = "tarvenroll"
SVC_USER = "tarvsvc"
ENGINEER_USER = "tarveng"
GROUP = "tarvel-relay"
# The engineer relay-start adds with STATE's engineer key.
ENGINEER = "stand-in"

# Root's, readable by everyone: sshd's helpers run as the relay's accounts.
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
        self.runtime = runtime_dir(state)
        self.program = os.path.join(self.runtime, "tarvel-relay")
        self.handlers = os.path.join(self.runtime, "handlers")
        self.state = os.path.join(self.runtime, "state")

    def path(self, *parts):
        return os.path.join(self.runtime, *parts)

    def sshd_pid(self):
        """The pid of this instance's running sshd, or None (none recorded, or a stale record
        of one that is gone, say after the run that started it was killed)."""
        try:
            with open(self.path("sshd.pid")) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return None
        return pid if sshd_of(pid, self.path("sshd_config")) else None

    def admin(self, *args):
        """tarvel-relay's own command line on this instance's state."""
        return [self.program, "--state", self.state, *args]
