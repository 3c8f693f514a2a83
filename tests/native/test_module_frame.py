"""Loading Morvane: the namespace it binds and in which order, the selection
records, re-import after removal, a failed load and what follows it, the
builtins captured at load, and the refusal of a second interpreter. Each
case runs in a fresh interpreter, since the module is created once per
process."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import textwrap

import pytest

from tests.support import with_root_on_path

PRELUDE = """
import json, sys, types
def fake(name):
    module = types.ModuleType(name)
    sys.modules[name] = module
    return module
def report(value):
    print("REPORT " + json.dumps(value))
"""


def run(code: str) -> dict | list:
    source = PRELUDE + textwrap.dedent(code)
    child = subprocess.run([sys.executable, "-c", source], capture_output=True, text=True, timeout=60,
                           env=with_root_on_path(os.environ))
    assert child.returncode == 0, child.stderr
    lines = [line for line in child.stdout.splitlines() if line.startswith("REPORT ")]
    assert len(lines) == 1, child.stdout
    return json.loads(lines[0][len("REPORT "):])


NAMESPACE = [
    "Spinwright", "time", "random", "datetime", "Trendwick", "initialize_last_clicks", "Morvane_Strategy",
    "Morvane_Simulator", "Morvane_Percentage", "Morvane_Optimal_Base_Unit", "__test__",
]


def test_namespace_after_load():
    result = run("""
        spinwright, trendwick = fake("Spinwright"), fake("Trendwick")
        import datetime, random, time
        import Morvane
        names = list(vars(Morvane))
        ours = names[names.index("Spinwright"):]
        report({
            "ours": ours,
            "modules": [Morvane.Spinwright is spinwright, Morvane.time is time, Morvane.random is random,
                        Morvane.datetime is datetime.datetime, Morvane.Trendwick is trendwick],
            "functions": [(getattr(Morvane, n).__name__, type(getattr(Morvane, n)).__name__,
                           getattr(Morvane, n).__self__ is Morvane) for n in ours[5:10]],
            "test": Morvane.__test__ == {} and type(Morvane.__test__) is dict,
            "clicks": [hasattr(Morvane, "last_click_1"), hasattr(Morvane, "last_click_2")],
        })
    """)
    assert result["ours"] == NAMESPACE
    assert all(result["modules"])
    assert result["functions"] == [[name, "builtin_function_or_method", True] for name in NAMESPACE[5:10]]
    assert result["test"] is True
    assert result["clicks"] == [False, False]


def test_selection_records_appear_with_initialize_last_clicks():
    result = run("""
        fake("Spinwright"); fake("Trendwick")
        import Morvane
        try:
            Morvane.last_click_1
            before = "present"
        except AttributeError as error:
            before = str(error)
        returned = Morvane.initialize_last_clicks()
        first = [Morvane.last_click_1, Morvane.last_click_2, type(Morvane.last_click_1).__name__]
        Morvane.last_click_1, Morvane.last_click_2 = 3, 2
        Morvane.initialize_last_clicks()
        report({"before": before, "returned": repr(returned), "first": first,
                "again": [Morvane.last_click_1, Morvane.last_click_2],
                "order": list(vars(Morvane))[-2:]})
    """)
    assert "last_click_1" in result["before"]
    assert result["returned"] == "None"
    assert result["first"] == [0, 0, "int"]
    assert result["again"] == [0, 0]
    assert result["order"] == ["last_click_1", "last_click_2"]


def test_reimport_gives_back_the_same_module():
    result = run("""
        fake("Spinwright"); fake("Trendwick")
        import Morvane
        first = Morvane
        Morvane.initialize_last_clicks()
        Morvane.last_click_1 = 3
        replaced = types.ModuleType("Replaced")
        Morvane.Spinwright = replaced          # a rebinding by the host
        del sys.modules["Morvane"]
        sys.modules["Spinwright"] = types.ModuleType("Other")
        import Morvane
        report({"same": Morvane is first, "click": Morvane.last_click_1,
                "kept": Morvane.Spinwright is replaced,
                "namespace": [n for n in vars(Morvane) if not n.startswith("__")]})
    """)
    assert result["same"] is True
    assert result["click"] == 3
    assert result["kept"] is True  # the loading steps did not run again
    assert result["namespace"] == [n for n in NAMESPACE if n != "__test__"] + ["last_click_1", "last_click_2"]


@pytest.mark.parametrize(
    "missing, bound_before",
    [
        (["Trendwick"], ["Spinwright", "time", "random", "datetime"]),
        (["Spinwright", "Trendwick"], []),
    ],
)
def test_failed_load_leaves_nothing_and_the_next_import_starts_over(missing, bound_before):
    result = run(f"""
        missing = {missing!r}
        for name in ("Spinwright", "Trendwick"):
            if name not in missing:
                fake(name)
        try:
            import Morvane
            failure = None
        except ModuleNotFoundError as error:
            failure = [type(error).__name__, error.name, str(error)]
        registered = "Morvane" in sys.modules
        still_loaded = [name for name in ("Spinwright", "time", "random", "datetime") if name in sys.modules]
        spinwright = sys.modules.get("Spinwright") or fake("Spinwright")
        trendwick = fake("Trendwick")
        import Morvane
        names = list(vars(Morvane))
        report({{"failure": failure, "registered": registered, "still_loaded": still_loaded,
                 "namespace": names[names.index("Spinwright"):],
                 "hosts": [Morvane.Spinwright is spinwright, Morvane.Trendwick is trendwick]}})
    """)
    first_missing = missing[0]
    assert result["failure"] == ["ModuleNotFoundError", first_missing, f"No module named '{first_missing}'"]
    assert result["registered"] is False
    assert set(bound_before) <= set(result["still_loaded"])
    assert result["namespace"] == NAMESPACE
    assert result["hosts"] == [True, True]


def test_an_import_set_off_by_the_load_gets_the_module_half_built():
    """Importing Spinwright takes Morvane out of sys.modules and imports it
    again: that import gets the module being loaded (as a circular import
    of Python modules does), and the load runs once."""
    result = run("""
        import importlib.abc, importlib.util
        fake("Trendwick")
        seen = {}

        class Finder(importlib.abc.MetaPathFinder, importlib.abc.Loader):
            def find_spec(self, name, path, target=None):
                return importlib.util.spec_from_loader(name, self) if name == "Spinwright" else None

            def create_module(self, module_spec):
                return None

            def exec_module(self, module):
                sys.modules.pop("Morvane", None)
                import Morvane
                seen["names"] = sorted(n for n in vars(Morvane) if not n.startswith("__"))
                seen["nested"] = Morvane

        sys.meta_path.insert(0, Finder())
        import Morvane
        report({"same": seen["nested"] is Morvane, "then": seen["names"],
                "now": [n for n in vars(Morvane) if not n.startswith("__")]})
    """)
    # Nothing was bound yet when the nested import came, and everything after.
    assert result == {"same": True, "then": [], "now": NAMESPACE[:-1]}


def test_builtins_are_captured_at_load():
    result = run("""
        import builtins, io, contextlib, random
        from tests.support.fakehost import FakeHost
        host = FakeHost()
        sys.modules["Spinwright"] = host.spinwright
        sys.modules["Trendwick"] = host.trendwick
        dozen, column = [1, 1], [1, 1, 1]
        for _ in range(60):
            dozen.append(dozen[-1] + dozen[-2]); column.append(column[-1] + column[-2])
        host.answer("modified_fibonacci_1", func=dozen.__getitem__)
        host.answer("modified_fibonacci_2", func=column.__getitem__)
        import Morvane
        random.seed(4)
        expected = [Morvane.Morvane_Simulator(0.5, 50.125, 5.5, 20.25) for _ in "x" * 10]
        originals = {name: getattr(builtins, name) for name in ("print", "round", "range", "max")}
        def refuse(*args, **kwargs):
            raise AssertionError("a replaced builtin was used")
        for name in ("print", "round", "range", "max"):
            setattr(builtins, name, refuse)
        random.seed(4)
        answers = [Morvane.Morvane_Simulator(0.5, 50.125, 5.5, 20.25) for _ in "x" * 10]
        Morvane.Morvane_Simulator = lambda *args: "yes"
        host.answer("get_base_units", [1, 2])
        out = io.StringIO()
        with contextlib.redirect_stdout(out):   # print writes to the current stdout
            best = Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 10, 10, 10)
            percentage = Morvane.Morvane_Percentage(1, 2, 3, 4)
        for name, value in originals.items():
            setattr(builtins, name, value)
        report({"same": answers == expected, "best": list(best), "percentage": percentage,
                "out": out.getvalue()})
    """)
    assert result["same"] is True
    assert result["best"] == [1, 100.0]
    assert result["percentage"] == 100.0
    assert result["out"] == (
        "Please wait while calculating the optimal base unit ...\n"
        "Please wait while calculating the probability ...\n"
    )


def test_second_interpreter_is_refused():
    result = run("""
        import os, tempfile
        fake("Spinwright"); fake("Trendwick")
        import Morvane
        try:
            import _xxsubinterpreters as interpreters   # 3.12
            interp = interpreters.create(isolated=False)
        except ImportError:
            import _interpreters as interpreters        # 3.13
            interp = interpreters.create("legacy")
        out = tempfile.mktemp()
        script = "\\n".join([
            "import sys",
            f"sys.path[:] = {sys.path!r}",
            "try:",
            "    import Morvane",
            "    text = 'imported'",
            "except ImportError as error:",
            "    text = type(error).__name__ + ': ' + str(error)",
            f"with open({out!r}, 'w') as f:",
            "    f.write(text)",
        ])
        interpreters.run_string(interp, script)
        interpreters.destroy(interp)
        with open(out) as f:
            text = f.read()
        os.unlink(out)
        report({"text": text, "main": sys.modules["Morvane"] is Morvane})
    """)
    assert result["text"] == (
        "ImportError: Interpreter change detected - this module can only be loaded into one interpreter per process."
    )
    assert result["main"] is True
