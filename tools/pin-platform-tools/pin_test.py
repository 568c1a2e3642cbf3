#!/usr/bin/python3
"""pin_test.py PIN-TOOL: checks pin-platform-tools against digests made here."""

import hashlib
import json
import os
import subprocess
import sys
import tempfile
import warnings
import zipfile

tool = sys.argv[1]
contents = {"adb.exe": b"adb " * 5000, "AdbWinApi.dll": b"api", "AdbWinUsbApi.dll": b""}

with tempfile.TemporaryDirectory() as folder:
    good = os.path.join(folder, "platform-tools.zip")
    with zipfile.ZipFile(good, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("platform-tools/", b"")
        for name, data in contents.items():
            z.writestr("platform-tools/" + name, data)
        z.writestr("platform-tools/fastboot.exe", b"not pinned")
        # The first entry of a name is the one the kit unpacks; a later one never counts.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            z.writestr("platform-tools/adb.exe", b"decoy")
    url = "https://dl.example/android/repository/platform-tools_r37.0.3-win.zip"
    out = subprocess.run([tool, good, url], check=True, capture_output=True, text=True).stdout
    pin = json.loads(out)
    with open(good, "rb") as f:
        archive_digest = hashlib.sha256(f.read()).hexdigest()
    expected = {
        "url": url,
        "sha256": archive_digest,
        "files": {name: hashlib.sha256(data).hexdigest() for name, data in contents.items()},
        "size": os.path.getsize(good),
        # The unpacked lengths, not the compressed ones.
        "sizes": {name: len(data) for name, data in contents.items()},
    }
    assert pin == expected, (pin, expected)
    assert list(pin) == ["url", "sha256", "files", "size", "sizes"], list(pin)
    assert list(pin["files"]) == ["adb.exe", "AdbWinApi.dll", "AdbWinUsbApi.dll"], list(pin["files"])
    assert list(pin["sizes"]) == list(pin["files"]), list(pin["sizes"])
    assert out == json.dumps(expected, separators=(",", ":")) + "\n", out

    missing = os.path.join(folder, "missing.zip")
    with zipfile.ZipFile(missing, "w") as z:
        z.writestr("platform-tools/adb.exe", b"x")
    result = subprocess.run([tool, missing, url], capture_output=True, text=True)
    assert result.returncode == 1 and "AdbWinApi.dll" in result.stderr, result
    assert result.stdout == "", result.stdout
print("ok")
