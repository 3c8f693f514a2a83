"""Session records in SQLite, the e-mail report and the balance chart of the
stand-in host."""

from __future__ import annotations

import email
import email.policy
import re
import socket
import sqlite3
import ssl
import struct
import sys
import threading
import time
from datetime import datetime

import pytest

from morvane_table.records import mail as mail_module
from morvane_table.records import paths
from morvane_table.host import trendwick
from morvane_table.host.clock import VirtualClock
from morvane_table.records.details import SessionDetails
from morvane_table.errors import MailError, RecordError, RecordStoreError
from morvane_table.records.mail import Mailer, SmtpSettings
from morvane_table.records.database import Records
from morvane_table.records.schema import APPLICATION_ID, VERSION
from morvane_table.host.spinwright import Host
from tests.support.charts import needs_matplotlib

REPORT = ("Casino 'x'); DROP TABLE session; --", "Classic Roulette", "me@example.org", "Won", "EUR", 0.5, 100, 120.5,
          20, "0:12:34", "Morvane")


@pytest.fixture
def stored(tmp_path):
    lines = []
    records = Records(tmp_path / "data" / "sessions.sqlite3")
    host = Host(VirtualClock(0), records, Mailer(tmp_path / "outbox"), log=lines.append)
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
    for label, value in [("Outcome", "Won"), ("Final balance (strategy's books)", "120.50 (+20.50)"),
                         ("Initial balance", "100"), ("Duration", "0:12:34"), ("Base unit", "0.5"),
                         ("Currency", "EUR"),
                         # This host plays at no table: the chips are not known, and the books do not stand in.
                         ("Final chips (at the table)", "unknown")]:
        assert f"{label}:" in body and value in body.split(f"{label}:")[1].splitlines()[0]


class FakeSMTP:
    """Stands for the SMTP client: records the conversation, or fails at connecting."""

    instances: list["FakeSMTP"] = []
    refuse: Exception | None = None

    def __init__(self, seconds, read_timeout):
        self.calls = []
        self.expired = threading.Event()
        FakeSMTP.instances.append(self)

    def connect(self, host, port):
        self.calls.append(("connect", host, port))
        if FakeSMTP.refuse is not None:
            raise FakeSMTP.refuse

    def starttls(self, context=None):
        self.calls.append(("starttls", context is not None))

    def login(self, user, password):
        self.calls.append(("login", user, password))

    def send_message(self, message):
        self.calls.append(("send", message["To"]))

    def quit(self):
        self.calls.append(("quit",))

    def close(self):
        self.calls.append(("close",))


@pytest.fixture
def smtp(monkeypatch):
    FakeSMTP.instances, FakeSMTP.refuse = [], None
    monkeypatch.setattr(mail_module, "SMTP_CLIENT", FakeSMTP)
    return FakeSMTP


def test_smtp_uses_starttls_and_the_password_from_the_environment(tmp_path, smtp, capsys):
    settings = SmtpSettings.from_environment(environ={"MORVANE_SMTP_HOST": "mail.example", "MORVANE_SMTP_USER": "u"})
    mailer = Mailer(tmp_path / "outbox", settings, environ={"MORVANE_SMTP_PASSWORD": "s3cret!"})
    where = mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    assert where == "smtp://mail.example:587"
    assert smtp.instances[0].calls == [("connect", "mail.example", 587), ("starttls", True),
                                       ("login", "u", "s3cret!"), ("send", "me@example.org"), ("quit",), ("close",)]
    assert not (tmp_path / "outbox").exists()
    assert "s3cret!" not in repr(settings) + "".join(capsys.readouterr())


@pytest.mark.parametrize("failure, reason", [
    (ConnectionRefusedError(111, "Connection refused"), "ConnectionRefusedError: [Errno 111] Connection refused"),
    (UnicodeError("encoding with 'idna' codec failed"), "UnicodeError: encoding with 'idna' codec failed"),
    (ssl.SSLCertVerificationError(1, "certificate verify failed"), "SSLCertVerificationError: certificate verify failed"),
])
def test_any_failure_to_send_keeps_the_report_in_the_outbox(tmp_path, smtp, capsys, failure, reason):
    smtp.refuse = failure
    mailer = Mailer(tmp_path / "outbox", SmtpSettings("mail.example", 2525, "u"),
                    environ={"MORVANE_SMTP_PASSWORD": "s3cret!"})
    with pytest.raises(MailError) as refused:
        mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    (kept,) = (tmp_path / "outbox").glob("*.eml")
    assert str(refused.value).startswith(f"the report was not sent via mail.example:2525 ({reason}")
    assert str(refused.value).endswith(f"; it is kept in {kept}")
    assert mailer.sent[-1][1] == str(kept) and "s3cret!" not in str(refused.value) + "".join(capsys.readouterr())


