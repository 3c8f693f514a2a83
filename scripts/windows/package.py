"""Packs the release's Windows artifacts from the cross-built modules, with
the same bytes on every run: entries sorted, every time stamp the commit's
(SOURCE_DATE_EPOCH), fixed permissions, one compression level.

    python scripts/windows/package.py host-zip  --modules DIR --guide FILE --version V --out ZIP
    python scripts/windows/package.py wheel     --modules DIR --package DIR --metadata DIST_INFO --out-dir DIR

host-zip: the two modules the host loads (`Morvane`, `Add_strategy_Morvane`),
the install guide (as INSTALL.txt, Windows line ends, the version filled in)
and SHA256SUMS of the three, in a folder named after the zip.

wheel: the cp312-win_amd64 wheel for players on Windows: the three modules
at the top, the stand-in package, and the dist-info whose METADATA and
entry_points.txt the build backend prepared (prepare_metadata_for_build_wheel),
with its own WHEEL and RECORD. It holds no test probe.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import sys
import time
import zipfile
from pathlib import Path

HOST_MODULES = ("Morvane.pyd", "Add_strategy_Morvane.pyd")
WHEEL_MODULES = ("Morvane.pyd", "Add_strategy_Morvane.pyd", "Morvane_odds.pyd")
WHEEL_TAG = "cp312-cp312-win_amd64"
ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a zip entry holds


def source_date() -> tuple[int, ...]:
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH))
    return time.gmtime(max(epoch, ZIP_EPOCH))[:6]


def write_zip(path: Path, entries: list[tuple[str, bytes]]) -> None:
    """Writes the entries in the order given, each a regular file (0644)."""
    date = source_date()
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_name(path.name + ".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data, compresslevel=9)
    partial.replace(path)


def sha256(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def host_zip(modules: Path, guide: Path, version: str, out: Path) -> None:
    folder = out.name.removesuffix(".zip")
    text = guide.read_text(encoding="utf-8").replace("@VERSION@", version)
    files = {name: (modules / name).read_bytes() for name in HOST_MODULES}
    files["INSTALL.txt"] = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
    # sha256sum's format, which `sha256sum -c` and PowerShell users alike can read.
    sums = "".join(f"{sha256(data)}  {name}\n" for name, data in sorted(files.items()))
    files["SHA256SUMS"] = sums.encode("ascii")
    write_zip(out, [(f"{folder}/{name}", data) for name, data in sorted(files.items())])


def record_hash(data: bytes) -> str:
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")


def wheel(modules: Path, package: Path, metadata: Path, out_dir: Path) -> Path:
    dist_info = metadata.name
    name, version = dist_info.removesuffix(".dist-info").split("-")
    files: dict[str, bytes] = {module: (modules / module).read_bytes() for module in WHEEL_MODULES}
    for path in sorted(package.rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
            files[f"{package.name}/{path.relative_to(package).as_posix()}"] = path.read_bytes()
    meta: dict[str, bytes] = {}
    for path in sorted(metadata.rglob("*")):
        relative = path.relative_to(metadata).as_posix()
        if path.is_file() and relative not in ("WHEEL", "RECORD"):
            meta[f"{dist_info}/{relative}"] = path.read_bytes()
    meta[f"{dist_info}/WHEEL"] = (
        "Wheel-Version: 1.0\n"
        "Generator: morvane scripts/release\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {WHEEL_TAG}\n").encode("ascii")
    entries = sorted(files.items()) + sorted(meta.items())
    record = "".join(f"{entry},{record_hash(data)},{len(data)}\n" for entry, data in entries)
    record += f"{dist_info}/RECORD,,\n"
    entries.append((f"{dist_info}/RECORD", record.encode("utf-8")))
    out = out_dir / f"{name}-{version}-{WHEEL_TAG}.whl"
    write_zip(out, entries)
    return out


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    host = commands.add_parser("host-zip")
    host.add_argument("--modules", type=Path, required=True)
    host.add_argument("--guide", type=Path, required=True)
    host.add_argument("--version", required=True)
    host.add_argument("--out", type=Path, required=True)
    player = commands.add_parser("wheel")
    player.add_argument("--modules", type=Path, required=True)
    player.add_argument("--package", type=Path, required=True)
    player.add_argument("--metadata", type=Path, required=True)
    player.add_argument("--out-dir", type=Path, required=True)
    args = parser.parse_args(argv)
    if args.command == "host-zip":
        host_zip(args.modules, args.guide, args.version, args.out)
        print(args.out)
    else:
        print(wheel(args.modules, args.package, args.metadata, args.out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
