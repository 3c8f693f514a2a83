"""Times the planner page of `morvane serve` in a real browser (Debian's
chromium through Selenium): from the last keystroke of a plan typed into
the form to its exact probability on screen, for the README's plans and the
commands' defaults; and the time to draw a 25 x 25 map, from the button
to the map on screen.

    .venv/bin/python -m benchmarks.serve [--repeat N]

Each figure is the best and the median of N runs; each keystroke run types
the goal into a fresh plan (its loss limit a unit lower each run), so the
server's cache answers none.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import time

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from morvane_table.planning.exact import exact_odds
from tests.support.serve import Served

PLANS = (  # base unit, bankroll, goal, loss limit
    (1, 200, 40, 100),  # README's first
    (0.5, 100, 20, 50),  # the commands' defaults
    (1, 1000, 100, 300),  # the report benchmark's plan
    (0.125, 1000, 100, 300),
)
MAP = {"base_unit": "1", "balance": "1000", "goals": "10:250:10", "max_losses": "40:1000:40"}  # 25 x 25


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"):
        options.add_argument(argument)
    return webdriver.Chrome(options=options, service=webdriver.ChromeService(executable_path=shutil.which("chromedriver")))


def keystroke_to_figure(driver, url, plan, run) -> float:
    base_unit, balance, goal, max_loss = plan
    max_loss -= run
    driver.get(f"{url}?base_unit={base_unit}&balance={balance}&goal={goal + 1}&max_loss={max_loss}")
    WebDriverWait(driver, 60).until(lambda d: d.find_element(By.CSS_SELECTOR, '[data-figure="probability"]').text)
    want = f"{exact_odds(base_unit, balance, goal, max_loss).probability:.4f}%"
    field = driver.find_element(By.ID, "f-goal")
    field.send_keys(Keys.CONTROL, "a")
    text = str(goal)
    field.send_keys(text[:-1])
    # The last keystroke: timed in the page, from the key's event to the figure written.
    driver.execute_script("""
        window.__seen = null;
        const target = document.querySelector('[data-figure="probability"]');
        const want = arguments[0];
        document.getElementById('f-goal').addEventListener('keydown', () => { window.__typed = performance.now(); },
                                                           { once: true });
        new MutationObserver((_, observer) => {
          if (target.textContent === want) { window.__seen = performance.now(); observer.disconnect(); }
        }).observe(target, { childList: true, characterData: true, subtree: true });""", want)
    field.send_keys(text[-1])
    WebDriverWait(driver, 60).until(lambda d: d.execute_script("return window.__seen") is not None)
    return driver.execute_script("return window.__seen - window.__typed") / 1000


def map_time(driver, url) -> float:
    driver.get(f"{url}?base_unit={MAP['base_unit']}&balance={MAP['balance']}")
    for name in ("goals", "max_losses"):
        field = driver.find_element(By.ID, f"f-{name}")
        field.clear()
        field.send_keys(MAP[name])
    before = driver.execute_script("return Number(document.getElementById('map-view').dataset.loaded || 0)")
    started = time.perf_counter()
    driver.find_element(By.CSS_SELECTOR, "#map-form button").click()
    WebDriverWait(driver, 300).until(
        lambda d: d.execute_script("return Number(document.getElementById('map-view').dataset.loaded || 0)") > before)
    seconds = time.perf_counter() - started
    assert len(driver.find_elements(By.CSS_SELECTOR, "#map-view a.cell")) == 625
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    served = Served()
    driver = browser()
    try:
        print(f"planner page, {os.cpu_count()} cores; best and median of {args.repeat} runs")
        for plan in PLANS:
            times = [keystroke_to_figure(driver, served.url, plan, run) for run in range(args.repeat)]
            states = exact_odds(*plan).states
            print(f"  keystroke to figure, {'/'.join(map(str, plan))} ({states:,} states):"
                  f" best {1000 * min(times):.1f} ms, median {1000 * statistics.median(times):.1f} ms")
        times = [map_time(driver, served.url) for _ in range(max(1, args.repeat // 2))]
        print(f"  a 25 x 25 map ({MAP['base_unit']}/{MAP['balance']}, goals {MAP['goals']}, loss limits"
              f" {MAP['max_losses']}), button to map on screen: best {min(times):.2f} s,"
              f" median {statistics.median(times):.2f} s")
    finally:
        driver.quit()
        served.stop()


if __name__ == "__main__":
    main()
