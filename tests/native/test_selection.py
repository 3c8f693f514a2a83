"""Dozen and column selection: one rule, two configurations. Driven through
the test probe, whose namespace holds the records and the host module just
as Morvane's does; the session-level tests show the same rule at work in
Morvane itself."""

import pytest

from tests.support.fakehost import COLUMNS, DOZENS
from tests.support.livesession import Pocket

probe = pytest.importorskip("_morvane_probe")

CASINO, TABLE = "Casino", "Table 7"
KINDS = {
    "dozen": dict(record="last_click_1", click="click_on_twelve", get="get_dozen", groups=DOZENS),
    "column": dict(record="last_click_2", click="click_on_column", get="get_column", groups=COLUMNS),
}


@pytest.fixture
def select(host, monkeypatch):
    monkeypatch.setattr(probe, "Spinwright", host.spinwright, raising=False)
    for kind in KINDS.values():
        monkeypatch.setattr(probe, kind["record"], 0, raising=False)

    def select(kind, record, results, best):
        setattr(probe, KINDS[kind]["record"], record)
        return probe.click_at_best(kind, CASINO, TABLE, results, best)

    return select


def record(kind):
    return getattr(probe, KINDS[kind]["record"])


# (kind, record on entry, results, group taken, whether the recorded group is kept)
CASES = [
    ("dozen", 0, [13, 20, 30], 1, False),
    ("dozen", 0, [0, 0, 0], 1, False),
    ("dozen", 0, [5, 17, 30], 3, False),   # all came up: the oldest's dozen
    ("dozen", 0, [25, 13, 12], 1, False),  # 12 is not above 12
    ("dozen", 0, [1, 25, 13], 2, False),
    ("dozen", 0, [1, 25, 24], 2, False),   # 24 is not above 24
    ("dozen", 0, [13, 1, 25], 3, False),
    ("dozen", 0, [1, 2, 30], 2, False),
    ("dozen", 2, [30, 20, 15], 2, True),   # 30 misses dozen 2: kept
    ("dozen", 2, [20, 30, 15], 1, False),  # 20 hits dozen 2: dozen 1 taken
    ("dozen", 1, [20, 30, 15], 1, False),  # no keep test for a record of 1
    ("dozen", 3, [20, 25, 14], 3, True),
    ("dozen", 3, [26, 25, 14], 1, False),
    ("dozen", 3, [5, 30, 2], 3, True),     # dozen 2 absent, 5 misses dozen 3
    ("dozen", 3, [5, 26, 2], 3, True),     # kept although dozen 3 came up
    ("dozen", 2, [5, 30, 2], 2, False),    # no keep of 2 when dozen 2 is the absent one
    ("dozen", 1, [5, 20, 2], 3, False),
    ("dozen", 2, [5, 20, 2], 3, False),    # only dozen 3 absent: no keep test
    ("dozen", 3, [5, 17, 30], 3, False),
    ("dozen", 2, [5, 17, 30], 3, False),   # all came up: no keep test
    ("column", 0, [2, 3, 5], 1, False),
    ("column", 0, [0, 0, 0], 1, False),
    ("column", 0, [2, 3, 13], 1, False),   # all came up: 13 is in column 1
    ("column", 0, [1, 2, 36], 3, False),
    ("column", 0, [3, 1, 2], 2, False),
    ("column", 2, [3, 6, 9], 2, True),     # 3 misses column 2: kept
    ("column", 2, [5, 6, 9], 1, False),    # 5 hits column 2
    ("column", 3, [1, 4, 7], 3, True),     # column 2 absent, 1 misses column 3
    ("column", 3, [2, 3, 5], 3, True),
    ("column", 3, [3, 2, 5], 1, False),
    ("column", 1, [1, 2, 4], 3, False),
    ("column", 2, [1, 2, 36], 3, False),
]


@pytest.mark.parametrize("kind, entry, results, group, kept", CASES)
def test_clicking_call(select, host, kind, entry, results, group, kept):
    assert select(kind, entry, results, False) is None
    assert host.log == [(KINDS[kind]["click"], (CASINO, TABLE, group), {})]
    assert record(kind) == group


