"""The session report as a standard e-mail message.

By default the message is written to an outbox folder as an .eml file.
When an SMTP server is configured it is sent there instead, over STARTTLS;
the password is read from the environment (MORVANE_SMTP_PASSWORD) at the
moment of sending and is never printed or stored. A message that cannot be
sent is kept in the outbox, so no report is lost.
"""

from __future__ import annotations

import ipaddress
import os
import re
import smtplib
import socket
import ssl
import threading
import time
from dataclasses import dataclass
from datetime import datetime
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from pathlib import Path

from ..errors import BadUsage, MailError
from ..table.money import amount_text, to_cents
from . import atomic
from .details import SessionDetails

PASSWORD_VARIABLE = "MORVANE_SMTP_PASSWORD"
SEND_DEADLINE = 60.0  # seconds for the whole conversation with the server
READ_TIMEOUT = 30.0  # seconds for any one answer
_HOST_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)")

# The strategy's fields, in its order; its final balance is its books', so the label says so.
REPORT_FIELDS = ("Casino", "Table", "Outcome", "Currency", "Base unit", "Initial balance",
                 "Final balance (strategy's books)", "Goal", "Duration", "Strategy")
# Beside the books: the player's chips at the table at the end, as the host counted them.
CHIPS_FIELD = "Final chips (at the table)"
UNKNOWN = "unknown"
# What the host adds from the session it ran, so that reports tell sessions apart.
DETAIL_FIELDS = ("Loss limit", "Spins", "Seed", "Sent")


@dataclass(frozen=True)
class SmtpSettings:
    host: str
    port: int = 587
    user: str | None = None

    @classmethod
    def from_environment(cls, host=None, port=None, user=None, environ=os.environ) -> "SmtpSettings | None":
        """Options first, then MORVANE_SMTP_HOST / _PORT / _USER; None when no host is set."""
        host = host or environ.get("MORVANE_SMTP_HOST")
        if not host:
            return None
        if not is_host_name(host):
            raise BadUsage(f"the SMTP host must be a host name or an IP address, not {host!r}")
        given = port or environ.get("MORVANE_SMTP_PORT") or 587
        try:
            number = int(given)
        except ValueError:
            number = 0
        if not 1 <= number <= 65535:
            raise BadUsage(f"the SMTP port must be a number from 1 to 65535, not {given!r}")
        return cls(host=host, port=number, user=user or environ.get("MORVANE_SMTP_USER") or None)


def is_host_name(text: str) -> bool:
    """A host name (letters, digits and hyphens between single dots, also
    in its international form) or an IP address."""
    try:
        ipaddress.ip_address(text)
        return True
    except ValueError:
        pass
    labels = text[:-1].split(".") if text.endswith(".") else text.split(".")
    try:
        labels = [label.encode("idna").decode("ascii") for label in labels]
    except UnicodeError:
        return False
    return len(text) <= 253 and all(_HOST_LABEL.fullmatch(label) for label in labels)


def report_message(casino, table, to_addr, outcome, currency, base_unit, initial_balance, final_balance, goal,
                   duration, strategy, from_addr, details: SessionDetails | None = None) -> EmailMessage:
    message = EmailMessage()
    message["Subject"] = f"{strategy} session at {table}: {outcome}"
    message["From"] = str(from_addr)
    message["To"] = str(to_addr)
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="morvane.invalid")
    fields = list(zip(REPORT_FIELDS, (casino, table, outcome, currency, base_unit, initial_balance, final_balance,
                                      goal, duration, strategy)))
    chips = details.chips_now() if details is not None else None
    books_at = REPORT_FIELDS.index("Final balance (strategy's books)")
    fields[books_at] = (fields[books_at][0], _final(final_balance, initial_balance))
    fields.insert(books_at + 1, (CHIPS_FIELD, UNKNOWN if chips is None else _final(chips, initial_balance)))
    if details is not None:
        sent = datetime.now().astimezone().isoformat(timespec="seconds")
        fields += [(name, value) for name, value in zip(DETAIL_FIELDS, (details.max_loss, details.spins, details.seed, sent))
                   if value is not None]
    width = max(len(name) for name, _ in fields)
    lines = [f"{name + ':':<{width + 1}} {value}" for name, value in fields]
    message.set_content("\n".join(lines) + "\n")
    return message


def _final(amount, start) -> str:
    """A final balance as money, with what it made of the start: "64.00 (-36.00)"."""
    try:
        return f"{amount_text(amount)} ({(to_cents(amount) - to_cents(start)) / 100:+.2f})"
    except (TypeError, ValueError, ArithmeticError):  # not an amount of whole cents: as it came
        return str(amount)


