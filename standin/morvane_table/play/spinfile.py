"""A recorded history of winning numbers, read from a file: a text file
with one number from 0 to 36 per line, or a CSV file with a header row and
a column named `number` (comma, semicolon or tab between the fields), in
the order the numbers came. Blank lines are skipped; anything else that is
not a whole number from 0 to 36 is refused with its line number and text.
"""

from __future__ import annotations

import csv
import re
from array import array
from dataclasses import dataclass
from pathlib import Path

from ..errors import SpinFileError

_POCKET = re.compile(r"[0-9]{1,2}")
_DELIMITERS = (",", ";", "\t")
_SHOWN = 40  # characters of an offending text shown in the message


@dataclass(frozen=True)
class SpinHistory:
    path: Path
    numbers: array  # the pockets, in the order they came ('B': one byte each)
    csv_column: int | None  # index of the `number` column of a CSV file, None for plain text

    def __len__(self) -> int:
        return len(self.numbers)


def _shown(text: str) -> str:
    return repr(text if len(text) <= _SHOWN else text[:_SHOWN] + "...")


def _pocket(text: str, path: Path, line: int, first: bool = False) -> int:
    value = text.strip()
    if _POCKET.fullmatch(value) and int(value) <= 36:
        return int(value)
    shown = _shown(text.rstrip("\r\n"))
    # A first line with fields is most likely a header that lacks the column.
    header = first and any(delimiter in value for delimiter in _DELIMITERS)
    also = " (nor a CSV header row naming a column 'number')" if header else ""
    raise SpinFileError(f"{path}: line {line}: {shown} is not a whole number from 0 to 36{also}")


def _header(text: str) -> tuple[str, int] | None:
    """The delimiter and the index of the `number` column, if `text` is a CSV header naming one."""
    for delimiter in _DELIMITERS:
        fields = [field.strip().strip('"').strip().casefold() for field in text.split(delimiter)]
        if "number" in fields:
            return delimiter, fields.index("number")
    return None


def _decoded(file, path: Path):
    """The lines of a binary file as text, each decoded on its own, so that
    a byte that is not UTF-8 is named by its line."""
    for number, raw in enumerate(file, start=1):
        if number == 1 and raw.startswith(b"\xef\xbb\xbf"):
            raw = raw[3:]  # the byte order mark some editors write
        try:
            yield raw.decode("utf-8")
        except UnicodeDecodeError:
            raise SpinFileError(f"{path}: line {number} is not UTF-8 text") from None


def read_spins(path) -> SpinHistory:
    """The winning numbers of the file at `path`; SpinFileError naming the
    line of the first thing that is not one, or saying the file holds none."""
    path = Path(path)
    if path.is_dir():
        raise SpinFileError(f"{path} is a folder, not a file of winning numbers")
    numbers = array("B")
    column = None
    with open(path, "rb") as file:
        lines = _decoded(file, path)
        line = 0
        for text in lines:
            line += 1
            if not text.strip():
                continue
            header = None if _POCKET.fullmatch(text.strip()) else _header(text.rstrip("\r\n"))
            if header is None:
                numbers.append(_pocket(text, path, line, first=True))
                for line, text in enumerate(lines, start=line + 1):
                    if text.strip():
                        numbers.append(_pocket(text, path, line))
                break
            delimiter, column = header
            rows = csv.reader(lines, delimiter=delimiter)
            first = line
            try:
                for row in rows:
                    line = first + rows.line_num
                    if not any(field.strip() for field in row):
                        continue
                    if column >= len(row):
                        raise SpinFileError(f"{path}: line {line}: no value in the column 'number'"
                                            f" ({_shown(delimiter.join(row))})")
                    numbers.append(_pocket(row[column], path, line))
            except csv.Error as error:
                raise SpinFileError(f"{path}: line {first + rows.line_num}: {error}") from None
            break
    if not numbers:
        what = "only a header row" if column is not None else "no winning numbers"
        raise SpinFileError(f"{path} holds {what}: nothing to replay")
    return SpinHistory(path, numbers, column)
