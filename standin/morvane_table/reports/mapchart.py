"""A map of plans drawn as a PNG heat map (matplotlib, headless): the map's
figure in colour (the probability that the strategy reaches its goal by
its books, or that the player walks away ahead in chips), goals down the
side and loss limits along the bottom, the figure written in each cell
when the map is small enough to read it, a colour scale, the best cells
framed (the highest figure, and the highest expected final balance by the
books or expected result in chips) and the cells without a figure
hatched. Written whole or not at all."""

from __future__ import annotations

import io
from pathlib import Path

from ..planning.planmap import BEST, FIGURES, PlanMap
from ..records import atomic
from ..table.money import amount_text

WRITTEN_IN_CELLS = 16  # rows and columns up to which each cell shows its figure
MAX_TICKS = 25  # labels per axis; larger maps label every k-th row or column


def _ticks(count: int) -> list[int]:
    every = max(1, -(-count // MAX_TICKS))
    return list(range(0, count, every))


def render(plan_map: PlanMap, path, plan: str | None = None) -> Path:
    """The heat map of `plan_map` written to `path`; `plan` names stakes
    other than the table's progressions, under the title."""
    import numpy as np
    from matplotlib.figure import Figure
    from matplotlib.patches import Rectangle

    rows, columns = len(plan_map.goals), len(plan_map.max_losses)
    figure_name = plan_map.figure
    _, what = FIGURES[figure_name]
    values = np.full((rows, columns), np.nan)
    for i, row in enumerate(plan_map.cells):
        for j, cell in enumerate(row):
            if cell.value(figure_name) is not None:
                values[i, j] = cell.value(figure_name)
    width = min(16.0, max(6.5, 1.6 + 0.55 * columns))
    height = min(14.0, max(4.5, 1.8 + 0.42 * rows))
    figure = Figure(figsize=(width, height), dpi=100, layout="constrained")
    axes = figure.add_subplot(1, 1, 1)
    # The colours span the map's own range, so that a close neighbourhood still shows its differences.
    low, high = (float(np.nanmin(values)), float(np.nanmax(values))) if np.isfinite(values).any() else (0.0, 100.0)
    if high - low < 0.01:
        low, high = max(0.0, low - 0.5), min(100.0, high + 0.5)
    image = axes.imshow(values, origin="lower", aspect="auto", cmap="viridis", vmin=low, vmax=high)
    scale = figure.colorbar(image, ax=axes, pad=0.02)
    scale.set_label(f"{what} (%)")
    axes.set_xticks(_ticks(columns), [amount_text(plan_map.max_losses[j]) for j in _ticks(columns)],
                    rotation=45 if columns > 8 else 0, ha="right" if columns > 8 else "center")
    axes.set_yticks(_ticks(rows), [amount_text(plan_map.goals[i]) for i in _ticks(rows)])
    axes.set_xlabel("loss limit")
    axes.set_ylabel("goal")
    axes.set_title(f"Morvane: exact {what}\nbase unit {amount_text(plan_map.base_unit)},"
                   f" balance {amount_text(plan_map.balance)}" + (f"\n{plan}" if plan else ""))
    written = rows <= WRITTEN_IN_CELLS and columns <= WRITTEN_IN_CELLS
    for i, row in enumerate(plan_map.cells):
        for j, cell in enumerate(row):
            value = cell.value(figure_name)
            if value is None:
                axes.add_patch(Rectangle((j - 0.5, i - 0.5), 1, 1, facecolor="0.85", edgecolor="0.5", hatch="xx"))
            elif written:
                dark = value < low + 0.6 * (high - low)
                axes.text(j, i, f"{value:.1f}", ha="center", va="center", fontsize=8,
                          color="white" if dark else "black")
    first, second = BEST[figure_name]
    marks = [(first, "tab:red", "-", "highest probability" if figure_name == "books" else "highest share ahead"),
             (second, "tab:orange", "--", "highest expected final balance" if figure_name == "books"
              else "highest expected chips result")]
    for best_of, colour, style, label in marks:
        for n, cell in enumerate(plan_map.best(best_of)):
            x, y = plan_map.max_losses.index(cell.max_loss), plan_map.goals.index(cell.goal)
            axes.add_patch(Rectangle((x - 0.46, y - 0.46), 0.92, 0.92, fill=False, edgecolor=colour, linewidth=2.5,
                                     linestyle=style, label=label if n == 0 else None))
    if any(c.value(figure_name) is None for c in plan_map.all_cells()):
        axes.add_patch(Rectangle((0, 0), 0, 0, facecolor="0.85", edgecolor="0.5", hatch="xx", label="no figure"))
    figure.legend(loc="outside lower center", ncols=3, frameon=False)
    png = io.BytesIO()
    figure.savefig(png, format="png")
    return atomic.write_bytes(path, png.getvalue())
