#!/usr/bin/env bash
# Builds the library, its tests and the fuzz targets' corpus replay drivers
# with AddressSanitizer and UndefinedBehaviorSanitizer (the `asan` preset, in
# build-asan/), and runs them: every C++ test, then every committed fuzz
# corpus as regression inputs. Uses clang when it is there or can be
# installed with apt-get, g++ otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

log() { printf '== %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

have_clang_sanitizers() {
  command -v clang++ >/dev/null 2>&1 || return 1
  echo 'int main() { return 0; }' |
    clang++ -x c++ -fsanitize=address,undefined -o /dev/null - >/dev/null 2>&1
}

install_packages() {
  command -v apt-get >/dev/null 2>&1 || return 1
  as_root apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq "$@" >/dev/null
}

# The build tools of the test script's environment, when it has made one.
[ -x .venv/bin/cmake ] && export PATH="$PWD/.venv/bin:$PATH"
missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
ls /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake \
  >/dev/null 2>&1 || missing+=(googletest libgtest-dev)
have_clang_sanitizers || missing+=(clang libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  log "installing ${missing[*]}"
  install_packages "${missing[@]}" || echo "could not install ${missing[*]}" >&2
fi

compiler=()
if have_clang_sanitizers; then
  log "sanitizers with clang: $(clang++ --version | head -1)"
else
  log "no clang with sanitizers; using g++"
  compiler=(-DCMAKE_CXX_COMPILER=g++)
fi

log "building with ASan and UBSan"
cmake --preset asan "${compiler[@]}" >/dev/null
cmake --build --preset asan -j "$(nproc)"

log "C++ tests and fuzz corpora under the sanitizers"
ctest --preset asan -j "$(nproc)"
log "sanitized tests passed"
