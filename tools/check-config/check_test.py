#!/usr/bin/python3
"""check_test.py CHECK-CONFIG TEMPLATE MAKE-DEV-CONFIG: the release check against configurations made here.

Keys are made fresh with ssh-keygen; each broken configuration differs from a good one in one
field and must be refused with a line naming that field, and no output may hold key material.
"""

import json
import os
import subprocess
import sys
import tempfile

tool, template, make_dev_config = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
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


def run(folder, text, *flags):
    path = os.path.join(folder, "config.json")
    with open(path, "w") as f:
        f.write(text)
    out = subprocess.run([tool, *flags, path], capture_output=True, text=True)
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
            "size": 8 << 20,
            "sizes": {"adb.exe": 6 << 20, "AdbWinApi.dll": 100000, "AdbWinUsbApi.dll": 70000},
        },
        "allowed_serials": ["TARVEL0001", "emulator-5554"],
    }

    code, lines, _ = run(folder, json.dumps(good))
    expect("good configuration", code == 0, "exit %d: %s" % (code, lines))

    def pin(**change):
        return lambda c: c["platform_tools"].update(change)

    def files(change):
        return lambda c: c["platform_tools"]["files"].update(change)

    def sizes(change):
        return lambda c: c["platform_tools"]["sizes"].update(change)

    zero = "0" * 64

    # name, change, field of the expected line
    cases = [
        ("relay_host missing", lambda c: c.pop("relay_host"), "relay_host"),
        ("relay_host with blank", lambda c: c.update(relay_host="relay tarvel"), "relay_host"),
        ("relay_host an option", lambda c: c.update(relay_host="-oProxyCommand"), "relay_host"),
        ("relay_host dots", lambda c: c.update(relay_host="..."), "relay_host"),
        ("relay_host empty label", lambda c: c.update(relay_host="relay..example"),
         "relay_host"),
        ("relay_host address out of range", lambda c: c.update(relay_host="999.1.1.1"),
         "relay_host"),
        ("relay_host three parts", lambda c: c.update(relay_host="10.1.1"), "relay_host"),
        ("relay_host label ends in hyphen", lambda c: c.update(relay_host="relay-.example"),
         "relay_host"),
        ("relay_host loopback", lambda c: c.update(relay_host="127.0.0.1"), "relay_host"),
        ("relay_host localhost", lambda c: c.update(relay_host="LocalHost"), "relay_host"),
        ("relay_host private", lambda c: c.update(relay_host="192.168.1.20"), "relay_host"),
        ("relay_host shared", lambda c: c.update(relay_host="100.64.0.1"), "relay_host"),
        ("relay_host link-local", lambda c: c.update(relay_host="169.254.1.1"), "relay_host"),
        ("relay_host IPv6 loopback", lambda c: c.update(relay_host="::1"), "relay_host"),
        ("relay_host IPv6 unique local", lambda c: c.update(relay_host="fd00::5"), "relay_host"),
        ("relay_host mapped private", lambda c: c.update(relay_host="::ffff:10.0.0.1"),
         "relay_host"),
        ("relay_user an option", lambda c: c.update(relay_user="-oProxyCommand"), "relay_user"),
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
        ("enroll_key with a second key", lambda c: c.update(enroll_key=enroll + ecdsa_enroll),
         "enroll_key"),
        ("enroll_key with text after it", lambda c: c.update(enroll_key=enroll + "x\n"),
         "enroll_key"),
        ("enroll_key with text before it", lambda c: c.update(enroll_key="key:\n" + enroll),
         "enroll_key"),
        ("platform_tools missing", lambda c: c.pop("platform_tools"), "platform_tools"),
        ("url plain http", pin(url="http://dl.example/platform-tools.zip"), "platform_tools.url"),
        ("url without host", pin(url="https:///platform-tools.zip"), "platform_tools.url"),
        ("url loopback", pin(url="https://127.0.0.1:8443/platform-tools.zip"),
         "platform_tools.url"),
        ("url private with user", pin(url="https://me@10.2.3.4/platform-tools.zip"),
         "platform_tools.url"),
        ("url IPv6 loopback", pin(url="https://[::1]:8443/platform-tools.zip"),
         "platform_tools.url"),
        ("url localhost", pin(url="https://localhost/platform-tools.zip"), "platform_tools.url"),
        ("url host an option", pin(url="https://-x.example/platform-tools.zip"),
         "platform_tools.url"),
        ("sha256 zeros", pin(sha256=zero), "platform_tools.sha256"),
        ("size zero", pin(size=0), "platform_tools.size"),
        ("size negative", pin(size=-1), "platform_tools.size"),
        ("size string", pin(size="8388608"), "platform_tools.size"),
        ("size fraction", pin(size=1.5), "platform_tools.size"),
        ("sizes not an object", pin(sizes=[1, 2]), "platform_tools.sizes"),
        ("sizes entry string", sizes({"adb.exe": "big"}), 'platform_tools.sizes["adb.exe"]'),
        ("sizes entry negative", sizes({"AdbWinApi.dll": -5}),
         'platform_tools.sizes["AdbWinApi.dll"]'),
        ("sizes entry null", sizes({"AdbWinApi.dll": None}),
         'platform_tools.sizes["AdbWinApi.dll"]'),
        ("sizes of another file", sizes({"fastboot.exe": 10}),
         'platform_tools.sizes["fastboot.exe"]'),
        ("file digest zeros", files({"adb.exe": zero}), 'platform_tools.files["adb.exe"]'),
        ("sha256 upper case", pin(sha256=digest.upper()), "platform_tools.sha256"),
        ("sha256 63 digits", pin(sha256=digest[:63]), "platform_tools.sha256"),
        ("sha256 not hex", pin(sha256="g" * 64), "platform_tools.sha256"),
        ("files lack the usb dll",
         lambda c: (c["platform_tools"]["files"].pop("AdbWinUsbApi.dll"),
                    c["platform_tools"]["sizes"].pop("AdbWinUsbApi.dll")),
         "platform_tools.files"),
        ("file digest short", files({"AdbWinApi.dll": digest[:-1]}),
         'platform_tools.files["AdbWinApi.dll"]'),
        ("file with a path", files({"..\\adb.exe": digest}),
         r'platform_tools.files["..\\adb.exe"]'),
        ("file with a drive", files({"C:adb.exe": digest}), 'platform_tools.files["C:adb.exe"]'),
        ("file with a line feed", files({"adb\n.exe": digest}),
         r'platform_tools.files["adb\n.exe"]'),
        ("file with a control character", files({"adb\x01.exe": digest}),
         r'platform_tools.files["adb\u0001.exe"]'),
        ("file with a stream", files({"adb.exe:x": digest}), 'platform_tools.files["adb.exe:x"]'),
        ("file with a final dot", files({"adb.exe.": digest}), 'platform_tools.files["adb.exe."]'),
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

    # The development configuration is refused for owners, field by field, and passes as a
    # test release; a test release still refuses what no kit could use.
    # Given a relative folder, as a user types it.
    dev = os.path.join(folder, "dev")
    subprocess.run(["bash", make_dev_config, "dev"], cwd=folder, check=True)
    dev_text = open(os.path.join(dev, "config.json")).read()
    code, lines, _ = run(folder, dev_text)
    named = {line.split(": ")[0] for line in lines}
    want = {"relay_host", "platform_tools.url", "platform_tools.sha256",
            'platform_tools.files["adb.exe"]', 'platform_tools.files["AdbWinApi.dll"]',
            'platform_tools.files["AdbWinUsbApi.dll"]'}
    expect("development configuration", code == 1 and named == want,
           "exit %d, fields %s" % (code, sorted(named)))
    code, lines, _ = run(folder, dev_text, "--test-release")
    expect("development configuration as a test release", code == 0,
           "exit %d: %s" % (code, lines))
    broken_dev = json.loads(dev_text)
    broken_dev["relay_host"] = "999.1.1.1"
    code, lines, _ = run(folder, json.dumps(broken_dev), "--test-release")
    expect("test release with a bad relay_host",
           code == 1 and [l.split(": ")[0] for l in lines] == ["relay_host"],
           "exit %d: %s" % (code, lines))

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
            "platform_tools.size", 'platform_tools.sizes["adb.exe"]',
            'platform_tools.sizes["AdbWinApi.dll"]', 'platform_tools.sizes["AdbWinUsbApi.dll"]',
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
