"""`morvane odds` with the exact figure beside the estimate, and
`morvane best-unit --exact`."""

from __future__ import annotations

import json
import re

import pytest

import Morvane_odds
from morvane_table.table import progression
from morvane_table.main import main

PLAN = ["--base-unit", "1", "--balance", "50", "--goal", "10", "--max-loss", "20"]
EXACT = re.compile(r"Exact probability that the strategy reaches its goal \(by its books\): ([\d.]+)%  \(expected"
                   r" ([\d.]+) rounds, expected final balance by the books ([\d.]+); (\d+) states, residual"
                   r" ([\d.e+-]+)\)")
CHIPS = re.compile(r"Exact probability that the player walks away ahead \(in chips\): ([\d.]+)%  \(expected result in"
                   r" chips ([-+][\d.]+), standard deviation ([\d.]+); ([-+][\d.]+)% of what is wagered\)")
ESTIMATE = re.compile(r"Probability of reaching the goal: ([\d.]+)%  \(95% confidence interval ([\d.]+)% to ([\d.]+)%")


def solved(base_unit, balance, goal, max_loss, **parts):
    return Morvane_odds.exact_odds(base_unit, balance, goal, max_loss,
                                   progression.modified_fibonacci_1, progression.modified_fibonacci_2, **parts)


def test_odds_prints_the_exact_figure_beside_the_estimate(capsys):
    assert main(["odds", "--seed", "5", *PLAN]) == 0
    out = capsys.readouterr().out
    probability, rounds, final, states, residual = EXACT.search(out).groups()
    figures = solved(1, 50, 10, 20)
    assert float(probability) == pytest.approx(figures["probability"], abs=5e-5)
    assert float(rounds) == pytest.approx(figures["expected_rounds"], abs=0.05)
    assert float(final) == pytest.approx(figures["expected_final_balance"], abs=0.005)
    assert int(states) == figures["states"] and float(residual) <= 1e-12
    # The chips of the same sessions, each figure named as the player's.
    ahead, result, sd, per_unit = map(float, CHIPS.search(out).groups())
    chips = figures["chips"]
    assert ahead == pytest.approx(chips["probability_ahead"], abs=5e-5)
    assert (result, sd) == pytest.approx((chips["expected_result"], chips["sd"]), abs=0.005)
    assert per_unit == -2.70
    estimate, low, high = map(float, ESTIMATE.search(out).groups())
    side = "inside" if low <= float(probability) <= high else "outside"
    assert f"Estimate minus exact: {estimate - figures['probability']:+.2f} points" in out
    assert f"the exact figure is {side} the 95% interval" in out


def test_exact_only_simulates_nothing(capsys):
    assert main(["odds", "--exact-only", *PLAN]) == 0
    captured = capsys.readouterr()
    assert EXACT.search(captured.out)
    assert "Please wait" not in captured.out and not ESTIMATE.search(captured.out)
    assert "Estimate minus exact" not in captured.out and "simulating" not in captured.err


def test_monte_carlo_only_prints_no_exact_figure(capsys):
    assert main(["odds", "--seed", "5", "--monte-carlo-only", *PLAN]) == 0
    out = capsys.readouterr().out
    assert ESTIMATE.search(out) and "Exact" not in out and "Estimate minus exact" not in out


def test_exact_only_and_monte_carlo_only_exclude_each_other(capsys):
    with pytest.raises(SystemExit) as exit_:
        main(["odds", "--exact-only", "--monte-carlo-only"])
    assert exit_.value.code == 2
    assert "not allowed with argument" in capsys.readouterr().err


def test_a_plan_too_large_for_the_solver_is_reported(capsys):
    argv = ["odds", "--exact-only", "--base-unit", "0.01", "--balance", "100000", "--goal", "100",
            "--max-loss", "30000"]
    assert main(argv) == 1
    err = capsys.readouterr().err
    assert "morvane odds: no exact figure: the state space is too large:" in err
    assert "Traceback" not in err


