#!/usr/bin/env python3
"""Runs a program under Wine with planted copies of system DLLs beside it, Wine told to prefer
such files over its own, and checks which copies were loaded (each leaves a marker).

The plain importer must load the planted iphlpapi.dll and NETAPI32.DLL, which proves the set-up
catches a program that imports a DLL or loads one by its bare name; the kit's probe must load
none and still reach the real functions. The real program, whole session included, is planted
the same way by the dll_planting_session test (tests/windows-session/session_story.py --plant).
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile


def run_case(args, name, program, want_loaded, want_exit):
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f"{name}-", dir=args.work))
    try:
        exe = folder / pathlib.Path(program).name
        shutil.copy(program, exe)
        for dll in args.dll:
            shutil.copy(dll, folder / pathlib.Path(dll).name)
        stems = ",".join(pathlib.Path(d).stem for d in args.dll)
        env = dict(os.environ)
        env["WINEDLLOVERRIDES"] = f"{stems}=n,b;mscoree,mshtml=;winemenubuilder.exe=d"
        run = subprocess.run([args.wine_run, str(exe)], cwd=folder, env=env, timeout=240,
                             capture_output=True, text=True)
        # Windows names a module as the importer spelled it.
        loaded = sorted(p.name[: -len(".loaded")].lower() for p in folder.glob("*.loaded"))
        problems = []
        if loaded != sorted(want_loaded):
            problems.append(f"planted DLLs loaded: {loaded or 'none'}, expected "
                            f"{sorted(want_loaded) or 'none'}")
        if want_exit is not None and run.returncode != want_exit:
            problems.append(f"exit code {run.returncode}, expected {want_exit}")
        if problems:
            print(f"{name}: " + "; ".join(problems))
            print(run.stdout + run.stderr)
            return False
        print(f"{name}: planted DLLs loaded: {loaded or 'none'}")
        return True
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--plain", required=True, help="a program importing iphlpapi.dll")
    parser.add_argument("--probe", required=True, help="the kit's probe")
    parser.add_argument("--dll", action="append", required=True, help="a planted DLL")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    ok = run_case(args, "plain", args.plain, ["iphlpapi.dll", "netapi32.dll"], None)
    ok = run_case(args, "kit", args.probe, [], 0) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
