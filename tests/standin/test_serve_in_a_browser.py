"""The planner page of `morvane serve` in a real browser (Debian's chromium
through Selenium, started as tests/standin/test_report_in_a_browser.py
starts it): a plan typed reads back the solver's figure, a shared URL opens
with its plan, a bad value is named beside its field, a map cell loads its
plan, two pinned plans are compared, a history is filtered, a spin file
with a bad line is refused, the page fits a phone's width and works from
the keyboard alone. Skips as that test does where there is no browser,
never with MORVANE_REQUIRE_BROWSER set."""

from __future__ import annotations

import pytest

pytest.importorskip("starlette", reason="the serve extra (Starlette) is not installed")

from morvane_table.planning.exact import exact_odds  # noqa: E402
from tests.support.serve import Served, fixture_database  # noqa: E402

from tests.support.browser import LEGIBLE_PIXELS, chromium, needs_browser  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

pytestmark = needs_browser
WAIT = 30


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    database = fixture_database(tmp_path_factory.mktemp("records") / "sessions.sqlite3")
    server = Served("--db", str(database))
    yield server
    status, err = server.stop()
    assert status == 0, err


@pytest.fixture(scope="module")
def browser():
    yield from chromium(1280, 1000)


def figure(driver, name="probability") -> str:
    return driver.find_element(By.CSS_SELECTOR, f'[data-figure="{name}"]').text


def wait_for_figure(driver, expected: str, name="probability") -> None:
    WebDriverWait(driver, WAIT).until(lambda d: figure(d, name) == expected,
                                      f"the figure {name} never read {expected}")


def expected(base_unit, balance, goal, max_loss) -> str:
    return f"{exact_odds(base_unit, balance, goal, max_loss).probability:.4f}%"


def retype(driver, name: str, text: str) -> None:
    field = driver.find_element(By.ID, f"f-{name}")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text)


