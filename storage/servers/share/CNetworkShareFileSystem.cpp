/*
 * Lets the Unix file system work on a network share by mounting it and translating share paths
 * into paths below the mount point. The first localPath call binds the object to one server and
 * share, either by joining a mount in the process-wide registry or by making a new one; destroy
 * gives that reference back, and the last one unmounts. The operations that depend on the mount's
 * abilities call localPath first, so that the traits are known. Locks are taken in the order
 * volume lock, m_lock, registry lock.
 */
#include "storage/servers/share/CNetworkShareFileSystem.h"

#include <ctype.h>

#include <map>
#include <string>

#include "filesystem/createFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "net/netbioslookup.h"
#include "platform/sharemount.h"
#include "storage/servers/share/CNetbiosLookupOperation.h"
#include "storage/servers/share/mountDriveNow.h"

namespace {

// One mount shared by the file systems bound to it, with m_references counting them.
// m_bFoundMounted marks a share that was mounted before this process asked for it; such a mount is
// left in place when the count reaches zero.
struct SMountRecord {
  TString m_mountPoint;
  TString m_shareUrl;
  int m_references = 0;
  bool m_bFoundMounted = false;
};

// The process's mounts, by scheme, server, "/" and share (no user part), compared exactly.
struct SMountRegistry {
  // Guards the records and is also held while a share is mounted or unmounted. Two objects that
  // bind the same share at once therefore get one mount, and none can join a mount that is just
  // being removed.
  CTyCriticalSection lock;
  std::map<std::string, SMountRecord> records;
};

SMountRegistry& g_mountRegistry() {
  static SMountRegistry* registry = new SMountRegistry();  // lives until exit; unmounts nothing then
  return *registry;
}

// The first component of `path` that an SMB share (or, without `percentCodes`, its mount) cannot
// hold, or empty.
bool hasPercentCode(const std::string& name) {
  // The sum on the left keeps names shorter than three bytes out of the loop; size() - 2 would
  // wrap around for them. "a%2F" is a match, "a%2" is not.
  for (size_t i = 0; i + 2 < name.size(); ++i)
    if (name[i] == '%' && isxdigit(static_cast<unsigned char>(name[i + 1])) &&
        isxdigit(static_cast<unsigned char>(name[i + 2])))
      return true;
  return false;
}

std::string smbForbiddenName(const std::string& path, bool percentCodes) {
  size_t start = 0;
  // The "<=" lets the last component be examined and still ends the loop: for "a/b" start is 0,
  // then 2, then 4, which is past the size of 3. Doubled or trailing slashes give empty names,
  // which pass.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7F || std::string("\"*:<>?|\\").find(static_cast<char>(c)) != std::string::npos)
        return name;
    // A name such as "report." or "report " is refused, while "." and ".." are let through as path
    // steps.
    if (!name.empty() && (name.back() == ' ' || name.back() == '.') && name != "." && name != "..") return name;
    if (!percentCodes && hasPercentCode(name)) return name;
    start = end + 1;
  }
  return std::string();
}

const char kInUse[] = "cannot request mount point for %s, because this mount point is already in use for %s";

}  // namespace

CNetworkShareFileSystem::CNetworkShareFileSystem() {
  m_class = SFileSystemClass{"CNetworkShareFileSystem", fstype_remote, fs_noattributecopy | fs_noflags};
}

CNetworkShareFileSystem::~CNetworkShareFileSystem() {
  EErrorCode ignored;
  // The worker writes into m_mountOperation, so it must have ended before the members go. Failures
  // are dropped because a destructor has nobody to report them to.
  m_mountOperation.waitIfStarted(ignored);
  destroy(ignored);
}

void CNetworkShareFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  CUnixFileSystem::setup(location, user, password);
}

int32_t CNetworkShareFileSystem::type() { return fstype_remote; }

void CNetworkShareFileSystem::setFeedback(COperationFeedback* feedback) { m_pFeedback = feedback; }

uint32_t CNetworkShareFileSystem::capabilities() { return fs_noattributecopy | fs_noflags; }

// The copy gets the login and settings but not the binding: its own first localPath call takes a
// reference in the registry, so either object can be destroyed without unmounting the share under
// the other.
CBaseFileSystem* CNetworkShareFileSystem::clone() {
  CNetworkShareFileSystem* copy = new CNetworkShareFileSystem();
  copy->setup(m_storageLocation, user(), password());
  if (m_pFeedback) copy->setFeedback(m_pFeedback);
  if (newItemsPrivate()) copy->keepNewItemsPrivate();
  return copy;
}

