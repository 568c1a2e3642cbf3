#!/usr/bin/python3
"""The adb stand-in's forwarding mode, natively: what the stories under Wine rely on.

  stand_in_test.py FAKE_ADB EMULATED_DEVICE

The stand-in (adb/testing/fake-adb, client=wire, server=forward) runs in front of Debian's adb
server with an emulated scope. Its devices listing is Debian's, Debian's client reaches the scope
through it, a probe that says nothing leaves it serving, a host:kill ends it but not the server
behind it, and a server behind it that is gone is a FAIL, as adb reports one.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile

import peers


def main(fake, device_tool):
    folder = tempfile.mkdtemp(prefix="tarv-stand-in-")
    adb = device = stand_in = None
    try:
        adb = peers.DebianAdbServer(folder)
        device = peers.EmulatedDevice(device_tool, folder, peers.free_emulator_port(),
                                      "Tarvel_Scope", adb)
        tools = os.path.join(folder, "platform-tools")
        os.makedirs(tools)
        shutil.copy(fake, os.path.join(tools, "adb"))
        stand_in_adb = os.path.join(tools, "adb")
        # One folder up, where it survives the kit's download.
        conf = os.path.join(folder, "fake-adb.conf")
        with open(conf, "w") as f:
            f.write("server=forward\nupstream=%d\nclient=wire\n" % adb.port)
        port = peers.free_port()

        def listening():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            except OSError:
                return False
            return True

        def client(*words):
            return subprocess.run([stand_in_adb, "-H", "127.0.0.1", "-P", str(port), *words],
                                  capture_output=True, timeout=30)

        def debian(*words):
            return subprocess.run([peers.DEBIAN_ADB, "-H", "127.0.0.1", "-P", str(port), *words],
                                  capture_output=True, timeout=30, env=adb.env)

        stand_in = peers.Background([stand_in_adb, "-P", str(port), "nodaemon", "server"],
                                    os.path.join(folder, "stand-in.log"))
        peers.wait_until("the stand-in listening", listening, 20)

        own = subprocess.run([peers.DEBIAN_ADB, "-P", str(adb.port), "devices"],
                             capture_output=True, env=adb.env, timeout=30)
        listed = client("devices")
        assert listed.returncode == 0, listed
        assert listed.stdout == own.stdout, (listed.stdout, own.stdout)
        assert device.serial.encode() + b"\tdevice\n" in listed.stdout, listed.stdout
        long_form = client("devices", "-l")
        assert b"model:Tarvel_Scope" in long_form.stdout, long_form.stdout

        model = debian("shell", "getprop", "ro.product.model")
        assert model.stdout == b"Tarvel_Scope\n", model
        text = "x" * 3000
        echoed = debian("shell", "echo", text)
        assert echoed.stdout == (text + "\n").encode(), echoed.stdout[:80]

        # A port probe: connects and hangs up without a request.
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            pass
        assert client("devices").returncode == 0

        killed = client("kill-server")
        assert killed.returncode == 0, killed
        assert stand_in.proc.wait(20) == 0
        assert device.serial in (adb.devices() or []), "the server behind it went too"
        gone = client("devices")
        assert gone.returncode == 1 and b"cannot connect" in gone.stderr, gone
        assert client("kill-server").returncode == 0, "no server counts as stopped"

        with open(conf, "w") as f:
            f.write("server=forward\nupstream=%d\nclient=wire\n" % peers.free_port())
        port = peers.free_port()
        stand_in = peers.Background([stand_in_adb, "-P", str(port), "nodaemon", "server"],
                                    os.path.join(folder, "stand-in.log"))
        peers.wait_until("the stand-in listening", listening, 20)
        failed = client("devices")
        assert failed.returncode == 1 and b"error: fake adb: no adb server" in failed.stderr, failed
    finally:
        for peer in (stand_in, device):
            if peer is not None:
                peer.stop()
        if adb is not None:
            adb.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