def test_a_plan_typed_shows_the_solvers_figure_and_goes_into_the_url(browser, served):
    browser.get(served.url)
    wait_for_figure(browser, expected(0.5, 100, 20, 50))
    for name, value in (("base_unit", "1"), ("balance", "200"), ("goal", "40"), ("max_loss", "100")):
        retype(browser, name, value)
    wait_for_figure(browser, expected(1, 200, 40, 100))
    assert "base_unit=1&balance=200&goal=40&max_loss=100" in browser.current_url
    WebDriverWait(browser, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#picture svg.chart"))


def test_a_shared_url_opens_with_its_plan(browser, served):
    browser.get(served.url + "?base_unit=2&balance=300&goal=30&max_loss=150")
    wait_for_figure(browser, expected(2, 300, 30, 150))
    assert browser.find_element(By.ID, "f-balance").get_attribute("value") == "300"


@pytest.mark.parametrize("name, text, message", [
    ("base_unit", "abc", "'abc' is not a number"),
    ("max_loss", "500", "is above the bankroll"),
])
def test_a_bad_value_is_named_beside_its_field_in_place_of_figures(browser, served, name, text, message):
    browser.get(served.url + "?base_unit=1&balance=200&goal=40&max_loss=100")
    wait_for_figure(browser, expected(1, 200, 40, 100))
    retype(browser, name, text)
    WebDriverWait(browser, WAIT).until(lambda d: message in d.find_element(By.ID, f"error-{name}").text)
    assert figure(browser) == ""


def test_a_plan_the_solver_refuses_shows_its_reason(browser, served):
    browser.get(served.url + "?base_unit=0.01&balance=1000000&goal=100000&max_loss=500000")
    WebDriverWait(browser, WAIT).until(lambda d: d.find_element(By.ID, "refused").is_displayed())
    assert browser.find_element(By.ID, "refused").text.startswith("No exact figures: ")
    assert figure(browser) == ""


def test_clicking_a_map_cell_loads_its_plan(browser, served):
    browser.get(served.url + "?base_unit=1&balance=200&goal=40&max_loss=100")
    wait_for_figure(browser, expected(1, 200, 40, 100))
    retype(browser, "goals", "10:50:10")
    retype(browser, "max_losses", "50:200:50")
    browser.find_element(By.CSS_SELECTOR, "#map-form button").click()
    cell = WebDriverWait(browser, WAIT).until(
        lambda d: d.find_element(By.CSS_SELECTOR, 'a.cell[data-goal="30"][data-max-loss="150"]'))
    cell.click()
    wait_for_figure(browser, expected(1, 200, 30, 150))
    assert browser.find_element(By.ID, "f-goal").get_attribute("value") == "30"


def test_two_pinned_plans_are_compared(browser, served):
    browser.get(served.url + "?base_unit=1&balance=200&goal=40&max_loss=100")
    wait_for_figure(browser, expected(1, 200, 40, 100))
    browser.find_element(By.ID, "pin").click()
    retype(browser, "goal", "20")
    wait_for_figure(browser, expected(1, 200, 20, 100))
    browser.find_element(By.ID, "pin").click()
    shown = "return Array.from(document.querySelectorAll(\"#compare-view td[data-label='goal']\"), c => c.textContent)"
    WebDriverWait(browser, WAIT).until(lambda d: d.execute_script(shown) == [expected(1, 200, 40, 100),
                                                                             expected(1, 200, 20, 100)])
    assert browser.current_url.count("pin=") == 2


def test_the_history_is_filtered_by_date_and_table(browser, served):
    browser.get(served.url)
    WebDriverWait(browser, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#history-view table"))
    retype(browser, "from", "2026-01-05")
    browser.find_element(By.CSS_SELECTOR, "#f-history_table option[value='Classic Roulette']").click()
    browser.find_element(By.CSS_SELECTOR, "#history-form button").click()
    dates = "return Array.from(document.querySelectorAll(\"#history-view td[data-label='Date']\"), c => c.textContent)"
    WebDriverWait(browser, WAIT).until(lambda d: d.execute_script(dates) == ["2026-03-01", "2026-02-15"])
    counts = browser.find_element(By.CSS_SELECTOR, "#history-view .counts").text
    assert "Won: 1" in counts and "Lost: 1" in counts


def test_a_spin_file_with_a_bad_line_is_refused_beside_the_field(browser, served, tmp_path):
    spins = tmp_path / "spins.txt"
    spins.write_text("1\n2\n3\n4\nforty\n6\n")
    browser.get(served.url + "?base_unit=1&balance=200&goal=40&max_loss=100")
    wait_for_figure(browser, expected(1, 200, 40, 100))
    browser.find_element(By.ID, "f-spins").send_keys(str(spins))
    browser.find_element(By.CSS_SELECTOR, "#backtest-form button").click()
    WebDriverWait(browser, WAIT).until(
        lambda d: d.find_element(By.ID, "error-spins").text
        == "SPINS: spins.txt: line 5: 'forty' is not a whole number from 0 to 36")


def test_the_page_fits_a_phones_width(browser, served):
    browser.set_window_size(400, 900)
    inner = browser.execute_script("return window.innerWidth")
    browser.set_window_size(800 - inner, 900)
    try:
        browser.get(served.url + "?base_unit=1&balance=200&goal=40&max_loss=100")
        wait_for_figure(browser, expected(1, 200, 40, 100))
        WebDriverWait(browser, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#picture svg.chart"))
        WebDriverWait(browser, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#history-view table"))
        assert browser.execute_script("return window.innerWidth") == 400
        assert browser.execute_script(
            "return document.documentElement.scrollWidth <= document.documentElement.clientWidth") is True
        # The charts are scaled down to the screen: their labels stay readable.
        heights = browser.execute_script(
            "return Array.from(document.querySelectorAll('#picture svg.chart text.tick'),"
            " t => t.getBoundingClientRect().height)")
        assert heights and min(heights) >= LEGIBLE_PIXELS
    finally:
        browser.set_window_size(1280, 1000)


def test_the_plan_is_typed_from_the_keyboard_alone(browser, served):
    browser.get(served.url + "?base_unit=1&balance=200&goal=40&max_loss=100")
    wait_for_figure(browser, expected(1, 200, 40, 100))
    browser.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
    for _ in range(40):  # Tab from the page's start, through the links, to the goal's field
        ActionChains(browser).send_keys(Keys.TAB).perform()
        if browser.switch_to.active_element.get_attribute("id") == "f-goal":
            break
    assert browser.switch_to.active_element.get_attribute("id") == "f-goal"
    ActionChains(browser).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).send_keys("25").perform()
    wait_for_figure(browser, expected(1, 200, 25, 100))
    # The map's form, from the keyboard: its button, then Enter on a cell (a link) loads that cell's plan.
    browser.find_element(By.ID, "f-max_losses").send_keys("50:100:50")
    browser.find_element(By.ID, "f-goals").send_keys("10:20:10", Keys.ENTER)
    cell = WebDriverWait(browser, WAIT).until(
        lambda d: d.find_element(By.CSS_SELECTOR, 'a.cell[data-goal="20"][data-max-loss="50"]'))
    browser.execute_script("arguments[0].focus()", cell)
    ActionChains(browser).send_keys(Keys.ENTER).perform()
    wait_for_figure(browser, expected(1, 200, 20, 50))