class _DeadlineSMTP(smtplib.SMTP):
    """SMTP whose whole conversation ends at a deadline: the timeout of
    smtplib applies to each read, so a server answering a byte at a time
    could hold it for ever. At the deadline a timer shuts the socket, which
    ends any read in progress."""

    def __init__(self, seconds: float, read_timeout: float):
        super().__init__(timeout=min(read_timeout, seconds))
        self.expired = threading.Event()
        self._deadline = time.monotonic() + seconds
        self._timer = threading.Timer(seconds, self._cut)
        self._timer.daemon = True
        self._timer.start()

    def _cut(self) -> None:
        self.expired.set()
        if self.sock is not None:
            try:
                socket.socket.shutdown(self.sock, socket.SHUT_RDWR)  # the plain socket's, also under TLS
            except OSError:
                pass

    def _get_socket(self, host, port, timeout):
        # The name is looked up first, within what is left of the deadline:
        # the lookup itself has no timeout and the timer cannot cut it.
        addresses = _resolve(host, port, self._deadline - time.monotonic())
        error: OSError | None = None
        for address in addresses:
            try:
                sock = socket.create_connection((address, port), timeout, self.source_address)
            except OSError as failed:
                error = failed
                continue
            if self.expired.is_set():  # the deadline passed while connecting
                sock.close()
                raise TimeoutError("the deadline passed while connecting")
            return sock
        raise error if error is not None else OSError(f"no address for {host}")

    def close(self) -> None:
        self._timer.cancel()
        super().close()


SMTP_CLIENT = _DeadlineSMTP


def _resolve(host: str, port: int, seconds: float) -> list[str]:
    """The addresses of `host`, looked up on a thread of its own and waited
    for at most `seconds`: a resolver that does not answer is left behind
    (the thread is a daemon and ends with the lookup), never waited for."""
    found: dict[str, object] = {}

    def look_up() -> None:
        try:
            found["addresses"] = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
        except BaseException as error:  # noqa: BLE001 - handed to the caller as it is
            found["error"] = error

    lookup = threading.Thread(target=look_up, name=f"lookup {host}", daemon=True)
    lookup.start()
    lookup.join(max(seconds, 0.0))
    if lookup.is_alive():
        raise TimeoutError(f"no answer for the name {host} within {SEND_DEADLINE:g} s")
    if "error" in found:
        raise found["error"]
    return list(dict.fromkeys(info[4][0] for info in found["addresses"]))


class Mailer:
    def __init__(self, outbox, smtp: SmtpSettings | None = None, environ=os.environ):
        self.outbox = Path(outbox)
        self.smtp = smtp
        self._environ = environ
        self.sent: list[tuple[EmailMessage, str]] = []  # each message with where it went

    def send(self, message: EmailMessage) -> str:
        """Deliver `message`; returns where it went (a file path or
        smtp://host:port). A report that cannot be sent, for whatever
        reason, is kept in the outbox and MailError says why and where."""
        if self.smtp is None:
            return self._keep(message)
        server = f"{self.smtp.host}:{self.smtp.port}"
        try:
            self._send_smtp(message)
        except Exception as error:  # the name, the network, TLS or the server: the report is kept all the same
            where = self._keep(message)
            raise MailError(f"the report was not sent via {server} ({_reason(error)}); it is kept in {where}") from None
        self.sent.append((message, f"smtp://{server}"))
        return f"smtp://{server}"

    def _keep(self, message: EmailMessage) -> str:
        stem = message["Message-ID"].strip("<>").split("@")[0]
        path = self.outbox / f"{stem}.eml"
        try:
            self.outbox.mkdir(parents=True, exist_ok=True)
            atomic.write_bytes(path, bytes(message), private=True)  # it names the player's address
        except OSError as error:
            raise MailError(f"the report could not be kept in the outbox {self.outbox}: {error.strerror or error}"
                            ) from None
        self.sent.append((message, str(path)))
        return str(path)

    def _send_smtp(self, message: EmailMessage) -> None:
        password = self._environ.get(PASSWORD_VARIABLE)
        server = SMTP_CLIENT(SEND_DEADLINE, READ_TIMEOUT)
        try:
            server.connect(self.smtp.host, self.smtp.port)
            server.starttls(context=ssl.create_default_context())
            if self.smtp.user:
                server.login(self.smtp.user, password or "")
            server.send_message(message)
            server.quit()
        except Exception:
            if server.expired.is_set():
                raise TimeoutError(f"no complete answer within {SEND_DEADLINE:g} s") from None
            raise
        finally:
            server.close()


def _reason(error: Exception) -> str:
    text = str(error).strip().splitlines()
    return f"{type(error).__name__}: {text[0]}" if text else type(error).__name__
