"""Shared test helpers: fake and hostile hosts, plain-Python models of the
strategy, leak checks and the table driver."""
