"""Add_strategy_Morvane: importing it puts the Morvane option on the page.

The module is created once per process and does its work while it is being
imported, so every import here runs in a fresh interpreter. Each run sets
sys._MEIPASS to a temporary directory, or imports a copy of the module from
one, so that no real page is ever touched. The interpreter runs in UTF-8 mode,
which makes UTF-8 the default text encoding the installer reads and writes.
"""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tests.support import with_root_on_path

MODULE = "Add_strategy_Morvane"
TARGET = '<option value="Quenrith">Quenrith</option> '
QUENRITH = " " * 48 + TARGET
MORVANE = " " * 48 + '<option value="Morvane">Morvane</option>'
CODE1 = "\n" + MORVANE + "\n"
NOT_FOUND = f"Target line '{TARGET}' not found in file. Code not added.\n"
ERROR = "An error occurred: "

# Names the import machinery sets before the module's own work starts.
IMPORT_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def built_module():
    # Locating the module does not import it (importing would edit a page).
    return importlib.util.find_spec(MODULE).origin


def platform_bytes(text):
    """What the installer writes for `text`: the platform's line ends, UTF-8."""
    return text.replace("\n", os.linesep).encode("utf-8")


def run(code, *, page_dir=None, module_dir=None, prefix=(), cwd=None, utf8_mode=True, helpers=False):
    """Run `code` in a fresh interpreter, in UTF-8 mode unless told otherwise.

    `page_dir` becomes sys._MEIPASS before `code` runs; `module_dir` goes first
    on sys.path so that a copy of the module there is the one imported.
    Without UTF-8 mode the interpreter uses its default text encoding, as a
    host's does: cp1252 on a Western Windows; on POSIX the C locale's ASCII
    here, with the locale's coercion to UTF-8 turned off. `helpers`: the
    child imports the test helpers (tests.support).
    """
    assert page_dir is not None or module_dir is not None, "would edit the page beside the installed module"
    setup = ["import sys"]
    if module_dir is not None:
        setup.append(f"sys.path.insert(0, {str(module_dir)!r})")
    if page_dir is not None:
        setup.append(f"sys._MEIPASS = {str(page_dir)!r}")
    script = "\n".join(setup) + "\n" + textwrap.dedent(code)
    env = dict(os.environ)
    env.pop("PYTHONUTF8", None)
    if not utf8_mode and os.name != "nt":
        env.update(LC_ALL="C", PYTHONCOERCECLOCALE="0")
    if helpers:
        env = with_root_on_path(env)
    return subprocess.run(
        [*prefix, sys.executable, "-X", "utf8" if utf8_mode else "utf8=0", "-c", script],
        capture_output=True, text=True, encoding="utf-8", errors="backslashreplace", cwd=cwd, env=env, timeout=60,
    )


def import_in(page_dir, code="", **kwargs):
    """Import the installer with its page in `page_dir`; `code` runs afterwards."""
    result = run(f"import {MODULE} as installer\n" + textwrap.dedent(code), page_dir=page_dir, **kwargs)
    assert result.returncode == 0, result.stderr
    return result


def write_page(directory, data):
    page = directory / "index.html"
    page.write_bytes(data)
    return page


def listing(directory):
    return sorted(os.listdir(directory))


def lf(*lines, end="\n"):
    return "\n".join(lines) + end


# (page as read, page as written back in LF form)
INSERTIONS = {
    "lf": (lf("<select>", QUENRITH, "</select>"), lf("<select>", QUENRITH, MORVANE, "</select>")),
    "crlf": (lf("<select>", QUENRITH, "</select>").replace("\n", "\r\n"), lf("<select>", QUENRITH, MORVANE, "</select>")),
    "cr": (lf("<select>", QUENRITH, "</select>").replace("\n", "\r"), lf("<select>", QUENRITH, MORVANE, "</select>")),
    "target last without line end": (lf("<select>", QUENRITH, end=""), lf("<select>", QUENRITH, MORVANE)),
    "other last line without line end": (
        lf("<select>", QUENRITH, "</select>", end=""),
        lf("<select>", QUENRITH, MORVANE, "</select>", end=""),
    ),
    "two matching lines": (
        lf(QUENRITH, '<option value="Other">Other</option>', QUENRITH),
        lf(QUENRITH, MORVANE, '<option value="Other">Other</option>', QUENRITH),
    ),
    "target inside other markup": (
        lf("<select>" + TARGET + '<option value="Other">Other</option>', "</select>"),
        lf("<select>" + TARGET + '<option value="Other">Other</option>', MORVANE, "</select>"),
    ),
    "text beyond ascii": (
        lf("<title>Stratégies €</title>", QUENRITH, "</select>"),
        lf("<title>Stratégies €</title>", QUENRITH, MORVANE, "</select>"),
    ),
}


