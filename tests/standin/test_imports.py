"""The stand-in package's imports run one way: no cycle between its modules
or its subpackages, no import of a package module inside a function, and
only the entry point and the commands import the commands."""

import ast
from pathlib import Path

import morvane_table

PACKAGE = "morvane_table"
ROOT = Path(morvane_table.__file__).parent
# What may import `commands`: the commands themselves and the entry point.
COMMAND_SIDE = ("commands", "main", "__main__")


def module_name(path: Path) -> str:
    parts = [PACKAGE, *path.relative_to(ROOT).with_suffix("").parts]
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


MODULES = {module_name(path): path for path in ROOT.rglob("*.py")}


def imports(name: str, source: str, is_package: bool = False):
    """(imported module, line, the function it is imported in or None) for
    every import of a package module in `source`, the text of module `name`."""
    package = name if is_package else name.rpartition(".")[0]
    found = []

    def visit(node, function):
        for child in ast.iter_child_nodes(node):
            inner = child.name if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)) else function
            if isinstance(child, ast.Import):
                found.extend((alias.name, child.lineno, function) for alias in child.names
                             if alias.name.split(".")[0] == PACKAGE)
            elif isinstance(child, ast.ImportFrom):
                if child.level:
                    base = ".".join(package.split(".")[:len(package.split(".")) - child.level + 1])
                    base = f"{base}.{child.module}" if child.module else base
                else:
                    base = child.module or ""
                if base.split(".")[0] != PACKAGE:
                    continue
                for alias in child.names:
                    target = f"{base}.{alias.name}"
                    found.append((target if target in MODULES else base, child.lineno, function))
            visit(child, inner)

    visit(ast.parse(source), None)
    return found


EDGES = {name: imports(name, path.read_text(encoding="utf-8"), path.name == "__init__.py")
         for name, path in MODULES.items()}


def cycles(graph: dict) -> list[list[str]]:
    """One cycle through each strongly connected part of `graph` that has one."""
    found, done = [], set()
    for start in sorted(graph):
        path, on_path = [], set()

        def walk(node):
            if node in on_path:
                return path[path.index(node):] + [node]
            if node in done:
                return None
            path.append(node)
            on_path.add(node)
            for target in sorted(graph.get(node, ())):
                cycle = walk(target)
                if cycle:
                    return cycle
            path.pop()
            on_path.discard(node)
            done.add(node)
            return None

        cycle = walk(start)
        if cycle:
            found.append(cycle)
            done.update(cycle)
    return found


def part(name: str) -> str:
    """The subpackage (or top-level module) a module belongs to."""
    parts = name.split(".")
    return parts[1] if len(parts) > 1 else ""


def test_every_module_is_seen():
    assert {"morvane_table.main", "morvane_table.commands.play", "morvane_table.table.table"} <= set(MODULES)
    assert any(EDGES.values())


def test_modules_import_one_another_without_a_cycle():
    graph = {name: {target for target, _, _ in edges if target != name} for name, edges in EDGES.items()}
    found = cycles(graph)
    assert not found, "import cycles: " + "; ".join(" -> ".join(cycle) for cycle in found)


def test_subpackages_import_one_another_without_a_cycle():
    graph = {}
    for name, edges in EDGES.items():
        graph.setdefault(part(name), set()).update(part(t) for t, _, _ in edges if part(t) != part(name))
    found = cycles(graph)
    assert not found, "cycles between subpackages: " + "; ".join(" -> ".join(cycle) for cycle in found)


def test_no_package_module_is_imported_inside_a_function():
    inside = [f"{name}:{line} imports {target} in {function}()" for name, edges in sorted(EDGES.items())
              for target, line, function in edges if function is not None]
    assert not inside, "imports inside functions: " + "; ".join(inside)


def test_only_the_entry_point_and_the_commands_import_the_commands():
    wrong = [f"{name} imports {target}" for name, edges in sorted(EDGES.items())
             if part(name) not in COMMAND_SIDE
             for target, _, _ in edges if part(target) in ("commands", "main")]
    assert not wrong, "modules outside the command line import it: " + "; ".join(wrong)


def test_the_checks_find_what_they_look_for():
    # The walk and the cycle search on a made-up graph and on made-up source.
    assert cycles({"a": {"b"}, "b": {"c"}, "c": {"a"}, "d": {"a"}}) == [["a", "b", "c", "a"]]
    assert cycles({"a": {"b"}, "b": set()}) == []
    source = "from ..table import money\nfrom . import play\ndef f():\n    from ..cli.status import SUCCESS\n"
    edges = {target: function for target, _, function in imports("morvane_table.commands.x", source)}
    assert edges == {"morvane_table.table.money": None, "morvane_table.commands.play": None,
                     "morvane_table.cli.status": "f"}

