#!/usr/bin/env python3
"""Fails when a program's import table names a DLL that is not a Known DLL.

Windows loads a Known DLL from System32 whatever lies beside the program; any other imported
DLL is looked for in the program's folder first, where a planted file of that name would run
with the owner's rights before the program's first line. Usage: import_table_test.py OBJDUMP EXE
"""
import re
import subprocess
import sys

# Known DLLs on every Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs) that bring no DLL outside that list. Add a name only after checking both;
# anything else is loaded at run time from System32 (platform/win32/system_dll.h). comdlg32 is
# a Known DLL but brings comctl32, which is not.
KNOWN_DLLS = {
    "advapi32.dll",
    "gdi32.dll",
    "kernel32.dll",
    "msvcrt.dll",
    "shell32.dll",
    "user32.dll",
    "ws2_32.dll",
}


def main():
    objdump, exe = sys.argv[1], sys.argv[2]
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    names = {n.lower() for n in re.findall(r"^\s*DLL Name:\s*(\S+)", dump, re.MULTILINE)}
    if not names:
        print(f"no import table read from {exe}")
        return 1
    planted = sorted(names - KNOWN_DLLS)
    if planted:
        print(f"{exe} imports DLLs that are not Known DLLs: {', '.join(planted)}")
        return 1
    print(f"imports: {', '.join(sorted(names))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
