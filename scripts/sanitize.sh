#!/usr/bin/env bash
# Builds the library, its tests and the fuzz targets' corpus replay drivers
# with AddressSanitizer and UndefinedBehaviorSanitizer (the `asan` preset, in
# build-asan/), and runs them: every C++ test, then every committed fuzz
# corpus as regression inputs. When the test script's environment (.venv,
# with the module installed) is there, the Python tests run once more with
# the module built under the same sanitizers. Uses clang when it is there or
# can be installed with apt-get, g++ otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

have_clang_sanitizers() {
  command -v clang++ >/dev/null 2>&1 || return 1
  echo 'int main() { return 0; }' |
    clang++ -x c++ -fsanitize=address,undefined -o /dev/null - >/dev/null 2>&1
}

# The build tools of the test script's environment, when it has made one.
[ -x .venv/bin/cmake ] && export PATH="$PWD/.venv/bin:$PATH"
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
have_gtest || missing+=(googletest libgtest-dev)
have_clang_sanitizers || missing+=(clang libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  install_packages "${missing[@]}" || echo "could not install ${missing[*]}" >&2
fi

compiler=()
if have_clang_sanitizers; then
  log "sanitizers with clang: $(clang++ --version | head -1)"
  # The module is loaded by an uninstrumented python: the runtime comes
  # from a shared library preloaded into it.
  module_flags=(-DCMAKE_SHARED_LINKER_FLAGS=-shared-libsan)
  runtimes=$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)
else
  log "no clang with sanitizers; using g++"
  compiler=(-DCMAKE_CXX_COMPILER=g++)
  module_flags=()
  runtimes="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
fi

log "building with ASan and UBSan"
cmake --preset asan "${compiler[@]}" >/dev/null
cmake --build --preset asan -j "$(nproc)"

log "C++ tests and fuzz corpora under the sanitizers"
ctest --preset asan -j "$(nproc)"

python_tests() {
  local python=.venv/bin/python
  "$python" -c 'import vornlangpy' 2>/dev/null || return 0
  log "Python tests with the module under the sanitizers"
  cmake --preset asan "${compiler[@]}" -DVORN_PYMODULE=ON -DPython_EXECUTABLE="$PWD/$python" \
    "${module_flags[@]}" >/dev/null
  cmake --build --preset asan --target vornlangpy
  # The installed distribution, with the sanitized module in place of its own.
  local site overlay=build-asan/python-overlay
  site=$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
  rm -rf "$overlay" && mkdir -p "$overlay"
  for entry in "$site"/vornlangpy* "$site"/vorn_tools; do
    [ -e "$entry" ] && ln -s "$entry" "$overlay/"
  done
  rm -f "$overlay"/vornlangpy*.so
  cp build-asan/pymodule/vornlangpy*.so "$overlay/"
  # Python itself frees nothing at exit, so leak checking would only list it.
  LD_PRELOAD="$runtimes" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONPATH="$PWD/$overlay" \
    "$python" -m pytest -q -p no:cacheprovider tests
}
python_tests
log "sanitized tests passed"
