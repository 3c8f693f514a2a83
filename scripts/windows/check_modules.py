"""Checks the cross-built modules as Windows will load them: each .pyd
exports only its PyInit_ function, imports only from the interpreter's DLL
and from DLLs that every Windows has, and every name it imports from the
interpreter's DLL is one that DLL exports (a name it lacks would fail the
import with "The specified procedure could not be found").

    python scripts/windows/check_modules.py PATH/python312.dll MODULE.pyd ...

Reads the PE tables with mingw-w64's objdump; prints what each module
imports and exits 1 on any finding.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
# Part of every 64-bit Windows: the kernel and the C runtime that comes with
# the system (the Universal CRT's api-ms-win-crt-* forwarders included).
SYSTEM_DLLS = {"kernel32.dll", "ntdll.dll", "msvcrt.dll", "ucrtbase.dll", "advapi32.dll"}
SYSTEM_PREFIXES = ("api-ms-win-crt-",)


def pe_tables(path: str) -> tuple[list[str], dict[str, list[str]]]:
    """(exported names, {imported DLL: imported names})"""
    text = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True, check=True).stdout
    exports: list[str] = []
    imports: dict[str, list[str]] = {}
    section, dll = None, None
    for line in text.splitlines():
        if line.startswith("The Import Tables"):
            section = "imports"
        elif line.startswith("The Export Tables"):
            section = "exports"
        elif line.startswith("The ") and line.rstrip().endswith(")"):
            section = None
        elif section == "imports" and (match := re.match(r"\s*DLL Name: (\S+)", line)):
            dll = match.group(1)
            imports[dll] = []
        elif section == "imports" and dll and (match := re.match(r"\t[0-9a-f]+\t\s*\d+\s+(\S+)", line)):
            imports[dll].append(match.group(1))
        elif section == "exports" and line.startswith("[Ordinal/Name Pointer] Table"):
            section = "export names"
        elif section == "export names" and (match := re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)):
            exports.append(match.group(1))
    return exports, imports


def is_system(dll: str) -> bool:
    name = dll.lower()
    return name in SYSTEM_DLLS or name.startswith(SYSTEM_PREFIXES)


def check(module: str, interpreter_dll: str, interpreter_exports: set[str]) -> list[str]:
    name = os.path.basename(module).split(".")[0]
    exports, imports = pe_tables(module)
    problems = []
    if exports != [f"PyInit_{name}"]:
        problems.append(f"exports {exports}, not only PyInit_{name}")
    for dll, names in imports.items():
        if dll.lower() == interpreter_dll.lower():
            missing = sorted(set(names) - interpreter_exports)
            if missing:
                problems.append(f"imports from {dll} what it does not export: {', '.join(missing)}")
        elif not is_system(dll):
            problems.append(f"needs {dll}, which Windows does not have")
    if interpreter_dll.lower() not in {dll.lower() for dll in imports}:
        problems.append(f"does not link against {interpreter_dll}")
    print(f"{os.path.basename(module)}: exports {', '.join(exports)}; imports "
          + "; ".join(f"{dll} ({len(names)} names)" for dll, names in imports.items()))
    return problems


def main() -> int:
    interpreter, modules = sys.argv[1], sys.argv[2:]
    interpreter_exports, _ = pe_tables(interpreter)
    interpreter_dll = os.path.basename(interpreter)
    findings = [f"{os.path.basename(m)}: {p}" for m in modules for p in check(m, interpreter_dll, set(interpreter_exports))]
    for finding in findings:
        print(finding, file=sys.stderr)
    if not modules:
        print("no modules to check", file=sys.stderr)
        return 1
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
