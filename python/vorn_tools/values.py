"""Vorn values as a script would write them, for traces and the demo's `say`."""

import math

type Value = float | str | bool | None


def number_text(number: float) -> str:
    """The shortest text of a number, without a fraction when it is integral."""
    if math.isnan(number):
        return "NaN"
    if math.isinf(number):
        return "inf" if number > 0 else "-inf"
    if number.is_integer() and abs(number) < 1e16:
        return str(int(number)) if number or math.copysign(1, number) > 0 else "-0"
    return repr(number)


def literal(value: object) -> str:
    """A value as a literal of the language: strings quoted, nil for None."""
    if value is None:
        return "nil"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return number_text(value)
    if isinstance(value, str):
        quote = "'" if '"' in value else '"'
        return quote + value + quote
    return repr(value)


def spoken(value: object) -> str:
    """A value as `say` prints it: strings bare, everything else as a literal."""
    return value if isinstance(value, str) else literal(value)
