"""Session records in SQLite, the e-mail report and the balance chart of the
stand-in host."""

from __future__ import annotations

import email
import email.policy
import sqlite3
import struct
import sys

import pytest

from morvane_table import mail as mail_module
from morvane_table import trendwick
from morvane_table.clock import VirtualClock
from morvane_table.errors import RecordError, RecordStoreError
from morvane_table.mail import Mailer, SmtpSettings
from morvane_table.records import Records
from morvane_table.schema import APPLICATION_ID, VERSION
from morvane_table.spinwright import Host
from support.charts import needs_matplotlib

REPORT = ("Casino 'x'); DROP TABLE session; --", "Classic Roulette", "me@example.org", "Won", "EUR", 0.5, 100, 120.5,
          20, "0:12:34", "Morvane")


@pytest.fixture
def stored(tmp_path):
    lines = []
    records = Records(tmp_path / "data" / "sessions.sqlite3")
    host = Host(VirtualClock(0), records, Mailer(tmp_path / "outbox", log=lines.append), log=lines.append)
    return host.module(), records, tmp_path, lines


def test_series_and_record_are_stored_and_read_back(stored):
    sw, records, tmp_path, _ = stored
    sw.save_balance([0, 1, 2, 3])
    sw.save_balance([100, 99.5, 101, 102.25])
    record = ["05/03/2026", REPORT[0], "Morvane", 0.5, 100, 20, 120.5, "Won", "0:12:34"]
    sw.save_data(record)
    assert records.series() == [[0, 1, 2, 3], [100, 99.5, 101, 102.25]]
    (row,) = records.sessions()
    assert [row[k] for k in ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "final_balance",
                             "outcome", "duration")] == record
    # A second host on the same file keeps its own run apart.
    other = Records(records.path)
    other.save_series([7])
    other.save_record(record)
    assert records.series() == [[0, 1, 2, 3], [100, 99.5, 101, 102.25]] and other.series() == [[7]]
    with sqlite3.connect(records.path) as db:
        assert db.execute("SELECT COUNT(*) FROM series").fetchone() == (3,)
        assert db.execute("SELECT COUNT(*) FROM session").fetchone() == (2,)
        assert db.execute("PRAGMA application_id").fetchone() == (APPLICATION_ID,)
        assert db.execute("PRAGMA user_version").fetchone() == (VERSION,)


@pytest.mark.parametrize("record, message", [
    (["d", "c", "Morvane", 1, 2, 3, 4, "Won"], "has 9 fields, not 8"),
    (["d", "c", "Morvane", "one", 2, 3, 4, "Won", "0:00:01"], "base_unit must be a number"),
    (["d", "c", "Morvane", 1, 10**20, 3, 4, "Won", "0:00:01"], "initial_balance 100000000000000000000 is too large"),
    (["d", "c", "Morvane", 1, 2, 3, float("nan"), "Won", "0:00:01"], "final_balance must be a finite number"),
])
def test_malformed_records_are_refused(stored, record, message):
    sw, records, _, _ = stored
    with pytest.raises(RecordError, match=message):
        sw.save_data(record)


def test_unwritable_database_is_reported(tmp_path):
    (tmp_path / "file").write_text("not a folder", encoding="utf-8")
    path = tmp_path / "file" / "db.sqlite3"
    with pytest.raises(RecordStoreError, match=f"the record database .*db.sqlite3: .*file is a file, not a folder"):
        Records(path).check()
    with pytest.raises(RecordStoreError, match="is a folder"):
        Records(tmp_path).check()


def test_a_session_is_stored_whole_or_not_at_all(stored):
    sw, records, tmp_path, _ = stored
    sw.save_balance([0, 1])
    sw.save_balance([100, 101])
    assert not records.path.exists()  # nothing is written before the record arrives
    sw.save_data(["05/03/2026", "c", "Morvane", 1, 100, 20, 101, "Won", "0:00:01"])
    # The database now fails the next session's row half-way, after its series.
    with sqlite3.connect(records.path) as db:
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
    second = Records(records.path)
    second.save_series([0, 1, 2])
    second.save_series([100, 99, 98])
    with pytest.raises(RecordStoreError, match="disk says no"):
        second.save_record(["05/03/2026", "c", "Morvane", 1, 100, 20, 98, "Lost", "0:00:02"])
    with sqlite3.connect(records.path) as db:
        assert db.execute("SELECT COUNT(*) FROM series").fetchone() == (2,)  # the first session's only
        assert db.execute("SELECT COUNT(*) FROM series_point").fetchone() == (4,)
        assert db.execute("SELECT COUNT(*) FROM session").fetchone() == (1,)


