"""Charts drawn on the server as SVG, for the page: no script and nothing
fetched, and every mark carries a <title> the browser shows on hover (and
a screen reader reads), so the values are there without a chart library.
Each chart scales to its box (a viewBox, no fixed width)."""

from __future__ import annotations

import math
from html import escape

WIDTH, HEIGHT = 520, 280  # a phone shows it at about 0.7 times: the 13-pixel labels stay readable
LEFT, RIGHT, TOP, BOTTOM = 56, 12, 12, 44
COLOURS = ("#1b6ca8", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#555555")
STOP_COLOURS = {"goal": "#2e8b57", "loss_limit": "#c0392b", "other": "#7f7f7f"}


def number(value: float) -> str:
    """A coordinate, short."""
    return f"{value:.1f}".rstrip("0").rstrip(".")


def ticks(low: float, high: float, count: int = 5) -> list[float]:
    """About `count` round values from `low` to `high` (1, 2 or 5 times a power of ten apart)."""
    if not high > low:
        return [low]
    power = 10 ** math.floor(math.log10((high - low) / count))
    step = next(power * f for f in (1, 2, 5, 10) if (high - low) / (power * f) <= count)
    first = math.ceil(low / step - 1e-9)
    last = math.floor(high / step + 1e-9)
    return [round(k * step, 10) for k in range(first, last + 1)]


def tick_text(value: float) -> str:
    return f"{value:,.0f}" if abs(value) >= 100 or value == int(value) else f"{value:g}"


class Frame:
    """The plot area of a chart: data coordinates to pixels."""

    def __init__(self, x_low, x_high, y_low, y_high, width=WIDTH, height=HEIGHT):
        self.x_low, self.x_high = x_low, (x_high if x_high > x_low else x_low + 1)
        self.y_low, self.y_high = y_low, (y_high if y_high > y_low else y_low + 1)
        self.width, self.height = width, height

    def x(self, value) -> float:
        return LEFT + (value - self.x_low) / (self.x_high - self.x_low) * (self.width - LEFT - RIGHT)

    def y(self, value) -> float:
        return self.height - BOTTOM - (value - self.y_low) / (self.y_high - self.y_low) * (self.height - TOP - BOTTOM)

    def axes(self, x_title: str, y_title: str, x_ticks=None, y_ticks=None) -> str:
        parts = []
        bottom, left = self.height - BOTTOM, LEFT
        for value in (y_ticks if y_ticks is not None else ticks(self.y_low, self.y_high)):
            y = self.y(value)
            parts.append(f'<line class="grid" x1="{left}" x2="{self.width - RIGHT}" y1="{number(y)}" y2="{number(y)}"/>'
                         f'<text class="tick" x="{left - 4}" y="{number(y + 4)}" text-anchor="end">'
                         f'{escape(tick_text(value))}</text>')
        for value in (x_ticks if x_ticks is not None else ticks(self.x_low, self.x_high)):
            x = self.x(value)
            parts.append(f'<text class="tick" x="{number(x)}" y="{bottom + 16}" text-anchor="middle">'
                         f'{escape(tick_text(value))}</text>')
        parts.append(f'<line class="axis" x1="{left}" x2="{self.width - RIGHT}" y1="{bottom}" y2="{bottom}"/>'
                     f'<line class="axis" x1="{left}" x2="{left}" y1="{TOP}" y2="{bottom}"/>'
                     f'<text class="title" x="{number((left + self.width - RIGHT) / 2)}" y="{self.height - 6}"'
                     f' text-anchor="middle">{escape(x_title)}</text>'
                     f'<text class="title" x="12" y="{number((TOP + bottom) / 2)}" text-anchor="middle"'
                     f' transform="rotate(-90 12 {number((TOP + bottom) / 2)})">{escape(y_title)}</text>')
        return "".join(parts)


def svg(label: str, body: str, width=WIDTH, height=HEIGHT, css: str = "chart", sized: bool = False) -> str:
    """`sized`: drawn at its own size (shrunk to fit a narrow screen, never stretched)."""
    size = f' width="{width}" height="{height}"' if sized else ""
    return (f'<svg class="{css}"{size} viewBox="0 0 {width} {height}" role="img" aria-label="{escape(label)}"'
            f' xmlns="http://www.w3.org/2000/svg"><title>{escape(label)}</title>{body}</svg>')


def legend(entries) -> str:
    """A legend below a chart, as HTML: [(colour, name)] (the swatch is SVG:
    the page's policy allows no style attribute)."""
    items = "".join(f'<li><svg class="swatch" viewBox="0 0 10 10" aria-hidden="true"><rect width="10" height="10"'
                    f' fill="{escape(colour)}"/></svg>{escape(name)}</li>' for colour, name in entries)
    return f'<ul class="legend">{items}</ul>'


def bars(label: str, rows, x_title: str, y_title: str) -> str:
    """A bar chart of rows (x_low, x_high, value, colour, title): a bar from
    x_low to x_high of height value."""
    rows = list(rows)
    if not rows:
        return ""
    frame = Frame(min(r[0] for r in rows), max(r[1] for r in rows), 0, max(r[2] for r in rows) * 1.05 or 1)
    body = [frame.axes(x_title, y_title)]
    base = frame.y(0)
    for low, high, value, colour, title in rows:
        x0, x1 = frame.x(low), frame.x(high)
        top = frame.y(value)
        body.append(f'<rect x="{number(x0)}" y="{number(top)}" width="{number(max(1.0, x1 - x0 - 0.5))}"'
                    f' height="{number(max(0.0, base - top))}" fill="{colour}"><title>{escape(title)}</title></rect>')
    return svg(label, "".join(body))


def lines(label: str, series, x_title: str, y_title: str, y_low=None, y_high=None, marks=()) -> str:
    """Line charts overlaid: series of (name, colour, points [(x, y, title)]).
    `marks`: vertical lines (x, text) drawn across the chart."""
    series = [s for s in series if s[2]]
    if not series:
        return ""
    xs = [p[0] for s in series for p in s[2]] + [m[0] for m in marks]
    ys = [p[1] for s in series for p in s[2]]
    frame = Frame(min(xs), max(xs), min(ys) if y_low is None else y_low, max(ys) if y_high is None else y_high)
    body = [frame.axes(x_title, y_title)]
    for x, text in marks:
        body.append(f'<line class="mark" x1="{number(frame.x(x))}" x2="{number(frame.x(x))}" y1="{TOP}"'
                    f' y2="{frame.height - BOTTOM}"><title>{escape(text)}</title></line>')
    for name, colour, points in series:
        path = " ".join(f"{number(frame.x(x))},{number(frame.y(y))}" for x, y, _ in points)
        body.append(f'<g><title>{escape(name)}</title><polyline fill="none" stroke="{colour}" stroke-width="2"'
                    f' points="{path}"/>')
        step = max(1, len(points) // 60)  # hover points, not more than about 60 a line
        for x, y, title in points[::step]:
            body.append(f'<circle class="point" cx="{number(frame.x(x))}" cy="{number(frame.y(y))}" r="4"'
                        f' fill="{colour}"><title>{escape(title)}</title></circle>')
        body.append("</g>")
    return svg(label, "".join(body))
