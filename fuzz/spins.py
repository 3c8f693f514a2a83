"""Fuzz target: the spin files `backtest` reads (plain numbers one a line,
or CSV with a `number` column), built from the fuzzer's bytes. The reader
gives the numbers a plain reading of the file gives, or refuses with one
line naming the file; `morvane backtest` on the file ends with one line and
an exit status."""

import os
import re

import _cli
import _input
import atheris

with atheris.instrument_imports(include=["morvane_table"]):
    from morvane_table.errors import SpinFileError
    from morvane_table.play.spinfile import read_spins

POCKET = re.compile(r"[0-9]{1,2}")


def file_bytes(reader):
    if reader.below(3) == 0:
        return reader.bytes(300)
    lines = []
    header = reader.below(3) == 0
    delimiter = reader.pick([",", ";", "\t", " "])
    if header:
        lines.append(delimiter.join(reader.pick(["number", "Number", " \"number\" ", "spin", "", "x"])
                                    for _ in range(reader.between(1, 3))))
    for _ in range(reader.between(0, 12)):
        what = reader.below(8)
        if what < 5:
            field = str(reader.between(0, 40))
        elif what == 5:
            field = reader.pick(["", " ", "07", "-1", "3.0", "٣", "\ufeff5", "1e1", "\"5\""])
        else:
            field = reader.text(6)
        if header:
            field = delimiter.join([field] * reader.between(0, 3))
        lines.append(field)
    ending = reader.pick(["\n", "\r\n", "\r"])
    data = ending.join(lines).encode(reader.pick(["utf-8", "utf-16", "latin-1"]), errors="replace")
    return (b"\xef\xbb\xbf" if reader.below(6) == 0 else b"") + data


def plain_reading(data):
    """The numbers of a file of one number a line as the format says, or
    None when the file is anything else."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return None
    numbers = []
    for line in text.split("\n"):
        value = line.strip()
        if not value:
            continue
        if not (POCKET.fullmatch(value) and int(value) <= 36):
            return None
        numbers.append(int(value))
    return numbers or None


def one_input(reader):
    data = file_bytes(reader)
    backtest = reader.below(8) == 0
    watched = (data,)

    def run():
        folder = _cli.fresh_folder()
        path = os.path.join(folder, "spins.txt")
        with open(path, "wb") as file:
            file.write(data)
        try:
            numbers = list(read_spins(path).numbers)
        except SpinFileError as error:
            message = str(error)
            assert message.startswith(path) and "\n" not in message, message
            numbers = None
        if numbers is not None:
            assert all(0 <= n <= 36 for n in numbers), numbers
        plain = plain_reading(data)
        if plain is not None:
            assert numbers == plain, (numbers, plain)
        if backtest:
            status, _, err = _cli.run(["backtest", path, "--quiet", "--db", os.path.join(folder, "r.sqlite3")])
            if numbers is None:
                assert status == 1, (status, err)

    return _input.Case(run, watched)


if __name__ == "__main__":
    _input.main(one_input)
