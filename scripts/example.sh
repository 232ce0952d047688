#!/usr/bin/env bash
# Installs the module into .venv and runs the example host: a greenhouse robot
# scripted in Vorn, printed tick by tick.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
ensure_venv
.venv/bin/python -m pip install -q --disable-pip-version-check .
exec .venv/bin/python examples/greenhouse.py
