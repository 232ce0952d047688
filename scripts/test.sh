#!/usr/bin/env bash
# Installs what the tests need and runs every test: the C++ unit tests through
# CTest, then the Python module's pytest suite. What the Python tests need is
# listed once, as the `test` extra of pyproject.toml.
#
#   VORN_PYTHON=/path/to/python3   use this interpreter (as new as requires-python asks)
#   VORN_WERROR=ON                 treat compiler warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

install_system_packages() {
  local missing=()
  have_gtest || missing+=(googletest libgtest-dev)
  [ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  command -v c++ >/dev/null 2>&1 || missing+=(g++)
  [ ${#missing[@]} -eq 0 ] && return 0
  install_packages "${missing[@]}" ||
    fail "missing system packages (${missing[*]}) and no apt-get to install them"
}

require_python
log "python: $python ($("$python" --version 2>&1))"
install_system_packages

ensure_venv
venv=.venv
pip=("$venv/bin/python" -m pip install -q --disable-pip-version-check)
"${pip[@]}" --upgrade pip
# The C++ build's tools; the module and the Python tests' needs come below.
"${pip[@]}" cmake ninja
export PATH="$PWD/$venv/bin:$PATH"

log "building the C++ library and its tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR="${VORN_WERROR:-OFF}"
cmake --build build -j "$(nproc)"

log "C++ tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

log "Python module and what its tests need"
"${pip[@]}" ".[test]"

log "Python tests"
# A run that collects no test at all (pytest's exit status 5) fails too.
"$venv/bin/python" -m pytest -q tests
log "all tests passed"
