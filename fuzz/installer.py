"""Fuzz target: the installer's add_code_after_line on pages built from the
fuzzer's bytes (any encoding, NUL bytes, no line end at the end, long
lines, the target anywhere or nowhere). Afterwards the page is the page
before with the code added after the first line that holds the target (as
read in text mode, written back with the platform's line ends in the
encoding it was read in), or, with the reason printed, unchanged; never
truncated or lost, and nothing left beside it."""

import contextlib
import io
import locale
import os
import sys
import tempfile

import _input

FOLDER = tempfile.mkdtemp(prefix="morvane-fuzz-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
PAGE = os.path.join(FOLDER, "index.html")
TARGET = '<option value="Quenrith">Quenrith</option> '
CODE = "\n" + " " * 48 + '<option value="Morvane">Morvane</option>' + "\n"

# The module edits the page in sys._MEIPASS when it is imported: a folder
# with no page, which it reports and leaves alone.
sys._MEIPASS = FOLDER
with _input.quiet():
    import Add_strategy_Morvane as installer

ENCODINGS = ("utf-8", "latin-1", "cp1252", "utf-16", "ascii")


def page_bytes(reader):
    """A page: lines of bytes, text with and without the target, in some
    encoding, joined by any line end."""
    kind = reader.below(4)
    if kind == 0:
        return reader.bytes(400)
    lines = []
    for _ in range(reader.between(0, 8)):
        what = reader.below(6)
        if what == 0:
            lines.append(TARGET)
        elif what == 1:
            lines.append(reader.text(20) + TARGET + reader.text(20))
        elif what == 2:
            lines.append("x" * reader.between(0, 5000))
        else:
            lines.append(reader.text(40))
    ending = reader.pick(["\n", "\r\n", "\r", "\x00", ""])
    text = ending.join(lines) + (ending if reader.flag() else "")
    return text.encode(reader.pick(ENCODINGS), errors="replace")


def read_as_the_installer_does(raw):
    """The page's text as read in text mode (universal line ends) in the
    interpreter's default encoding or else UTF-8, and the encoding it is
    written back in; None when the page cannot be read."""
    for encoding in (locale.getpreferredencoding(False), "utf-8"):
        try:
            return raw.decode(encoding).replace("\r\n", "\n").replace("\r", "\n"), encoding
        except UnicodeDecodeError:
            continue
    return None


def lines_of(text):
    out, start = [], 0
    while True:
        end = text.find("\n", start)
        if end < 0:
            if start < len(text):
                out.append(text[start:])
            return out
        out.append(text[start:end + 1])
        start = end + 1


def one_input(reader):
    raw = page_bytes(reader)
    target = TARGET if reader.below(4) else reader.text(6)
    code = CODE if reader.below(4) else reader.text(30)
    if not target:
        target = TARGET

    def run():
        with open(PAGE, "wb") as page:
            page.write(raw)
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            installer.add_code_after_line(PAGE, code, target)
        with open(PAGE, "rb") as page:
            after = page.read()
        left = sorted(os.listdir(FOLDER))
        assert left == ["index.html"], f"left beside the page: {left}"
        message = printed.getvalue()
        expected = expected_page_of(raw, code, target)
        if expected is None:
            assert after == raw, f"page changed where it must not: {message!r}"
            assert message.startswith(("An error occurred: ", "Target line ")), message
        else:
            assert message == "", message
            assert after == expected, f"page {raw[:80]!r} became {after[:200]!r}, not {expected[:200]!r}"

    return _input.Case(run, (raw, code, target))


def expected_page_of(raw, code, target):
    read = read_as_the_installer_does(raw)
    if read is None:
        return None
    text, encoding = read
    lines = lines_of(text)
    for i, line in enumerate(lines):
        if target in line:
            new = "".join(lines[:i]) + (line[:-1] if line.endswith("\n") else line) + code + "".join(lines[i + 1:])
            try:
                return new.replace("\n", os.linesep).encode(encoding)
            except UnicodeEncodeError:
                return None
    return None


if __name__ == "__main__":
    _input.main(one_input)
