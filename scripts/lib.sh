# Sourced by the scripts in this folder: logging, running as root, installing
# Debian packages, finding GoogleTest and a supported Python, and the virtual
# environment in .venv. Defines functions only; the scripts call them.

VORN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

log() { printf '== %s\n' "$*"; }

fail() {
  printf '%s: %s\n' "$(basename "$0")" "$*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs Debian packages quietly; fails when there is no apt-get.
install_packages() {
  command -v apt-get >/dev/null 2>&1 || return 1
  log "installing $*"
  as_root apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "$@" >/dev/null
}

# GoogleTest's CMake package in any one of its usual places.
have_gtest() {
  local config
  for config in /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
    /usr/local/lib/cmake/GTest/GTestConfig.cmake /usr/local/lib/*/cmake/GTest/GTestConfig.cmake; do
    [ -e "$config" ] && return 0
  done
  return 1
}

# The oldest supported Python, as pyproject.toml's requires-python states it.
python_minimum=$(sed -n 's/^requires-python *= *">= *\([0-9]*\.[0-9]*\)".*/\1/p' \
  "$VORN_ROOT/pyproject.toml")
[ -n "$python_minimum" ] || fail "no requires-python of the form \">=X.Y\" in pyproject.toml"

is_supported_python() {
  local major=${python_minimum%.*} minor=${python_minimum#*.}
  "$1" -c "import sys; sys.exit(0 if sys.version_info >= ($major, $minor) else 1)" >/dev/null 2>&1
}

# Prints the first supported interpreter among VORN_PYTHON, the versioned and
# plain names on PATH, /usr/bin, /usr/local/bin and the versions of pyenv.
find_python() {
  local major=${python_minimum%.*} minor=${python_minimum#*.}
  local candidates=() m
  [ -n "${VORN_PYTHON:-}" ] && candidates+=("$VORN_PYTHON")
  for m in $(seq "$minor" $((minor + 6))); do candidates+=("python$major.$m"); done
  candidates+=("python$major" python)
  for m in $(seq "$minor" $((minor + 6))); do
    candidates+=("/usr/bin/python$major.$m" "/usr/local/bin/python$major.$m")
  done
  local root
  for root in "${PYENV_ROOT:-}" "$HOME/.pyenv" /root/.pyenv /opt/pyenv; do
    [ -n "$root" ] && [ -d "$root/versions" ] || continue
    candidates+=($(ls -d "$root"/versions/"$major".*/bin/python3 2>/dev/null | sort -V -r))
  done
  local c path
  for c in "${candidates[@]}"; do
    path=$(command -v "$c" 2>/dev/null) || continue
    if is_supported_python "$path"; then
      printf '%s\n' "$path"
      return 0
    fi
  done
  return 1
}

# Sets `python` to a supported interpreter, or stops the script.
require_python() {
  python=$(find_python) || fail "Python $python_minimum or newer is needed; set VORN_PYTHON to one"
}

# A virtual environment in .venv on a supported interpreter, made once.
ensure_venv() {
  [ -n "${python:-}" ] || require_python
  if [ ! -x .venv/bin/python ] || ! is_supported_python .venv/bin/python; then
    rm -rf .venv
    "$python" -m venv .venv
  fi
}
