// Reading a helper's job description: any bytes as the executable image, its section
// "__launchd_plist" read within the bound and read as a property list. A broken image is refused;
// it must never crash, read outside the image or allocate by a length it claims.
#include <cstdint>
#include <string>

#include "platform/elfsection.h"
#include "platform/jobmanager.h"
#include "platform/propertylist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string image(reinterpret_cast<const char*>(data), size);
  std::string contents, reason;
  if (platform::readElfSectionOfImage(image, "__launchd_plist", platform::kMaxJobDescriptionSize, contents, reason)) {
    platform::SPropertyListValue job;
    platform::readPropertyListText(contents, job);
  }
  return 0;
}
