"""The spin steps the interpreter's Mersenne Twister in place by reading
_random.Random's private instance layout, which was checked for a range of
CPython versions only. On any other interpreter the module falls back to
calling randint once per spin: the same pockets, far slower, and silently.
This makes the fallback loud, so that a new interpreter gets its layout
checked before it is relied on."""

from __future__ import annotations

import sys
import sysconfig

import pytest

probe = pytest.importorskip("_morvane_probe", reason="built only with MORVANE_BUILD_PROBE (scripts/test)")


def test_the_running_interpreter_is_one_the_generator_layout_was_checked_for():
    checked, first, last = probe.generator_layout()
    running = sys.version_info[:2]
    free_threaded = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    # The module's own judgement follows the range it states.
    assert checked == (first <= running <= last and not free_threaded)
    assert checked, (
        f"CPython {running[0]}.{running[1]}{' (free-threaded)' if free_threaded else ''} is not one whose "
        f"_random.Random layout src/strategy/evaluation/spin.cpp was checked for "
        f"({first[0]}.{first[1]} to {last[0]}.{last[1]}, with the GIL): the spin falls back to calling randint. "
        f"Check the layout (docs/development.md) and widen kGeneratorLayoutFirst/kGeneratorLayoutLast in "
        f"src/strategy/evaluation/spin.hpp."
    )
