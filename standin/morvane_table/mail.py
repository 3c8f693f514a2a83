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
import ssl
from dataclasses import dataclass
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from pathlib import Path

from .errors import BadUsage

PASSWORD_VARIABLE = "MORVANE_SMTP_PASSWORD"
_HOST_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)")

REPORT_FIELDS = ("Casino", "Table", "Outcome", "Currency", "Base unit", "Initial balance", "Final balance",
                 "Goal", "Duration", "Strategy")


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
                   duration, strategy, from_addr) -> EmailMessage:
    message = EmailMessage()
    message["Subject"] = f"{strategy} session at {table}: {outcome}"
    message["From"] = str(from_addr)
    message["To"] = str(to_addr)
    message["Date"] = formatdate(localtime=True)
    message["Message-ID"] = make_msgid(domain="morvane.invalid")
    values = (casino, table, outcome, currency, base_unit, initial_balance, final_balance, goal, duration, strategy)
    width = max(len(name) for name in REPORT_FIELDS)
    lines = [f"{name + ':':<{width + 1}} {value}" for name, value in zip(REPORT_FIELDS, values)]
    message.set_content("\n".join(lines) + "\n")
    return message


class Mailer:
    def __init__(self, outbox, smtp: SmtpSettings | None = None, log=print, environ=os.environ):
        self.outbox = Path(outbox)
        self.smtp = smtp
        self.log = log
        self._environ = environ
        self.sent: list[tuple[EmailMessage, str]] = []  # each message with where it went

    def send(self, message: EmailMessage) -> str:
        """Deliver `message`; returns where it went (a file path or smtp://host:port)."""
        if self.smtp is not None:
            try:
                self._send_smtp(message)
                where = f"smtp://{self.smtp.host}:{self.smtp.port}"
            except (OSError, smtplib.SMTPException) as error:
                where = str(self._write(message))
                self.log(f"mail: could not send via {self.smtp.host}:{self.smtp.port} ({type(error).__name__});"
                         f" kept in {where}")
        else:
            where = str(self._write(message))
        self.sent.append((message, where))
        return where

    def _write(self, message: EmailMessage) -> Path:
        self.outbox.mkdir(parents=True, exist_ok=True)
        stem = message["Message-ID"].strip("<>").split("@")[0]
        path = self.outbox / f"{stem}.eml"
        path.write_bytes(bytes(message))
        return path

    def _send_smtp(self, message: EmailMessage) -> None:
        password = self._environ.get(PASSWORD_VARIABLE)
        with smtplib.SMTP(self.smtp.host, self.smtp.port, timeout=30) as server:
            server.starttls(context=ssl.create_default_context())
            if self.smtp.user:
                server.login(self.smtp.user, password or "")
            server.send_message(message)
