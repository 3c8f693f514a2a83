"""The shipped modules in an imitation of the host's application folder:
scripts/release runs this on the official CPython 3.12 for Windows under
Wine, in a folder holding the interpreter and the files of the host zip, and
on Linux with the Linux wheel installed, and compares what it prints.

    python as_shipped.py PAGE_DIR [--modules-from DIR [--version V]]

PAGE_DIR becomes sys._MEIPASS and gets an index.html with the Quenrith
option; importing Add_strategy_Morvane must add the Morvane option below it,
once. With --modules-from, both modules must be loaded from DIR (the host's
folder, not a build); with --version too, on Windows, what Windows' own
version API (the one behind a file's properties) reads from each module must
be the release's (printed to stderr, which is not compared). Then, from those modules, the seeded estimates of
Morvane_Percentage and seeded sessions of Morvane_Strategy against the
stand-in table (morvane_table), printed as scripts/windows/figures.py prints
them. Exits 1 on a failed check.
"""

from __future__ import annotations

import contextlib
import importlib
import importlib.util
import io
import os
import sys
import types
from pathlib import Path

QUENRITH = " " * 48 + '<option value="Quenrith">Quenrith</option> '
MORVANE = " " * 48 + '<option value="Morvane">Morvane</option>'
PAGE = ["<html>", "<body>", "<select>", " " * 48 + '<option value="Alder">Alder</option>', QUENRITH,
        " " * 48 + '<option value="Zephyr">Zephyr</option>', "</select>", "</body>", "</html>"]


def figures_module() -> types.ModuleType:
    module_spec = importlib.util.spec_from_file_location("figures", Path(__file__).with_name("figures.py"))
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def same_folder(path: str, folder: Path) -> bool:
    return os.path.normcase(str(Path(path).resolve().parent)) == os.path.normcase(str(folder.resolve()))


def file_properties(path: str) -> dict[str, str | None]:
    """The strings Windows' file properties show, through GetFileVersionInfoW."""
    import ctypes
    from ctypes import wintypes

    version = ctypes.WinDLL("version")
    size = version.GetFileVersionInfoSizeW(path, None)
    buffer = ctypes.create_string_buffer(size)
    if not size or not version.GetFileVersionInfoW(path, 0, size, buffer):
        return {}
    found = {}
    for name in ("ProductName", "FileDescription", "FileVersion", "ProductVersion", "OriginalFilename"):
        value, length = ctypes.c_wchar_p(), wintypes.UINT()
        query = f"\\StringFileInfo\\040904B0\\{name}"
        found[name] = value.value if version.VerQueryValueW(buffer, query, ctypes.byref(value), ctypes.byref(length)) else None
    return found


def main() -> int:
    page_dir = Path(sys.argv[1])
    modules_from = Path(sys.argv[sys.argv.index("--modules-from") + 1]) if "--modules-from" in sys.argv else None
    failures = []
    page = page_dir / "index.html"
    page.write_text("\n".join(PAGE) + "\n")
    sys._MEIPASS = str(page_dir)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        installer = importlib.import_module("Add_strategy_Morvane")
        importlib.import_module("Add_strategy_Morvane")  # once per process: nothing more
    expected = PAGE[:PAGE.index(QUENRITH) + 1] + [MORVANE] + PAGE[PAGE.index(QUENRITH) + 1:]
    lines = page.read_text().splitlines()
    if lines != expected or printed.getvalue():
        failures.append(f"the installer left the page as {lines!r} and printed {printed.getvalue()!r}")
    print(f"installer: {lines.count(MORVANE)} Morvane line below the Quenrith line")

    figures = figures_module()
    sys.modules["Spinwright"] = figures.host()
    sys.modules["Trendwick"] = types.ModuleType("Trendwick")
    import Morvane

    Morvane.Spinwright = figures.host()
    for module in (installer, Morvane):
        if modules_from is not None and not same_folder(module.__file__, modules_from):
            failures.append(f"{module.__name__} was loaded from {module.__file__}, not from {modules_from}")
    if "--version" in sys.argv and sys.platform == "win32":
        release = sys.argv[sys.argv.index("--version") + 1]
        for module in (installer, Morvane):
            shown = file_properties(module.__file__)
            print(f"as_shipped: {Path(module.__file__).name}'s properties: {shown}", file=sys.stderr)
            expected = {"ProductName": "Morvane", "FileVersion": release, "ProductVersion": release,
                        "OriginalFilename": Path(module.__file__).name}
            if any(shown.get(name) != value for name, value in expected.items()) or not shown.get("FileDescription"):
                failures.append(f"{module.__name__}'s properties show {shown}, not {expected}")
    with contextlib.redirect_stdout(io.StringIO()):  # the estimates' "Please wait" lines
        lines = [*figures.evaluation(Morvane), *figures.table_session()]
    for name, value in lines:
        print(f"{name}: {value}")
    for failure in failures:
        print(f"as_shipped: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
