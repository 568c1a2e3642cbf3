#!/usr/bin/python3
"""The release as the maker makes it, and what anyone can check of it.

  release_test.py build --source DIR --work DIR
      Makes a configuration with fresh keys and a throwaway code-signing certificate, then
      three releases: A from the source folder, B from a copy of it in another folder (both
      unsigned), and S, A signed. Later steps read work/a, work/b, work/s.
  release_test.py reproducible|package|signed|refused --source DIR --work DIR
  release_test.py starts --work DIR --probe EXE --wine-run SCRIPT
      The signed program started under Wine, up to its first refusal (no LOCALAPPDATA), through
      the window tests' own driver.
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

NAME = "Tarvel-Remote-Support"
FILES = (NAME + ".exe", NAME + ".zip", "SHA256SUMS")
PASSWORD = "throwaway signing password"
# A maker's name with what the resource compiler must carry: Cyrillic and quotes.
MAKER = 'ООО "Тарвел"'


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(cmd, **kw):
    print("+", " ".join(cmd), flush=True)
    return subprocess.run(cmd, **kw)


def release(source, work, dist, build, env=None, check_config=None):
    cmd = [os.path.join(source, "scripts", "release"), "--config",
           os.path.join(work, "config", "config.json"), "--dist", dist, "--build-dir", build,
           "--tools-dir", os.path.join(work, "tools"), "--maker", MAKER,
           # The stand-ins' configuration: loopback addresses, digests of zeros.
           "--test-release"]
    if check_config:
        cmd += ["--check-config", check_config]
    out = run(cmd, env=dict(os.environ, **(env or {})))
    check(out.returncode == 0, "release into %s ended with %d" % (dist, out.returncode))


def copy_sources(source, target):
    """The files a clone would hold (and the ones being written), nothing built."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-co", "--exclude-standard", "-z"],
                            check=True, capture_output=True).stdout.decode().split("\0")
    for rel in filter(None, listed):
        if rel.startswith(("dist/", "build/")) or not os.path.isfile(os.path.join(source, rel)):
            continue
        os.makedirs(os.path.dirname(os.path.join(target, rel)), exist_ok=True)
        shutil.copy2(os.path.join(source, rel), os.path.join(target, rel))


def make_certificate(folder):
    os.makedirs(folder, exist_ok=True)
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=Tarvel test signing",
                    "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    with open(os.path.join(folder, "password"), "w") as f:
        f.write(PASSWORD)
    p12 = os.path.join(folder, "sign.p12")
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
                    "-passout", "file:" + os.path.join(folder, "password")],
                   check=True, capture_output=True)
    return p12


def step_build(args):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A configuration for the relay stand-in, with fresh keys, as the build's own.
    subprocess.run(["bash", os.path.join(args.source, "tools", "dev-config", "make-dev-config"),
                    os.path.join(work, "config")], check=True)
    p12 = make_certificate(os.path.join(work, "signing"))
    epoch = subprocess.run(["git", "-C", args.source, "log", "-1", "--format=%ct"],
                           capture_output=True, text=True).stdout.strip() or "315532800"
    env = {"SOURCE_DATE_EPOCH": epoch}
    for k in ("SIGN_PKCS12", "SIGN_PASSWORD", "SIGN_PASSWORD_FILE", "SIGN_TIMESTAMP_URL"):
        os.environ.pop(k, None)

    release(args.source, work, os.path.join(work, "a"), os.path.join(work, "build-a"), env)
    copy = os.path.join(work, "elsewhere", "source")
    copy_sources(args.source, copy)
    release(copy, work, os.path.join(work, "b"), os.path.join(work, "elsewhere", "build"), env,
            check_config=os.path.join(work, "tools", "tools", "check-config", "check-config"))
    # Signed from A's build: nothing is compiled again. The password comes through the
    # environment (the way that needs the script's own plumbing, not osslsigncode's).
    signing = dict(env, SIGN_PKCS12=p12, SIGN_PASSWORD=PASSWORD)
    release(args.source, work, os.path.join(work, "s"), os.path.join(work, "build-a"), signing)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def step_reproducible(args):
    for name in FILES:
        a, b = read(os.path.join(args.work, "a", name)), read(os.path.join(args.work, "b", name))
        check(a == b, "%s differs between the two builds (%d and %d bytes)" %
              (name, len(a), len(b)))
    exe = read(os.path.join(args.work, "a", NAME + ".exe"))
    for folder in (args.source, args.work):
        check(os.fsencode(folder) not in exe, "the program holds the folder %s" % folder)


def sections(exe_path):
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", exe_path], check=True,
                         capture_output=True, text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", out, re.M)


