#!/usr/bin/python3
"""setup_apt_test.py SOURCE: the set-up's view of the machine's own apt (scripts/setup-apt.sh).

The mirror comes from apt's own sources only, read through apt's configuration: each fixture is
a sources.list and a sources.list.d that APT_CONFIG points apt-config at. Another package
manager is seen whatever its name's length.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

source = sys.argv[1]
lib = os.path.join(source, "scripts", "setup-apt.sh")
failures = []


def expect(name, ok, detail=""):
    if not ok:
        failures.append("%s: %s" % (name, detail))


def codename():
    for line in open("/etc/os-release"):
        if line.startswith("VERSION_CODENAME="):
            return line.split("=", 1)[1].strip().strip('"')
    return ""


def bash(folder, snippet):
    conf = os.path.join(folder, "apt.conf")
    env = dict(os.environ, APT_CONFIG=conf)
    return subprocess.run(["bash", "-c", 'source "$1"; ' + snippet, "bash", lib],
                          env=env, capture_output=True, text=True, timeout=60)


def fixture(folder, name, files):
    root = os.path.join(folder, name)
    parts = os.path.join(root, "sources.list.d")
    os.makedirs(parts)
    for rel, text in files.items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)
    with open(os.path.join(root, "apt.conf"), "w") as f:
        f.write('Dir::Etc::sourcelist "%s/sources.list";\n' % root)
        f.write('Dir::Etc::sourceparts "%s/";\n' % parts)
    return root


def main():
    release = codename()
    if not release:
        print("FAILED: no VERSION_CODENAME in /etc/os-release")
        return 1
    folder = tempfile.mkdtemp(prefix="tarv-setup-apt-")
    try:
        r = release
        cases = [
            ("deb822, security first", {
                "sources.list.d/debian.sources":
                    "Types: deb\n# a comment\nURIs: http://security.example/debian-security\n"
                    "Suites: %s-security\nComponents: main\n\n"
                    "Types: deb\nURIs: http://mirror.example/debian/\n"
                    "Suites: %s %s-updates\nComponents: main\n" % (r, r, r)},
             "http://mirror.example/debian"),
            ("one-line with options, a third party first", {
                "sources.list":
                    "# deb http://commented.example/debian %s main\n"
                    "deb https://other.example/apt cloud-sdk-%s main\n"
                    "deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] "
                    "https://mirror.example/debian %s main contrib\n" % (r, r, r)},
             "https://mirror.example/debian"),
            ("a disabled entry and a disabled file", {
                "sources.list.d/a.sources":
                    "Enabled: no\nTypes: deb\nURIs: http://off.example/debian\nSuites: %s\n" % r,
                "sources.list.d/b.list.disabled": "deb http://off.example/debian %s main\n" % r,
                "sources.list.d/c.list": "deb-src http://mirror.example/debian %s main\n" % r},
             "http://mirror.example/debian"),
            ("cdrom only", {"sources.list": "deb cdrom:[Debian]/ %s main\n" % r}, None),
            ("no sources", {}, None),
            ("another release only", {
                "sources.list": "deb http://mirror.example/debian %s-backports main\n" % r},
             None),
        ]
        for i, (name, files, want) in enumerate(cases):
            root = fixture(folder, "case%d" % i, files)
            out = bash(root, "archive_uri")
            if want is None:
                expect(name, out.returncode == 1 and not out.stdout
                       and "no Debian archive for %s" % r in out.stderr,
                       "exit %d, said %r %r" % (out.returncode, out.stdout, out.stderr))
            else:
                expect(name, out.returncode == 0 and out.stdout == want,
                       "exit %d, said %r %r" % (out.returncode, out.stdout, out.stderr))

        # No mirror of its own in the set-up.
        for script in ("setup.sh", "setup-apt.sh"):
            text = open(os.path.join(source, "scripts", script)).read()
            expect("no built-in mirror in " + script,
                   "deb.debian.org" not in text and "ftp.debian.org" not in text)

        # Package managers by their command lines; a name longer than 15 characters included.
        bin_dir = os.path.join(folder, "bin")
        os.makedirs(bin_dir)
        shutil.copy("/bin/sleep", os.path.join(bin_dir, "dpkg"))
        with open(os.path.join(bin_dir, "unattended-upgrade"), "w") as f:
            f.write("import time\ntime.sleep(120)\n")
        for name, cmd in (("dpkg", [os.path.join(bin_dir, "dpkg"), "120"]),
                          ("unattended-upgrade",
                           ["/usr/bin/python3", os.path.join(bin_dir, "unattended-upgrade")])):
            proc = subprocess.Popen(cmd)
            try:
                deadline = time.monotonic() + 10
                while not os.path.exists("/proc/%d/cmdline" % proc.pid) or \
                        not open("/proc/%d/cmdline" % proc.pid, "rb").read().endswith(
                            (b"120\0", b"unattended-upgrade\0")):
                    if time.monotonic() > deadline:
                        break
                    time.sleep(0.02)
                out = bash(folder, "apt_busy")
                expect("busy while %s runs" % name, out.returncode == 0,
                       "exit %d: %s" % (out.returncode, out.stderr))
            finally:
                proc.kill()
                proc.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    for f in failures:
        print("FAILED", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