def test_an_unusable_host_name_keeps_the_report(tmp_path):
    # Names that the command line refuses, if they reach the mailer all the same.
    for host in ("a..b", "."):
        mailer = Mailer(tmp_path / "outbox", SmtpSettings(host, 25))
        with pytest.raises(MailError, match=f"not sent via {re.escape(host)}:25 \\(UnicodeError"):
            mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    assert len(list((tmp_path / "outbox").glob("*.eml"))) == 2


def test_a_server_that_trickles_is_cut_off_at_the_deadline(tmp_path, monkeypatch):
    # A local server that sends its greeting a byte every 50 ms: each read
    # is quick, so only a deadline for the whole conversation ends it.
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    stop = threading.Event()

    def trickle():
        connection, _ = listener.accept()
        with connection:
            for byte in b"220 " + b"x" * 400:  # 20 s at the most
                if stop.is_set():
                    break
                try:
                    connection.sendall(bytes([byte]))
                except OSError:
                    break
                time.sleep(0.05)

    server = threading.Thread(target=trickle, daemon=True)
    server.start()
    monkeypatch.setattr(mail_module, "SEND_DEADLINE", 0.5)
    mailer = Mailer(tmp_path / "outbox", SmtpSettings("127.0.0.1", port))
    started = time.monotonic()
    try:
        with pytest.raises(MailError, match="TimeoutError: no complete answer within 0.5 s"):
            mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    finally:
        stop.set()
        server.join(5)
        listener.close()
    assert time.monotonic() - started < 3
    assert len(list((tmp_path / "outbox").glob("*.eml"))) == 1


