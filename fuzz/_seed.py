"""Seeds the corpora of the file-reading targets with the suite's own cases:
the pages of tests/native/test_installer.py for `installer`, the spin files
of tests/standin/test_backtest.py for `spins`, each encoded as the bytes
the target decodes into that very file (fuzz/_input.py's Reader: whole
numbers are taken from the end of the input, the first byte taken the most
significant, and byte strings from the front).

    .venv-fuzz/bin/python fuzz/_seed.py   (from the repository root)
"""

from __future__ import annotations

import hashlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT), str(ROOT / "fuzz")]


class Writer:
    """Builds the input a Reader decodes into the values written, in the
    order they are read."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order consumed

    def between(self, low, high, value):
        span = high - low
        width = (span.bit_length() + 7) // 8
        self.back.extend((value - low).to_bytes(width, "big"))

    def below(self, n, value):
        if n > 1:
            self.between(0, n - 1, value)

    def bytes(self, most, data):
        self.between(0, most, len(data))
        self.front += data

    def input(self) -> bytes:
        return bytes(self.front) + bytes(reversed(self.back))


def installer_seeds():
    from tests.native.test_installer import INSERTIONS, NOT_FOUND_PAGES

    pages = [before for before, _ in INSERTIONS.values()] + list(NOT_FOUND_PAGES.values())
    for page in pages:
        for ending in ("\n", "\r\n"):
            writer = Writer()
            writer.below(4, 0)  # the page as raw bytes
            writer.bytes(400, page.replace("\n", ending).encode("utf-8"))
            writer.below(4, 1)  # the installer's own target line
            writer.below(4, 1)  # and its own code
            yield writer.input()


SPIN_FILES = ("1\n2\n36\n0\n", "7\r\n\r\n 13 \r\n", "\ufeff05\n", "date,number\n2026-01-01,5\n2026-01-01,\"17\"\n\n",
              "Number;table\n3;a\n4;b\n", "spin\tNUMBER\n1\t36\n", "1\n2\n37\n", "1\n7.0\n", "\u0663\n",
              "date,result\n1,2\n", "a,number\n1,2\n3\n", "number\n4\nfive\n", "1\n2\n\udcff\n", "", "\n \n",
              "number\n")


def spins_seeds():
    for text in SPIN_FILES:
        for backtest in (False, True):
            writer = Writer()
            writer.below(3, 0)  # the file as raw bytes
            writer.bytes(300, text.encode("utf-8", errors="surrogateescape"))
            writer.below(8, 0 if backtest else 1)
            yield writer.input()


def main():
    for target, seeds in (("installer", installer_seeds()), ("spins", spins_seeds())):
        folder = ROOT / "fuzz" / "corpus" / target
        folder.mkdir(parents=True, exist_ok=True)
        for data in seeds:
            (folder / f"seed-{hashlib.sha1(data).hexdigest()[:16]}").write_bytes(data)


if __name__ == "__main__":
    main()
