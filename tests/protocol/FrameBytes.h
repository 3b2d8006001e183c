// Frames of commands as bytes, for the protocol tests: what send would put on the wire, and a
// command read from hand-written hex.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/TDataContainerCommand.h"
#include "tests/support/HexBytes.h"

namespace testsupport {

// The frame send would produce: size word stored, then written; checks that write ends at S.
inline std::vector<uint8_t> frameOf(CDataCommand& command) {
  uint64_t size = command.prepareFrame();
  std::vector<uint8_t> bytes(size);
  uint8_t* end = command.write(bytes.data());
  EXPECT_EQ(static_cast<uint64_t>(end - bytes.data()), size) << "write and size disagree";
  EXPECT_EQ(command.size(), size);
  return bytes;
}

inline std::string frameHexOf(CDataCommand& command) { return hexOf(frameOf(command)); }

// Reads hand-written hex into the command; answers whether read accepted it.
inline bool readHex(CDataCommand& command, const std::string& hex) {
  std::vector<uint8_t> bytes = bytesOfHex(hex);
  // A buffer of exactly the frame's size, so that ASan sees any read past it.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  const uint8_t* end = command.read(exact.data(), exact.size());
  return end != nullptr;
}

}  // namespace testsupport
