#!/usr/bin/python3
"""check_test.py CHECK-CONFIG TEMPLATE: the release check against configurations made here.

Keys are made fresh with ssh-keygen; each broken configuration differs from a good one in one
field and must be refused with a line naming that field, and no output may hold key material.
"""

import json
import os
import subprocess
import sys
import tempfile

tool, template = sys.argv[1], sys.argv[2]
failures = []


def keygen(folder, name, kind, passphrase=""):
    path = os.path.join(folder, name)
    subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", passphrase, "-C", "", "-f", path],
                   check=True)
    with open(path) as f:
        private = f.read()
    with open(path + ".pub") as f:
        public = " ".join(f.read().split()[:2])
    return private, public


def run(folder, text):
    path = os.path.join(folder, "config.json")
    with open(path, "w") as f:
        f.write(text)
    out = subprocess.run([tool, path], capture_output=True, text=True)
    return out.returncode, out.stdout.splitlines(), out.stdout + out.stderr


def secret_pieces(*keys):
    """Runs of 12 characters from each key's Base64, which no output may contain."""
    pieces = []
    for key in keys:
        body = "".join(line for line in key.splitlines() if not line.startswith("-----"))
        body = body.replace(" ", "").removeprefix("ssh-ed25519").removeprefix("ecdsa-sha2-nistp256")
        pieces += [body[i:i + 12] for i in range(0, len(body) - 12, 12)]
    return pieces


def expect(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))