@pytest.mark.parametrize("kind, entry, results, group, kept", CASES)
def test_announcing_call(select, host, kind, entry, results, group, kept):
    from_host = object()
    host.answer(KINDS[kind]["get"], from_host)
    chosen = select(kind, entry, results, True)
    if kept:
        assert chosen is from_host  # the host's own container, unchanged
        assert host.log == [(KINDS[kind]["get"], (entry,), {})]
    else:
        assert chosen == KINDS[kind]["groups"][group]
        assert host.log == []
    assert record(kind) == group


@pytest.mark.parametrize("kind", KINDS)
def test_announced_group_is_what_the_clicks_stack_on(select, host, kind):
    results = [2, 3, 13]
    numbers = select(kind, 0, results, True)
    for _ in range(3):
        select(kind, record(kind), results, False)
    clicked = {args[2] for _, args, _ in host.log}
    assert len(clicked) == 1
    assert set(numbers) == set(KINDS[kind]["groups"][clicked.pop()])
    assert len(host.log) == 3


@pytest.mark.parametrize("kind", KINDS)
def test_announced_lists_are_fresh(select, kind):
    first = select(kind, 0, [0, 0, 0], True)
    first.append(99)
    assert select(kind, 0, [0, 0, 0], True) == KINDS[kind]["groups"][1]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("best", [True, False])
def test_negative_record_does_nothing(select, host, kind, best):
    # The results are not even looked at.
    assert select(kind, -1, None, best) is None
    assert host.log == []
    assert record(kind) == -1


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("best, clicks", [(False, True), (0, True), (0.0, True), (True, False), (None, False),
                                          (1, False), ("", False), ([], False)])
def test_best_equal_to_false_makes_a_clicking_call(select, host, kind, best, clicks):
    result = select(kind, 0, [0, 0, 0], best)
    assert (result is None) == clicks
    assert [name for name, _, _ in host.log] == ([KINDS[kind]["click"]] if clicks else [])


@pytest.mark.parametrize("kind", KINDS)
def test_failed_click_leaves_the_record(select, host, kind):
    error = RuntimeError("table gone")
    host.fail(KINDS[kind]["click"], error)
    with pytest.raises(RuntimeError) as raised:
        select(kind, 1, [1, 2, 4], False)  # dozen 2 or column 3 would be taken
    assert raised.value is error
    assert record(kind) == 1


@pytest.mark.parametrize("kind", KINDS)
def test_missing_record_is_an_undefined_name(select, host, kind, monkeypatch):
    monkeypatch.delattr(probe, KINDS[kind]["record"])
    with pytest.raises(NameError, match=f"name '{KINDS[kind]['record']}' is not defined"):
        probe.click_at_best(kind, CASINO, TABLE, [0, 0, 0], False)
    assert host.log == []


class Reads(list):
    """Results that note which positions are read by index."""

    def __init__(self, values):
        super().__init__(values)
        self.reads = []

    def __getitem__(self, index):
        self.reads.append(index)
        return super().__getitem__(index)


@pytest.mark.parametrize(
    "kind, entry, results, reads",
    [
        ("dozen", 1, [20, 30, 15], []),      # no keep test for 1: results[0] is not read
        ("dozen", 2, [20, 30, 15], [0]),     # compared with 2, then 20 read
        ("dozen", 3, [20, 30, 15], [0]),     # compared with 2 and 3, then 20 read
        ("dozen", 2, [5, 30, 2], []),        # dozen 2 absent: only a record of 3 reads
        ("dozen", 0, [5, 17, 30], [2]),      # the fallback reads the oldest
        ("dozen", 3, [5, 17, 30], [2]),
        ("dozen", 0, [13, 20, 30], []),
        ("column", 3, [1, 4, 7], [0]),
        ("column", 0, [2, 3, 13], [2]),
    ],
)
def test_results_read_only_when_needed(select, kind, entry, results, reads):
    results = Reads(results)
    select(kind, entry, results, False)
    assert results.reads == reads


def test_membership_is_the_interpreters_equality(select, host):
    # 14.0 and Pocket(14) are in dozen 2 and column 2 as far as == goes.
    select("dozen", 0, [14.0, Pocket(30), 5], False)
    select("column", 2, [Pocket(14), 3, 6], False)
    assert host.log == [("click_on_twelve", (CASINO, TABLE, 1), {}),  # dozens 1..3 present, fallback of 5
                        ("click_on_column", (CASINO, TABLE, 1), {})]  # 14 hits column 2: column 1 taken
