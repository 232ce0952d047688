# Sourced by the other scripts: sets `python` to an interpreter of Python 3.13
# or newer, looking at VORN_PYTHON, PATH, /usr/bin, /usr/local/bin and pyenv.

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

python=$(find_python) || {
  echo "Python 3.13 or newer is needed; set VORN_PYTHON to one" >&2
  exit 1
}

# A virtual environment in .venv on that interpreter, made once.
ensure_venv() {
  if [ ! -x .venv/bin/python ] || ! is_python_313 .venv/bin/python; then
    rm -rf .venv
    "$python" -m venv .venv
  fi
}