@pytest.mark.parametrize("plan, message", [
    # A span of balances no machine holds: the count stops before its first state, and says so.
    (["--base-unit", "0.01", "--balance", "1000000000000", "--goal", "1000000000000", "--max-loss",
      "1000000000000"],
     r"the state space is too large: its balances span 200,000,000,000,00\d steps of the grid between the floor and"
     r" the target, and keeping track of the states reached over them needs more than [\d.]+ [GT]iB, more than the"
     r" [\d.]+ [GM]iB of memory available \(the count of states stopped there, before its first state\)$"),
    # Stakes of 0.00 for the first 30 steps: the unit, not an amount, is what the solver cannot take.
    (["--base-unit", "1e-9"], r"the base unit 1e-09 is too fine for the exact solver: its first stakes round to 0.00,"
                              r" and the stakes of the steps it must look at grow past the amounts it holds; the"
                              r" finest it takes for this plan is about 2e-07$"),
], ids=["span", "tiny-unit"])
def test_a_refused_plan_is_told_in_the_players_terms(capsys, plan, message):
    assert main(["odds", "--exact-only", *plan]) == 1
    last = capsys.readouterr().err.splitlines()[-1]
    assert re.fullmatch("morvane odds: no exact figure: " + message, last), last


ROW = re.compile(r"^\s*(\d+)\.\s+([\d.]+)\s+([\d.]+)% reach the goal by the books.*; ([\d.]+)% walk away ahead in"
                 r" chips, expected result in chips ([-+][\d.]+)$", re.M)


def test_best_unit_exact_ranks_the_eligible_units(capsys):
    assert main(["best-unit", "--exact", "--balance", "100", "--goal", "3", "--max-loss", "30"]) == 0
    out = capsys.readouterr().out
    assert "Please wait" not in out  # nothing simulated
    found = ROW.findall(out)
    rows = [(int(rank), unit, float(p)) for rank, unit, p, _, _ in found]
    assert [rank for rank, _, _ in rows] == list(range(1, len(rows) + 1))
    assert [p for _, _, p in rows] == sorted((p for _, _, p in rows), reverse=True)
    for _, unit, p, ahead, result in found:
        figures = solved(float(unit) if "." in unit else int(unit), 100, 3, 30)
        assert float(p) == pytest.approx(figures["probability"], abs=5e-5)
        # Beside the books' goal, the chips of the same sessions.
        assert float(ahead) == pytest.approx(figures["chips"]["probability_ahead"], abs=5e-5)
        assert float(result) == pytest.approx(figures["chips"]["expected_result"], abs=0.005)
    assert len(rows) == 5 and re.search(r"^  6\.\s+5  not evaluated", out, re.M)  # 5 is above the goal, ranked last
    best = re.search(r"Best base unit: ([\d.]+) \(([\d.]+)% reach the goal by the strategy's books, exact\)",
                     out).groups()
    assert (best[0], float(best[1])) == (rows[0][1], rows[0][2])


@pytest.mark.parametrize("figures, message", [
    ({"probability": -11.0563, "converged": False, "residual": 6.7e3},
     "the solver did not converge: its figure -11.0563% could be off by up to 6.7e+05 points"),
    ({"probability": 44.5, "converged": False, "residual": 1e-6},
     "the solver did not converge: its figure 44.5000% could be off by up to 1.0e-04 points"),
    ({"probability": 100.5}, "the solver's figure 100.5% lies outside 0 to 100"),
    ({"probability": float("nan")}, "the solver's figure nan% lies outside 0 to 100"),
    ({"expected_rounds": float("inf")}, "the solver's expectations are not finite (inf rounds"),
])
def test_an_unsound_exact_figure_is_an_error_not_a_result(monkeypatch, capsys, figures, message):
    # What the solver gave for base unit 1e-9 (-11.06%, "not converged") used to be printed with status 0.
    sound = solved(1, 50, 10, 20)

    def solver(*args, **kwargs):
        return {**sound, **figures}

    monkeypatch.setattr(Morvane_odds, "exact_odds", solver)
    assert main(["odds", "--exact-only", *PLAN]) == 1
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err.splitlines()[-1].startswith(f"morvane odds: no exact figure: {message}")
    assert main(["best-unit", "--exact", "--balance", "100", "--goal", "3", "--max-loss", "30"]) == 1
    captured = capsys.readouterr()
    assert "Best base unit" not in captured.out
    assert captured.err.splitlines()[-1].startswith(f"morvane best-unit: base unit 0.1: {message}")


