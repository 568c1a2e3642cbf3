#!/usr/bin/python3
"""wine-run as a caller meets it, with the probe as the Windows program.

  wine_run_test.py --wine-run SCRIPT --probe EXE --work DIR

- A program runs whatever TMPDIR the caller has: unset, /tmp, or a folder of its own.
- Each CMake build tree has its own prefix: a program started from one tree keeps running while
  another tree's run ends its own session with everything in it.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wine_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("TMPDIR", "TARV_WINEPREFIX", "DISPLAY")}
    env.update(extra)
    return env


def probe_list(args, cwd, env):
    return subprocess.run([args.wine_run, args.probe, "list", "NoSuchWindowClass"], cwd=cwd,
                          env=env, capture_output=True, text=True, timeout=240)


def tmpdir_cases(args, own_tmp):
    for label, tmpdir in (("no TMPDIR", None), ("TMPDIR=/tmp", "/tmp"),
                          ("TMPDIR of its own", own_tmp)):
        env = wine_env(**({"TMPDIR": tmpdir} if tmpdir else {}))
        out = probe_list(args, os.getcwd(), env)
        check(out.returncode == 0 and out.stdout.split() == ["[", "]"],
              "%s: exit %d, said %r %r" % (label, out.returncode, out.stdout, out.stderr[-400:]))


def fake_tree(root, name):
    tree = os.path.join(root, name)
    os.makedirs(tree)
    with open(os.path.join(tree, "CMakeCache.txt"), "w") as f:
        f.write("# a build tree, as wine-run finds one\n")
    return tree


def prefix_cases(args, work):
    a, b = fake_tree(work, "tree-a"), fake_tree(work, "tree-b")
    env = wine_env()
    # A Windows program that runs until it is ended: ping with a long count.
    long_run = subprocess.Popen(
        [args.wine_run, args.probe, "run", "--", "C:\\windows\\system32\\ping.exe", "-n", "600",
         "127.0.0.1"], cwd=a, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 180
        while not os.path.exists(os.path.join(a, "wineprefix", ".tarv-ready")):
            check(long_run.poll() is None, "the program in tree A ended with %s" % long_run.poll())
            check(time.monotonic() < deadline, "tree A's prefix was never made")
            time.sleep(0.2)
        out = probe_list(args, b, env)
        check(out.returncode == 0, "tree B: exit %d: %s" % (out.returncode, out.stderr[-400:]))
        check(os.path.exists(os.path.join(b, "wineprefix", ".tarv-ready")),
              "tree B did not get a prefix of its own")
        stop = subprocess.run([args.wine_run, "--session-stop"], cwd=b, env=env,
                              capture_output=True, timeout=120)
        check(stop.returncode == 0, "tree B's --session-stop ended with %d" % stop.returncode)
        check(long_run.poll() is None,
              "tree B's --session-stop ended tree A's program (exit %s)" % long_run.poll())
    finally:
        subprocess.run([args.wine_run, "--session-stop"], cwd=a, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        try:
            long_run.wait(60)
        except subprocess.TimeoutExpired:
            long_run.kill()
            long_run.wait()
    check(long_run.returncode != 0, "tree A's program was not ended by its own session's stop")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(os.path.join(args.work, "tmp"))
    try:
        tmpdir_cases(args, os.path.join(args.work, "tmp"))
        prefix_cases(args, args.work)
    except (Failure, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e)
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