def test_a_name_lookup_that_never_answers_is_left_at_the_deadline(tmp_path, monkeypatch):
    # The resolver has no timeout of its own and the deadline's timer has
    # no socket to shut while a name is looked up.
    answer = threading.Event()
    look_up = socket.getaddrinfo

    def silent_resolver(host, *args, **kwargs):
        if host == "silent.example":
            answer.wait(20)
        return look_up(host, *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", silent_resolver)
    monkeypatch.setattr(mail_module, "SEND_DEADLINE", 0.5)
    mailer = Mailer(tmp_path / "outbox", SmtpSettings("silent.example", 25))
    started = time.monotonic()
    try:
        with pytest.raises(MailError, match=r"not sent via silent\.example:25 \(TimeoutError: .* 0\.5 s\)"):
            mailer.send(mail_module.report_message(*REPORT, from_addr="a@b"))
    finally:
        answer.set()
    assert time.monotonic() - started < 3
    assert len(list((tmp_path / "outbox").glob("*.eml"))) == 1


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


@needs_matplotlib
def test_chart_tells_its_session_apart_and_keeps_the_legend_off_the_line(tmp_path):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    details = SessionDetails("Classic Roulette", "EUR", seed=42, goal=20, max_loss=50, outcome="Won")
    module = trendwick.make_module(tmp_path / "c.png", log=lambda line: None, details=details)
    chart = module.Trendwick("Live Stats", "Morvane", "assets/Spinwright_logo.ico", 100)
    chart.update_graph("Morvane", list(range(40)), [100 + (i % 7) - i / 10 for i in range(39)] + [120.5], 0)
    figure = Figure(figsize=(8, 4.5), dpi=100, layout="constrained")
    FigureCanvasAgg(figure)
    chart.draw(figure)
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    (axes,) = figure.axes
    legend = axes.get_legend()
    assert axes.get_title() == "Morvane at Classic Roulette (EUR), seed 42: Won"
    assert axes.get_ylabel() == "Balance (EUR)"
    assert [t.get_text() for t in legend.get_texts()] == ["Morvane's books", "start 100.00", "goal 120.00",
                                                          "loss limit 50.00"]
    assert [line.get_ydata()[0] for line in axes.lines[1:]] == [100, 120, 50]
    plot, box = axes.get_window_extent(renderer), legend.get_window_extent(renderer)
    assert not box.overlaps(plot) and figure.bbox.contains(box.x0, box.y0) and figure.bbox.contains(box.x1, box.y1)
    chart.run()
    assert png_size(tmp_path / "c.png") == (800, 450)
    assert [p.name for p in tmp_path.iterdir()] == ["c.png"]  # written whole, no temporary file left


def chart_with_chips(path=None):
    """A chart whose session's details know the player's chips: they are
    read at each update, as the table has them at that moment."""
    chips = iter([100, 100, 101, 104, 103.5])
    details = SessionDetails("Classic Roulette", "EUR", seed=7, goal=20, max_loss=50, outcome="Lost",
                             chips=lambda: next(chips))
    module = trendwick.make_module(path, log=lambda line: None, details=details)
    chart = module.Trendwick("Live Stats", "Morvane", "assets/Spinwright_logo.ico", 100)
    chart.update_graph("Morvane", [0], [100], 0)  # the chart opens with a point of its own
    for n, balances in enumerate([[100], [100, 98], [100, 98, 99], [100, 98, 99, 96.5]]):
        chart.update_graph("Morvane", list(range(n + 1)), balances, 2)  # the session's series, whole each time
    return chart


def test_chart_takes_the_chips_at_each_point_of_the_books():
    chart = chart_with_chips()
    # The session's first series restarts the chart's own point: it keeps the chips of its moment.
    assert chart.chips == [100, 101, 104, 103.5] and len(chart.chips) == len(chart.balances)


@needs_matplotlib
@pytest.mark.parametrize("draw", ["png", "page"])
def test_chart_draws_the_books_and_the_chips_with_a_legend_that_says_whose(tmp_path, draw):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    from morvane_table.reports import charts

    chart = chart_with_chips(tmp_path / "c.png")
    if draw == "png":
        figure = Figure(figsize=(8, 4.5), dpi=100, layout="constrained")
        chart.draw(figure)
    else:  # the plan report's page, at a phone's width
        figure = charts.session_figure(chart)
    FigureCanvasAgg(figure)
    figure.canvas.draw()
    renderer = figure.canvas.get_renderer()
    (axes,) = figure.axes
    legend = axes.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == [
        "Morvane's books", "player's chips", "start 100.00", "goal 120.00 (by the books)",
        "loss limit 50.00 (by the books)"]
    books, chips = axes.lines[:2]
    assert list(books.get_ydata()) == [100, 98, 99, 96.5] and list(chips.get_ydata()) == [100, 101, 104, 103.5]
    assert list(books.get_xdata()) == list(chips.get_xdata()) == [0, 1, 2, 3]
    assert books.get_color() != chips.get_color()
    # Readable: below the plot and its axis label, whole inside the picture.
    box = legend.get_window_extent(renderer)
    assert not box.overlaps(axes.get_window_extent(renderer))
    assert not box.overlaps(axes.xaxis.label.get_window_extent(renderer))
    assert figure.bbox.contains(box.x0, box.y0) and figure.bbox.contains(box.x1, box.y1)


@needs_matplotlib
def test_chart_that_cannot_be_saved_is_noted_not_raised(tmp_path):
    (tmp_path / "taken").mkdir()
    module = trendwick.make_module(tmp_path / "taken", log=lambda line: None)
    chart = module.Trendwick("Live Stats", "Morvane", "assets/Spinwright_logo.ico", 100)
    chart.update_graph("Morvane", [0, 1], [100, 101], 0)
    chart.run()
    assert chart.rendered is None and str(chart.failure).startswith("--chart: the chart could not be saved to")


def test_each_session_gets_a_chart_file_of_its_own(tmp_path):
    when = datetime(2026, 3, 5, 14, 15, 3)
    first = paths.session_chart(42, when, folder=tmp_path)
    assert first == tmp_path / "morvane-20260305-141503-seed42.png"
    first.write_bytes(b"")
    assert paths.session_chart(42, when, folder=tmp_path) == tmp_path / "morvane-20260305-141503-seed42-2.png"


@pytest.mark.parametrize("chips, books_line, chips_line", [
    (lambda: 136, "120.50 (+20.50)", "136.00 (+36.00)"),  # a column win the books do not credit
    (lambda: 99.5, "120.50 (+20.50)", "99.50 (-0.50)"),  # won by the books, behind in chips
    (lambda: 0.1 + 0.2, "120.50 (+20.50)", "0.30000000000000004"),  # not whole cents: shown as it came
    (None, "120.50 (+20.50)", "unknown"),  # no table: unknown, never the books' figure
])
def test_report_gives_the_books_and_the_chips_each_by_name(chips, books_line, chips_line):
    details = SessionDetails("Classic Roulette", "EUR", seed=42, goal=20, max_loss=50, chips=chips)
    body = mail_module.report_message(*REPORT, from_addr="a@b", details=details).get_content()
    fields = dict(re.findall(r"^(.+?): +(.+)$", body, re.M))
    assert fields["Final balance (strategy's books)"] == books_line
    assert fields["Final chips (at the table)"] == chips_line
    names = list(fields)
    assert names.index("Final chips (at the table)") == names.index("Final balance (strategy's books)") + 1


def test_report_carries_what_tells_sessions_apart(tmp_path):
    details = SessionDetails("Classic Roulette", "EUR", seed=42, goal=20, max_loss=50, spins=37, outcome="Won")
    message = mail_module.report_message(*REPORT, from_addr="a@b", details=details)
    body = message.get_content()
    for label, value in [("Loss limit", "50"), ("Spins", "37"), ("Seed", "42"), ("Table", "Classic Roulette"),
                         ("Currency", "EUR")]:
        assert re.search(rf"^{label}: +{value}$", body, re.M), label
    sent = re.search(r"^Sent: +(\S+)$", body, re.M).group(1)
    assert datetime.fromisoformat(sent).tzinfo is not None  # ISO 8601 with its offset
