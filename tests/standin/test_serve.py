"""`morvane serve`, the server side (Starlette's test client): the API
answers `morvane odds`' own document, bad values get the command line's
words beside their field, the Host check and the page's security headers,
uploads refused by line as `morvane backtest` refuses them and bounded in
size, a newer input cancelling a solve while another tab's still answers,
the map, the inverse question, the comparison, the records read-only, the
exports; and the command itself started and stopped with Ctrl-C."""

from __future__ import annotations

import csv
import io
import json
import os
import random
import re
import subprocess
import sys
import threading
import time

import pytest

pytest.importorskip("starlette", reason="the serve extra (Starlette) is not installed")
from starlette.testclient import TestClient  # noqa: E402

from morvane_table.main import main  # noqa: E402
from morvane_table.planning.exact import exact_odds  # noqa: E402
from morvane_table.serve import app as serve_app  # noqa: E402
from morvane_table.commands.serve import app_for  # noqa: E402
from tests.support.serve import SESSIONS, Served, fixture_database  # noqa: E402

PORT = 8123
HOST = f"127.0.0.1:{PORT}"
PLAN = {"base_unit": "1", "balance": "200", "goal": "40", "max_loss": "100"}
# A plan of about 2.4 million states: a couple of seconds to solve here.
SLOW = {"base_unit": "0.01", "balance": "1000", "goal": "100", "max_loss": "300"}


@pytest.fixture
def database(tmp_path):
    return fixture_database(tmp_path / "sessions.sqlite3")


@pytest.fixture
def client(database):
    app, _ = app_for(database, {HOST, f"localhost:{PORT}"})
    with TestClient(app, base_url=f"http://{HOST}", raise_server_exceptions=False) as test_client:
        yield test_client


def command_document(capsys, *options) -> dict:
    main(["odds", "--exact-only", "--json", *options])
    return json.loads(capsys.readouterr().out)


def status_of(argv) -> int:
    """The command line's exit status (argparse exits by itself on a bad argument)."""
    try:
        return main(argv)
    except SystemExit as exit_:
        return exit_.code


def options_of(query: dict) -> list[str]:
    options = []
    for name, value in query.items():
        if name == "progression":
            if value == "flat":
                options.append("--flat")
            continue
        options += ["--" + name.replace("_", "-"), value]
    return options


# -- the API answers the command's document ----------------------------------------

@pytest.mark.parametrize("query", [
    PLAN,
    {"base_unit": "0.5", "balance": "100", "goal": "20", "max_loss": "50"},
    {**PLAN, "progression": "capped", "cap_dozen": "5"},
    {**PLAN, "progression": "flat"},
    {**PLAN, "rounds": "30"},
    {**PLAN, "max_states": "10"},  # refused by the solver: exact null, the reason beside it
], ids=["readme", "defaults", "capped", "flat", "rounds", "refused"])
def test_api_odds_answers_the_document_of_odds_exact_only_json(client, capsys, query):
    answer = client.get("/api/odds", params=query)
    assert answer.status_code == 200
    assert answer.json() == command_document(capsys, *options_of(query))
    if "max_states" in query:
        assert answer.json()["exact"] is None and "10" in answer.json()["exact_error"]


def test_the_figure_is_the_solvers(client):
    document = client.get("/api/odds", params=PLAN).json()
    assert document["exact"]["probability"] == exact_odds(1, 200, 40, 100).probability


def test_the_picture_comes_with_picture_1(client, capsys):
    answer = client.get("/api/odds", params={**PLAN, "picture": "1"}).json()
    assert answer == json.loads(_run(capsys, "--picture", *options_of(PLAN)))
    assert answer["exact"]["length"]["distribution"] and answer["exact"]["exposure"]


def _run(capsys, *options):
    main(["odds", "--exact-only", "--json", *options])
    return capsys.readouterr().out


# -- bad values, beside their fields, in the command line's words ------------------

