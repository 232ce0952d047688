#!/usr/bin/env bash
# Builds the one wheel of the project (stable ABI, cp313-abi3), has abi3audit
# check it strictly, and installs it into a new virtual environment of every
# CPython 3.13 or newer on this machine, where it must import and run a script.
#
#   VORN_WHEEL_DIR=dir   where the wheel is written (default: dist)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

log() { printf '== %s\n' "$*"; }
fail() {
  printf 'wheel.sh: %s\n' "$*" >&2
  exit 1
}

ensure_venv
.venv/bin/python -m pip install -q --disable-pip-version-check abi3audit

out=${VORN_WHEEL_DIR:-dist}
mkdir -p "$out"
rm -f "$out"/vornlangpy-*.whl
log "building the wheel"
.venv/bin/python -m pip wheel -q --disable-pip-version-check --no-deps . -w "$out"
wheels=("$out"/vornlangpy-*.whl)
[ ${#wheels[@]} -eq 1 ] || fail "expected one wheel, found ${#wheels[*]}"
wheel=${wheels[0]}
case "$(basename "$wheel")" in
*-cp313-abi3-*.whl) ;;
*) fail "$(basename "$wheel") is not a cp313-abi3 wheel" ;;
esac
log "auditing $(basename "$wheel")"
.venv/bin/abi3audit --strict "$wheel"

# Every CPython 3.13 or newer: on PATH, in the usual places and under pyenv.
interpreters() {
  local names=() root
  for minor in 13 14 15 16 17 18 19; do names+=("python3.$minor"); done
  names+=(python3 /usr/bin/python3.1[3-9] /usr/local/bin/python3.1[3-9])
  for root in "${PYENV_ROOT:-}" "$HOME/.pyenv" /root/.pyenv /opt/pyenv; do
    [ -n "$root" ] && [ -d "$root/versions" ] || continue
    names+=("$root"/versions/3.1[3-9]*/bin/python3)
  done
  local name path
  for name in "${names[@]}"; do
    path=$(command -v "$name" 2>/dev/null) || continue
    is_supported_python "$path" || continue
    # Only the interpreter itself, not a shim in front of it.
    "$path" -c 'import sys; print(sys._base_executable)'
  done | sort -u
}

SCRIPT='use $tick;
race { wait 3 ticks; wait 9; }
say "done at tick" $tick;
'

tried=0
while read -r interpreter; do
  version=$("$interpreter" -c 'import platform; print(platform.python_version())')
  if [ "$("$interpreter" -c 'import sysconfig; print(sysconfig.get_config_var("Py_GIL_DISABLED") or 0)')" = 1 ]; then
    log "skipping $interpreter ($version, free-threaded: it has no stable ABI)"
    continue
  fi
  log "installing into CPython $version ($interpreter)"
  scratch=$(mktemp -d)
  "$interpreter" -m venv "$scratch/venv"
  "$scratch/venv/bin/python" -m pip install -q --disable-pip-version-check --no-index --no-deps "$wheel"
  (cd "$scratch" && printf '%s' "$SCRIPT" >script.vorn &&
    "$scratch/venv/bin/python" -c 'import vornlangpy, vorn_tools; assert vornlangpy.__all__[0] == "Interpreter"' &&
    "$scratch/venv/bin/vorn" check script.vorn &&
    "$scratch/venv/bin/vorn" run -q script.vorn | grep -qx 'done at tick 4') ||
    fail "the wheel does not work on CPython $version"
  rm -rf "$scratch"
  tried=$((tried + 1))
done < <(interpreters)
[ "$tried" -gt 0 ] || fail "no CPython 3.13 or newer to install into"
log "the wheel works on $tried interpreter(s)"