TString CNetworkShareFileSystem::localPath(const TString& path, COperationFeedback* feedback, EErrorCode& status) {
  const TString server = m_storageLocation.itemServer(path);
  const TString locationPath = m_storageLocation.itemPath(path);
  const TString share = firstPathComponent(locationPath);
  // Held to the end, so that binding and translation are one step and a destroy on another thread
  // cannot clear the mount point in between.
  CTyLockGuard guard(m_lock);
  if (!m_boundServer.isEmpty()) {
    // Only the bound share: a path on another share must not land beside the mount point.
    if (server != m_boundServer || share != m_boundShare) {
      status.setFailuref(kInUse, (server + "/" + share).c_str(), (m_boundServer + "/" + m_boundShare).c_str());
      return TString();
    }
  } else {
    if (server.isEmpty()) {
      status.setFailure("server name cannot be empty");
      return TString();
    }
    if (feedback) feedback->messagef(kLevelFineDetail, "Connecting to %s with username: %s", server.c_str(),
                                     user().c_str());
    SMountRegistry& registry = g_mountRegistry();
    const std::string key = (urlScheme(path) + server + "/" + share).c_str();
    {
      CTyLockGuard registryGuard(registry.lock);
      auto found = registry.records.find(key);
      if (found != registry.records.end()) {
        // The share is mounted already: it is enough to count this object and copy the record's
        // mount point and URL.
        found->second.m_references += 1;
        m_mountPoint = found->second.m_mountPoint;
        m_shareUrl = found->second.m_shareUrl;
        status.clear();
      } else {
        SMountedShare mounted;
        mountDriveNow(path, user(), password(), mounted, feedback, status);
        // Nothing has been bound or recorded yet, so a later call simply tries to mount again.
        if (status.isFailure()) return TString();
        m_mountPoint = mounted.m_mountPoint;
        m_shareUrl = mounted.m_shareUrl;
        SMountRecord record;
        record.m_mountPoint = m_mountPoint;
        record.m_shareUrl = m_shareUrl;
        record.m_references = 1;
        record.m_bFoundMounted = mounted.m_bFoundMounted;
        registry.records[key] = record;
        status.clear();
      }
    }
    // From here on the object counts as bound. m_bRegistered tells destroy that there is a
    // reference to give back.
    m_boundServer = server;
    m_boundShare = share;
    m_sharePath = urlPath(m_shareUrl);
    m_bRegistered = true;
    // The traits are read once per binding and kept, so a new binding after destroy reads them
    // again.
    platform::SShareMountTraits traits;
    platform::shareMountTraits(m_mountPoint.c_str(), traits);
    m_bEscapePercent = traits.percentEscapes;
    m_bLinks = traits.links;
    m_bAttributes = traits.attributes;
    m_bPercentCodes = traits.percentCodes;
  }
  // Cuts the share's own part off by its length: with a share path of "/docs" the location path
  // "/docs/a/b.txt" leaves "/a/b.txt", which is then appended to the mount point.
  TString rest = locationPath.mid(m_sharePath.length(), locationPath.length());
  if (urlScheme(path) == "smb://") {
    // Checked before the escaping below, so that the names are judged, and named in the message,
    // as the caller wrote them.
    const std::string forbidden = smbForbiddenName(rest.c_str(), m_bPercentCodes);
    if (!forbidden.empty()) {
      status.setFailuref("name %s is not allowed on an SMB share", forbidden.c_str());
      return TString();
    }
  }
  if (m_bEscapePercent) {
    platform::SShareMountTraits traits;
    traits.percentEscapes = true;
    rest = platform::shareLocalName(rest.c_str(), traits).c_str();
  }
  status.clear();
  return m_mountPoint + rest;
}

// Gives the reference back and returns the object to its unbound state, after which localPath can
// bind it anew, even to another share. Without a binding it just waits for a running check.
void CNetworkShareFileSystem::destroy(EErrorCode& status) {
  EErrorCode result;
  // Waiting comes before the locks, so that a slow lookup does not hold up other threads that need
  // them.
  m_mountOperation.waitIfStarted(result);
  // The volume's lock first, as checkVolume takes it before localPath takes m_lock.
  CTyLockGuard volumeGuard(m_volumeLock);
  CTyLockGuard guard(m_lock);
  if (m_bRegistered) {
    EErrorCode release;
    SMountRegistry& registry = g_mountRegistry();
    {
      CTyLockGuard registryGuard(registry.lock);
      // The record is searched for by mount point, since the object does not keep the key it was
      // stored under.
      auto found = registry.records.begin();
      while (found != registry.records.end() && found->second.m_mountPoint != m_mountPoint) ++found;
      if (found == registry.records.end()) {
        // With two objects on a mount the first destroy takes the count from 2 to 1 and leaves it
        // mounted; the second takes it to 0 and gets to the unmount.
        release.setFailuref("mount point %s was not mounted", m_mountPoint.c_str());
      } else if (--found->second.m_references <= 0) {
        if (!found->second.m_bFoundMounted) {
          if (const int error = platform::unmountShare(m_mountPoint.c_str()))
            release.setErrno(errnoMessage("cannot unmount network drive, error", error), error);
        }
        // The record goes even when the unmount fails, so the next binding asks mountDriveNow
        // again instead of joining it.
        registry.records.erase(found);
      }
    }
    result.add(release);
    // Cleared whether or not the release succeeded, so that a second destroy, such as the
    // destructor's, does not count the same reference down twice.
    m_bRegistered = false;
    m_boundServer = TString();
    m_boundShare = TString();
    m_mountPoint = TString();
    m_shareUrl = TString();
    m_sharePath = TString();
    // The next binding may be another mount: its volume is examined afresh.
    m_volumeChecked = false;
  }
  if (result.isFailure()) {
    result.addPrefix("cannot destroy network filesystem, ");
    status = result;
  } else {
    status.clear();
  }
}