with tempfile.TemporaryDirectory() as folder:
    enroll, _ = keygen(folder, "enroll", "ed25519")
    _, host = keygen(folder, "host", "ed25519")
    ecdsa_enroll, ecdsa_host = keygen(folder, "ecdsa", "ecdsa")
    locked_enroll, _ = keygen(folder, "locked", "ed25519", "secret passphrase")
    secrets = secret_pieces(enroll, ecdsa_enroll, locked_enroll)
    digest = "0123456789abcdef" * 4
    good = {
        "relay_host": "relay.tarvel.example",
        "relay_port": 22,
        "relay_user": "tarvsvc",
        "enroll_user": "tarvenroll",
        "adb_port": 15037,
        "host_key": host,
        "enroll_key": enroll,
        "platform_tools": {
            "url": "https://dl.example/android/repository/platform-tools_r37.0.3-win.zip",
            "sha256": digest,
            "files": {"adb.exe": digest, "AdbWinApi.dll": digest, "AdbWinUsbApi.dll": digest},
        },
        "allowed_serials": ["TARVEL0001", "emulator-5554"],
    }

    code, lines, _ = run(folder, json.dumps(good))
    expect("good configuration", code == 0, "exit %d: %s" % (code, lines))

    def pin(**change):
        return lambda c: c["platform_tools"].update(change)

    def files(change):
        return lambda c: c["platform_tools"]["files"].update(change)

    # name, change, field of the expected line
    cases = [
        ("relay_host missing", lambda c: c.pop("relay_host"), "relay_host"),
        ("relay_host with blank", lambda c: c.update(relay_host="relay tarvel"), "relay_host"),
        ("relay_port 0", lambda c: c.update(relay_port=0), "relay_port"),
        ("relay_port 65536", lambda c: c.update(relay_port=65536), "relay_port"),
        ("relay_port string", lambda c: c.update(relay_port="22"), "relay_port"),
        ("relay_user empty", lambda c: c.update(relay_user=""), "relay_user"),
        ("enroll_user number", lambda c: c.update(enroll_user=7), "enroll_user"),
        ("adb_port 5037", lambda c: c.update(adb_port=5037), "adb_port"),
        ("adb_port negative", lambda c: c.update(adb_port=-1), "adb_port"),
        ("adb_port float", lambda c: c.update(adb_port=15037.5), "adb_port"),
        ("host_key ecdsa", lambda c: c.update(host_key=ecdsa_host), "host_key"),
        ("host_key two lines", lambda c: c.update(host_key=host + "\n" + host), "host_key"),
        ("host_key is the private key", lambda c: c.update(host_key=enroll), "host_key"),
        ("enroll_key ecdsa", lambda c: c.update(enroll_key=ecdsa_enroll), "enroll_key"),
        ("enroll_key with passphrase", lambda c: c.update(enroll_key=locked_enroll),
         "enroll_key"),
        ("enroll_key cut short", lambda c: c.update(enroll_key=enroll[:200]), "enroll_key"),
        ("enroll_key public", lambda c: c.update(enroll_key=host), "enroll_key"),
        ("platform_tools missing", lambda c: c.pop("platform_tools"), "platform_tools"),
        ("url plain http", pin(url="http://dl.example/platform-tools.zip"), "platform_tools.url"),
        ("url without host", pin(url="https:///platform-tools.zip"), "platform_tools.url"),
        ("sha256 upper case", pin(sha256=digest.upper()), "platform_tools.sha256"),
        ("sha256 63 digits", pin(sha256=digest[:63]), "platform_tools.sha256"),
        ("sha256 not hex", pin(sha256="g" * 64), "platform_tools.sha256"),
        ("files lack the usb dll",
         lambda c: c["platform_tools"]["files"].pop("AdbWinUsbApi.dll"), "platform_tools.files"),
        ("file digest short", files({"AdbWinApi.dll": digest[:-1]}),
         'platform_tools.files["AdbWinApi.dll"]'),
        ("file with a path", files({"..\\adb.exe": digest}), 'platform_tools.files["..\\adb.exe"]'),
        ("file with a drive", files({"C:adb.exe": digest}), 'platform_tools.files["C:adb.exe"]'),
        ("allowed_serials empty", lambda c: c.update(allowed_serials=[]), "allowed_serials"),
        ("allowed_serials string", lambda c: c.update(allowed_serials="TARVEL0001"),
         "allowed_serials"),
        ("serial with blank", lambda c: c.update(allowed_serials=["TARVEL0001", "TARVEL 2"]),
         "allowed_serials[1]"),
        ("serial empty", lambda c: c.update(allowed_serials=[""]), "allowed_serials[0]"),
    ]
    for name, change, field in cases:
        config = json.loads(json.dumps(good))
        change(config)
        code, lines, everything = run(folder, json.dumps(config, indent=2))
        expect(name, code == 1, "exit %d" % code)
        expect(name, any(line.startswith(field + ": ") for line in lines),
               "no line for %s in %s" % (field, lines))
        # Only that field, and the kit's own verdict on the whole, may be named.
        others = [l for l in lines if not l.startswith((field + ": ", "config: "))]
        expect(name, not others, "lines for other fields: %s" % others)
        expect(name, not any(s in everything for s in secrets), "key material in the output")

    # A syntax error right after the enrollment key: the position is told, never the text.
    broken = json.dumps(good, indent=2).replace('"adb_port"', '"adb_port" ::')
    code, lines, everything = run(folder, broken)
    expect("broken JSON", code == 1 and len(lines) == 1 and lines[0].startswith("config: "),
           "exit %d: %s" % (code, lines))
    expect("broken JSON", not any(s in everything for s in secrets), "key material in the output")

    # Every field at once wrong: each has its own line.
    code, lines, _ = run(folder, json.dumps({"relay_port": "x", "allowed_serials": [1]}))
    named = {line.split(": ")[0] for line in lines}
    want = {"relay_host", "relay_port", "relay_user", "enroll_user", "adb_port", "host_key",
            "enroll_key", "platform_tools", "allowed_serials[0]", "config"}
    expect("empty configuration", code == 1 and named == want,
           "exit %d, fields %s" % (code, sorted(named)))

    # The template fails on each placeholder until it is filled.
    code, lines, _ = run(folder, open(template).read())
    named = {line.split(": ")[0] for line in lines}
    want = {"relay_host", "host_key", "enroll_key", "platform_tools.url", "platform_tools.sha256",
            'platform_tools.files["adb.exe"]', 'platform_tools.files["AdbWinApi.dll"]',
            'platform_tools.files["AdbWinUsbApi.dll"]', "allowed_serials[0]",
            "allowed_serials[1]", "config"}
    expect("template", code == 1 and named == want, "exit %d, fields %s" % (code, sorted(named)))
    # Filled with the good values, the template's fields are all there is to fill.
    filled = json.load(open(template))
    for key in filled:
        filled[key] = good[key]
    expect("template keys", set(filled) == set(good), "keys %s" % sorted(filled))

for f in failures:
    print("FAILED", f)
sys.exit(1 if failures else 0)
