#!/usr/bin/env bash
# Installs what the tests need and runs every test: the C++ unit tests through
# CTest, then the Python module's pytest suite.
#
#   VORN_PYTHON=/path/to/python3.13   use this interpreter (3.13 or newer)
#   VORN_WERROR=ON                    treat compiler warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."

log() { printf '== %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Any one of the usual places will do (ls of them all fails when one is missing).
have_gtest() {
  local config
  for config in /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
    /usr/local/lib/cmake/GTest/GTestConfig.cmake /usr/local/lib/*/cmake/GTest/GTestConfig.cmake; do
    [ -e "$config" ] && return 0
  done
  return 1
}

install_system_packages() {
  local missing=()
  have_gtest || missing+=(googletest libgtest-dev)
  [ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  [ -e /usr/share/unicode/UnicodeData.txt ] || missing+=(unicode-data)
  command -v c++ >/dev/null 2>&1 || missing+=(g++)
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing system packages (${missing[*]}) and no apt-get to install them" >&2
    return 1
  fi
  log "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "${missing[@]}" >/dev/null
}

. scripts/find-python.sh
log "python: $python ($("$python" --version 2>&1))"
install_system_packages

ensure_venv
venv=.venv
"$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
"$venv/bin/python" -m pip install -q --disable-pip-version-check pytest hypothesis numpy cmake ninja mypy pygments pygls
export PATH="$PWD/$venv/bin:$PATH"

log "building the C++ library and its tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR="${VORN_WERROR:-OFF}"
cmake --build build -j "$(nproc)"

log "C++ tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

log "Python module"
"$venv/bin/python" -m pip install -q --disable-pip-version-check .

log "Python tests"
status=0
"$venv/bin/python" -m pytest -q tests || status=$?
# pytest exits 5 when it collects no test at all; that is no failure.
if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then exit "$status"; fi
log "all tests passed"