@pytest.mark.parametrize("before, after", INSERTIONS.values(), ids=INSERTIONS.keys())
def test_import_inserts_the_option_below_the_first_target_line(tmp_path, before, after):
    page = write_page(tmp_path, before.encode("utf-8"))
    result = import_in(tmp_path)
    assert result.stdout == ""
    assert page.read_bytes() == platform_bytes(after)
    assert listing(tmp_path) == ["index.html"]


NOT_FOUND_PAGES = {
    "target without its trailing blank": lf("<select>", QUENRITH.rstrip(" "), "</select>"),
    "target in other case": lf("<select>", QUENRITH.replace("Quenrith", "quenrith"), "</select>"),
    "empty page": "",
}


@pytest.mark.parametrize("text", NOT_FOUND_PAGES.values(), ids=NOT_FOUND_PAGES.keys())
def test_page_without_target_is_left_alone(tmp_path, text):
    original = text.replace("\n", "\r\n").encode("utf-8")  # not even its line ends change
    page = write_page(tmp_path, original)
    result = import_in(tmp_path)
    assert result.stdout == NOT_FOUND
    assert page.read_bytes() == original


def test_missing_page_is_reported_and_the_import_succeeds(tmp_path):
    expected_path = os.path.join(str(tmp_path), "index.html")
    with pytest.raises(FileNotFoundError) as missing:
        open(expected_path)
    result = import_in(tmp_path, "print(installer.file_path_html)")
    assert result.stdout == f"{ERROR}{missing.value}\n{expected_path}\n"
    assert listing(tmp_path) == []


def test_undecodable_page_is_reported_and_left_untouched(tmp_path):
    original = platform_bytes(lf("<select>", "<p>caf\xe9</p>", QUENRITH)).replace(b"\xc3\xa9", b"\xe9")
    page = write_page(tmp_path, original)
    with pytest.raises(UnicodeDecodeError) as undecodable:
        open(page, encoding="utf-8").readlines()
    result = import_in(tmp_path)
    assert result.stdout == f"{ERROR}{undecodable.value}\n"
    assert page.read_bytes() == original


def default_encoding():
    """The text encoding the installer's interpreter uses by default here."""
    return run("import locale; print(locale.getencoding())", page_dir="unused", utf8_mode=False).stdout.strip()


class TestPageEncoding:
    """In the interpreter's default mode, as a host runs it: a page the
    default encoding reads is handled as before; one it cannot decode but
    that is valid UTF-8 is read and written back as UTF-8; anything else is
    reported and left untouched."""

    BEFORE = ("<title>{}</title>", QUENRITH, "</select>")
    AFTER = ("<title>{}</title>", QUENRITH, MORVANE, "</select>")
    PAGES = {
        # Ł is C5 81 in UTF-8, and 0x81 is no character in cp1252 (nor ASCII).
        "utf-8": ("Stratégies → Łódź", "utf-8"),
        "latin-1": ("Café crème", "latin-1"),
        "neither": ("\x81 café", "latin-1"),
    }

    @staticmethod
    def readable_in(data, encoding):
        try:
            data.decode(encoding)
            return True
        except UnicodeDecodeError:
            return False

    @pytest.mark.parametrize("title, saved_in", PAGES.values(), ids=PAGES.keys())
    def test_page_in_the_default_encoding_or_utf8(self, tmp_path, title, saved_in):
        default = default_encoding()
        assert not self.readable_in("Łódź".encode("utf-8"), default), f"{default} reads UTF-8: nothing to test"
        original = lf(*self.BEFORE).format(title).replace("\n", "\r\n").encode(saved_in)
        page = write_page(tmp_path, original)
        result = run(f"import {MODULE}", page_dir=tmp_path, utf8_mode=False)
        assert result.returncode == 0, result.stderr
        written_in = next((e for e in (default, "utf-8") if self.readable_in(original, e)), None)
        if written_in is None:
            with pytest.raises(UnicodeDecodeError) as undecodable:
                open(page, encoding=default).readlines()
            assert result.stdout == f"{ERROR}{undecodable.value}\n"
            assert page.read_bytes() == original
        else:
            assert result.stdout == ""
            after = lf(*self.AFTER).format(original.decode(written_in).split("</title>")[0][len("<title>"):])
            assert page.read_bytes() == after.replace("\n", os.linesep).encode(written_in)
        assert listing(tmp_path) == ["index.html"]

    def test_the_utf8_page_is_written_back_as_utf8(self, tmp_path):
        # The case above that matters most, spelt out: the host's own page.
        page = write_page(tmp_path, lf("<p>Strategie → Łódź</p>", QUENRITH).encode("utf-8"))
        run(f"import {MODULE}", page_dir=tmp_path, utf8_mode=False)
        assert page.read_bytes() == platform_bytes(lf("<p>Strategie → Łódź</p>", QUENRITH, MORVANE))