PROBABILITY_PART = "solving the exact probability of base unit 1 ...\n"
PICTURE_PART = ("solving the picture of base unit 1 (how sessions end, the chips, their length, the exposure by step)"
                " ...\n")


@pytest.mark.parametrize("options, progress, picture", [
    # The probability and the expected figures alone: the picture costs many times more.
    ([], PROBABILITY_PART, False),
    (["--picture"], PROBABILITY_PART + PICTURE_PART, True),
])
def test_exact_only_solves_the_picture_when_asked_and_says_which_part_it_solves(capsys, options, progress, picture):
    assert main(["odds", "--exact-only", *options, *PLAN]) == 0
    captured = capsys.readouterr()
    assert captured.err == progress and EXACT.search(captured.out)
    assert ("How the sessions end (exact, by the strategy's books):" in captured.out) == picture
    assert ("What the player's chips did in the same sessions" in captured.out) == picture
    assert CHIPS.search(captured.out)  # the headline has the chips either way
    assert ("rounds: 16.1 on average" in captured.out) == picture


def test_picture_goes_with_exact_only(capsys):
    assert main(["odds", "--picture", *PLAN]) == 2
    assert "--picture goes with --exact-only" in capsys.readouterr().err


def test_the_exact_solve_shows_progress(capsys):
    assert main(["best-unit", "--exact", "--balance", "100", "--goal", "3", "--max-loss", "0.2"]) == 0
    err = capsys.readouterr().err
    assert "solving base unit 0.1 exactly ...\n" in err and "solving base unit 0.2 exactly ...\n" in err
    assert "base unit 0.5" not in err  # above the max loss: nothing solved


def test_the_solver_itself_reports_the_share_done():
    """The stand-in hands its progress to the solver, which tells it how far
    a long solve is on the way, not only at its start and end."""
    from morvane_table.planning.exact import exact_odds

    shares = []
    exact_odds(0.05, 5000, 500, 1400, progress=shares.append)
    assert shares[0] == 0.0 and shares[-1] == 1.0 and shares == sorted(shares)
    assert any(0.0 < share < 1.0 for share in shares), shares


def test_odds_json_is_one_document_with_the_printed_figures(capsys):
    assert main(["odds", "--json", "--seed", "5", *PLAN]) == 0
    captured = capsys.readouterr()
    document = json.loads(captured.out)
    assert "Please wait while calculating the probability ..." in captured.err  # the strategy's line, kept apart
    assert document["plan"] == {"base_unit": 1, "balance": 50, "goal": 10, "max_loss": 20, "progression": {
        "cap_dozen": None, "cap_column": None, "flat_stakes": False}} and document["seed"] == 5
    # Every figure of the solver, the picture's parts included, as JSON holds them.
    exact = json.loads(json.dumps(solved(1, 50, 10, 20, length=True, exposure=True)))
    assert document["exact"] == {key: exact[key] for key in document["exact"]}
    assert {"final_balances", "final_balance_percentiles", "length", "exposure", "chips"} <= document["exact"].keys()
    # Whose each figure is: the goal by the books, the money in chips.
    assert document["chips"] == exact["chips"]
    assert document["books"] == {"probability_goal": exact["probability"],
                                 "expected_result": exact["expected_final_balance"] - 50,
                                 "result_per_unit_wagered": 100 * exact["result_per_unit_wagered"]}
    estimate = document["estimate"]
    low, high = estimate["interval_95"]
    assert estimate["sessions"] == 10000 and estimate["probability"] == 100 * estimate["wins"] / 10000
    assert low < estimate["probability"] < high
    assert document["agreement"] == {"estimate_minus_exact": estimate["probability"] - exact["probability"],
                                     "exact_inside_interval": low <= exact["probability"] <= high}
    assert main(["odds", "--seed", "5", *PLAN]) == 0
    text = capsys.readouterr().out
    assert f"Probability of reaching the goal: {estimate['probability']:.2f}%  (95% confidence interval {low:.2f}%" in text