@pytest.mark.parametrize("query, field", [
    ({"base_unit": "abc"}, "base_unit"),
    ({"balance": "-5"}, "balance"),
    ({"goal": "inf"}, "goal"),
    ({"max_loss": "1e13"}, "max_loss"),
    ({"max_loss": "300"}, "max_loss"),  # above the bankroll
    ({"goal": "0"}, "goal"),  # reached before the first spin
    ({"base_unit": "60"}, "base_unit"),  # first stakes above the loss limit
    ({"progression": "capped", "cap_dozen": "0"}, "cap_dozen"),
    ({"rounds": "0"}, "rounds"),
])
def test_a_bad_value_gets_the_command_lines_message_beside_its_field(client, capsys, query, field):
    answer = client.get("/api/odds", params=query)
    assert answer.status_code == 400
    errors = answer.json()["errors"]
    assert list(errors) == [field]
    assert status_of(["odds", "--exact-only", *options_of({**query, "progression": query.get("progression", "table")})]) == 2
    assert errors[field] in capsys.readouterr().err


def test_every_bad_field_is_named_at_once(client):
    errors = client.get("/api/odds", params={"base_unit": "x", "balance": "0", "goal": "-1"}).json()["errors"]
    assert set(errors) == {"base_unit", "balance", "goal"}


def test_a_capped_progression_without_a_cap_is_named(client):
    errors = client.get("/api/odds", params={"progression": "capped"}).json()["errors"]
    assert set(errors) == {"cap_dozen"}


@pytest.mark.parametrize("path, params", [
    *((path, {"base_unit": "abc"}) for path in ("/view/picture", "/view/map", "/view/inverse", "/export/odds.json",
                                               "/export/odds.csv", "/export/report")),
    ("/view/compare", {"pin": "base_unit=abc"}),
])
def test_no_route_answers_a_bad_value_with_a_server_error(client, path, params):
    answer = client.get(path, params=params)
    assert answer.status_code == 400
    assert "is not a number" in json.dumps(answer.json())


# -- Host check and security headers -----------------------------------------------

@pytest.mark.parametrize("host, answered", [
    (HOST, True),
    (f"localhost:{PORT}", True),
    (f"LOCALHOST:{PORT}", True),
    ("127.0.0.1:9999", False),  # another port
    (f"attacker.example:{PORT}", False),  # a rebound name
    ("localhost", False),
    ("", False),
])
def test_only_requests_naming_the_server_are_answered(client, host, answered):
    answer = client.get("/api/odds", params=PLAN, headers={"host": host})
    assert (answer.status_code == 200) == answered
    if not answered:
        assert answer.status_code == 421 and "exact" not in answer.text


@pytest.mark.parametrize("path", ["/", "/api/odds", "/static/page.js", "/nowhere", "/view/history"])
def test_every_answer_carries_the_content_security_policy(client, path):
    answer = client.get(path)
    policy = answer.headers["content-security-policy"]
    assert "default-src 'self'" in policy and "script-src 'self'" in policy and "unsafe-inline" not in policy
    assert answer.headers["x-content-type-options"] == "nosniff"


def test_the_page_has_no_inline_script_or_style_attribute(client):
    page = client.get("/", params=PLAN).text
    assert re.findall(r"<script[^>]*>", page) == ['<script src="/static/page.js" defer>']
    assert " style=" not in page and "<style" not in page


def test_a_shared_url_opens_with_its_plan(client):
    page = client.get("/", params={"base_unit": "2", "balance": "300", "goal": "30", "max_loss": "150"}).text
    for name, value in (("base_unit", "2"), ("balance", "300"), ("goal", "30"), ("max_loss", "150")):
        assert re.search(rf'name="{name}"[^>]*value="{value}"', page)


def test_text_from_the_request_is_escaped(client):
    page = client.get("/", params={"base_unit": '"><script>alert(1)</script>'}).text
    assert "<script>alert(1)" not in page and "&lt;script&gt;" in page


