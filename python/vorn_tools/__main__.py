"""`python -m vorn_tools` is the `vorn` command."""

import sys

from vorn_tools.cli import entry

sys.exit(entry())
