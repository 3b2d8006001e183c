// Percent-encoded paths from a server's Location header or a WebDAV listing: decoding any text,
// and decoding what the encoder made, which must give the text back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/urlcoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TString input = TString::fromBytes(data, static_cast<int32_t>(size));
  TString decoded;
  EErrorCode status;
  urlDecode(input, decoded, status);
  if (status.isSuccess() && decoded.length() > input.length()) abort();

  TString encoded;
  urlEncode(input, encoded, TString(), TString());
  TString back;
  urlDecode(encoded, back, status);
  if (status.isFailure()) abort();
  if (strcmp(back.c_str(), input.c_str()) != 0) abort();

  TString component = urlEncodeComponent(input);
  if (component.length() > 3 * input.length()) abort();
  return 0;
}
