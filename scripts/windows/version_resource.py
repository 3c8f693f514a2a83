"""Reads the version resource of Windows modules (.pyd, .dll, .exe): what
the Details tab of a file's properties in Windows' Explorer shows.

    python scripts/windows/version_resource.py [--expect-version V] FILE ...

Prints each file's fields; with --expect-version, also checks that the
resource is the release's: product name Morvane, file and product version V
(the fixed numbers too), a file description, and the file's own name as its
original file name, and exits 1 on any difference. A small reader of the PE
format (the resource directory and VS_VERSIONINFO), no Windows needed.
"""

from __future__ import annotations

import argparse
import re
import struct
import sys
from pathlib import Path

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


class NotAVersionedModule(ValueError):
    pass


def _resource_section(data: bytes) -> tuple[int, int]:
    """(file offset, RVA) of the resource directory."""
    if data[:2] != b"MZ":
        raise NotAVersionedModule("not a PE file (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise NotAVersionedModule("not a PE file (no PE signature)")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if not resource_rva or not resource_size:
        raise NotAVersionedModule("no resources")
    table = optional + optional_size
    for index in range(sections):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, table + 40 * index + 8)
        if address <= resource_rva < address + max(virtual_size, raw_size):
            return raw_offset + resource_rva - address, resource_rva
    raise NotAVersionedModule("the resource directory is in no section")


def _version_block(data: bytes) -> bytes:
    """The raw VS_VERSIONINFO: the first name and language of type RT_VERSION."""
    base, base_rva = _resource_section(data)

    def entries(directory: int):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for index in range(named + numbered):
            yield struct.unpack_from("<II", data, base + directory + 16 + 8 * index)

    node = None
    for ident, target in entries(0):
        if ident == RT_VERSION and target & 0x80000000:
            node = target & 0x7FFFFFFF
            break
    if node is None:
        raise NotAVersionedModule("no version resource")
    for _level in range(2):  # name, then language
        _ident, target = next(entries(node))
        node = target & 0x7FFFFFFF
        if not target & 0x80000000:
            break
    rva, size = struct.unpack_from("<II", data, base + node)
    start = base + rva - base_rva
    return data[start:start + size]


def _align(offset: int) -> int:
    return (offset + 3) & ~3


def _node(block: bytes, offset: int):
    """(key, value bytes, is text, children, end) of the structure at offset."""
    length, value_length, kind = struct.unpack_from("<HHH", block, offset)
    end = offset + length
    key_end = offset + 6
    while block[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = block[offset + 6:key_end].decode("utf-16-le")
    position = _align(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = block[position:position + value_size]
    position = _align(position + value_size)
    children = []
    while position < end:
        child = _node(block, position)
        children.append(child)
        position = _align(child[4])
    return key, value, kind == 1, children, end


def version_info(path: Path) -> dict[str, str]:
    """The fixed file and product versions and every string of the resource."""
    block = _version_block(path.read_bytes())
    key, value, _text, children, _end = _node(block, 0)
    if key != "VS_VERSION_INFO":
        raise NotAVersionedModule(f"the version resource starts with {key!r}")
    fields = struct.unpack_from("<13I", value)
    if fields[0] != FIXED_SIGNATURE:
        raise NotAVersionedModule("the version resource has no fixed file information")

    def dotted(most: int, least: int) -> str:
        return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"

    info = {"fixed FileVersion": dotted(fields[2], fields[3]), "fixed ProductVersion": dotted(fields[4], fields[5])}
    for child_key, _value, _text, tables, _end in children:
        if child_key == "StringFileInfo":
            for _language, _v, _t, strings, _e in tables:
                for name, text, _is_text, _c, _e2 in strings:
                    info[name] = text.decode("utf-16-le").rstrip("\0")
    return info


def fixed_numbers(version: str) -> str:
    """The four numbers Windows shows for a release version: 0.1.0rc1 gives 0.1.0.0."""
    numbers = re.match(r"\d+(?:\.\d+){0,2}", version).group().split(".")
    return ".".join(numbers + ["0"] * (4 - len(numbers)))


def differences(path: Path, info: dict[str, str], version: str) -> list[str]:
    expected = {"ProductName": "Morvane", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": path.name, "fixed FileVersion": fixed_numbers(version),
                "fixed ProductVersion": fixed_numbers(version)}
    found = [f"{name} is {info.get(name)!r}, not {value!r}" for name, value in expected.items()
             if info.get(name) != value]
    if not info.get("FileDescription"):
        found.append("no FileDescription")
    return found


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--expect-version", metavar="V")
    parser.add_argument("files", nargs="+", type=Path)
    args = parser.parse_args(argv)
    failed = False
    for path in args.files:
        try:
            info = version_info(path)
        except NotAVersionedModule as error:
            print(f"{path.name}: {error}")
            failed = True
            continue
        print(f"{path.name}: " + "; ".join(f"{name}={value}" for name, value in info.items()))
        for difference in differences(path, info, args.expect_version) if args.expect_version else ():
            print(f"  {difference}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
