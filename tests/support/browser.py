"""Debian's chromium, driven by Selenium through chromedriver, for the
tests of pages in a real browser.

`scripts/setup test` installs what it needs (`apt-get install chromium
chromium-driver` when run as root on Debian, Selenium from the test
extra). A test module that imports this skips only where neither can be
had, saying which, and never where MORVANE_REQUIRE_BROWSER is set (CI sets
it for the Linux run).
"""

from __future__ import annotations

import os
import shutil

import pytest

REQUIRED = bool(os.environ.get("MORVANE_REQUIRE_BROWSER"))
if REQUIRED:
    from selenium import webdriver
else:
    webdriver = pytest.importorskip("selenium.webdriver",
                                    reason="Selenium is not installed (the project's test extra)")

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver")
needs_browser = pytest.mark.skipif(not (CHROMIUM and CHROMEDRIVER) and not REQUIRED,
                                   reason="no chromium and chromedriver here (scripts/setup test installs Debian's"
                                          " chromium and chromium-driver when run as root)")

LEGIBLE_PIXELS = 9  # the smallest text a phone's screen shows readably


def chromium(width: int | None = None, height: int = 1000):
    """A headless chromium, quit when the generator is closed (a fixture's
    body); at `width` x `height` when a width is given."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--force-device-scale-factor=1", "--hide-scrollbars"):
        options.add_argument(argument)
    # The browser is not ours to sanitize: the sanitized run preloads ASan
    # into this process, and chromium must not inherit it.
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
    service = webdriver.ChromeService(executable_path=CHROMEDRIVER, env=environment)
    driver = webdriver.Chrome(options=options, service=service)
    try:
        if width is not None:
            driver.set_window_size(width, height)
        yield driver
    finally:
        driver.quit()
