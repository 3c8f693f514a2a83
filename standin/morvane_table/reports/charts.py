"""The charts of a plan report, drawn with matplotlib (headless, no pyplot)
and embedded in the page as PNG data: the final-balance distribution by
stop (by the strategy's books), the chips' result in the same sessions,
the session-length distribution, the exposure by step and the balance of
the session played at the table.

Each function returns the image as a `data:` URI. Without matplotlib the
report has no charts (`available()` says so) and shows their figures only.
"""

from __future__ import annotations

import base64
import io

from ..host.trendwick import matplotlib_available
from .picture import STOP_NAMES

# Inches at DPI: 616 x 440 pixels, scaled down to a phone's width (about 370 pixels of a 400-pixel screen,
# 0.6 times) with the legend and the tick labels in LEGEND_POINTS: 10 pixels there.
WIDTH, HEIGHT, DPI = 5.6, 4.0, 110
LEGEND_POINTS = 11
STOP_COLOURS = {"goal": "tab:green", "loss_limit": "tab:red", "other": "tab:gray"}


def available() -> bool:
    return matplotlib_available()


def _figure():
    from matplotlib.figure import Figure

    # Fixed margins, with room below for the legend: a layout engine would
    # double the time a chart takes.
    figure = Figure(figsize=(WIDTH, HEIGHT), dpi=DPI)
    _margins(figure)
    return figure


def _margins(figure) -> None:
    figure.subplots_adjust(left=0.14, right=0.97, top=0.9, bottom=0.36)


def _data_uri(figure) -> str:
    png = io.BytesIO()
    figure.savefig(png, format="png")
    return "data:image/png;base64," + base64.b64encode(png.getvalue()).decode("ascii")


def _legend_below(axes, columns: int = 2) -> None:
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.2), ncols=columns, frameon=False,
                fontsize=LEGEND_POINTS)
    axes.tick_params(labelsize=LEGEND_POINTS)


def final_balance_chart(exact: dict, start, target, floor, currency: str) -> str:
    """The probability of each final balance, summed into bins, stacked by the stop that ended the session."""
    import numpy as np

    rows = {stop: exact["final_balances"][stop] for stop in STOP_COLOURS if exact["final_balances"][stop]}
    balances = [b for stop_rows in rows.values() for b, _ in stop_rows]
    low, high = min(balances), max(balances)
    edges = np.linspace(low, high if high > low else low + 1, 61)
    figure = _figure()
    axes = figure.add_subplot(1, 1, 1)
    below = np.zeros(len(edges) - 1)
    for stop, stop_rows in rows.items():
        values, _ = np.histogram([b for b, _ in stop_rows], bins=edges, weights=[p for _, p in stop_rows])
        axes.stairs(below + values, edges, baseline=below, fill=True, color=STOP_COLOURS[stop],
                    label=f"{STOP_NAMES[stop]} ({exact['stops'][stop]:.2f}%)")
        below = below + values
    axes.axvline(start, color="black", linestyle="--", linewidth=1, label=f"start {start:.2f}")
    axes.axvline(exact["final_balance_percentiles"][50], color="tab:blue", linewidth=1,
                 label=f"median {exact['final_balance_percentiles'][50]:.2f}")
    axes.set_xlabel(f"Final balance ({currency}); the goal is at {target:.2f}, the loss limit at {floor:.2f}")
    axes.set_ylabel("Sessions (%)")
    axes.grid(True, alpha=0.3)
    _legend_below(axes)
    return _data_uri(figure)


def chips_chart(chips: dict, currency: str) -> str:
    """The probability of each chips result (the player's chips at the end less those at the start), in bins,
    split at zero: the sessions the player walks away ahead from and the others."""
    import numpy as np

    rows = chips["final_chips"]
    results = [r for r, _ in rows]
    low, high = min(results), max(results)
    edges = np.linspace(low, high if high > low else low + 1, 61)
    figure = _figure()
    axes = figure.add_subplot(1, 1, 1)
    below = np.zeros(len(edges) - 1)
    for name, colour, keep in (("ahead", "tab:green", lambda r: r > 0), ("not ahead", "tab:red", lambda r: r <= 0)):
        values, _ = np.histogram([r for r, _ in rows if keep(r)], bins=edges,
                                 weights=[p for r, p in rows if keep(r)])
        share = chips["probability_ahead"] if name == "ahead" else 100 - chips["probability_ahead"]
        axes.stairs(below + values, edges, baseline=below, fill=True, color=colour, label=f"{name} ({share:.2f}%)")
        below = below + values
    axes.axvline(0, color="black", linestyle="--", linewidth=1, label="the start")
    axes.axvline(chips["percentiles"][50], color="tab:blue", linewidth=1,
                 label=f"median {chips['percentiles'][50]:+.2f}")
    axes.set_xlabel(f"Chips at the end less chips at the start ({currency})")
    axes.set_ylabel("Sessions (%)")
    axes.grid(True, alpha=0.3)
    _legend_below(axes)
    return _data_uri(figure)


def length_chart(length: dict) -> str:
    """The probability that a session lasts t rounds, up to the 99th percentile."""
    import numpy as np

    distribution = length["distribution"]
    figure = _figure()
    axes = figure.add_subplot(1, 1, 1)
    axes.stairs(distribution, np.arange(len(distribution) + 1) - 0.5, fill=True, color="tab:blue", alpha=0.8,
                label="sessions ending after t rounds")
    levels = length["percentiles"]
    for level, style in ((50, "-"), (90, "--"), (99, ":")):
        axes.axvline(levels[level], color="black", linestyle=style, linewidth=1,
                     label=f"{level}% end within {levels[level]}")
    axes.set_xlabel(f"Rounds played (mean {length['mean']:.1f}, standard deviation {length['sd']:.1f});"
                    " the longest 1% are left out")
    axes.set_ylabel("Sessions (%)")
    axes.grid(True, alpha=0.3)
    _legend_below(axes, 2)
    return _data_uri(figure)


def exposure_chart(exposure: list, currency: str) -> str:
    """For each step, the share of sessions that ever stake there or deeper."""
    figure = _figure()
    axes = figure.add_subplot(1, 1, 1)
    steps = [row["step"] for row in exposure]
    axes.bar(steps, [row["probability"] for row in exposure], color="tab:orange")
    axes.set_xticks(steps, [f"{row['step']}\n{row['stake']:g}" for row in exposure], fontsize="small")
    axes.set_xlabel(f"Step, and its total stake ({currency})")
    axes.set_ylabel("Sessions that stake there or deeper (%)")
    axes.set_ylim(0, 105)
    axes.grid(True, axis="y", alpha=0.3)
    return _data_uri(figure)


def session_figure(chart):
    """The balance chart of the session played at the table: the strategy's
    books and the player's chips, the goal and the loss limit, on a figure of
    the page's size with the legend below, in two columns."""
    figure = _figure()
    chart.draw(figure)  # clears the figure: the margins again
    _margins(figure)
    (axes,) = figure.axes
    _legend_below(axes)  # the chart's own legend, three entries a row, is too wide for a phone
    # Centred on the figure, not on the plot (which the axis labels push right): the
    # stops' labels say whose balance they follow, and the second column needs the room.
    axes.get_legend().set_bbox_to_anchor((0.5, 0.25), transform=figure.transFigure)
    return figure


def session_chart(chart) -> str:
    return _data_uri(session_figure(chart))