// Meant to be asked repeatedly: the first call starts the lookup and answers pending, later calls
// answer pending while it runs, and a call after its end collects the outcome. `ready` is written
// only then.
void CNetworkShareFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  CTyLockGuard guard(m_mountOperation.m_lock);
  if (m_mountOperation.m_bdoNotRun) {
    status.setFailure("do not run");
    return;
  }
  switch (m_mountOperation.state()) {
    case 0:
      // The worker reads the location and writes the address, so both are set before the start.
      m_mountOperation.m_location = path;
      m_mountOperation.m_address = TString();
      m_mountOperation.start();
      status.clear();
      status.m_level = EErrorCode::levelPending;
      return;
    case 1:
      status.clear();
      status.m_level = EErrorCode::levelPending;
      return;
    case 2: {
      EErrorCode outcome;
      m_mountOperation.wait(outcome);
      // A failed lookup is an answer, not an error: `ready` becomes false and the status is still
      // cleared.
      ready = outcome.isSuccess();
      status.clear();
      return;
    }
    default: status.setFailure("state of CAsyncOperation is unknown"); return;
  }
}

bool CNetworkShareFileSystem::mountKeeps(const TString& path, bool CNetworkShareFileSystem::*trait,
                                         const char* operation, EErrorCode& status) {
  // Called for its effect of binding the object, as the traits are filled in by that; the path it
  // returns is not needed. It releases m_lock on return, hence the second guard for reading the
  // trait.
  localPath(path, m_pFeedback, status);
  if (status.isFailure()) return false;
  CTyLockGuard guard(m_lock);
  if (this->*trait) return true;
  refuseOperation(operation, status);
  return false;
}

void CNetworkShareFileSystem::createLink(const TString& path, const TString& target, int32_t options,
                                         EErrorCode& status) {
  // On a mount without links mountKeeps has already put the refusal into the status, so there is
  // nothing more to do.
  if (mountKeeps(path, &CNetworkShareFileSystem::m_bLinks, "createLink", status))
    CUnixFileSystem::createLink(path, target, options, status);
}

void CNetworkShareFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  localPath(path, m_pFeedback, status);
  if (status.isFailure()) return;
  // Copied in a block of its own, so that m_lock is free again before the base class starts its
  // work.
  bool keeps;
  {
    CTyLockGuard guard(m_lock);
    keeps = m_bAttributes;
  }
  if (keeps) {
    CUnixFileSystem::setAttr(path, attributes, status);
    return;
  }
  // A mount that does not keep them gets the request without extended attributes and ACL, and the
  // remaining attributes are still set. The work is done on a copy because the caller's set is
  // const.
  SAttributes plain = attributes;
  plain.extendedAttributes.removeAll();
  plain.attributes.removeKey("attr_acl");
  CUnixFileSystem::setAttr(path, plain, status);
}

bool CNetworkShareFileSystem::listsExtendedAttributes(const char*) {
  // The answer holds for the whole mount, so the path is ignored.
  CTyLockGuard guard(m_lock);
  return m_bAttributes;
}

int CNetworkShareFileSystem::registeredReferences(const TString& mountPoint) {
  SMountRegistry& registry = g_mountRegistry();
  CTyLockGuard guard(registry.lock);
  // A plain search, as the records are keyed by share and not by mount point; 0 means that no
  // record has this mount point.
  for (const auto& entry : registry.records)
    if (entry.second.m_mountPoint == mountPoint) return entry.second.m_references;
  return 0;
}

namespace {
CBaseFileSystem* makeNetworkShareFileSystem() { return new CNetworkShareFileSystem(); }
}  // namespace

void registerNetworkShareFileSystem() {
  registerFileSystemFactory("smb://", &makeNetworkShareFileSystem);
  setLookupNetbiosName(&shares::lookupNetbiosName);
}
