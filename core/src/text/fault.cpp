// Raising fatal faults, and unbuffered writes to standard output.
#include "vorn/fault.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vorn {

void fatal_fault(std::string_view what) {
  throw FatalFault(std::string(what));
}

namespace {

// A non-blocking standard output that is full says so rather than waiting;
// the line waits here until there is room for it.
void wait_until_writable() {
  pollfd target{STDOUT_FILENO, POLLOUT, 0};
  while (::poll(&target, 1, -1) < 0 && errno == EINTR) {
  }
}

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_until_writable();
        continue;
      }
      fatal_fault("failed to write to standard output");
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void write_stdout_line(std::string_view text) {
  // One write per line keeps lines whole when the host prints concurrently.
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  write_all(line.data(), line.size());
}

}  // namespace vorn