def version_strings(exe_path):
    """The StringFileInfo values of the version resource, read from the PE's .rsrc section."""
    data = read(exe_path)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "not a PE image")
    count, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from(
        "<H", data, pe + 20)[0]
    table = pe + 24 + opt_size
    rsrc = None
    for i in range(count):
        name, vsize, vaddr, rsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if name.rstrip(b"\0") == b".rsrc":
            rsrc = (vaddr, raw)
    check(rsrc is not None, "no .rsrc section")
    vbase, raw = rsrc

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        for i in range(named + ids):
            ident, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * i)
            yield ident, target

    def first_leaf(offset):
        for _, target in entries(offset):
            if target & 0x80000000:
                return first_leaf(target & 0x7FFFFFFF)
            rva, size = struct.unpack_from("<II", data, raw + target)
            return data[raw + rva - vbase:raw + rva - vbase + size]
        raise Failure("empty resource directory")

    version = [t for ident, t in entries(0) if ident == 16]  # RT_VERSION
    check(version, "no version resource")
    block = first_leaf(version[0] & 0x7FFFFFFF)

    def node(pos):
        length, value_len, kind = struct.unpack_from("<HHH", block, pos)
        end = block.index(b"\0\0", pos + 6)
        while (end - pos - 6) % 2:
            end = block.index(b"\0\0", end + 1)
        key = block[pos + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        return length, value_len, kind, key, value_at

    values = {}

    def walk(pos, limit):
        while pos < limit:
            length, value_len, kind, key, value_at = node(pos)
            if length == 0:
                break
            if kind == 1 and value_len and key not in ("VS_VERSION_INFO", "StringFileInfo",
                                                        "VarFileInfo", "Translation"):
                text = block[value_at:value_at + 2 * value_len].decode("utf-16-le")
                values[key] = text.rstrip("\0")
            child = value_at + (value_len * 2 if kind == 1 else value_len)
            walk((child + 3) & ~3, pos + length)
            pos = (pos + length + 3) & ~3

    walk(0, len(block))
    fixed = block.find(struct.pack("<I", 0xFEEF04BD))
    check(fixed >= 0, "no fixed file information")
    ms, ls = struct.unpack_from("<II", block, fixed + 8)
    return values, (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def project_version(source):
    text = open(os.path.join(source, "CMakeLists.txt")).read()
    return re.search(r"project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)", text).groups()


def step_package(args):
    dist = os.path.join(args.work, "a")
    exe_path = os.path.join(dist, NAME + ".exe")
    exe = read(exe_path)

    with zipfile.ZipFile(os.path.join(dist, NAME + ".zip")) as z:
        infos = z.infolist()
        check([i.filename for i in infos] == [NAME + ".exe"],
              "the zip holds %s" % [i.filename for i in infos])
        check(z.read(infos[0]) == exe, "the zipped exe is not the released one")

    sums = read(os.path.join(dist, "SHA256SUMS")).decode()
    want = "".join("%s  %s\n" % (hashlib.sha256(read(os.path.join(dist, n))).hexdigest().upper(),
                                  n) for n in (NAME + ".exe", NAME + ".zip"))
    check(sums == want, "SHA256SUMS:\n%s\nexpected:\n%s" % (sums, want))
    verified = run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=dist, capture_output=True,
                   text=True)
    check(verified.returncode == 0, "sha256sum -c: " + verified.stdout + verified.stderr)

    names = sections(exe_path)
    check(".rsrc" in names and not [n for n in names if n.startswith((".debug", ".zdebug"))],
          "sections of a stripped program with resources: %s" % names)
    symbols = run(["x86_64-w64-mingw32-nm", exe_path], capture_output=True, text=True)
    check("no symbols" in symbols.stderr or not symbols.stdout.strip(), "symbols are left")

    values, fixed = version_strings(exe_path)
    major, minor, patch = project_version(args.source)
    version = "%s.%s.%s" % (major, minor, patch)
    want = {"FileVersion": version, "ProductVersion": version,
            "ProductName": "Tarvel Remote Support", "CompanyName": MAKER,
            "OriginalFilename": NAME + ".exe",
            "FileDescription": "Tarvel — сервисное подключение к прицелу"}
    for key, value in want.items():
        check(values.get(key) == value, "%s: %r, expected %r" % (key, values.get(key), value))
    check(fixed == (int(major), int(minor), int(patch), 0), "fixed file version %s" % (fixed,))

    # The resource compiler's own reading agrees with ours.
    rc = run(["x86_64-w64-mingw32-windres", "-J", "coff", "-O", "rc", "-i", exe_path],
             capture_output=True)
    if rc.returncode == 0:
        text = rc.stdout.decode("utf-8", "replace")
        check("FILEVERSION %s,%s,%s,0" % (major, minor, patch) in text.replace(", ", ","),
              "windres reads: " + text[:400])


def osslsigncode_verify(exe, cert):
    return run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe], capture_output=True,
               text=True)