# -- uploads -----------------------------------------------------------------------

def numbers(count, seed=3):
    rng = random.Random(seed)
    return "\n".join(str(rng.randint(0, 36)) for _ in range(count)) + "\n"


@pytest.mark.parametrize("content", [
    b"1\n2\nseven\n4\n",
    b"1\n2\n37\n",
    b"1\n\xff\xfe\n",
    b"when,number\n2026-01-01,5\n2026-01-02,\n",
    b"number\n",
    b"1\n2\n3\n",  # the board alone: nothing to replay
], ids=["word", "out-of-range", "not-utf8", "empty-csv-field", "only-header", "too-few"])
def test_an_upload_is_refused_as_backtest_refuses_the_file(client, capsys, tmp_path, content):
    path = tmp_path / "spins.txt"
    path.write_bytes(content)
    answer = client.post("/view/backtest", params={**PLAN, "name": "spins.txt"}, content=content)
    assert answer.status_code == 400
    message = answer.json()["errors"]["spins"]
    assert main(["backtest", str(path), *options_of(PLAN)]) == 1
    assert message.replace("spins.txt", str(path)) in capsys.readouterr().err


def test_an_upload_too_large_is_refused_before_it_is_read(client, monkeypatch):
    monkeypatch.setattr(serve_app, "MAX_UPLOAD", 1000)
    answer = client.post("/view/backtest", params={**PLAN, "name": "big.txt"}, content=numbers(600).encode())
    assert answer.status_code == 413
    assert "big.txt is larger than" in answer.json()["errors"]["spins"]


def test_a_backtest_places_the_history_against_the_exact_distribution(client, capsys, tmp_path):
    text = numbers(4000)
    answer = client.post("/view/backtest", params={**PLAN, "name": "fair.txt"}, content=text.encode())
    assert answer.status_code == 200
    (tmp_path / "fair.txt").write_text(text)
    main(["backtest", str(tmp_path / "fair.txt"), "--json", "--quiet", *options_of(PLAN)])
    expected = json.loads(capsys.readouterr().out)["totals"]
    goals = re.search(r"data-figure='backtest_goals'>(\d+)<", answer.text).group(1)
    assert int(goals) == expected["goals"]
    assert "A history at least that far off comes" in answer.text


@pytest.mark.parametrize("successes, trials, p, expected", [
    (5, 10, 0.5, 1.0),  # the most likely count: every history is at least as far off
    (0, 10, 0.5, 2 / 1024),  # 0 and 10 alike
    (10, 10, 0.5, 2 / 1024),
    (3, 3, 1.0, 1.0),
    (2, 3, 1.0, 0.0),
])
def test_how_likely_a_history_at_least_that_far_off_is(successes, trials, p, expected):
    from morvane_table.serve.views import binomial_two_sided

    assert binomial_two_sided(successes, trials, p) == pytest.approx(expected, abs=1e-12)


# -- solves on worker threads ------------------------------------------------------

def _get_in_thread(client, params, answers, key):
    thread = threading.Thread(target=lambda: answers.__setitem__(key, client.get("/api/odds", params=params)))
    thread.start()
    return thread


@pytest.mark.slow  # a plan of millions of states
def test_a_newer_input_cancels_the_solve_still_running(client):
    answers = {}
    slow = _get_in_thread(client, {**SLOW, "tab": "a"}, answers, "slow")
    time.sleep(0.5)  # the slow solve is under way
    quick = client.get("/api/odds", params={**PLAN, "tab": "a"})
    slow.join(timeout=120)
    assert quick.status_code == 200 and quick.json()["exact"]["probability"] > 0
    # Stopped by its progress callback, not solved to the end and thrown away.
    assert answers["slow"].status_code == 409 and answers["slow"].json() == {"cancelled": True}


