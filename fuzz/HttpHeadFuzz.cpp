// Response heads from any HTTP server: parsing the status line and the header lines.
#include <cstdint>
#include <cstdlib>

#include "net/CHttpDialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TString head = TString::fromBytes(data, static_cast<int32_t>(size));
  SHttpResponse response;
  THttpHeaderMap headers;
  EErrorCode status;
  parseResponseHeaders(response, head, headers, status);
  if (status.isSuccess()) {
    if (response.m_version.isEmpty()) abort();
    if (response.m_hasLocation != headers.contains("Location")) abort();
    if (response.m_server.find('\n') >= 0) abort();
  } else if (status.m_message.isEmpty()) {
    abort();
  }
  return 0;
}