def step_signed(args):
    cert = os.path.join(args.work, "signing", "cert.pem")
    signed = os.path.join(args.work, "s", NAME + ".exe")
    unsigned = os.path.join(args.work, "a", NAME + ".exe")
    ok = osslsigncode_verify(signed, cert)
    check(ok.returncode == 0, "osslsigncode verify:\n" + ok.stdout + ok.stderr)
    check("Tarvel test signing" in ok.stdout, "the signer is not named:\n" + ok.stdout)
    check(osslsigncode_verify(unsigned, cert).returncode != 0, "the unsigned exe verifies")

    # Apart from its signature the signed program is the unsigned one, byte for byte.
    stripped = os.path.join(args.work, "s", "unsigned-again.exe")
    if os.path.exists(stripped):
        os.remove(stripped)
    removed = run(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped],
                  capture_output=True, text=True)
    check(removed.returncode == 0, "remove-signature: " + removed.stdout + removed.stderr)
    a, b = bytearray(read(unsigned)), bytearray(read(stripped))
    # Signing pads the image to 8 bytes before the signature and rewrites the header checksum.
    padding = b[len(a):]
    check(len(padding) < 8 and not padding.strip(b"\0"), "%d bytes more" % len(padding))
    b = b[:len(a)]
    pe = struct.unpack_from("<I", a, 0x3C)[0]
    a[pe + 88:pe + 92] = b[pe + 88:pe + 92] = b"\0\0\0\0"
    check(a == b, "the signed program differs from the unsigned one outside its signature")

    with zipfile.ZipFile(os.path.join(args.work, "s", NAME + ".zip")) as z:
        check(z.read(NAME + ".exe") == read(signed), "the zip holds the unsigned program")


def step_refused(args):
    # make release without CONFIG: no default configuration, nothing built.
    out = run(["make", "-s", "-C", args.source, "release"], capture_output=True, text=True)
    check(out.returncode != 0 and "CONFIG=" in out.stdout + out.stderr,
          "make release without CONFIG: %d %s" % (out.returncode, out.stdout + out.stderr))
    # The template, and the stand-ins' configuration unless the release is a test release, are
    # refused by the check before anything is made: no release folder, no build folder.
    for name, config, line in (
            ("template", os.path.join(args.source, "resources", "release-config.template.json"),
             "host_key: "),
            ("development configuration", os.path.join(args.work, "config", "config.json"),
             "relay_host: ")):
        dist = os.path.join(args.work, "refused", "dist")
        build = os.path.join(args.work, "refused", "build")
        shutil.rmtree(os.path.join(args.work, "refused"), ignore_errors=True)
        out = run([os.path.join(args.source, "scripts", "release"), "--config", config,
                   "--dist", dist, "--build-dir", build, "--tools-dir",
                   os.path.join(args.work, "tools")], capture_output=True, text=True)
        check(out.returncode != 0, "the %s was released" % name)
        check(line in out.stdout, "%s: the check's lines are not shown:\n%s" % (name, out.stdout))
        check(not os.path.exists(build), "%s: the build folder was made" % name)
        check(not os.path.exists(dist), "%s: the release folder was made" % name)


def step_starts(args):
    kit = os.path.join(args.work, "s", NAME + ".exe")
    window_test = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "win-probe",
                               "window_test.py")
    out = run([sys.executable, window_test, "--case", "no-localappdata", "--kit", kit,
               "--probe", args.probe, "--wine-run", args.wine_run,
               "--artifacts", os.path.join(args.work, "starts")])
    if out.returncode == 77:
        sys.exit(77)
    check(out.returncode == 0, "the signed program did not start and refuse as it should")


STEPS = {"build": step_build, "reproducible": step_reproducible, "package": step_package,
         "signed": step_signed, "refused": step_refused, "starts": step_starts}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=sorted(STEPS))
    parser.add_argument("--source")
    parser.add_argument("--work", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--wine-run")
    args = parser.parse_args()
    try:
        STEPS[args.step](args)
    except (Failure, subprocess.CalledProcessError) as e:
        print("FAILED (%s): %s" % (args.step, e))
        return 1
    print("ok (%s)" % args.step)
    return 0


if __name__ == "__main__":
    sys.exit(main())
