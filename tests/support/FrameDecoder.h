// The independent frame reader (framedecode.py beside this file) run from C++ tests: frames with
// the field forms of their slots go in, one line of decoded values per frame comes out. The
// expected lines are built from the values the test wrote (describeValue), so the two readings
// meet only in the bytes. Header-only.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/support/HexBytes.h"

namespace testsupport {

struct SFrameToDecode {
  std::string signature;  // "f2:u8,f4:str,61:i32" (see framedecode.py), or "-"
  std::vector<uint8_t> bytes;
};

// Runs python3 once over all frames; answers one line per frame (an "error ..." line for a frame
// it refuses), or a single line starting "cannot run" when the reader could not be run.
inline std::vector<std::string> decodeFramesWithPython(const std::vector<SFrameToDecode>& frames) {
  std::string script = sourcePath("tests/support/framedecode.py");
  char input[] = "/tmp/framedecode.XXXXXX";
  int fd = mkstemp(input);
  if (fd == -1) return {"cannot run: no temporary file"};
  std::string text;
  for (const SFrameToDecode& f : frames) text += f.signature + " " + hexOf(f.bytes) + "\n";
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::vector<std::string> lines;
  if (written) {
    std::string command = "python3 '" + script + "' < '" + input + "'";
    FILE* out = popen(command.c_str(), "r");
    if (out) {
      std::string line;
      int c;
      while ((c = fgetc(out)) != EOF) {
        if (c == '\n') {
          lines.push_back(line);
          line.clear();
        } else {
          line += static_cast<char>(c);
        }
      }
      if (pclose(out) != 0) lines.assign(1, "cannot run: python3 failed");
    } else {
      lines.assign(1, "cannot run: popen failed");
    }
  } else {
    lines.assign(1, "cannot run: cannot write the frames");
  }
  unlink(input);
  return lines;
}

}  // namespace testsupport
