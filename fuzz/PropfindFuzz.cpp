// A WebDAV server's PROPFIND answer: the multistatus parser in stat and listing mode, with hrefs taken
// raw and percent-decoded. The first byte chooses the mode and the flag; the rest is the body. A
// listing never hands out a name that could leave the folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "storage/servers/webdav/CPropfindParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool listingMode = (data[0] & 1) != 0;
  const bool raw = (data[0] & 2) != 0;
  const TString body = TString::fromBytes(data + 1, static_cast<int32_t>(size - 1));
  list<SNameNode> entries;
  CPropfindParser parser;
  EErrorCode status;
  parser.parse(body, listingMode ? &entries : nullptr, (data[0] & 4) ? "/dav/dir/" : "/dav/dir", status, raw);
  for (const SNameNode& entry : entries) {
    const TString& name = entry.name;
    if (name.isEmpty() || name.compare(".") == 0 || name.compare("..") == 0) abort();
    if (name.find('/') >= 0 || static_cast<int32_t>(strlen(name.c_str())) != name.length()) abort();
    if (entry.node.type != node_file && entry.node.type != node_folder && entry.node.type != node_notanode) abort();
  }
  if (!listingMode && parser.m_node.type != node_notanode && parser.m_node.type != node_file &&
      parser.m_node.type != node_folder)
    abort();
  return 0;
}