class TestWhereThePageIs:
    @pytest.mark.parametrize("trailing", ["", os.sep], ids=["plain", "trailing separator"])
    def test_published_directory_wins_over_the_module_directory(self, tmp_path, trailing):
        app, published = tmp_path / "app", tmp_path / "published"
        app.mkdir()
        published.mkdir()
        shutil.copy(built_module(), app)
        beside_module = write_page(app, lf(QUENRITH).encode())
        page = write_page(published, lf(QUENRITH).encode())
        result = import_in(
            str(published) + trailing,
            "print(installer.__file__, installer.base_path, installer.file_path_html, sep='\\n')",
            module_dir=app,
        )
        module_file, base_path, file_path_html = result.stdout.splitlines()
        assert os.path.dirname(module_file) == str(app)
        assert base_path == str(published) + trailing
        assert file_path_html == os.path.join(str(published), "index.html")
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))
        assert beside_module.read_bytes() == lf(QUENRITH).encode()

    def test_without_published_directory_the_page_is_beside_the_module(self, tmp_path):
        app = tmp_path / "app"
        app.mkdir()
        shutil.copy(built_module(), app)
        page = write_page(app, lf(QUENRITH).encode())
        result = run(
            f"import {MODULE} as installer\n"
            "print(hasattr(sys, '_MEIPASS'), installer.__file__, installer.base_path, installer.file_path_html)",
            module_dir=app,
        )
        assert result.returncode == 0, result.stderr
        published, module_file, base_path, file_path_html = result.stdout.split()
        assert published == "False"
        assert module_file == str(app / os.path.basename(built_module()))
        assert base_path == str(app)
        assert file_path_html == str(page)
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))

    def test_a_relative_module_file_gives_an_absolute_directory(self, tmp_path):
        # The import system makes the path absolute itself; a host's own
        # loader may not, so the module is loaded by hand here.
        app = tmp_path / "app"
        app.mkdir()
        shutil.copy(built_module(), app)
        page = write_page(app, lf(QUENRITH).encode())
        relative = os.path.join("app", os.path.basename(built_module()))
        result = run(
            f"""
            import importlib.util
            found = importlib.util.spec_from_file_location({MODULE!r}, {str(tmp_path / relative)!r})
            installer = importlib.util.module_from_spec(found)
            installer.__file__ = {relative!r}
            found.loader.exec_module(installer)
            print(installer.__file__, installer.base_path)
            """,
            module_dir=tmp_path / "nowhere", cwd=tmp_path,
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout.split() == [relative, str(app)]
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))

    def test_a_failing_lookup_of_the_published_directory_ends_the_import(self, tmp_path):
        page = write_page(tmp_path, lf(QUENRITH).encode())
        result = run(
            f"""
            import types
            class Sys(types.ModuleType):
                @property
                def _MEIPASS(self):
                    raise RuntimeError("no directory today")
                def __getattr__(self, name):  # what importing os asks of sys
                    return getattr(real_sys, name)
            real_sys = sys
            sys.modules["sys"] = Sys("sys")
            try:
                import {MODULE}
            except RuntimeError as error:
                print("raised", error, {MODULE!r} in sys.modules)
            """,
            page_dir=tmp_path,
        )
        assert result.stdout == "raised no directory today False\n", result.stderr
        assert page.read_bytes() == lf(QUENRITH).encode()


def test_namespace_is_bound_in_order(tmp_path):
    write_page(tmp_path, lf(QUENRITH).encode())
    result = import_in(
        tmp_path,
        """
        import json, os
        names = [name for name in vars(installer) if name not in %r]
        print(json.dumps({
            "names": names,
            "modules": [installer.os is os, installer.sys is sys],
            "code1": installer.code1,
            "test": [type(installer.__test__).__name__, len(installer.__test__)],
            "function": installer.add_code_after_line.__name__,
        }))
        """ % (IMPORT_ATTRIBUTES,),
    )
    seen = json.loads(result.stdout)
    assert seen["names"] == ["os", "sys", "add_code_after_line", "code1", "base_path", "file_path_html", "__test__"]
    assert seen["modules"] == [True, True]
    assert seen["code1"] == CODE1
    assert seen["test"] == ["dict", 0]
    assert seen["function"] == "add_code_after_line"


class TestOncePerProcess:
    def test_second_import_in_one_process_inserts_nothing_more(self, tmp_path):
        page = write_page(tmp_path, lf(QUENRITH).encode())
        result = import_in(
            tmp_path,
            f"""
            del sys.modules[{MODULE!r}]
            import {MODULE} as again
            print(again is installer)
            """,
        )
        assert result.stdout == "True\n"
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))

    def test_each_process_adds_another_copy_below_the_target(self, tmp_path):
        page = write_page(tmp_path, lf("<select>", QUENRITH, "</select>").encode())
        import_in(tmp_path)
        import_in(tmp_path)
        assert page.read_bytes() == platform_bytes(lf("<select>", QUENRITH, MORVANE, MORVANE, "</select>"))


