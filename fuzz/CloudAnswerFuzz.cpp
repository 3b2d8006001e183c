// Answers of the cloud services read by the back-ends: the identity service's catalogue (token,
// object-store endpoints and regions) and the object store's container and object listings. The first
// byte picks the reader and, for the catalogue, whether a region is wanted.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "storage/cloud/openstack/COpenStackNetworkConnections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const TString body = TString::fromBytes(data + 1, static_cast<int32_t>(size - 1));
  EErrorCode status;
  switch (selector % 3) {
    case 0: {
      TString token, storageUrl;
      list<TString> regions;
      readServiceCatalogue(body, (selector & 0x80) ? TString("RegionTwo") : TString(), token, storageUrl, regions,
                           status);
      break;
    }
    case 1: {
      std::vector<TString> names;
      readSwiftContainerListing(body, names, status);
      if (names.size() > size) abort();  // one name per element, each element at least "{}"
      break;
    }
    default: {
      std::vector<SSwiftObjectEntry> entries;
      size_t elements = 0;
      readSwiftObjectListing(body, entries, elements, status);
      if (status.isSuccess() && entries.size() > elements) abort();
      break;
    }
  }
  return 0;
}
