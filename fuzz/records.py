"""Fuzz target: record databases built from the fuzzer's bytes (raw bytes,
or a database of the current or the first layout with rows of any type,
any schema version and application id, and bytes overwritten here and
there), read by `morvane history` and by `morvane play --db`. Each ends
with one line and an exit status; a refused database is left byte for byte
as it was."""

import os
import sqlite3

import _cli
import _input
import atheris

with atheris.instrument_imports(include=["morvane_table"]):
    from morvane_table.records import schema
from tests.support.records import LEGACY_SCHEMA

SESSION_COLUMNS = (*schema.LAYOUT_0["session"], *(name for name, _ in schema.SESSION_DETAILS))


def cell(reader):
    kind = reader.below(9)
    if kind == 0:
        return None
    if kind == 1:
        return reader.between(-(2**63), 2**63 - 1)
    if kind == 2:
        return reader.fdp.ConsumeFloat()
    if kind == 3:
        return reader.bytes(8)
    if kind == 4:
        return reader.pick(["Won", "Lost", "Tied", "Table Limit", "31/12/2024", "2024-12-31", "0:01:10", "Morvane"])
    if kind == 5:
        return reader.between(-1000, 100000) / 100
    return reader.text(12)


def build(path, reader):
    kind = reader.below(5)
    if kind == 0:
        with open(path, "wb") as file:
            file.write(reader.bytes(2000))
        return
    db = sqlite3.connect(path)
    try:
        if kind == 1:
            db.executescript(LEGACY_SCHEMA)
        else:
            for statement in schema.CREATE:
                db.execute(statement)
            db.execute(f"PRAGMA application_id = {reader.pick([schema.APPLICATION_ID, 0, 1])}")
            db.execute(f"PRAGMA user_version = {reader.pick([schema.VERSION, 0, 2, schema.VERSION])}")
        columns = schema.LAYOUT_0["session"] if kind == 1 else SESSION_COLUMNS
        for _ in range(reader.between(0, 4)):
            row = [cell(reader) for _ in columns]
            row[0] = reader.between(1, 50)
            try:
                db.execute(f"INSERT INTO session ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})", row)
            except sqlite3.Error:
                pass
        for _ in range(reader.between(0, 3)):
            try:
                db.execute("INSERT INTO series VALUES (?, ?, ?, ?)", [reader.between(1, 5), cell(reader),
                                                                       reader.between(0, 3), cell(reader)])
                db.execute("INSERT INTO series_point VALUES (?, ?, ?)", [reader.between(1, 5), reader.between(0, 5),
                                                                         cell(reader)])
            except sqlite3.Error:
                pass
        if kind == 4:
            db.execute(reader.pick(["DROP TABLE series_point", "ALTER TABLE session ADD COLUMN extra TEXT",
                                    "CREATE TABLE other (x)", "DROP TABLE session"]))
        db.commit()
    finally:
        db.close()
    # Bytes overwritten here and there: a damaged file.
    if reader.below(3) == 0:
        with open(path, "r+b") as file:
            size = os.path.getsize(path)
            for _ in range(reader.between(1, 4)):
                file.seek(reader.between(0, max(size - 1, 0)))
                file.write(reader.bytes(8))


def one_input(reader):
    folder = _cli.fresh_folder()
    template = os.path.join(_cli.SCRATCH, "template.sqlite3")
    if os.path.exists(template):
        os.remove(template)
    build(template, reader)
    with open(template, "rb") as file:
        content = file.read()
    command = reader.pick(["history", "history --json", "history --limit 1", "play"])
    seed = str(reader.between(0, 1000))

    def run():
        folder = _cli.fresh_folder()
        path = os.path.join(folder, "records.sqlite3")
        with open(path, "wb") as file:
            file.write(content)
        if command == "play":
            argv = ["play", "--quiet", "--seed", seed, "--db", path, "--outbox", os.path.join(folder, "out")]
        else:
            argv = [*command.split(), "--db", path]
        status, _, _ = _cli.run(argv)
        if status != 0 or command != "play":
            with open(path, "rb") as file:
                assert file.read() == content, f"{argv[0]} changed the database (status {status})"
        left = sorted(os.listdir(folder))
        assert left in (["records.sqlite3"], ["out", "records.sqlite3"]), left

    del folder
    return _input.Case(run, (content,))


if __name__ == "__main__":
    _input.main(one_input)
