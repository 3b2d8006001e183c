// Reading a property list: any bytes as the XML file. A malformed list is refused; it must never
// crash, overrun or recurse without bound.
#include <cstdint>

#include "fuzz/FuzzInputFile.h"
#include "platform/propertylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzzsupport::writeInputFile(data, size, ".plist");
  platform::SPropertyListValue root;
  platform::readPropertyList(path, root);
  return 0;
}
