"""The relay stand-in's side of sshd: which keys log in, registration, and the session shell.

sshd runs it in three ways (see sshd_config written by relay-start):
  keys STATE USER TYPE KEY   AuthorizedKeysCommand (as nobody): prints the allowed key line
  enroll STATE               forced command of tarvenroll: one registration per login
  shell STATE ID             forced command of a registered session key on tarvsvc

Nothing it receives from the client reaches a shell: the words of SSH_ORIGINAL_COMMAND are
checked against the patterns the kit uses and only then stored as data.
"""

import os
import secrets
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relaylib  # noqa: E402

PYTHON = "/usr/bin/python3"
HANDLER = os.path.abspath(__file__)


# What the "flood" fault writes: more than any client keeps of a reply.
FLOOD_BYTES = 80 * 1024


def out(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command_for(*args):
    # Every argument is a checked plain path or a hex id, so no quoting is needed or possible.
    return " ".join([PYTHON, "-I", HANDLER] + list(args))


# ----------------------------------------------------------------- keys

def keys(relay, user, key_type, key):
    if key_type != relaylib.KEY_TYPE or relaylib.ed25519_blob(key) is None:
        return 0
    if user == relaylib.ENROLL_USER:
        try:
            with open(relay.path("enroll_ed25519.pub")) as f:
                allowed = f.read().split()
        except FileNotFoundError:
            return 0
        if len(allowed) >= 2 and allowed[0] == key_type and allowed[1] == key:
            print('restrict,command="%s" %s %s' % (command_for("enroll", relay.state), key_type, key))
        return 0
    if user == relaylib.SVC_USER:
        now = time.time()
        for rec in relay.records():
            if rec["key"] != key or now >= rec["deadline"] + relaylib.KEEP_AFTER_END:
                continue
            # restrict turns everything off; port-forwarding comes back for this session's
            # own listen address only (sshd allows tarvsvc remote forwarding alone).
            print(
                'restrict,port-forwarding,permitlisten="127.0.0.1:%d",command="%s" %s %s'
                % (rec["port"], command_for("shell", relay.state, rec["id"]), key_type, key)
            )
        return 0
    return 0


# --------------------------------------------------------------- enroll

def refuse(reason, text):
    out("TARV-ERR %s %s" % (reason, text))
    return 1


def port_free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def enroll(relay):
    settings = relay.settings()
    request = os.environ.get("SSH_ORIGINAL_COMMAND")
    if request is None:
        return refuse("bad-request", "a command is required")
    if len(request) > relaylib.MAX_COMMAND:
        return refuse("bad-request", "request too long")
    words = request.split(" ")
    if not all(relaylib.WORD_RE.fullmatch(w) for w in words):
        return refuse("bad-request", "malformed request")
    if len(words) < 4 or len(words) > 8 or words[0] != "open":
        return refuse("bad-request", "expected: open VERSION KEYTYPE KEY [SERIAL...]")
    version, key_type, key, serials = words[1], words[2], words[3], words[4:]
    if not relaylib.VERSION_RE.fullmatch(version):
        return refuse("bad-request", "invalid kit version")
    if not all(relaylib.SERIAL_RE.fullmatch(s) for s in serials):
        return refuse("bad-request", "invalid serial")
    if key_type != relaylib.KEY_TYPE or relaylib.ed25519_blob(key) is None:
        return refuse("bad-key", "not an ssh-ed25519 public key")

    with open(os.path.join(relay.db, "enroll.log"), "a") as log:
        log.write("%s request %d\n" % (relaylib.utc(time.time()), os.getpid()))
    if settings["enroll_delay"] > 0:
        time.sleep(settings["enroll_delay"])
    # Faults a real relay may show, for the kit's tests.
    if settings["enroll_fault"] == "silent":
        return 0
    if settings["enroll_fault"] == "fail":
        sys.stderr.write("relay: internal error\n")
        return 3
    if settings["enroll_fault"] == "flood":
        sys.stderr.write("relay: " + "z" * FLOOD_BYTES + "\n")
        return 3

    with relay.lock():
        now = time.time()
        live = []
        for rec in relay.records():
            if now >= rec["deadline"] + relaylib.KEEP_AFTER_END:
                relay.remove(rec["id"])
            else:
                live.append(rec)
        if any(rec["key"] == key for rec in live):
            return refuse("bad-key", "this key is already registered")
        active = [r for r in live if relaylib.state_of(r, now)[0] != "closed"]
        if len(active) >= settings["max_sessions"]:
            return refuse("busy", "no free session slot, try again later")
        numbers = {r["number"] for r in live}
        ports = {r["port"] for r in live}
        free_numbers = [n for n in ("%04d" % i for i in range(10000)) if n not in numbers]
        if not free_numbers:
            return refuse("busy", "no free session number")
        port = None
        lo, hi = settings["port_min"], settings["port_max"]
        for _ in range(200):
            candidate = lo + secrets.randbelow(hi - lo + 1)
            if candidate not in ports and port_free(candidate):
                port = candidate
                break
        if port is None:
            return refuse("busy", "no free session port")
        start = int(now)
        rec = {
            "id": relaylib.new_id(),
            "number": free_numbers[secrets.randbelow(len(free_numbers))],
            "port": port,
            "key": key,
            "version": version,
            "serials": serials,
            "created": start,
            "deadline": start + int(settings["session_period"]),
            "claim_deadline": start + int(settings["claim_period"]),
            "state": "unclaimed",
            "reason": "",
            "drop": None,
        }
        relay.save(rec)
    out(
        "TARV-OK port=%d deadline=%s number=%s claim_deadline=%s"
        % (rec["port"], relaylib.utc(rec["deadline"]), rec["number"], relaylib.utc(rec["claim_deadline"]))
    )
    return 0


# ---------------------------------------------------------------- shell

def drop_used(relay, token):
    """True when this one-shot drop already happened; marks it used otherwise."""
    try:
        fd = os.open(os.path.join(relay.svc, "drop-" + token), os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
    except FileExistsError:
        return True
    os.close(fd)
    return False


def shell(relay, sid):
    settings = relay.settings()
    with open(os.path.join(relay.svc, "connections.log"), "a") as log:
        log.write("%s %s %d\n" % (relaylib.utc(time.time()), sid, os.getpid()))
    claimed_said = False
    hold_said = False

    def say(line):
        out(line)
        # Once it is noted here the line is sshd's to send: tests await its way to the kit.
        with open(os.path.join(relay.svc, "said.log"), "a") as said:
            said.write("%d %s\n" % (os.getpid(), line))

    while True:
        rec = relay.load(sid)
        if rec is None:
            sys.stderr.write("relay: this session is no longer registered\n")
            return 1
        now = time.time()
        state, reason = relaylib.state_of(rec, now)
        if state == "closed":
            say("TARV-CLOSED reason=" + reason)
            return 0
        drop = rec.get("drop")
        if drop and relaylib.ID_RE.fullmatch(drop.get("token", "")) and not drop_used(relay, drop["token"]):
            sys.stderr.write(drop.get("text", "") + "\n")
            sys.stderr.flush()
            return 1
        if state == "unclaimed":
            say("TARV-WAIT claim_deadline=" + relaylib.utc(rec["claim_deadline"]))
        elif state == "claimed" and not claimed_said:
            say("TARV-CLAIMED")
            claimed_said = True
        elif state == "held" and not hold_said:
            say("TARV-HOLD since=" + relaylib.utc(rec.get("held_at", now)))
            hold_said = True
        # The kit never writes; the end of our input is the end of its session.
        readable, _, _ = select.select([sys.stdin], [], [], settings["wait_interval"])
        if readable and not os.read(sys.stdin.fileno(), 4096):
            return 0


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: relay_handler.py keys|enroll|shell STATE ...\n")
        return 2
    mode, relay = argv[1], relaylib.Relay(argv[2])
    try:
        if mode == "keys" and len(argv) == 6:
            return keys(relay, argv[3], argv[4], argv[5])
        if mode == "enroll" and len(argv) == 3:
            return enroll(relay)
        if mode == "shell" and len(argv) == 4 and relaylib.ID_RE.fullmatch(argv[3]):
            return shell(relay, argv[3])
    except BrokenPipeError:
        return 0
    sys.stderr.write("relay_handler.py: bad arguments\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
