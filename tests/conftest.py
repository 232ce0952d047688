"""The fixtures of the tests; the helpers they share are in helpers.py."""

import pytest

from helpers import Log


@pytest.fixture
def log():
    return Log()