def test_report_is_a_standard_message_in_the_outbox(stored):
    sw, _, tmp_path, _ = stored
    sw.send_email(*REPORT, from_addr="support@morvane.example")
    (path,) = (tmp_path / "outbox").glob("*.eml")
    message = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    assert message["To"] == "me@example.org"
    assert message["From"] == "support@morvane.example"
    assert message["Subject"] == "Morvane session at Classic Roulette: Won"
    body = message.get_content()
    for label, value in [("Outcome", "Won"), ("Final balance", "120.5"), ("Initial balance", "100"),
                         ("Duration", "0:12:34"), ("Base unit", "0.5"), ("Currency", "EUR")]:
        assert f"{label}:" in body and value in body.split(f"{label}:")[1].splitlines()[0]


class FakeSMTP:
    instances: list["FakeSMTP"] = []
    refuse: Exception | None = None

    def __init__(self, host, port, timeout=None):
        self.calls = [("connect", host, port)]
        FakeSMTP.instances.append(self)
        if FakeSMTP.refuse is not None:
            raise FakeSMTP.refuse

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.calls.append(("quit",))

    def starttls(self, context=None):
        self.calls.append(("starttls", context is not None))

    def login(self, user, password):
        self.calls.append(("login", user, password))

    def send_message(self, message):
        self.calls.append(("send", message["To"]))


@pytest.fixture
def smtp(monkeypatch):
    FakeSMTP.instances, FakeSMTP.refuse = [], None
    monkeypatch.setattr(mail_module.smtplib, "SMTP", FakeSMTP)
    return FakeSMTP


def test_smtp_uses_starttls_and_the_password_from_the_environment(tmp_path, smtp, capsys):
    lines = []
    settings = SmtpSettings.from_environment(environ={"MORVANE_SMTP_HOST": "mail.example", "MORVANE_SMTP_USER": "u"})
    mailer = Mailer(tmp_path / "outbox", settings, log=lines.append, environ={"MORVANE_SMTP_PASSWORD": "s3cret!"})
    where = mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    assert where == "smtp://mail.example:587"
    assert smtp.instances[0].calls == [("connect", "mail.example", 587), ("starttls", True),
                                       ("login", "u", "s3cret!"), ("send", "me@example.org"), ("quit",)]
    assert not (tmp_path / "outbox").exists()
    assert "s3cret!" not in repr(settings) + "".join(lines) + "".join(capsys.readouterr())


def test_smtp_failure_keeps_the_report_in_the_outbox(tmp_path, smtp, capsys):
    smtp.refuse = ConnectionRefusedError("refused")
    lines = []
    mailer = Mailer(tmp_path / "outbox", SmtpSettings("mail.example", 2525, "u"), log=lines.append,
                    environ={"MORVANE_SMTP_PASSWORD": "s3cret!"})
    where = mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    assert where.endswith(".eml") and (tmp_path / "outbox").is_dir()
    assert lines and "could not send via mail.example:2525" in lines[0]
    assert "s3cret!" not in "".join(lines) + "".join(capsys.readouterr())


@pytest.mark.parametrize("options, environ, expected", [
    ((None, None, None), {}, None),
    (("h", None, None), {}, SmtpSettings("h", 587, None)),
    ((None, None, None), {"MORVANE_SMTP_HOST": "e", "MORVANE_SMTP_PORT": "25"}, SmtpSettings("e", 25, None)),
    (("h", "465", "me"), {"MORVANE_SMTP_HOST": "e", "MORVANE_SMTP_USER": "x"}, SmtpSettings("h", 465, "me")),
])
def test_smtp_settings_options_before_environment(options, environ, expected):
    assert SmtpSettings.from_environment(*options, environ=environ) == expected


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


@needs_matplotlib
def test_chart_renders_a_png_with_the_series(tmp_path, monkeypatch):
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    if sys.platform in ("win32", "darwin"):  # a desktop always has a display: make this one headless
        monkeypatch.setattr(trendwick, "display_available", lambda: False)
    lines = []
    module = trendwick.make_module(tmp_path / "charts" / "balance.png", live=True, log=lines.append)
    assert any("no display" in line for line in lines)
    chart = module.Trendwick("Live Stats", "Morvane", "assets/Spinwright_logo.ico", 100)
    chart.update_graph("Morvane", [0], [100], 0)
    chart.keep_alive()
    chart.update_graph("Morvane", [0, 1, 2], [100, 98.5, 103], 1.5)
    chart.run()
    assert module.charts == [chart]
    assert (chart.spins, chart.balances, chart.stakes) == ([0, 1, 2], [100, 98.5, 103], [0, 1.5])
    assert png_size(chart.rendered) == (800, 450)
    import matplotlib.image

    pixels = matplotlib.image.imread(chart.rendered)
    assert pixels.shape[:2] == (450, 800)
    assert pixels[..., :3].std() > 0  # something was drawn
