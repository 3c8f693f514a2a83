"""Files written whole or not at all: into a temporary file beside the
target, then moved into its place in one step (os.replace, which also
replaces an existing file on Windows). An interrupted or failed write
leaves the target as it was and no temporary file behind.

Who may read a file follows the user's umask, as for any file a program
makes (the record database too), unless the file holds something private:
`private=True` makes it readable by its owner only. Which files are
private, and why: docs/commands.md, "Files and who may read them"."""

from __future__ import annotations

import os
import secrets
from pathlib import Path

_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)


def _temporary_beside(path: Path, private: bool) -> tuple[int, Path]:
    """A new file beside `path`, open for writing: mode 0666 less the umask, or 0600 when private."""
    for _ in range(100):
        temporary = path.parent / f".{path.name}.{secrets.token_hex(6)}.part"
        try:
            return os.open(temporary, _FLAGS, 0o600 if private else 0o666), temporary
        except FileExistsError:
            continue
    raise FileExistsError(f"no free temporary name beside {path}")


def write_bytes(path, data: bytes, *, private: bool = False) -> Path:
    path = Path(path)
    fd, temporary = _temporary_beside(path, private)
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return path
