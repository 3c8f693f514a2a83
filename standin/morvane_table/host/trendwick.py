"""The chart module `Trendwick`: a balance chart that records the series it
is given and, on `run()`, renders it to a PNG with matplotlib (headless,
Agg). A live window is shown only when asked for and a display exists.

With the session's details the chart tells its session apart: the title
names the table, the currency, the seed and the outcome, the goal and the
loss limit are drawn beside the start balance, and the balance axis names
the currency. Where the details know the player's chips at the table, their
line is drawn beside the strategy's books, each point taken at the moment
of the books' point. The legend sits below the plot, off the lines. The PNG
is written whole or not at all; a chart that cannot be saved is noted in
`failure` and the session goes on.
"""

from __future__ import annotations

import importlib.util
import io
import os
import sys
import types
from pathlib import Path

from ..errors import OutputError
from ..records import atomic
from ..records.details import SessionDetails

# What a run says when a chart it would draw cannot be: the one check, and
# the one message (the heat map and the plan report say it too).
NO_MATPLOTLIB = "matplotlib is not installed (install the project's 'table' extra)"


def matplotlib_available() -> bool:
    return importlib.util.find_spec("matplotlib") is not None



def display_available() -> bool:
    if sys.platform in ("win32", "darwin"):
        return True
    return bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))


class BalanceChart:
    """What `Trendwick.Trendwick(title, label, icon, initial_balance)` builds."""

    path: Path | None = None  # where run() renders the chart; set per module
    live: bool = False
    log = staticmethod(print)
    details: SessionDetails | None = None

    def __init__(self, title, label, icon, initial_balance):
        self.title = str(title)
        self.label = str(label)
        self.icon = icon
        self.initial_balance = initial_balance
        self.spins: list = []
        self.balances: list = []
        self.stakes: list = []  # last stake given with each update
        self.chips: list = []  # the player's chips at each point, where the details know them
        self.updates = 0
        self.keep_alives = 0
        self.rendered: Path | None = None
        self.failure: OutputError | None = None
        self._window = None

    def update_graph(self, label, spins, balances, stake):
        self.label = str(label)
        self.spins = list(spins)
        self.balances = list(balances)
        self.stakes.append(stake)
        self.updates += 1
        chips = self.details.chips_now() if self.details is not None else None
        if chips is not None:
            # The series comes whole each time: the points already seen keep
            # the chips of their moment, a new point gets the chips now.
            del self.chips[len(self.spins):]
            self.chips.extend([chips] * (len(self.spins) - len(self.chips)))
        if self._window is not None:
            self.draw(self._window)

    def keep_alive(self):
        self.keep_alives += 1
        if self._window is not None:
            self._window.canvas.flush_events()

    def run(self):
        if self.path is not None:
            try:
                self.rendered = self.render(self.path)
            except ImportError:
                self.log(f"chart: {NO_MATPLOTLIB}; no chart drawn")
                return
            except OSError as error:
                self.failure = OutputError(f"--chart: the chart could not be saved to {self.path}:"
                                           f" {error.strerror or error}")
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
        self.draw(self._window)

    def render(self, path) -> Path:
        from matplotlib.figure import Figure

        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        figure = Figure(figsize=(8, 4.5), dpi=100, layout="constrained")
        self.draw(figure)
        png = io.BytesIO()
        figure.savefig(png, format="png")
        return atomic.write_bytes(path, png.getvalue())

    def title_text(self) -> str:
        d = self.details
        if d is None:
            return f"{self.title}: {self.label}"
        seed = f", seed {d.seed}" if d.seed is not None else ""
        outcome = f": {d.outcome}" if d.outcome else ""
        return f"{self.label} at {d.table} ({d.currency}){seed}{outcome}"

    def draw(self, figure):
        """The chart on a matplotlib figure (the PNG, the live window, a report)."""
        figure.clear()
        axes = figure.add_subplot(1, 1, 1)
        marker = "." if len(self.spins) < 60 else None
        axes.plot(self.spins, self.balances, color="tab:blue", marker=marker, label=f"{self.label}'s books")
        # Beside the chips, the stops say whose balance they follow.
        books_stop = ""
        if self.chips and len(self.chips) == len(self.spins):
            axes.plot(self.spins, self.chips, color="tab:orange", marker=marker, label="player's chips")
            books_stop = " (by the books)"
        start = self.initial_balance
        axes.axhline(start, color="tab:gray", linestyle="--", label=f"start {_amount(start)}")
        d = self.details
        if d is not None and d.goal is not None:
            axes.axhline(start + d.goal, color="tab:green", linestyle=":",
                         label=f"goal {_amount(start + d.goal)}{books_stop}")
        if d is not None and d.max_loss is not None:
            axes.axhline(start - d.max_loss, color="tab:red", linestyle=":",
                         label=f"loss limit {_amount(start - d.max_loss)}{books_stop}")
        axes.set_title(self.title_text())
        axes.set_xlabel("Spins")
        axes.set_ylabel(f"Balance ({d.currency})" if d is not None else "Balance")
        axes.grid(True, alpha=0.3)
        # Below the plot, so that it never covers the lines; books and chips one above the other.
        axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.15), ncols=3, frameon=False)
        if self._window is figure:
            figure.canvas.draw_idle()


def _amount(value) -> str:
    return f"{value:.2f}"


def make_module(path=None, live=False, log=print, details: SessionDetails | None = None) -> types.ModuleType:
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
    Trendwick.details = details
    module.Trendwick = Trendwick
    module.charts = charts
    return module
