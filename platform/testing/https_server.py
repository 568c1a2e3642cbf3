#!/usr/bin/python3
"""A local HTTPS server for the download tests, wrapped around one test program.

    https_server.py [--windows-paths] [--trust COMMAND... --] -- PROGRAM [ARGS...]

Makes a throw-away CA and a server certificate for 127.0.0.1, builds the
platform-tools archives the tests need, serves them on a free loopback port,
runs PROGRAM with TARV_TEST_HTTPS_MANIFEST naming a JSON manifest, and exits
with PROGRAM's exit code. --windows-paths writes the manifest's file paths in
the Z:\\ form a Windows program under Wine opens.

The program trusts only the system's roots, so the CA becomes one for the run:
"COMMAND add PEM" before PROGRAM and "COMMAND remove PEM" after it (under Wine:
the prefix's root store, which concurrent runs share, each with its own CA);
without --trust, PROGRAM runs in a mount namespace of its own whose
/etc/ssl/certs holds the system's bundle and the CA, so nothing outside changes.

A second port serves the same routes with a certificate from another CA that
is never trusted.

Routes:
  /a/NAME         the archive NAME
  /redirect/NAME  302 to /a/NAME
  /stall/NAME     the start of archive NAME, then nothing until the client leaves
  /hits/PATH      how many requests PATH has had so far (text)
  anything else   404
"""

import datetime
import hashlib
import http.server
import io
import json
import os
import secrets
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import warnings
import zipfile

FILES = ("adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll")
STAMP = (2024, 5, 1, 12, 0, 0)


def pseudo_random(seed, size):
    out = bytearray()
    block = seed.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


CONTENT = {
    # Large enough that a stalled download is stopped in the middle of the body.
    "adb.exe": pseudo_random("adb", 400 * 1024),
    "AdbWinApi.dll": pseudo_random("AdbWinApi", 20 * 1024),
    "AdbWinUsbApi.dll": pseudo_random("AdbWinUsbApi", 10 * 1024),
}
WRONG = b"not the pinned content\n"

S_IFREG, S_IFDIR, S_IFLNK, S_IFIFO = 0o100000, 0o040000, 0o120000, 0o010000


def entry(name, data, mode=S_IFREG | 0o644, system=3, dos=0):
    info = zipfile.ZipInfo(name, STAMP)
    info.create_system = system
    info.external_attr = (mode << 16) | dos if system == 3 else dos
    info.compress_type = zipfile.ZIP_DEFLATED if data else zipfile.ZIP_STORED
    return info, data


def archive(entries):
    buffer = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are the point of some archives
        with zipfile.ZipFile(buffer, "w") as z:
            for info, data in entries:
                z.writestr(info, data)
    return buffer.getvalue()


def tools(replace=None, drop=None, before=(), after=()):
    """The regular layout, with one pinned file replaced by other entries or dropped."""
    entries = [entry("platform-tools/", b"", S_IFDIR | 0o755, dos=0x10)]
    entries += list(before)
    for name in FILES:
        if name == drop:
            continue
        if replace and name in replace:
            entries += replace[name]
            continue
        mode = S_IFREG | (0o755 if name.endswith(".exe") else 0o644)
        entries.append(entry("platform-tools/" + name, CONTENT[name], mode))
    entries.append(entry("platform-tools/fastboot.exe", pseudo_random("fastboot", 4096), S_IFREG | 0o755))
    entries.append(entry("platform-tools/NOTICE.txt", b"notice\n"))
    entries += list(after)
    return archive(entries)


def build_archives():
    usb = "platform-tools/AdbWinUsbApi.dll"
    adb = "platform-tools/adb.exe"
    return {
        "good.zip": tools(),
        "missing.zip": tools(drop="AdbWinUsbApi.dll"),
        "dir-slash.zip": tools(replace={"AdbWinUsbApi.dll": [entry(usb + "/", b"", S_IFDIR | 0o755, dos=0x10)]}),
        # Exactly the pinned name, holding the pinned bytes, but marked as a folder.
        "dir-unix.zip": tools(replace={"AdbWinUsbApi.dll": [entry(usb, CONTENT["AdbWinUsbApi.dll"], S_IFDIR | 0o755, dos=0x10)]}),
        "dir-dos.zip": tools(replace={"AdbWinUsbApi.dll": [entry(usb, CONTENT["AdbWinUsbApi.dll"], system=0, dos=0x10)]}),
        "symlink.zip": tools(replace={"adb.exe": [entry(adb, CONTENT["adb.exe"], S_IFLNK | 0o777)]}),
        "fifo.zip": tools(replace={"adb.exe": [entry(adb, CONTENT["adb.exe"], S_IFIFO | 0o644)]}),
        "dup-first-good.zip": tools(after=[entry(adb, WRONG)]),
        "dup-first-bad.zip": tools(before=[entry(adb, WRONG)]),
        "bad-content.zip": tools(replace={"adb.exe": [entry(adb, WRONG)]}),
        "not-a-zip.zip": pseudo_random("junk", 5000),
    }


