#!/usr/bin/env bash
# Installs what the tests need and runs every test: the C++ unit tests through
# CTest, then the Python module's pytest suite.
#
#   VORN_PYTHON=/path/to/python3.13   use this interpreter (3.13 or newer)
#   VORN_WERROR=ON                    treat compiler warnings as errors
set -euo pipefail
cd "$(dirname "$0")/.."

log() { printf '== %s\n' "$*"; }

is_python_313() {
  "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 13) else 1)' >/dev/null 2>&1
}

find_python() {
  local candidates=()
  [ -n "${VORN_PYTHON:-}" ] && candidates+=("$VORN_PYTHON")
  candidates+=(python3.13 python3.14 python3.15 python3 python /usr/bin/python3.13
    /usr/local/bin/python3.13)
  local root
  for root in "${PYENV_ROOT:-}" "$HOME/.pyenv" /root/.pyenv /opt/pyenv; do
    [ -n "$root" ] && [ -d "$root/versions" ] || continue
    candidates+=($(ls -d "$root"/versions/3.1[3-9]*/bin/python3 2>/dev/null | sort -V -r))
  done
  local c path
  for c in "${candidates[@]}"; do
    path=$(command -v "$c" 2>/dev/null) || continue
    if is_python_313 "$path"; then
      printf '%s\n' "$path"
      return 0
    fi
  done
  return 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

have_gtest() {
  ls /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
    /usr/local/lib/cmake/GTest/GTestConfig.cmake /usr/local/lib/*/cmake/GTest/GTestConfig.cmake \
    >/dev/null 2>&1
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

python=$(find_python) || {
  echo "Python 3.13 or newer is needed; set VORN_PYTHON to one" >&2
  exit 1
}
log "python: $python ($("$python" --version 2>&1))"
install_system_packages

venv=.venv
if [ ! -x "$venv/bin/python" ] || ! is_python_313 "$venv/bin/python"; then
  rm -rf "$venv"
  "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip
"$venv/bin/python" -m pip install -q --disable-pip-version-check pytest cmake ninja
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
