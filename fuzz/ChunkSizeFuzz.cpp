// Chunk size lines of a chunked HTTP body: any line gives a bounded size or a failure.
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "net/CHttpDialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TString line = TString::fromBytes(data, static_cast<int32_t>(size));
  int64_t chunkSize = -5;
  EErrorCode status;
  CHttpDialog::readChunkSize(line, chunkSize, status);
  if (status.isSuccess() && (chunkSize < 0 || chunkSize > INT32_MAX)) abort();
  if (status.isFailure() && status.m_message.isEmpty()) abort();
  return 0;
}
