// What the fuzz targets share: reporting a broken property the way a
// sanitizer would, and a standard output that swallows diagnostics. Their
// natives are the named fakes of core/tests/fakes.hpp.
#pragma once

#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vorn::fuzz {

// The property under test failed: report it the way a sanitizer would, so
// that the fuzzer keeps the input.
[[noreturn]] inline void broken(std::string_view what) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool holds, std::string_view what) {
  if (!holds) broken(what);
}

// Syntax errors write diagnostic lines to standard output; a fuzzer has no
// use for them, but the writes must still succeed.
inline void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) broken("cannot open /dev/null");
  ::close(null);
}

}  // namespace vorn::fuzz
