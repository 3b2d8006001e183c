// The authorization broker's request frames: any bytes as a frame's body. Only a well-formed request
// within the bounds is accepted, and encoding it again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/authorization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  platform::SBrokerRequest request;
  if (platform::decodeBrokerRequest(body, request) && platform::encodeBrokerRequest(request).substr(4) != body) abort();
  return 0;
}
