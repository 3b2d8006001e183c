// FTP folder listings from a server: any bytes as the text of "LIST", read into a folder record
// (line cutting, every layout, name normalisation), and every line parsed again from an allocation of
// exactly its length, so that a read past the line is an overrun ASan sees. The entry's name must lie
// inside its line and a folder's items must be files or folders with clean names.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/TString.h"
#include "foundation/textutil.h"
#include "storage/servers/ftp/SFtpFolder.h"
#include "storage/servers/ftp/ftplisting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const TString listing = TString::fromBytes(data, static_cast<int32_t>(size));
  forEachLine(listing, true, [](const char* line, int32_t length) {
    std::vector<char> exact(line, line + length);
    SListingEntry entry;
    if (parseListingLine(exact.data(), length, entry)) {
      if (entry.nameLength < 0 || entry.name < exact.data() ||
          entry.name + entry.nameLength > exact.data() + length)
        abort();
    }
  });
  SFtpFolder folder;
  EErrorCode status;
  fillFolderFromListing(listing, folder, status);
  for (const auto& node : folder.m_items) {
    const TString& name = node.m_key;
    if (name.isEmpty() || name.compare(".") == 0 || name.compare("..") == 0 || name.find('/') >= 0) abort();
    if (node.m_value.type != node_file && node.m_value.type != node_folder) abort();
  }
  return 0;
}
