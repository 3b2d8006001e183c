// The capability test of CWebdavFileSystem: how the server spells non-ASCII names.
#include "foundation/crypto.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "net/urlcoding.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"

namespace {

// The names as written, precomposed: 10 and 26 bytes of UTF-8 before the random suffix.
const char* const kFirstFolder = "test\xCF\x83\xCF\x84\xCE\xB1";
const char* const kSecondFolder = "test \xCF\x83\xCF\x84\xCE\xB1 \xCE\x91\xCE\xB3\xCE\xB3\xCE\xBB\xCE\xB9\xCE\xBA\xCE\xAC";

}  // namespace

void CWebdavFileSystem::testFileSystem(EErrorCode& status) {
  // The nearest existing folder of the location, the server's root at the latest.
  TString base = m_location;
  for (;;) {
    SNode node;
    bool exists = false;
    statNode(base, node, exists, status);
    if (status.isFailure()) {
      status.addPrefix("cannot test file system, ");
      return;
    }
    const TString path = m_storageLocation.itemPath(base);
    if (exists || path.isEmpty() || path.compare("/") == 0) break;
    base = urlScheme(base) + m_storageLocation.itemServer(m_location) + parentFolder(path);
  }

  // Folders of this run's own, so that nothing another run or a user made is ever deleted.
  uint8_t random[8] = {};
  randomBytes(random, sizeof random, status);
  if (status.isFailure()) {
    status.addPrefix("cannot test file system, ");
    return;
  }
  TString suffix("-");
  for (uint8_t byte : random) suffix.appendFormat("%02x", byte);
  const TString first = appendPath(base, TString(kFirstFolder) + suffix);
  const TString second = appendPath(base, TString(kSecondFolder) + suffix);

  bool existed = false;
  createFolder(first, existed, status);
  if (status.isFailure()) {
    status.addPrefix("cannot test file system, ");
    return;
  }

  SNode node;
  bool exists = false;
  {
    CTyLockGuard guard(m_lock);
    m_bRawHref = true;
  }
  statNode(first, node, exists, status);
  if (status.isSuccess() && !exists) {
    {
      CTyLockGuard guard(m_lock);
      m_bRawHref = false;
    }
    statNode(first, node, exists, status);
  }
  if (status.isFailure()) {
    status.addPrefix("cannot test file system, ");
    return;
  }
  if (!exists) {
    status.setFailure("cannot test file system, cannot stat, new folder");
    return;
  }

  renameNode(first, second, status);
  if (status.isFailure()) {
    status.addPrefix("cannot test file system, ");
    return;
  }

  statNode(second, node, exists, status);
  TString made = second;
  bool unencoded = false;
  if (status.isSuccess() && !exists) {
    // A server that keeps the destination as sent made a folder of the percent-encoded name.
    TString encoded;
    urlEncode(m_storageLocation.itemPath(second), encoded, TString(), TString());
    made = urlScheme(second) + m_storageLocation.itemServer(second) + encoded;
    statNode(made, node, exists, status);
    unencoded = true;
  }
  if (status.isFailure()) {
    status.addPrefix("cannot test file system, ");
    return;
  }
  if (!exists) {
    status.setFailure("cannot test file system, cannot rename folder");
    return;
  }
  {
    CTyLockGuard guard(m_lock);
    m_bMoveUnencoded = unencoded;
  }
  deleteNode(made, false, status);
  if (status.isFailure()) {
    status.addPrefix("cannot test file system, ");
    return;
  }
  // Ranged downloads are never used on WebDAV storages.
  CTyLockGuard guard(m_lock);
  m_bRangeSupported = false;
  status.clear();
}
