"""Amounts in whole cents. The table counts in integer cents; the strategy
hands it the interpreter's int or float, which is converted exactly via its
shortest decimal form (0.29 is 29 cents, not 28.999...)."""

from __future__ import annotations

from decimal import Context, Decimal, InvalidOperation


# Below this a float that equals n / 100 for the nearest integer n is the
# double of the decimal n / 100, so its shortest form is that decimal.
_EXACT_CENTS = 10**13


def to_cents(amount) -> int:
    """`amount` (int or float, whole cents) as an int number of cents."""
    kind = type(amount)
    if kind is int:
        return amount * 100
    if kind is float and -_EXACT_CENTS < amount < _EXACT_CENTS:
        cents = round(amount * 100)
        if cents / 100 == amount:
            return cents
    if isinstance(amount, bool) or not isinstance(amount, (int, float)):
        raise TypeError(f"an amount is a number, not {amount!r}")
    try:
        cents = Decimal(str(amount)) * 100
    except InvalidOperation:
        raise ValueError(f"{amount!r} is not an amount") from None
    if not cents.is_finite() or cents != cents.to_integral_value():
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return int(cents)


def from_cents(cents: int):
    """Cents back as the interpreter's number: an int for whole units."""
    return cents // 100 if cents % 100 == 0 else cents / 100


def show(cents: int) -> str:
    """Cents as text with two decimals: 1234 -> '12.34'."""
    sign = "-" if cents < 0 else ""
    return f"{sign}{abs(cents) // 100}.{abs(cents) % 100:02d}"


def amount_text(amount) -> str:
    """An amount as money is shown: two decimals (more only where the amount
    has them, as a base unit of 0.125 does)."""
    exact = Decimal(str(amount))
    # Enough digits for the cents of any amount: the default 28 refuse to
    # quantize one of 1e26 and above.
    digits = Context(prec=max(28, exact.adjusted() + 4))
    if exact.is_finite() and exact == exact.quantize(Decimal("0.01"), context=digits):
        return f"{exact:.2f}"
    return str(exact)