@pytest.mark.slow  # a plan of millions of states
def test_two_tabs_solving_at_once_both_get_their_answers(client):
    answers = {}
    threads = [_get_in_thread(client, {**SLOW, "tab": "one"}, answers, "one"),
               _get_in_thread(client, {**SLOW, "goal": "99", "tab": "two"}, answers, "two")]
    for thread in threads:
        thread.join(timeout=120)
    assert answers["one"].status_code == answers["two"].status_code == 200
    assert answers["one"].json()["exact"]["probability"] == exact_odds(0.01, 1000, 100, 300).probability
    assert answers["two"].json()["exact"]["probability"] == exact_odds(0.01, 1000, 99, 300).probability


@pytest.mark.slow  # a plan of millions of states
def test_a_solve_past_the_pages_time_is_refused_with_the_reason(client, monkeypatch):
    from morvane_table.serve import jobs

    monkeypatch.setattr(jobs, "SOLVE_SECONDS", 0.2)
    document = client.get("/api/odds", params={**SLOW, "tab": "t"}).json()
    assert document["exact"] is None
    assert "this page waits for a solve" in document["exact_error"]


@pytest.mark.slow  # a plan of millions of states
def test_the_progress_of_a_running_solve_is_told(client):
    answers, seen = {}, []
    thread = _get_in_thread(client, {**SLOW, "tab": "p"}, answers, "slow")
    while thread.is_alive():
        figures = client.get("/api/progress", params={"tab": "p", "panel": "plan"}).json()
        if figures["share"] is not None:
            seen.append(figures["share"])
        time.sleep(0.1)
    assert answers["slow"].status_code == 200
    assert seen and all(0 <= share <= 1 for share in seen)


# -- map, inverse question, compare ------------------------------------------------

def test_the_map_holds_each_cells_exact_figure_and_marks_the_refused(client):
    query = {"base_unit": "1", "balance": "200", "goals": "10:40:10", "max_losses": "50:200:50"}
    answer = client.get("/view/map", params=query)
    assert answer.status_code == 200
    cells = re.findall(r'data-goal="([\d.]+)" data-max-loss="([\d.]+)" data-probability="([\d.]+)"', answer.text)
    assert len(cells) == 16
    for goal, loss, shown in cells:
        assert shown == f"{exact_odds(1, 200, float(goal), float(loss)).probability:.4f}"
    assert 'class="contour"' in answer.text and 'class="legend"' in answer.text
    refused = client.get("/view/map", params={**query, "max_states": "2000"}).text
    assert "refused-cell" in refused and "no figure (crossed)" in refused


@pytest.mark.parametrize("query, field", [
    ({"goals": "40:10:10"}, "goals"),
    ({"max_losses": "abc"}, "max_losses"),
    ({"max_losses": "100:300:100"}, "max_losses"),  # above the bankroll
    ({"goals": "1:400:1", "max_losses": "1:200:1"}, "goals"),  # too many cells
])
def test_a_bad_map_range_is_named(client, query, field):
    answer = client.get("/view/map", params={"base_unit": "1", "balance": "200", **query})
    assert answer.status_code == 400 and list(answer.json()["errors"]) == [field]


def test_the_inverse_question_answers_as_explore_target(client, capsys):
    answer = client.get("/view/inverse", params={**PLAN, "target": "50", "solve_for": "goal"})
    main(["explore", "--target", "50", "--base-unit", "1", "--balance", "200", "--max-loss", "100", "--json"])
    found = json.loads(capsys.readouterr().out)["found"]["amount"]
    assert re.search(r"data-figure='inverse'>([\d.,]+)<", answer.text).group(1) == f"{found:.2f}"
    bad = client.get("/view/inverse", params={**PLAN, "target": "150", "solve_for": "sideways"})
    assert set(bad.json()["errors"]) == {"target", "solve_for"}


