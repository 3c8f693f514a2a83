"""Fuzz target: the `morvane` command's argument parser, on argument lists
built from the fuzzer's bytes (each command's options with values of any
kind, unknown options, stray words). Every run ends with one line and an
exit status, never a traceback; bad arguments are refused before any work
(nothing is written)."""

import os

import _cli
import _input
import atheris

with atheris.instrument_imports(include=["morvane_table"]):
    from morvane_table.commands import COMMANDS
    from morvane_table.main import parser

OPTIONS = {}
for command in COMMANDS:
    sub = parser()._subparsers._group_actions[0].choices[command.NAME]
    OPTIONS[command.NAME] = [s for action in sub._actions for s in action.option_strings if s not in ("-h", "--help")]

VALUES = ("0", "1", "-1", "0.5", "0.005", "1e3", "nan", "inf", "-inf", "1e999", "10000000000000", "2**63", "",
          " 1", "1_000", "0x10", "abc", "EUR", "gbp", "classic roulette", "a@b.c", "@", "0.1.2", "9" * 30, "--",
          "-", "25", "100", "3")
# Options that write or wait are given a place in the run's folder; the
# options that play in real time or open windows are left out.
SKIPPED = {"--real-time", "--live-chart", "--smtp-host", "--smtp-port", "--smtp-user", "--open", "--serve"}
PATHS = {"--db", "--outbox", "--chart", "-o", "--output", "--page"}


def one_input(reader):
    names = sorted(OPTIONS)
    command = reader.pick(names) if reader.below(10) else reader.text(6)
    argv = [command]
    for _ in range(reader.between(0, 6)):
        what = reader.below(10)
        options = [o for o in OPTIONS.get(command, []) if o not in SKIPPED]
        if what < 6 and options:
            option = reader.pick(options)
            argv.append(option)
            if option in PATHS:
                argv.append("@FOLDER@/" + reader.pick(["a", "b.sqlite3", "c.png", "d.html", ""]))
            elif reader.below(5):
                argv.append(reader.pick(VALUES) if reader.below(3) else reader.text(8))
        elif what < 8:
            argv.append(reader.pick(VALUES))
        else:
            argv.append(reader.text(10))
    if "play" in argv[:1] and "--quiet" not in argv:
        argv.append("--quiet")
    # Only play and history run: every other command takes long, writes a
    # page or serves until Ctrl-C (serve), so it stops at the parser's help
    # once every argument before it was read, and one run stays short.
    if argv[0] not in ("play", "history"):
        argv.append("--help")

    def run():
        folder = _cli.fresh_folder()
        command_line = [a.replace("@FOLDER@", folder) for a in argv]
        status, out, err = _cli.run(command_line)
        if status == 2:
            assert os.listdir(folder) == [], f"{command_line!r}: refused as bad usage, yet wrote {os.listdir(folder)}"

    return _input.Case(run, ())


if __name__ == "__main__":
    _input.main(one_input)
