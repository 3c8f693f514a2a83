"""Prints the release's version: pyproject.toml's [project] version, the one
number that CMake, the modules' version resources, `morvane --version` and
the release's file names all take.

    python scripts/windows/project_version.py [PATH/pyproject.toml]
"""

import sys
import tomllib
from pathlib import Path


def project_version(pyproject: Path) -> str:
    with open(pyproject, "rb") as file:
        return tomllib.load(file)["project"]["version"]


if __name__ == "__main__":
    default = Path(__file__).resolve().parents[2] / "pyproject.toml"
    print(project_version(Path(sys.argv[1]) if len(sys.argv) > 1 else default))
