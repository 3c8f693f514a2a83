"""Loads the strategy module against the stand-in host.

The stand-in modules are registered in `sys.modules` as `Spinwright` and
`Trendwick` only while the strategy is bound to them, so nothing stays
installed under the host's names. `Morvane` looks its globals up at each
use, so the launcher also rebinds them on the loaded module (the host
modules, `time` to the session's clock, `random` to a seeded generator) and
puts every binding back afterwards.
"""

from __future__ import annotations

import importlib
import sys
from contextlib import contextmanager

from ..errors import StrategyMissing

_MISSING = object()


def rebound(module, **bindings):
    """Rebind names of `module` for a `with` block, restoring them after."""
    return _swapped(module, bindings, as_mapping=False)


@contextmanager
def _swapped(namespace, bindings: dict, *, as_mapping: bool):
    saved = {}
    for name, value in bindings.items():
        saved[name] = namespace.get(name, _MISSING) if as_mapping else getattr(namespace, name, _MISSING)
        if as_mapping:
            namespace[name] = value
        else:
            setattr(namespace, name, value)
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is _MISSING:
                namespace.pop(name, None) if as_mapping else delattr(namespace, name)
            elif as_mapping:
                namespace[name] = value
            else:
                setattr(namespace, name, value)


@contextmanager
def strategy(spinwright, trendwick, **globals_):
    """The `Morvane` module, bound to the given host modules (and to any
    further globals, such as `time` or `random`) for the `with` block."""
    with _swapped(sys.modules, {"Spinwright": spinwright, "Trendwick": trendwick}, as_mapping=True):
        try:
            morvane = importlib.import_module("Morvane")
        except ImportError as error:
            raise StrategyMissing(f"the strategy module Morvane cannot be loaded ({error});"
                                  " run scripts/setup to build it") from None
        bindings = {"Spinwright": spinwright, "Trendwick": trendwick, **globals_}
        with rebound(morvane, **bindings):
            yield morvane
