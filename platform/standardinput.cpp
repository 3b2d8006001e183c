/*
 * Collects standard input in blocks of up to 8192 bytes until its end, an error or an excess.
 */
#include "platform/standardinput.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::string readStandardInput(size_t limit) {
  std::string input;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    input.append(buffer, static_cast<size_t>(n));
    // Checked after appending, so an oversized result stays longer than the limit, by at most one
    // buffer.
    if (input.size() > limit) break;
  }
  return input;
}

}  // namespace platform
