"""Shared test helpers: fake and hostile hosts, plain-Python models of the
strategy, leak checks, the table driver and an
unversioned record database."""
