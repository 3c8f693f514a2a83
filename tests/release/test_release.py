"""The release: the version resource read back from the cross-built modules,
the packing of the host zip and the Windows wheel (the same bytes on every
run, a RECORD that pip accepts), and scripts/release's refusal of a tree
with changes.

The modules' tests need the cross build (scripts/test-windows builds it into
build/windows/modules, and runs this file under Wine); they skip without it.
"""

from __future__ import annotations

import base64
import csv
import hashlib
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tomllib
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
WINDOWS_SCRIPTS = ROOT / "scripts" / "windows"
CROSS_BUILT = ROOT / "build" / "windows" / "modules"
SHIPPED = ("Morvane.pyd", "Add_strategy_Morvane.pyd", "Morvane_odds.pyd")


def script(name):
    module_spec = importlib.util.spec_from_file_location(name, WINDOWS_SCRIPTS / f"{name}.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


version_resource = script("version_resource")
package = script("package")


def project_version():
    with open(ROOT / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]["version"]


class TestVersionResource:
    @pytest.mark.parametrize("name", SHIPPED)
    def test_each_shipped_module_carries_the_release_version(self, name):
        path = CROSS_BUILT / name
        if not path.exists():
            pytest.skip(f"no cross build in {CROSS_BUILT} (scripts/test-windows makes it)")
        info = version_resource.version_info(path)
        assert version_resource.differences(path, info, project_version()) == [], info
        assert info["InternalName"] == name.removesuffix(".pyd")

    def test_what_the_check_finds_wrong(self, tmp_path):
        path = tmp_path / "Morvane.pyd"
        info = {"ProductName": "Other", "FileVersion": "0.1.0", "ProductVersion": "0.2.0",
                "OriginalFilename": "Morvane.cp312-win_amd64.pyd", "fixed FileVersion": "0.1.0.0",
                "fixed ProductVersion": "0.1.0.0", "FileDescription": ""}
        assert version_resource.differences(path, info, "0.1.0") == [
            "ProductName is 'Other', not 'Morvane'",
            "ProductVersion is '0.2.0', not '0.1.0'",
            "OriginalFilename is 'Morvane.cp312-win_amd64.pyd', not 'Morvane.pyd'",
            "no FileDescription",
        ]

    @pytest.mark.parametrize("version, numbers", [
        ("0.1.0", "0.1.0.0"), ("1.2", "1.2.0.0"), ("3", "3.0.0.0"), ("2.0.1rc1", "2.0.1.0"), ("10.20.30.post1", "10.20.30.0"),
    ])
    def test_fixed_numbers_of_a_version(self, version, numbers):
        assert version_resource.fixed_numbers(version) == numbers

    @pytest.mark.parametrize("content, message", [
        (b"#!/bin/sh\n", "not a PE file (no MZ header)"),
        (b"MZ" + b"\0" * 0x3A + b"\x40\0\0\0" + b"NE\0\0" + b"\0" * 64, "not a PE file (no PE signature)"),
    ])
    def test_files_that_are_no_pe_module(self, tmp_path, content, message):
        path = tmp_path / "x.pyd"
        path.write_bytes(content)
        with pytest.raises(version_resource.NotAVersionedModule, match=message.replace("(", r"\(").replace(")", r"\)")):
            version_resource.version_info(path)

    def test_a_module_without_resources_is_named_so(self):
        probe = CROSS_BUILT / "_morvane_probe.pyd"
        if not probe.exists():
            pytest.skip(f"no cross build in {CROSS_BUILT} (scripts/test-windows makes it)")
        with pytest.raises(version_resource.NotAVersionedModule, match="no resources"):
            version_resource.version_info(probe)


@pytest.fixture
def modules(tmp_path):
    folder = tmp_path / "modules"
    folder.mkdir()
    for name in (*SHIPPED, "_morvane_probe.pyd"):
        (folder / name).write_bytes(name.encode() * 100)
    return folder


@pytest.fixture
def epoch(monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")  # 2023-11-14 22:13:20 UTC
    return (2023, 11, 14, 22, 13, 20)


def entries(archive_path):
    with zipfile.ZipFile(archive_path) as archive:
        return archive.infolist(), {info.filename: archive.read(info) for info in archive.infolist()}


class TestHostZip:
    def make(self, modules, out, version="1.2.3"):
        package.host_zip(modules, ROOT / "docs" / "host-install.txt", version, out)
        return out

    def test_contents(self, modules, tmp_path, epoch):
        infos, files = entries(self.make(modules, tmp_path / "morvane-1.2.3-host-win_amd64.zip"))
        folder = "morvane-1.2.3-host-win_amd64/"
        assert [info.filename for info in infos] == [folder + name for name in (
            "Add_strategy_Morvane.pyd", "INSTALL.txt", "Morvane.pyd", "SHA256SUMS")]
        assert {info.date_time for info in infos} == {epoch}
        assert {info.external_attr >> 16 for info in infos} == {0o100644}
        assert files[folder + "Morvane.pyd"] == (modules / "Morvane.pyd").read_bytes()
        guide = files[folder + "INSTALL.txt"].decode("utf-8")
        assert "Morvane 1.2.3 for the host application" in guide and "@VERSION@" not in guide
        assert guide.count("\r\n") == guide.count("\n"), "Windows line ends throughout"
        sums = dict(reversed(line.split("  ")) for line in files[folder + "SHA256SUMS"].decode().splitlines())
        assert sums == {name: hashlib.sha256(files[folder + name]).hexdigest()
                        for name in ("Add_strategy_Morvane.pyd", "INSTALL.txt", "Morvane.pyd")}

    def test_the_same_bytes_from_another_folder_at_another_time(self, modules, tmp_path, epoch):
        first = self.make(modules, tmp_path / "a" / "morvane-1.2.3-host-win_amd64.zip")
        other = tmp_path / "elsewhere" / "modules"
        other.mkdir(parents=True)
        for source in modules.iterdir():  # not shutil's copy: Wine lacks the CopyFile2 it calls
            path = other / source.name
            path.write_bytes(source.read_bytes())
            os.utime(path, (1, 1))
            path.chmod(0o755)
        second = self.make(other, tmp_path / "b" / "morvane-1.2.3-host-win_amd64.zip")
        assert first.read_bytes() == second.read_bytes()


class TestWindowsWheel:
    @pytest.fixture
    def sources(self, tmp_path):
        package_dir = tmp_path / "standin" / "morvane_table"
        (package_dir / "commands" / "__pycache__").mkdir(parents=True)
        (package_dir / "__init__.py").write_text("")
        (package_dir / "commands" / "play.py").write_text("NAME = 'play'\n")
        (package_dir / "commands" / "__pycache__" / "play.cpython-312.pyc").write_bytes(b"stale")
        metadata = tmp_path / "meta" / "morvane-1.2.3.dist-info"
        metadata.mkdir(parents=True)
        (metadata / "METADATA").write_text("Metadata-Version: 2.1\nName: morvane\nVersion: 1.2.3\n")
        (metadata / "entry_points.txt").write_text("[console_scripts]\nmorvane = morvane_table.main:main\n")
        (metadata / "WHEEL").write_text("Tag: py3-none-any\n")
        return package_dir, metadata

    def test_contents_and_record(self, modules, sources, tmp_path, epoch):
        wheel = package.wheel(modules, *sources, tmp_path)
        assert wheel.name == "morvane-1.2.3-cp312-cp312-win_amd64.whl"
        infos, files = entries(wheel)
        names = [info.filename for info in infos]
        assert names == ["Add_strategy_Morvane.pyd", "Morvane.pyd", "Morvane_odds.pyd",
                         "morvane_table/__init__.py", "morvane_table/commands/play.py",
                         "morvane-1.2.3.dist-info/METADATA", "morvane-1.2.3.dist-info/WHEEL",
                         "morvane-1.2.3.dist-info/entry_points.txt", "morvane-1.2.3.dist-info/RECORD"]
        assert {info.date_time for info in infos} == {epoch}
        wheel_file = files["morvane-1.2.3.dist-info/WHEEL"].decode()
        assert "Tag: cp312-cp312-win_amd64\n" in wheel_file and "Root-Is-Purelib: false\n" in wheel_file
        record = list(csv.reader(io.StringIO(files["morvane-1.2.3.dist-info/RECORD"].decode())))
        assert record[-1] == ["morvane-1.2.3.dist-info/RECORD", "", ""]
        assert [row[0] for row in record] == names
        for name, digest, size in record[:-1]:
            expected = base64.urlsafe_b64encode(hashlib.sha256(files[name]).digest()).rstrip(b"=").decode()
            assert (digest, int(size)) == (f"sha256={expected}", len(files[name])), name

    def test_the_same_bytes_twice(self, modules, sources, tmp_path, epoch):
        (tmp_path / "a").mkdir()
        (tmp_path / "b").mkdir()
        first = package.wheel(modules, *sources, tmp_path / "a")
        os.utime(sources[0] / "__init__.py", (1, 1))
        second = package.wheel(modules, *sources, tmp_path / "b")
        assert first.read_bytes() == second.read_bytes()


@pytest.mark.skipif(sys.platform == "win32", reason="scripts/release is a bash script")
def test_release_refuses_a_tree_with_changes_and_names_them(tmp_path):
    if not (ROOT / ".git").exists() or shutil.which("git") is None:
        pytest.skip("not a git checkout")
    clone = tmp_path / "clone"
    subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(clone)], check=True)
    # The clone holds the last commit; the release script under test is this tree's.
    shutil.copy2(ROOT / "scripts" / "release", clone / "scripts" / "release")
    subprocess.run(["git", "-C", str(clone), "add", "scripts/release"], check=True)
    subprocess.run(["git", "-C", str(clone), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "--quiet",
                    "--allow-empty", "-m", "this tree's release script"], check=True)
    (clone / "README.md").write_text("changed\n")
    (clone / "notes.txt").write_text("new\n")
    result = subprocess.run(["bash", "scripts/release"], cwd=clone, capture_output=True, text=True)
    assert result.returncode == 1
    assert " M README.md" in result.stderr and "?? notes.txt" in result.stderr
    assert "--allow-dirty" in result.stderr
    assert not (clone / "dist").exists() and not (clone / "build").exists()
