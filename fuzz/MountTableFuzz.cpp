// Outside text the share storage reads: lines of the system's mount table (octal escapes, share
// sources), share URLs (percent escapes) and the name lookup tool's output.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/netbiostool.h"
#include "platform/sharemount.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  platform::SMountEntry entry;
  if (platform::parseMountTableLine(input, entry)) {
    platform::SShareMount share;
    if (platform::shareOfMount(entry, share) && share.fromName.empty()) abort();
  }

  std::string unescaped;
  if (platform::percentUnescape(input, unescaped) && unescaped.size() > input.size()) abort();

  std::string scheme, server, shareName;
  if (platform::splitShareUrl(input, scheme, server, shareName)) {
    if (server.empty() || shareName.empty() || server.find('/') != std::string::npos ||
        shareName.find('/') != std::string::npos || shareName == "..")
      abort();
  }

  // The first line names the computer, the rest is the tool's answer.
  const size_t end = input.find('\n');
  const std::string name = input.substr(0, end);
  std::string adapted;
  if (platform::adaptNetbiosAnswer(name, end == std::string::npos ? "" : input.substr(end + 1), adapted) &&
      adapted.find("\nIP address of ") == std::string::npos)
    abort();
  return 0;
}