class TestCalls:
    @pytest.mark.parametrize(
        "call",
        [
            "f(page, code, target)",
            "f(file_path=page, code_to_add=code, target_line=target)",
            "f(target_line=target, code_to_add=code, file_path=page)",
            "f(page, target_line=target, code_to_add=code)",
            "f(pathlib.Path(page), code, target)",
            "f(os.fsencode(page), code, target)",
        ],
    )
    def test_arguments_by_position_or_keyword(self, tmp_path, call):
        app = tmp_path / "app"
        app.mkdir()
        other = write_page(tmp_path, lf("a", "b").encode())
        result = import_in(
            app,
            f"""
            import os, pathlib
            f, page, code, target = installer.add_code_after_line, {str(other)!r}, "\\nX\\n", "a"
            print({call})
            """,
        )
        assert result.stdout == ERROR + "[Errno 2] No such file or directory: " + repr(str(app / "index.html")) + "\nNone\n"
        assert other.read_bytes() == platform_bytes(lf("a", "X", "b"))

    @pytest.mark.parametrize(
        "call, message",
        [
            ("f(page, code)", "add_code_after_line() takes exactly 3 positional arguments (2 given)"),
            ("f()", "add_code_after_line() takes exactly 3 positional arguments (0 given)"),
            ("f(page, code, target, 1)", "add_code_after_line() takes exactly 3 positional arguments (4 given)"),
            ("f(page, target_line=target)", "add_code_after_line() takes exactly 3 positional arguments (1 given)"),
            ("f(page, code, target, file_path=page)",
             "add_code_after_line() got multiple values for keyword argument 'file_path'"),
            ("f(page, code, target, extra=1)", "add_code_after_line() got an unexpected keyword argument 'extra'"),
            ("f(page, code, target_line=target, code=code)",
             "add_code_after_line() got an unexpected keyword argument 'code'"),
        ],
    )
    def test_wrongly_formed_call_is_refused_before_anything_is_read(self, tmp_path, call, message):
        page = write_page(tmp_path, lf("a").encode())
        result = import_in(
            tmp_path / "absent",
            f"""
            import builtins
            f, page, code, target = installer.add_code_after_line, {str(page)!r}, "\\nX\\n", "a"
            def opened(*args, **kwargs):
                raise AssertionError("opened")
            builtins.open = opened
            try:
                {call}
            except TypeError as error:
                print(error)
            """,
        )
        assert result.stdout.splitlines()[1:] == [message]
        assert page.read_bytes() == lf("a").encode()

    @pytest.mark.parametrize(
        "args, message",
        [
            ("page, 5, 'a'", "write() argument must be str, not int"),
            ("page, 'X', 5", "'in <string>' requires string as left operand, not int"),
            ("5.0, 'X', 'a'", "expected str, bytes or os.PathLike object, not float"),
        ],
        ids=["element to add", "target", "path"],
    )
    def test_values_that_are_not_text_are_reported(self, tmp_path, args, message):
        original = lf("a", "b").encode()
        page = write_page(tmp_path, original)
        result = import_in(
            tmp_path / "absent",
            f"""
            page = {str(page)!r}
            print(installer.add_code_after_line({args}))
            """,
        )
        assert result.stdout.splitlines()[1:] == [ERROR + message, "None"]
        assert page.read_bytes() == original
        assert listing(tmp_path) == ["index.html"]


    def test_a_path_that_empties_the_keywords_of_the_call(self, tmp_path):
        """A path object held by the keyword dictionary alone, whose
        __fspath__ finds that dictionary (gc.get_referrers) and empties it:
        the call holds its arguments, and the page is edited."""
        page = write_page(tmp_path, lf("a", "b").encode())
        result = import_in(
            tmp_path / "absent",
            f"""
            import gc

            class Page:
                def __init__(self, path):
                    self.path = path

                def __fspath__(self):
                    for holder in gc.get_referrers(self):
                        if type(holder) is dict:
                            holder.clear()
                    return self.path

            print(installer.add_code_after_line(**{{"file_path": Page({str(page)!r}), "code_to_add": "\\nX\\n",
                                                    "target_line": "a"}}))
            """,
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout.splitlines()[1:] == ["None"]
        assert page.read_bytes() == platform_bytes(lf("a", "X", "b"))


class TestCapturedBuiltins:
    def test_open_replaced_before_the_import_is_used_for_every_file(self, tmp_path):
        page = write_page(tmp_path, lf(QUENRITH).encode())
        result = run(
            f"""
            import builtins, json
            real_open, calls = builtins.open, []
            def recording_open(path, mode="r", *args, **kwargs):
                calls.append([str(path), mode, args, kwargs])
                return real_open(path, mode, *args, **kwargs)
            builtins.open = recording_open
            import {MODULE}
            print(json.dumps(calls))
            """,
            page_dir=tmp_path,
        )
        calls = json.loads(result.stdout)
        # The lock beside the page, the page read, checked for writing, and the temporary file.
        assert [call[1:] for call in calls] == [["a", [], {}], ["r", [], {}], ["a", [], {}], ["x", [], {}]]
        assert [calls[0][0], calls[1][0], calls[2][0]] == [str(page) + ".lock", str(page), str(page)]
        temporary = calls[3][0]
        assert os.path.dirname(temporary) == str(tmp_path)
        assert os.path.basename(temporary).startswith("index.html.")
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))
        assert listing(tmp_path) == ["index.html"]

    def test_an_open_that_imports_the_installer_again(self, tmp_path):
        """The replaced open, on its first call, takes the installer out of
        sys.modules and imports it again: that import gets the module being
        loaded, so the page is edited once."""
        page = write_page(tmp_path, lf(QUENRITH).encode())
        result = run(
            f"""
            import builtins, importlib, sys
            real_open, seen = builtins.open, {{}}
            def reimporting_open(path, mode="r", *args, **kwargs):
                if not seen:
                    seen["importing"] = True
                    sys.modules.pop({MODULE!r}, None)
                    seen["module"] = importlib.import_module({MODULE!r})
                return real_open(path, mode, *args, **kwargs)
            builtins.open = reimporting_open
            import {MODULE} as installer
            print(seen["module"] is installer)
            """,
            page_dir=tmp_path,
        )
        assert result.stdout == "True\n", result.stderr
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))
        assert listing(tmp_path) == ["index.html"]

    def test_builtins_replaced_after_the_import_are_not_used(self, tmp_path):
        write_page(tmp_path, lf(QUENRITH).encode())
        other = tmp_path / "other.html"
        other.write_bytes(lf("a").encode())
        result = import_in(
            tmp_path,
            f"""
            import builtins
            def refuse(*args, **kwargs):
                raise AssertionError("replaced builtin used")
            builtins.open = builtins.print = refuse
            installer.add_code_after_line({str(other)!r}, "\\nX\\n", "a")
            installer.add_code_after_line({str(other)!r}, "X\\n", "zzz")
            """,
        )
        assert result.stdout == "Target line 'zzz' not found in file. Code not added.\n"
        assert other.read_bytes() == platform_bytes(lf("a", "X"))