def test_pinned_plans_are_compared_side_by_side(client):
    pins = ["base_unit=1&balance=200&goal=40&max_loss=100", "base_unit=1&balance=200&goal=20&max_loss=100"]
    answer = client.get("/view/compare", params=[("pin", p) for p in pins])
    rows = re.findall(r"<td data-label='goal'>([\d.]+)%</td>", answer.text)
    assert rows == [f"{exact_odds(1, 200, 40, 100).probability:.4f}", f"{exact_odds(1, 200, 20, 100).probability:.4f}"]
    assert answer.text.count("<polyline") == 2


# -- records, read-only ------------------------------------------------------------

@pytest.mark.parametrize("query, dates", [
    ({}, ["2026-03-01", "2026-02-15", "2026-01-10", "2026-01-03"]),
    ({"from": "2026-01-05", "to": "2026-02-28"}, ["2026-02-15", "2026-01-10"]),
    ({"table": "classic roulette"}, ["2026-03-01", "2026-02-15", "2026-01-03"]),
    ({"from": "2026-02-01", "table": "Classic Roulette"}, ["2026-03-01", "2026-02-15"]),
    ({"to": "2025-12-31"}, []),
])
def test_the_history_is_filtered_by_date_and_table(client, query, dates):
    answer = client.get("/view/history", params=query)
    assert answer.status_code == 200
    assert re.findall(r"<td data-label='Date'>([\d-]+)</td>", answer.text) == dates
    if dates:
        outcomes = {o: int(n) for o, n in re.findall(r"data-outcome='(\w[\w ]*)'>[^<]*<span>(\d+)</span>", answer.text)}
        assert sum(outcomes.values()) == len(dates)


def test_each_sessions_balance_curve_is_drawn(client):
    answer = client.get("/view/history").text
    assert answer.count("<polyline") == len(SESSIONS)
    assert "session 1, point 3: 240.00" in answer


@pytest.mark.parametrize("query", [{"from": "1/2/2026"}, {"to": "yesterday"}])
def test_a_bad_date_is_named(client, query):
    answer = client.get("/view/history", params=query)
    assert answer.status_code == 400 and list(answer.json()["errors"]) == list(query)


def test_the_records_are_read_and_never_written(database, client):
    before = database.read_bytes(), os.stat(database).st_mtime_ns
    client.get("/view/history")
    assert (database.read_bytes(), os.stat(database).st_mtime_ns) == before
    assert not database.with_name(database.name + "-journal").exists()


def test_a_database_not_morvanes_is_refused_in_one_line(tmp_path):
    other = tmp_path / "other.sqlite3"
    import sqlite3

    with sqlite3.connect(other) as db:
        db.execute("CREATE TABLE notes (text TEXT)")
    app, _ = app_for(other, {HOST})
    with TestClient(app, base_url=f"http://{HOST}", raise_server_exceptions=False) as test_client:
        answer = test_client.get("/view/history")
    assert answer.status_code == 400 and "is not a Morvane record database" in answer.json()["errors"][""]


# -- exports -------------------------------------------------------------------------

def test_the_exports_are_downloads_of_the_plans_figures(client):
    document = client.get("/api/odds", params={**PLAN, "picture": "1"}).json()
    exported = client.get("/export/odds.json", params=PLAN)
    assert "attachment" in exported.headers["content-disposition"]
    assert exported.json() == document
    rows = dict(csv.reader(io.StringIO(client.get("/export/odds.csv", params=PLAN).text)))
    assert float(rows["exact.probability"]) == document["exact"]["probability"]
    assert float(rows["exact.final_balances.goal.0.0"]) == document["exact"]["final_balances"]["goal"][0][0]


def test_the_report_export_is_the_reports_page(client):
    answer = client.get("/export/report", params={**PLAN, "seed": "5"})
    assert answer.status_code == 200 and "attachment" in answer.headers["content-disposition"]
    from morvane_table.reports.picture import percent_text

    figure = percent_text(exact_odds(1, 200, 40, 100).probability)
    assert f"Exact probability that the strategy reaches its goal (by its books): <strong>{figure}" in answer.text


