// Loading a ZIP archive through CZipFileSystem: any bytes as the archive file, then every entry of the
// loaded tree listed and read. A load may fail; it must never crash, overrun, or take memory beyond
// the archive caps.
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzInputFile.h"
#include "storage/servers/zip/CZipFileSystem.h"

namespace {

void walk(CZipFileSystem& zip, const TString& path, int depth) {
  if (depth > 64) return;
  int32_t folder = -1;
  EErrorCode status;
  zip.openFolder(path, folder, status);
  if (status.isFailure()) return;
  list<TString> names;
  bool finished = false;
  while (!finished) {
    zip.listFolder(folder, 100, names, finished, status);
    if (status.isFailure()) break;
    for (const TString& name : names) {
      const TString child = path + "/" + name;
      SNode node;
      bool exists = false;
      zip.statNode(child, node, exists, status);
      if (node.type == node_folder) {
        walk(zip, child, depth + 1);
        continue;
      }
      int32_t file = -1;
      zip.openFile(child, true, false, false, false, -1, file, status);
      if (status.isFailure()) continue;
      TString data;
      bool end = false;
      int64_t total = 0;
      while (!end) {
        zip.readFile(file, 65536, data, end, status);
        if (status.isFailure()) break;
        total += data.length();
      }
      if (status.isSuccess() && total != node.size) abort();
      zip.closeFile(file, false, status);
    }
  }
  zip.closeFolder(folder, status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzsupport::writeInputFile(data, size, ".zip");
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(TString(path.c_str()), true, status);
  walk(zip, TString(""), 0);
  zip.destroy(status);
  return 0;
}
