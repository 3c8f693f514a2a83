"""The chart module `Trendwick`: a balance chart that records the series it
is given and, on `run()`, renders it to a PNG with matplotlib (headless,
Agg). A live window is shown only when asked for and a display exists."""

from __future__ import annotations

import os
import sys
import types
from pathlib import Path


def display_available() -> bool:
    if sys.platform in ("win32", "darwin"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


class BalanceChart:
    """What `Trendwick.Trendwick(title, label, icon, initial_balance)` builds."""

    path: Path | None = None  # where run() renders the chart; set per module
    live: bool = False
    log = staticmethod(print)

    def __init__(self, title, label, icon, initial_balance):
        self.title = str(title)
        self.label = str(label)
        self.icon = icon
        self.initial_balance = initial_balance
        self.spins: list = []
        self.balances: list = []
        self.stakes: list = []  # last stake given with each update
        self.updates = 0
        self.keep_alives = 0
        self.rendered: Path | None = None
        self._window = None

    def update_graph(self, label, spins, balances, stake):
        self.label = str(label)
        self.spins = list(spins)
        self.balances = list(balances)
        self.stakes.append(stake)
        self.updates += 1
        if self._window is not None:
            self._draw(self._window)

    def keep_alive(self):
        self.keep_alives += 1
        if self._window is not None:
            self._window.canvas.flush_events()

    def run(self):
        if self.path is not None:
            try:
                self.rendered = self.render(self.path)
            except ImportError:
                self.log("chart: matplotlib is not installed (install the project's 'table' extra); no chart drawn")
                return
            self.log(f"chart: saved to {self.rendered}")
        if self._window is not None:
            import matplotlib.pyplot as plt

            plt.ioff()
            plt.show()  # the session returns when the window is closed

    # -- drawing ---------------------------------------------------------
    def open_window(self):
        """A live window (pyplot, interactive) when a display exists."""
        import matplotlib.pyplot as plt

        plt.ion()
        self._window = plt.figure(self.title)
        self._draw(self._window)

    def render(self, path) -> Path:
        from matplotlib.figure import Figure

        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        figure = Figure(figsize=(8, 4.5), dpi=100)
        self._draw(figure)
        figure.savefig(path, format="png")
        return path

    def _draw(self, figure):
        figure.clear()
        axes = figure.add_subplot(1, 1, 1)
        axes.plot(self.spins, self.balances, color="tab:blue", marker="." if len(self.spins) < 60 else None,
                  label=self.label)
        axes.axhline(self.initial_balance, color="tab:gray", linestyle="--",
                     label=f"start balance {self.initial_balance}")
        axes.set_title(f"{self.title}: {self.label}")
        axes.set_xlabel("Spins")
        axes.set_ylabel("Balance")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="best")
        if self._window is figure:
            figure.canvas.draw_idle()


def make_module(path=None, live=False, log=print) -> types.ModuleType:
    """A fresh `Trendwick` module whose charts render to `path`; the charts
    it built are listed in its attribute `charts`."""
    module = types.ModuleType("Trendwick", __doc__)
    charts: list[BalanceChart] = []
    show_window = bool(live) and display_available()
    if live and not show_window:
        log("chart: no display found; the chart is saved as a PNG only")

    class Trendwick(BalanceChart):
        def __init__(self, title, label, icon, initial_balance):
            super().__init__(title, label, icon, initial_balance)
            charts.append(self)
            if show_window:
                self.open_window()

    Trendwick.path = Path(path) if path is not None else None
    Trendwick.live = show_window
    Trendwick.log = staticmethod(log)
    module.Trendwick = Trendwick
    module.charts = charts
    return module
