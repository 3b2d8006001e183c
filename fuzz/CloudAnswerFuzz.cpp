// Answers of the cloud services, read by each back-end's readers. The first byte picks the reader, the
// rest is the answer; each back-end adds its readers as further choices.
//   0  Google: the answer classification (status code from the next two bytes, then the body)
//   1  Google: the error answer and its text
//   2  Google: the token answer (with and without a refresh token)
//   3  Google: the permissions answer (the account)
//   4  Google: a Range value of the resume query
//   5  Google Drive: a file resource (after an upload or a folder creation)
//   6  OpenStack: the identity service's catalogue (token, object-store endpoints, regions); a region is
//      wanted when the choice byte is 128 or more
//   7  OpenStack: a container listing
//   8  OpenStack: an object listing
//   9  Google Drive: a listing page (items and nextLink)
//  10  Google Cloud Storage: a bucket listing page
//  11  Google Cloud Storage: an object listing page, one level below the folder "Backups/d"
//  12  Google Cloud Storage: an object listing page of a whole bucket, recursive
//  13  Google Cloud Storage: an object resource (as a file when the choice byte is below 128, else a folder)
//  14  Google Cloud Storage: the readers of a storage path (the rest as the path after the server)
//  15  Dropbox: a metadata object (after an upload, a commit or a folder creation)
//  16  Dropbox: a listing ("contents")
//  17  Dropbox: the resume query's 400 answer, for the last chunk when the choice byte is 128 or more
//  18  Dropbox: the answer check and the error text (status code from the next two bytes, then the body)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/json.h"
#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "storage/cloud/google/CGoogleCloudFileSystem.h"
#include "storage/cloud/google/CGoogleDriveNetworkConnections.h"
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "storage/cloud/google/googlerequests.h"
#include "storage/cloud/google/googlesignin.h"
#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "storage/cloud/openstack/COpenStackNetworkConnections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  EErrorCode status;
  switch (choice % 20) {
    case 0: {
      if (size < 2) return 0;
      const int32_t code = 100 + (data[0] << 8 | data[1]) % 500;
      static CGoogleDriveNetworkConnections pool(nullptr, true);
      pool.m_accessToken = "held";
      checkGoogleResponse(pool, code, TString::fromBytes(data + 2, static_cast<int32_t>(size - 2)), status);
      break;
    }
    case 1: {
      const TString body = TString::fromBytes(data, static_cast<int32_t>(size));
      TString domain, reason, message;
      parseErrorResponse(body, domain, reason, message, status);
      (void)errorResponseText(body);
      break;
    }
    case 2: {
      const TString body = TString::fromBytes(data, static_cast<int32_t>(size));
      TString access, refresh;
      readGoogleTokenAnswer(body, true, access, refresh, status);
      readGoogleTokenAnswer(body, false, access, refresh, status);
      break;
    }
    case 3: {
      TString account;
      readGoogleAccount(TString::fromBytes(data, static_cast<int32_t>(size)), account, status);
      break;
    }
    case 4: {
      int64_t next = 0;
      (void)parseGoogleRange(TString::fromBytes(data, static_cast<int32_t>(size)), next);
      break;
    }
    case 5: {
      SNode node;
      TString id, title;
      CGoogleDriveV2FileSystem::parseFileResource(TString::fromBytes(data, static_cast<int32_t>(size)), node, id,
                                                  title, status);
      break;
    }
    case 6: {
      TString token, storageUrl;
      list<TString> regions;
      readServiceCatalogue(TString::fromBytes(data, static_cast<int32_t>(size)),
                           (choice & 0x80) ? TString("RegionTwo") : TString(), token, storageUrl, regions, status);
      break;
    }
    case 7: {
      std::vector<TString> names;
      readSwiftContainerListing(TString::fromBytes(data, static_cast<int32_t>(size)), names, status);
      if (names.size() > size) abort();  // one name per element, each element at least "{}"
      break;
    }
    case 8: {
      std::vector<SSwiftObjectEntry> entries;
      size_t elements = 0;
      readSwiftObjectListing(TString::fromBytes(data, static_cast<int32_t>(size)), entries, elements, status);
      if (status.isSuccess() && entries.size() > elements) abort();
      break;
    }
    case 9: {
      std::vector<CGoogleDriveV2FileSystem::SListedResource> items;
      TString next;
      CGoogleDriveV2FileSystem::readListingPage(TString::fromBytes(data, static_cast<int32_t>(size)), items, next,
                                                status);
      if (items.size() > size) abort();  // each item at least "{}"
      if (status.isSuccess() && !next.isEmpty() && next.length() > static_cast<int32_t>(size)) abort();
      break;
    }
    case 10:
    case 11:
    case 12: {
      map<TString, SCBItem> items;
      TString next;
      const TString body = TString::fromBytes(data, static_cast<int32_t>(size));
      if (choice % 20 == 10)
        CGoogleCloudFileSystem::readBucketPage(body, items, next, status);
      else
        CGoogleCloudFileSystem::readObjectPage(
            body, {.folderObject = choice % 20 == 11 ? "Backups/d" : "", .listedPath = "gcl://h/b",
                   .recursive = choice % 20 == 12},
            items, next, status);
      if (items.count() > size) abort();  // each entry at least one byte of a name
      for (auto& entry : items) {
        // A key is never empty; one level down it is one name a folder may hold.
        if (entry.m_key.isEmpty()) abort();
        if (choice % 20 == 11 && entry.m_key.find('/') >= 0) abort();
        if (entry.m_value.node.type != node_file && entry.m_value.node.type != node_folder) abort();
      }
      break;
    }
    case 13: {
      SNode node;
      CGoogleCloudFileSystem::readObjectResource(TString::fromBytes(data, static_cast<int32_t>(size)), choice >= 128,
                                                 node, status);
      break;
    }
    case 14: {
      static CGoogleCloudFileSystem storage;
      // A path is a C text: it ends at its first zero byte.
      const TString path = "gcl://h" + TString(TString::fromBytes(data, static_cast<int32_t>(size)).c_str());
      const TString object = storage.objectName(path);
      if (storage.isBucket(path) != object.isEmpty()) abort();
      (void)storage.bucketName(path);
      (void)storage.folderPrefix(path);
      (void)storage.childName(path, object + "/x");
      (void)storage.isBucketList(path);
      break;
    }
    case 15: {
      SJsonRef document;
      parseJson(TString::fromBytes(data, static_cast<int32_t>(size)).c_str(), document, status);
      if (status.isFailure()) break;
      TString name;
      SNode node;
      bool skipped = false;
      CDropboxFileSystem::parseDropboxItem(document.m_document, true, name, node, skipped, status);
      if (status.isSuccess() && !skipped && (name.find('/') >= 0 || (node.type == node_folder && node.size != 0))) abort();
      break;
    }
    case 16: {
      list<SCBListItem> items;
      CDropboxFileSystem::readDropboxListing(TString::fromBytes(data, static_cast<int32_t>(size)), true, items, status);
      if (items.count() > size) abort();
      break;
    }
    case 17: {
      int64_t held = 0;
      CDropboxFileSystem::readResumeAnswer(TString::fromBytes(data, static_cast<int32_t>(size)), (choice & 0x80) != 0,
                                           held, status);
      if (status.isFailure() && held != -1) abort();
      break;
    }
    case 18: {
      if (size < 2) return 0;
      const int32_t code = 100 + (data[0] << 8 | data[1]) % 500;
      static CDropboxNetworkConnections pool(nullptr);
      const TString body = TString::fromBytes(data + 2, static_cast<int32_t>(size - 2));
      checkDropboxResponse(pool, code, body, status);
      (void)dropboxErrorText(body);
      break;
    }
  }
  return 0;
}