# -- the command ---------------------------------------------------------------------

@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl-C reaches a console on Windows, not one process")
def test_serve_prints_its_url_answers_there_and_stops_on_ctrl_c(tmp_path):
    import urllib.request

    served = Served("--db", str(fixture_database(tmp_path / "records.sqlite3")))
    try:
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/", served.url)
        with urllib.request.urlopen(served.url + "api/odds?base_unit=1&balance=200&goal=40&max_loss=100") as answer:
            assert json.load(answer)["exact"]["probability"] == exact_odds(1, 200, 40, 100).probability
    finally:
        status, err = served.stop()
    assert status == 0 and "Traceback" not in err and err.strip().endswith("stopped")


@pytest.mark.parametrize("options, message", [
    (["--port", "70000"], "is not a port number"),
    (["--host", "not a host!"], "is not a host name"),
])
def test_serve_refuses_bad_options_in_one_line(capsys, options, message):
    with pytest.raises(SystemExit) as exit_:
        main(["serve", "--no-browser", *options])
    assert exit_.value.code == 2 and message in capsys.readouterr().err


@pytest.mark.parametrize("host, allowed", [
    ("127.0.0.1", {"127.0.0.1:80", "localhost:80"}),
    ("::1", {"[::1]:80", "127.0.0.1:80", "localhost:80"}),
    ("192.0.2.7", {"192.0.2.7:80"}),
])
def test_the_host_names_a_server_answers_to(host, allowed):
    from morvane_table.commands.serve import allowed_hosts

    assert allowed_hosts(host, 80) == allowed


def test_a_server_on_every_address_answers_to_this_machines_names():
    import socket

    from morvane_table.commands.serve import allowed_hosts

    allowed = allowed_hosts("0.0.0.0", 80)
    assert {"127.0.0.1:80", "localhost:80", f"{socket.gethostname()}:80"} <= allowed
    assert "attacker.example:80" not in allowed


def test_without_the_serve_extra_serve_says_what_is_missing(capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "uvicorn", None)  # what `import uvicorn` meets where it is not installed
    assert main(["serve", "--no-browser"]) == 2
    assert "the page needs the serve extra (pip install 'morvane[serve]')" in capsys.readouterr().err


def test_the_command_line_starts_without_importing_the_server():
    found = subprocess.run([sys.executable, "-c", "import sys, morvane_table.main;"
                            " print(sorted(m for m in ('starlette', 'uvicorn') if m in sys.modules))"],
                           capture_output=True, text=True, check=True)
    assert found.stdout.strip() == "[]"


@pytest.mark.parametrize("chips, shown, absent", [
    ({"expected_result": -12.5, "sd": 30.25, "result_per_unit_wagered": -0.027, "probability_ahead": 41.5,
      "percentiles": {"5": 100, "50": 190, "95": 240}, "final_chips": [[100, 60.0], [240, 40.0]]},
     ["41.50%", "-12.50", "30.25", "-2.70%", "5%: 100.00", "aria-label=\"Final chips\""], ["No distribution"]),
    ({"expected_result": 1.0, "sd": 2.0, "result_per_unit_wagered": None, "probability_ahead": 50.0,
      "percentiles": {}, "distribution_refused": "too many balances"},
     ["No distribution of the final chips: too many balances"], ["aria-label=\"Final chips\"", "Result per unit"]),
    (None, [], ["In chips"]),
], ids=["figures", "refused-distribution", "absent"])
def test_the_chips_figures_lead_the_picture_when_the_document_has_them(client, chips, shown, absent):
    from morvane_table.serve import views

    document = client.get("/api/odds", params={**PLAN, "picture": "1"}).json()
    if chips is None:
        document.pop("chips", None)
    else:
        document["chips"] = chips
    html = views.picture(document)
    for text in shown:
        assert text in html
    for text in absent:
        assert text not in html
    if chips is not None:
        assert html.index("In chips") < html.index("How sessions end")