def make_certificates(folder, label):
    """A CA and a server certificate for 127.0.0.1 / localhost, made fresh for this run. The CA's
    name is this run's alone: Wine finds an issuer by name among every run's CAs."""
    ca_path = os.path.join(folder, label + "-ca.pem")
    cert_path = os.path.join(folder, label + "-server.pem")
    key_path = os.path.join(folder, label + "-server.key")
    ca_common_name = "Tarvel %s CA %s" % (label, secrets.token_hex(8))
    try:
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
    except ImportError:
        make_certificates_openssl(folder, ca_common_name, ca_path, cert_path, key_path)
        return ca_path, cert_path, key_path
    import ipaddress

    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, ca_common_name)])
    ca = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    cert = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")]))
        .issuer_name(ca_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=2))
        .add_extension(
            # Wine's name check reads only DNS entries, OpenSSL's only the IP entry for an address.
            x509.SubjectAlternativeName([
                x509.DNSName("localhost"), x509.DNSName("127.0.0.1"),
                x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
            critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(True, False, True, False, False, False, False, False, False), critical=True)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )
    with open(ca_path, "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return ca_path, cert_path, key_path


def make_certificates_openssl(folder, ca_common_name, ca_path, cert_path, key_path):
    ca_key, ext, csr = (ca_path + ".key", cert_path + ".ext", cert_path + ".csr")
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1\n")
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_path,
        "-days", "2", "-subj", "/CN=" + ca_common_name,
        "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key_path, "-out", csr,
        "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", csr, "-CA", ca_path, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert_path, "-days", "2", "-extfile", ext)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_bytes(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        state = self.server.state
        path = self.path
        if path.startswith("/hits/"):
            with state["lock"]:
                count = state["hits"].get(path[len("/hits"):], 0)
            self.send_bytes(200, str(count).encode(), "text/plain")
            return
        with state["lock"]:
            state["hits"][path] = state["hits"].get(path, 0) + 1
        archives = state["archives"]
        kind, _, name = path[1:].partition("/")
        if kind == "a" and name in archives:
            self.send_bytes(200, archives[name], "application/zip")
        elif kind == "redirect" and name in archives:
            self.send_bytes(302, b"moved\n", "text/plain", [("Location", "/a/" + name)])
        elif kind == "stall" and name in archives:
            body = archives[name]
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: 64 * 1024])
            self.wfile.flush()
            with state["lock"]:
                state["hits"]["/stalled/" + name] = state["hits"].get("/stalled/" + name, 0) + 1
            # Nothing more until the client gives up (or the run ends).
            self.connection.settimeout(120)
            try:
                while self.connection.recv(1):
                    pass
            except OSError:
                pass
            self.close_connection = True
        else:
            self.send_bytes(404, b"not found\n", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context, state):
        super().__init__(address, Handler)
        self.context = context
        self.state = state

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or hang up are part of the tests

    def get_request(self):
        sock, address = super().get_request()
        # The handshake runs in the handler's thread, so a silent client blocks only itself.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


SYSTEM_CERTS = "/etc/ssl/certs"
BUNDLE_NAME = "ca-certificates.crt"  # the file libcurl reads there


def parse(args):
    """(windows paths?, trust command or None, program) from the command line; None if bad."""
    windows, trust = False, None
    if args[:1] == ["--windows-paths"]:
        windows, args = True, args[1:]
    if args[:1] == ["--trust"]:
        if "--" not in args or args.index("--") < 2:
            return None
        end = args.index("--")
        trust, args = args[1:end], args[end + 1:]
    if args[:1] == ["--"]:
        args = args[1:]
    return (windows, trust, args) if args else None


def trust_step(trust, how, pem):
    done = subprocess.run(trust + [how, pem], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    if done.returncode != 0:
        print("https_server.py: %s %s failed (%d)\n%s%s" % (how, pem, done.returncode,
                                                           done.stdout, done.stderr),
              file=sys.stderr)
    return done.returncode == 0


def with_private_certs(folder, ca_path, program):
    """PROGRAM in a mount namespace of its own whose system certificate folder holds the
    system's bundle and the CA (a user namespace too, for a caller that is not root)."""
    certs = os.path.join(folder, "certs")
    os.mkdir(certs)
    with open(os.path.join(certs, BUNDLE_NAME), "wb") as bundle:
        system = os.path.join(SYSTEM_CERTS, BUNDLE_NAME)
        if os.path.exists(system):
            with open(system, "rb") as f:
                bundle.write(f.read() + b"\n")
        with open(ca_path, "rb") as f:
            bundle.write(f.read())
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    return unshare + ["sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"',
                      certs, SYSTEM_CERTS] + program


def serve(address, context, state):
    server = Server(address, context, state)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "https://127.0.0.1:%d" % server.server_address[1]


def main():
    parsed = parse(sys.argv[1:])
    if parsed is None:
        print(__doc__, file=sys.stderr)
        return 2
    windows, trust, program = parsed

    folder = tempfile.mkdtemp(prefix="tarv-https-")
    try:
        ca_path, cert_path, key_path = make_certificates(folder, "test")
        _, other_cert, other_key = make_certificates(folder, "untrusted")
        archives = build_archives()
        state = {"lock": threading.Lock(), "hits": {}, "archives": archives}
        bases = []
        for cert, key in ((cert_path, key_path), (other_cert, other_key)):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            bases.append(serve(("127.0.0.1", 0), context, state))

        shown = (lambda p: "Z:" + p.replace("/", "\\")) if windows else (lambda p: p)
        manifest = {
            "base": bases[0],
            "untrusted": bases[1],
            "archives": {name: hashlib.sha256(data).hexdigest() for name, data in archives.items()},
            "files": {name: hashlib.sha256(CONTENT[name]).hexdigest() for name in FILES},
            "wrong": hashlib.sha256(WRONG).hexdigest(),
        }
        manifest_path = os.path.join(folder, "manifest.json")
        with open(manifest_path, "w") as f:
            json.dump(manifest, f)

        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        env["TARV_TEST_HTTPS_MANIFEST"] = shown(manifest_path)
        if trust is None:
            return subprocess.call(with_private_certs(folder, ca_path, program), env=env)
        if not trust_step(trust, "add", shown(ca_path)):
            return 1
        try:
            code = subprocess.call(program, env=env)
        finally:
            # Only this run's CA: others may be trusted by runs going on beside this one.
            removed = trust_step(trust, "remove", shown(ca_path))
        return code if removed else code or 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