@pytest.mark.parametrize("mode, method", [([], "estimate"), (["--exact"], "exact")])
def test_best_unit_json_lists_every_candidate(capsys, mode, method):
    assert main(["best-unit", "--json", *mode, "--seed", "4", "--balance", "40", "--goal", "4", "--max-loss", "1"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["method"] == method and document["seed"] == (None if mode else 4)
    assert document["plan"] == {"balance": 40, "goal": 4, "max_loss": 1, "table": "Classic Roulette", "currency": "EUR"}
    units = [c["base_unit"] for c in document["candidates"]]
    assert units == [0.1, 0.2, 0.5, 1, 2, 5]
    assert [c["eligible"] for c in document["candidates"]] == [True, True, True, True, False, False]
    figures = {c["base_unit"]: c["probability"] for c in document["candidates"] if c["eligible"]}
    assert document["best"] == {"base_unit": max(figures, key=figures.get), "probability": max(figures.values())}
    if method == "exact":  # beside each unit the chips of its sessions, as the solver gives them
        for c in document["candidates"]:
            if c["eligible"]:
                chips = solved(c["base_unit"], 40, 4, 1)["chips"]
                assert c["chips"] == {k: v for k, v in json.loads(json.dumps(chips)).items() if k != "final_chips"}


def test_a_stage_draws_the_shares_a_solver_reports(capsys):
    from morvane_table.cli.progress import Stage

    quiet, reporting = Stage("solving a"), Stage("solving b")
    quiet(0.0)
    quiet(1.0)
    for share in (0.0, 0.3, 0.6, 1.0):
        reporting(share)
    assert capsys.readouterr().err == ("solving a ...\nsolving b ...\nsolving b: 25%\nsolving b: 50%\n"
                                       "solving b: 100%\n")


# --- capped and flat plans, and the solver's limit --------------------------

CAPPED_PLAN = ["--base-unit", "1", "--balance", "100", "--goal", "10", "--max-loss", "30"]


@pytest.mark.parametrize("options, plan, probability", [
    (["--cap-dozen", "8", "--cap-column", "5"], "the Fibonacci progressions, the dozen capped at 8 and the column"
                                                " capped at 5", 23.727186),
    (["--cap-dozen", "8"], "the Fibonacci progressions, the dozen capped at 8", None),
    (["--flat"], "flat betting (1 unit on the dozen and 1 on the column every round)", 0.0041213),
], ids=["both-capped", "dozen-capped", "flat"])
def test_odds_solves_capped_and_flat_plans(capsys, options, plan, probability):
    assert main(["odds", "--exact-only", "--json", *CAPPED_PLAN, *options]) == 0
    document = json.loads(capsys.readouterr().out)
    progressions = progression.plan_progressions(**document["plan"]["progression"])
    figures = Morvane_odds.exact_odds(1, 100, 10, 30, *progressions)
    assert document["exact"]["probability"] == figures["probability"]
    if probability is not None:
        assert round(figures["probability"], 7 if probability < 1 else 6) == probability
    assert main(["odds", "--exact-only", *CAPPED_PLAN, *options]) == 0
    out = capsys.readouterr().out
    assert out.startswith(f"Plan: {plan}\n")
    assert float(EXACT.search(out).group(1)) == pytest.approx(figures["probability"], abs=5e-5)


def test_the_estimate_plays_the_same_plan(capsys):
    # With the table's progressions this plan reaches its goal 23.5% of the
    # time; betting flat, 0.004%.
    assert main(["odds", "--json", "--seed", "7", *CAPPED_PLAN, "--flat"]) == 0
    document = json.loads(capsys.readouterr().out)
    low, high = document["estimate"]["interval_95"]
    assert low <= document["exact"]["probability"] <= high < 1


@pytest.mark.parametrize("argv, message", [
    (["odds", "--flat", "--cap-dozen", "8"], "morvane odds: --flat takes no --cap-dozen or --cap-column"),
    (["odds", "--cap-column", "0"], "argument --cap-column: '0' is not a multiplier of at least 1"),
    (["odds", "--max-states", "0"], "argument --max-states: '0' is not a whole number from 1 to 2147483647"),
    (["odds", "--max-states", "2147483648"], "is not a whole number from 1 to 2147483647"),
    (["best-unit", "--max-states", "100"], "morvane best-unit: --max-states limits the exact solver: it goes with"
                                           " --exact"),
    (["report", "--flat", "--cap-column", "5"], "morvane report: --flat takes no --cap-dozen or --cap-column"),
    (["report", "--cap-dozen", "x"], "argument --cap-dozen: 'x' is not a multiplier"),
    (["report", "--max-states", "-3"], "argument --max-states: '-3' is not a whole number from 1 to 2147483647"),
])
def test_bad_plan_options_are_refused_before_any_work(capsys, argv, message):
    with pytest.raises(SystemExit) as exit_:
        status = main(argv)
        raise SystemExit(status)
    assert exit_.value.code == 2
    err = capsys.readouterr().err
    assert message in err.splitlines()[-1] and "simulating" not in err and "solving" not in err


@pytest.mark.parametrize("command", [["odds", "--exact-only", *PLAN], ["best-unit", "--exact", "--balance", "50",
                                                                       "--goal", "10", "--max-loss", "20"]])
def test_max_states_goes_to_the_solver(capsys, command):
    assert main([*command, "--max-states", "50"]) == 1
    err = capsys.readouterr().err
    assert re.search(r"the state space is too large: sessions of this plan reach (more than )?[\d,]+ states, more than"
                     r" max_states \(50\)$", err.splitlines()[-1])
    assert main([*command, "--max-states", "2000000"]) == 0


# --- an estimate that would take too long -------------------------------------

LONG = r"pass --no-limit to wait for them$"


@pytest.mark.parametrize("argv, printed, message", [
    # Stakes of 0.00 for 30 steps: the first session is not over within the second that measures the pace.
    (["--base-unit", "1e-9", "--monte-carlo-only"], False,
     r"10000 simulated sessions of this plan would take more than [\d,]+ (hours|days|years) here: a session lasts"
     r" [\d,]+ rounds on average \(at least: the first session is not over yet\) and this machine plays [\d,]+"
     r" rounds a second; "),
    # Sessions of 261,040 rounds on average, known exactly from a quick solve; on a slow machine (the
    # sanitizer build) from the first sessions, or a bound when the first is not over within the second.
    (["--base-unit", "5e-7", "--monte-carlo-only"], False,
     r"10000 simulated sessions of this plan would take (about [\d,]+ (minutes|hours|days) here: a session lasts"
     r" (261,040 rounds on average \(exactly\)|[\d,]+ rounds on average \(from the first \d+ sessions\))"
     r"|more than [\d,]+ (hours|days|years) here: a session lasts [\d,]+ rounds on average \(at least: the first"
     r" session is not over yet\)) and this machine plays [\d,]+ rounds a second; "),
])
def test_an_estimate_that_would_last_for_ever_is_refused_saying_how_long(capsys, argv, printed, message):
    assert main(["odds", *argv]) == 2
    captured = capsys.readouterr()
    last = captured.err.splitlines()[-1]
    assert re.fullmatch("morvane odds: " + message + LONG, last), last
    assert ("Exact probability that the strategy reaches its goal" in captured.out) == printed
    assert "Probability of reaching the goal:" not in captured.out  # no estimate


def test_no_limit_waits_for_an_estimate_it_would_refuse(capsys, monkeypatch):
    from morvane_table.cli import arguments
    from morvane_table.planning.estimate import Pace

    monkeypatch.setattr(arguments, "MAX_WAIT_SECONDS", 1e-6)  # every estimate is "too long" here
    monkeypatch.setattr(Pace, "MEASURING", 0.0)
    argv = ["odds", "--monte-carlo-only", "--seed", "1", *PLAN]
    assert main(argv) == 2
    assert re.search(LONG, capsys.readouterr().err)
    assert main([*argv, "--no-limit"]) == 0
    assert ESTIMATE.search(capsys.readouterr().out)


class Clock:
    def __init__(self):
        self.now = 100.0

    def perf_counter(self):
        return self.now


@pytest.mark.parametrize("steps, forecast, drawn", [
    # Short work is drawn as it always was.
    ([(1, 0.5), (1, 0.5)], None, "work: 25%\nwork: 50%\n"),
    # Past two seconds, the time left from the share done...
    ([(1, 3.0), (1, 3.0)], None, "work: 25% (about 9 s left)\nwork: 50% (about 6 s left)\n"),
    # ... or from the forecast, said when it is made, when it is long.
    ([(1, 3.0)], 300.0, "work: about 5 minutes in all here\nwork: 25% (about 5 minutes left)\n"),
])
def test_progress_shows_the_time_left_of_long_work(monkeypatch, steps, forecast, drawn):
    import io

    from morvane_table.cli import progress

    clock = Clock()
    monkeypatch.setattr(progress, "time", clock)
    stream = io.StringIO()
    bar = progress.Progress(4, "work", stream)
    if forecast is not None:
        bar.forecast(forecast)
    for count, seconds in steps:
        clock.now += seconds
        bar.advance(count)
    assert stream.getvalue() == drawn


# --- time figures --------------------------------------------------------------

HOURLY = re.compile(r"^At (\d+) spins an hour: a session lasts (\d+) minutes on average and loses ([\d.]+) an hour on"
                    r" average by the books \(([-+][\d.]+) a round\); in chips the player loses ([\d.]+) an hour"
                    r" \(([-+][\d.]+) a round\)$", re.M)


@pytest.mark.parametrize("options, spins_per_hour", [([], 60), (["--spins-per-hour", "120"], 120)])
def test_odds_gives_the_expected_loss_per_hour_at_a_pace(capsys, options, spins_per_hour):
    assert main(["odds", "--exact-only", *options, *PLAN]) == 0
    figures = solved(1, 50, 10, 20)
    per_round = (figures["expected_final_balance"] - 50) / figures["expected_rounds"]
    pace, minutes, loss, round_result, chips_loss, chips_round = HOURLY.search(capsys.readouterr().out).groups()
    assert int(pace) == spins_per_hour
    assert int(minutes) == round(figures["expected_rounds"] / spins_per_hour * 60)
    assert float(loss) == pytest.approx(-per_round * spins_per_hour, abs=0.005)
    assert float(round_result) == pytest.approx(per_round, abs=5e-5)
    chips_per_round = figures["chips"]["expected_result"] / figures["expected_rounds"]
    assert float(chips_loss) == pytest.approx(-chips_per_round * spins_per_hour, abs=0.005)
    assert float(chips_round) == pytest.approx(chips_per_round, abs=5e-5)


def test_the_default_pace_is_said_in_the_help(capsys):
    with pytest.raises(SystemExit):
        main(["odds", "--help"])
    help_text = " ".join(capsys.readouterr().out.split())
    assert "--spins-per-hour N" in help_text and "(default: 60, a live table's typical pace" in help_text


def test_odds_sets_the_plan_beside_flat_betting_by_the_chips(capsys):
    # The player's flat betting at 1/100/10/30 reaches the goal 62.09% of the time, losing 1/37 of each stake.
    assert main(["odds", "--exact-only", "--base-unit", "1", "--balance", "100", "--goal", "10", "--max-loss", "30"]) == 0
    assert ("Beside flat betting (1.00 on a dozen and on a column every round, stopping by the chips at the same goal"
            " and loss limit): 62.0943% reach the goal (expected 83.1 rounds, -2.70% per unit staked)"
            in capsys.readouterr().out)
