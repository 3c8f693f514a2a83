"""The plan report in a real browser (Debian's chromium, driven by Selenium
through chromedriver) at a phone's width and at a desktop's: no element is
cut off horizontally (none reaches past the page's edge, none hides part of
its content in a scrolled box) and the charts' legends stay readable once
the images are scaled to the screen. Screenshots at both widths are kept
beside the report (the test's folder) for a look.

The browser is tests/support/browser.py's: the test skips only where it
cannot be had, and never where MORVANE_REQUIRE_BROWSER is set.
"""

from __future__ import annotations

import pytest

from morvane_table.main import main
from morvane_table.reports import charts
from tests.support.charts import needs_matplotlib

from tests.support.browser import LEGIBLE_PIXELS, chromium, needs_browser

pytestmark = needs_browser

WIDTHS = (400, 1280)

# Every element whose box reaches past the page's edge, and every element
# whose content is wider than its box (cut off, or behind a scroll bar no
# one sees on a phone); the page itself must not scroll sideways.
CUT_OFF = """
const edge = document.documentElement.clientWidth;
const found = [];
if (document.documentElement.scrollWidth > edge + 1) found.push('the page scrolls sideways');
for (const element of document.body.querySelectorAll('*')) {
  const box = element.getBoundingClientRect();
  if (box.width === 0 && box.height === 0) continue;
  const style = getComputedStyle(element);
  const name = element.tagName + ' ' + (element.textContent || '').trim().slice(0, 40);
  if (box.right > edge + 1 || box.left < -1) found.push(name + ': reaches past the edge');
  if (element.scrollWidth > element.clientWidth + 1 && style.overflowX !== 'visible')
    found.push(name + ': content wider than its box');
}
return found;
"""

CHART_SCALES = """
return Array.from(document.images).map(image => [image.alt, image.clientWidth / image.naturalWidth]);
"""


@pytest.fixture(scope="module")
def browser():
    yield from chromium()


@pytest.fixture(scope="module")
def page(tmp_path_factory):
    folder = tmp_path_factory.mktemp("report")
    path = folder / "report.html"
    assert main(["report", "--seed", "5", "--base-unit", "1", "--balance", "50", "--goal", "10", "--max-loss", "20",
                 "-o", str(path)]) == 0
    return path


def at_width(driver, width: int) -> None:
    driver.set_window_size(width, 900)
    # The window's outer size includes its frame: make the page itself `width` wide.
    inner = driver.execute_script("return window.innerWidth")
    driver.set_window_size(2 * width - inner, 900)


@pytest.mark.parametrize("width", WIDTHS)
def test_no_element_of_the_report_is_cut_off_horizontally(browser, page, width):
    at_width(browser, width)
    browser.get(page.as_uri())
    assert browser.execute_script("return window.innerWidth") == width
    height = browser.execute_script("return document.documentElement.scrollHeight")
    browser.set_window_size(browser.get_window_size()["width"], height + 200)
    browser.save_screenshot(str(page.with_name(f"report-{width}px.png")))
    assert browser.execute_script(CUT_OFF) == []
    # Every value of every table is on the screen: visible and within the page's width.
    values = browser.execute_script("""
        return Array.from(document.querySelectorAll('td')).map(cell => {
          const box = cell.getBoundingClientRect();
          return [cell.textContent, box.width > 0 && box.right <= document.documentElement.clientWidth + 1];
        });""")
    assert values and all(shown for _, shown in values), [text for text, shown in values if not shown]


@needs_matplotlib
def test_the_chart_legends_stay_readable_at_a_phones_width(browser, page):
    at_width(browser, WIDTHS[0])
    browser.get(page.as_uri())
    scales = browser.execute_script(CHART_SCALES)
    assert len(scales) == 5  # final balances, the chips' results, length, exposure, the session
    legend_pixels = charts.LEGEND_POINTS * charts.DPI / 72
    for alt, scale in scales:
        assert legend_pixels * scale >= LEGIBLE_PIXELS, (alt, legend_pixels * scale)