# An open that hands out files whose writes fail after the first one.
FAILING_WRITES = """
import builtins
real_open = builtins.open
class FailingWrites:
    def __init__(self, file):
        self.file, self.writes = file, 0
    def write(self, text):
        self.writes += 1
        if self.writes > 1:
            raise FAILURE
        return self.file.write(text)
    def close(self):
        self.file.close()
def open_failing_writes(path, mode="r", *args, **kwargs):
    file = real_open(path, mode, *args, **kwargs)
    return FailingWrites(file) if mode == "x" else file
builtins.open = open_failing_writes
"""


def drop_permission_override():
    """Command prefix under which file permissions apply to this user."""
    if os.name == "nt":
        pytest.skip("a read-only directory does not stop file creation on Windows")
    if os.geteuid() != 0:
        return []
    if shutil.which("setpriv") is None:
        pytest.skip("root bypasses file permissions and setpriv is not available")
    return ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"]


class TestFailedRewriteKeepsThePage:
    PAGE = lf("<select>", QUENRITH, "</select>").replace("\n", "\r\n").encode()

    @pytest.mark.parametrize(
        "setup, message",
        [
            (FAILING_WRITES.replace("FAILURE", "OSError(28, 'No space left on device')"),
             "[Errno 28] No space left on device"),
            ("import os\ndef refuse(*args):\n    raise OSError('replace refused')\nos.replace = refuse\n",
             "replace refused"),
            ("import os\ndef refuse(*args):\n    raise OSError('chmod refused')\nos.chmod = refuse\n",
             "chmod refused"),
        ],
        ids=["disk full", "replace fails", "chmod fails"],
    )
    def test_failure_while_writing_is_reported(self, tmp_path, setup, message):
        page = write_page(tmp_path, self.PAGE)
        result = run(setup + f"import {MODULE}\n", page_dir=tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout == ERROR + message + "\n"
        assert page.read_bytes() == self.PAGE
        assert listing(tmp_path) == ["index.html"]

    @pytest.mark.parametrize("read_only", ["directory", "page"])
    def test_read_only_place_is_reported(self, tmp_path, read_only):
        # A read-only page is refused as writing it in place would refuse it,
        # although replacing it would work; a read-only directory refuses the
        # temporary file.
        if read_only == "page" and os.name == "nt":
            # Wine run by root (scripts/test-windows without setpriv) lets root write read-only files.
            if os.environ.get("MORVANE_READ_ONLY_UNENFORCED"):
                pytest.skip(os.environ["MORVANE_READ_ONLY_UNENFORCED"])
            prefix = []
        else:
            prefix = drop_permission_override()
        page = write_page(tmp_path, self.PAGE)
        locked = tmp_path if read_only == "directory" else page
        mode = locked.stat().st_mode
        locked.chmod(0o555 if read_only == "directory" else 0o444)
        try:
            result = run(f"import {MODULE}\n", page_dir=tmp_path, prefix=prefix)
        finally:
            locked.chmod(mode)
        assert result.returncode == 0, result.stderr
        refused = repr(str(page))[:-1] + "." if read_only == "directory" else repr(str(page)) + "\n"
        assert result.stdout.startswith(ERROR + "[Errno 13] Permission denied: " + refused)
        assert page.read_bytes() == self.PAGE
        assert listing(tmp_path) == ["index.html"]

    def test_a_temporary_name_already_taken_is_left_alone(self, tmp_path):
        page = write_page(tmp_path, self.PAGE)
        result = run(
            f"""
            import builtins
            real_open, taken = builtins.open, []
            def open_after_another_process(path, mode="r", *args, **kwargs):
                if mode == "x" and not taken:
                    taken.append(path)
                    with real_open(path, "w") as other:
                        other.write("not the installer's")
                return real_open(path, mode, *args, **kwargs)
            builtins.open = open_after_another_process
            import {MODULE}
            print(taken[0])
            """,
            page_dir=tmp_path,
        )
        assert result.returncode == 0, result.stderr
        taken = result.stdout.strip()
        assert os.path.dirname(taken) == str(tmp_path)
        assert listing(tmp_path) == sorted(["index.html", os.path.basename(taken)])
        assert (tmp_path / taken).read_text() == "not the installer's"
        assert page.read_bytes() == platform_bytes(lf("<select>", QUENRITH, MORVANE, "</select>"))

    # Files whose reading or writing fails, and whose closing (and the
    # temporary file's removal) may fail as well.
    FAILING_FILES = """
import builtins, os
real_open, real_remove = builtins.open, os.remove
class Failing:
    def __init__(self, file):
        self.file = file
    def readlines(self):
        raise OSError("read failed")
    def write(self, text):
        raise OSError("write failed")
    def close(self):
        self.file.close()
        CLOSE
def open_failing(path, mode="r", *args, **kwargs):
    file = real_open(path, mode, *args, **kwargs)
    return Failing(file) if mode == MODE else file
def remove(path):
    real_remove(path)
    REMOVE
os.remove = remove
builtins.open = open_failing
"""

    @pytest.mark.parametrize(
        "mode, close, remove, message",
        [
            ("r", "pass", "pass", "read failed"),
            # As a with block reports it: the error of closing wins.
            ("r", "raise OSError('close failed')", "pass", "close failed"),
            ("x", "pass", "pass", "write failed"),
            # The clean-up of the temporary file never hides why it failed.
            ("x", "raise OSError('close failed')", "raise OSError('remove failed')", "write failed"),
        ],
        ids=["read", "read, then close", "write", "write, then close and remove"],
    )
    def test_errors_of_the_clean_up(self, tmp_path, mode, close, remove, message):
        page = write_page(tmp_path, self.PAGE)
        setup = self.FAILING_FILES.replace("MODE", repr(mode)).replace("CLOSE", close).replace("REMOVE", remove)
        result = run(setup + f"import {MODULE}\n", page_dir=tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout == ERROR + message + "\n"
        assert page.read_bytes() == self.PAGE
        assert listing(tmp_path) == ["index.html"]

    @pytest.mark.skipif(os.name == "nt", reason="Windows keeps only a read-only flag")
    @pytest.mark.parametrize("mode", [0o600, 0o640, 0o755])
    def test_permission_bits_are_kept(self, tmp_path, mode):
        page = write_page(tmp_path, self.PAGE)
        page.chmod(mode)
        import_in(tmp_path)
        assert page.stat().st_mode & 0o7777 == mode
        assert page.read_bytes() == platform_bytes(lf("<select>", QUENRITH, MORVANE, "</select>"))


def symbolic_link_or_skip(link, target):
    try:
        os.symlink(target, link)
    except OSError as error:
        pytest.skip(f"no symbolic link can be made here: {error}")
    if not os.path.islink(link):  # Wine makes something the interpreter cannot see
        pytest.skip("this system makes no symbolic link the interpreter sees as one")


class TestLinks:
    """The host reads the page through whatever links lead to it: they stay."""

    def test_a_symbolic_link_is_written_through(self, tmp_path):
        app, published = tmp_path / "app", tmp_path / "published"
        app.mkdir()
        published.mkdir()
        page = write_page(app, lf("<select>", QUENRITH, "</select>").encode())
        link = published / "index.html"
        symbolic_link_or_skip(link, page)
        result = import_in(published)
        assert result.stdout == ""
        assert os.path.islink(link) and os.path.samefile(link, page)
        assert page.read_bytes() == platform_bytes(lf("<select>", QUENRITH, MORVANE, "</select>"))
        assert listing(app) == ["index.html"] and listing(published) == ["index.html"]

    def test_hard_links_are_not_split(self, tmp_path):
        page = write_page(tmp_path, lf("<select>", QUENRITH, "</select>").encode())
        other = tmp_path / "other.html"
        os.link(page, other)
        result = import_in(tmp_path)
        assert result.stdout == ""
        assert os.path.samefile(page, other) and page.stat().st_nlink == 2
        assert other.read_bytes() == platform_bytes(lf("<select>", QUENRITH, MORVANE, "</select>"))
        assert listing(tmp_path) == ["index.html", "other.html"]

    PUT_BACK_REFUSED = """
def refuse_put_back(path, mode="r", *args, **kwargs):
    if mode == "wb":
        raise OSError("put back refused")
    return open_failing_writes(path, mode, *args, **kwargs)
builtins.open = refuse_put_back
"""

    @pytest.mark.parametrize("put_back", [True, False], ids=["page put back", "put back fails too"])
    def test_a_failed_write_in_place_loses_nothing(self, tmp_path, put_back):
        original = lf("<select>", QUENRITH, "</select>").replace("\n", "\r\n").encode()
        page = write_page(tmp_path, original)
        os.link(page, tmp_path / "other.html")
        setup = FAILING_WRITES.replace("FAILURE", "OSError(28, 'No space left on device')")
        setup = setup.replace('mode == "x"', 'mode == "w"') + ("" if put_back else self.PUT_BACK_REFUSED)
        result = run(setup + f"import {MODULE}\n", page_dir=tmp_path)
        assert result.returncode == 0, result.stderr
        assert result.stdout == ERROR + "[Errno 28] No space left on device\n"
        if put_back:
            assert page.read_bytes() == original
            assert listing(tmp_path) == ["index.html", "other.html"]
        else:
            # The page is cut short, but the whole new page waits beside it.
            (kept,) = set(listing(tmp_path)) - {"index.html", "other.html"}
            assert kept.startswith("index.html.") and kept.endswith(".tmp")
            assert (tmp_path / kept).read_bytes() == platform_bytes(lf("<select>", QUENRITH, MORVANE, "</select>"))


def hold_lock(path):
    """Take the installer's lock on `path` as another installer would; returns the open file."""
    held = open(path, "a")
    if os.name == "nt":
        import msvcrt
        msvcrt.locking(held.fileno(), msvcrt.LK_NBLCK, 1)
    else:
        import fcntl
        fcntl.flock(held.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
    return held


class TestInstallersAtTheSameTime:
    def test_an_installer_waits_while_another_holds_the_page(self, tmp_path):
        page = write_page(tmp_path, lf(QUENRITH).encode())
        held = hold_lock(str(page) + ".lock")
        try:
            child = subprocess.Popen([sys.executable, "-X", "utf8", "-c",
                                      f"import sys; sys._MEIPASS = {str(tmp_path)!r}; import {MODULE}"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1.0)
            assert child.poll() is None and page.read_bytes() == lf(QUENRITH).encode()
        finally:
            if os.name == "nt":
                import msvcrt
                msvcrt.locking(held.fileno(), msvcrt.LK_UNLCK, 1)
            held.close()
        out, err = child.communicate(timeout=60)
        assert (child.returncode, out) == (0, ""), err
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))
        assert listing(tmp_path) == ["index.html"]

    def test_every_edit_lands(self, tmp_path):
        # A page of about a megabyte: reading and writing it takes long
        # enough for the installers to overlap.
        filler = [f'<p class="filler">{"x" * 90} {n}</p>' for n in range(5000)]
        page = write_page(tmp_path, lf(*filler, "<select>", QUENRITH, "</select>", *filler).encode())
        gate = tmp_path.parent / (tmp_path.name + "-go")
        script = (f"import os, sys, time\nsys._MEIPASS = {str(tmp_path)!r}\n"
                  f"while not os.path.exists({str(gate)!r}):\n    time.sleep(0.001)\nimport {MODULE}\n")
        children = [subprocess.Popen([sys.executable, "-X", "utf8", "-c", script], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True) for _ in range(6)]
        time.sleep(0.5)
        gate.touch()
        for child in children:
            out, err = child.communicate(timeout=120)
            assert (child.returncode, out) == (0, ""), err
        text = page.read_bytes().decode()
        assert text.count("Morvane</option>") == 6
        assert listing(tmp_path) == ["index.html"]


@pytest.mark.skipif(os.name != "nt", reason="only Windows refuses to replace a file another program holds open")
class TestPageHeldOpenElsewhere:
    PAGE = lf("<select>", QUENRITH, "</select>").encode()
    EDITED = lf("<select>", QUENRITH, MORVANE, "</select>")

    def test_a_page_held_open_throughout_is_written_in_place(self, tmp_path):
        page = write_page(tmp_path, self.PAGE)
        with open(page, "rb"):
            result = import_in(tmp_path)
        assert result.stdout == ""
        assert page.read_bytes() == platform_bytes(self.EDITED)
        assert listing(tmp_path) == ["index.html"]

    def test_a_page_let_go_of_soon_is_replaced(self, tmp_path):
        page = write_page(tmp_path, self.PAGE)
        held = open(page, "rb")
        threading.Timer(0.15, held.close).start()
        result = import_in(tmp_path)
        assert held.closed and result.stdout == ""
        assert page.read_bytes() == platform_bytes(self.EDITED)
        assert listing(tmp_path) == ["index.html"]

    def test_a_page_held_against_writing_is_reported_and_kept(self, tmp_path):
        import _winapi

        page = write_page(tmp_path, self.PAGE)
        handle = _winapi.CreateFile(str(page), _winapi.GENERIC_READ, 1, 0, _winapi.OPEN_EXISTING, 0, 0)  # share reads
        try:
            result = import_in(tmp_path)
        finally:
            _winapi.CloseHandle(handle)
        assert result.stdout == f"{ERROR}[Errno 13] Permission denied: {str(page)!r}\n"
        assert page.read_bytes() == self.PAGE
        assert listing(tmp_path) == ["index.html"]


class TestInterruptsPropagate:
    RAISING_OPEN = """
import builtins
real_open = builtins.open
def open_raising(*args, **kwargs):
    raise FAILURE
builtins.open = open_raising
"""

    @pytest.mark.parametrize(
        "setup, failure",
        [
            (RAISING_OPEN.replace("FAILURE", "KeyboardInterrupt"), "KeyboardInterrupt"),
            (RAISING_OPEN.replace("FAILURE", "SystemExit(3)"), "SystemExit"),
            (FAILING_WRITES.replace("FAILURE", "KeyboardInterrupt"), "KeyboardInterrupt"),
        ],
        ids=["interrupt on reading", "exit on reading", "interrupt while writing"],
    )
    def test_import_ends_and_the_next_import_starts_over(self, tmp_path, setup, failure):
        page = write_page(tmp_path, lf(QUENRITH).encode())
        result = run(
            setup + textwrap.dedent(f"""
            try:
                import {MODULE}
            except BaseException as error:
                print(type(error).__name__, {MODULE!r} in sys.modules)
            with real_open({str(page)!r}, "rb") as file:
                print(file.read() == {lf(QUENRITH).encode()!r})
            builtins.open = real_open
            import {MODULE}
            """),
            page_dir=tmp_path,
        )
        assert result.returncode == 0, result.stderr
        assert result.stdout == f"{failure} False\nTrue\n"
        assert page.read_bytes() == platform_bytes(lf(QUENRITH, MORVANE))
        assert listing(tmp_path) == ["index.html"]


def test_direct_calls_leak_nothing(tmp_path):
    """Every path of add_code_after_line, repeated: references to the
    arguments and to a propagated interrupt come back exactly."""
    write_page(tmp_path, lf(QUENRITH).encode())
    result = run(
        f"""
        import builtins, contextlib, os
        from tests.support.leakcheck import assert_stable, raises
        real_open, interrupt = builtins.open, KeyboardInterrupt()
        def open_or_interrupt(path, *args, **kwargs):
            if str(path).endswith("interrupt.html"):
                raise interrupt
            return real_open(path, *args, **kwargs)
        builtins.open = open_or_interrupt
        import {MODULE} as installer
        f = installer.add_code_after_line

        class Sink:
            def write(self, text):
                return len(text)
            def flush(self):
                pass

        page = os.path.join(sys._MEIPASS, "page.html")
        missing = os.path.join(sys._MEIPASS, "missing.html")
        interrupted = os.path.join(sys._MEIPASS, "interrupt.html")
        code, target, not_text = "\\nX\\n", "a", object()
        def rewrite():
            with real_open(page, "w") as file:
                file.write("a\\nb\\n")
            f(page, code, target)
        calls = [
            rewrite,
            lambda: f(page, not_text, target),
            lambda: f(page, code, not_text),
            lambda: f(missing, code, target),
            lambda: f(page, code, "not there"),
            lambda: f(file_path=page, target_line=target, code_to_add=code),
            raises(TypeError, f, page, code),
            raises(TypeError, f, page, code, target, extra=not_text),
            raises(KeyboardInterrupt, f, interrupted, code, target, exact=interrupt),
        ]
        with contextlib.redirect_stdout(Sink()):
            for call in calls:
                # File operations make the interpreter's own block count drift by
                # some dozens; more calls keep one leaked object per call apart.
                assert_stable(call, [page, missing, interrupted, code, target, not_text, interrupt],
                              warmup=200, repeat=400)
        print(sorted(os.listdir(sys._MEIPASS)))
        """,
        page_dir=tmp_path, helpers=True,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "['index.html', 'page.html']\n"
