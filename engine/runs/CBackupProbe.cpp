// The storage probes of CBackup: test items in a probe folder show what the storage really accepts.
#include "engine/runs/CBackup.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "filesystem/CAutoFileHandle.h"
#include "foundation/COperationFeedback.h"
#include "foundation/SNode.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

// A failed call that means the storage cannot be reached: WebDAV servers answer refused names with
// errors that look like network trouble, so there every failure is a refusal.
bool isConnectionFailure(CBaseFileSystem* storage, const EErrorCode& status) {
  // A failure without the network mark, such as a name refused by a disk, is an answer about the
  // storage and not a reason to stop. On WebDAV this returns false for every failure, so the
  // probes read each one as a refusal and carry on.
  return status.isFailure() && status.m_bNetwork && (storage->capabilities() & fs_webdav) == 0;
}

// Calls setProbing(false) on every way out of a probe.
class CProbingScope {
 public:
  explicit CProbingScope(CBaseFileSystem* storage) : m_pStorage(storage) { m_pStorage->setProbing(true); }
  ~CProbingScope() { m_pStorage->setProbing(false); }
  // Not copyable: the destructor of a copy would switch probing off while the first scope still
  // runs. Scopes must not be nested on one storage for the same reason, since the inner one would
  // end probing for the outer one.
  CProbingScope(const CProbingScope&) = delete;
  CProbingScope& operator=(const CProbingScope&) = delete;

 private:
  CBaseFileSystem* m_pStorage;
};

// "windows long path test" eight times, joined by ", " (190 characters).
TString longProbeName() {
  TString name;
  for (int i = 0; i < 8; ++i) {
    // The separator goes before every part but the first: 8 parts of 22 characters and 7
    // separators of 2 give 176 + 14 = 190.
    if (i) name.append(", ");
    name.append("windows long path test");
  }
  return name;
}

}  // namespace

// Takes one name through a whole life on the storage: delete leftovers, create a folder, look it
// up, put a file of the same name inside, rename that file, remove everything. Any refused step
// clears `accepted` and leaves `status` clean; `status` fails only when the connection does, and
// then `accepted` means nothing, so callers must check `status` first. It opens no probing scope
// itself and relies on the one its caller holds.
void CBackup::testNamespaceName(const TString& path, bool& accepted, EErrorCode& status) {
  CBaseFileSystem* storage = m_pStorageFileSystem;
  accepted = true;
  status.clear();
  // Removes what an earlier probe may have left, as an existing folder would spoil the create
  // below.
  storage->deleteNode(path, false, status);
  if (isConnectionFailure(storage, status)) return;
  if (status.isFailure()) {
    accepted = false;
    status.clear();
    return;
  }
  bool existed = false;
  storage->createFolder(path, existed, status);
  if (isConnectionFailure(storage, status)) return;
  bool failed = status.isFailure();
  // A folder reported as existing right after its delete counts as a refusal too, because the
  // create then proves nothing about the name.
  if (failed || existed) accepted = false;
  status.clear();

  // Without this the lookup could be answered from what the cache kept of the create, instead of
  // from what the storage really stored.
  storage->clearCache();
  SNode node;
  bool exists = false;
  storage->statNode(path, node, exists, status);
  if (isConnectionFailure(storage, status)) return;
  if (status.isFailure()) failed = true;
  // A create that reported success is not enough: the item must be found under exactly this path
  // and be a folder.
  if (status.isFailure() || !exists || node.type != node_folder) accepted = false;
  status.clear();

  if (accepted && !failed) {
    // The file takes the name of its folder, so the name is tested for both kinds of item:
    // "/p/test." gives the name "test." and the file "/p/test./test.". The probe names hold no
    // slash, so the last one in the path is where the name begins.
    int32_t slash = path.reverseFind('/');
    TString name(path.c_str() + slash + 1);
    TString file = appendPath(path, name);
    bool fileMade = false;
    storage->deleteFile(file, false, status);
    if (isConnectionFailure(storage, status)) return;
    if (status.isSuccess()) {
      createEmptyFile(storage, file, m_pFeedback, status);
      if (isConnectionFailure(storage, status)) return;
      fileMade = status.isSuccess();
    }
    if (!fileMade) accepted = false;
    status.clear();
    // Storages that declare no file rename skip this step, and the name can still be accepted
    // without it.
    if (fileMade && (storage->capabilities() & fs_nofilerename) == 0) {
      TString renamed = file;
      renamed.append("new");
      storage->renameNode(file, renamed, status);
      if (isConnectionFailure(storage, status)) return;
      if (status.isFailure()) {
        accepted = false;
      } else {
        // The rename must also show its result: "test." has to be found as the file "test.new".
        storage->statNode(renamed, node, exists, status);
        if (isConnectionFailure(storage, status)) return;
        if (status.isFailure() || !exists || node.type != node_file) accepted = false;
      }
      status.clear();
    }
  }

  // Runs for refused names as well, because a step may have failed after the folder was made. An
  // item that cannot be removed makes the name unusable even if every other step worked.
  storage->deleteNode(path, true, status);
  if (isConnectionFailure(storage, status)) return;
  if (status.isFailure()) {
    accepted = false;
    // A name the storage refused to create is not there to remove: only an item that stays is said.
    storage->clearCache();
    EErrorCode look;
    bool left = false;
    storage->statNode(path, node, left, look);
    if (isConnectionFailure(storage, look)) {
      // The connection failure replaces the failed removal, so the caller ends the whole probe
      // instead of noting a refused name.
      status = look;
      return;
    }
    if (left || look.isFailure()) {
      // The probe item stays on the storage: said, so that what is left there has its reason in the log.
      COperationFeedback* feedback = m_pFeedback ? m_pFeedback : &g_defaultFeedback;
      feedback->messagef(kLevelAlways, "cannot remove the probe folder %s: %s", path.c_str(), status.m_message.c_str());
    }
  }
  // A refusal is reported through `accepted` alone; a failure left here would make the caller
  // stop.
  status.clear();
}

// Collects the naming limits of the storage as bits in `flags`, where a set bit means a
// restriction. Limits come from the capability word where it decides, else from testNamespaceName,
// and last from a long path test. If the connection fails it returns early with `status` failed
// and `flags` holding just the bits found so far.
void CBackup::detectFileSystemNamespace(const TString& probeFolder, uint32_t& flags, EErrorCode& status) {
  CBaseFileSystem* storage = m_pStorageFileSystem;
  COperationFeedback* feedback = m_pFeedback ? m_pFeedback : &g_defaultFeedback;
  flags = 0;
  // Held until the function returns, so it also covers the calls made inside testNamespaceName.
  CProbingScope probing(storage);
  uint32_t capabilities = storage->capabilities();
  if (capabilities & fs_dropbox) {
    flags |= ns_dropbox;
    feedback->messagef(kLevelAlways, "Dropbox filesystem name limitation");
  }
  if (capabilities & fs_webdav) {
    flags |= ns_webdav;
    feedback->messagef(kLevelAlways, "Wevdav filesystem name limitation");
  }

  // One row per name test: `bit` is set when `name` is refused, so a refused "test." sets
  // ns_notrailingdot.
  struct SNameTest {
    const char* start;
    const char* name;
    uint32_t bit;
    const char* acceptedLine;
    const char* refusedLine;
    bool skip;  // the capability word already decides: the bit is set without a test
  };
  const bool noSpaces = (capabilities & fs_nospacenames) != 0;
  // Any one of these three capabilities settles the line break test; on WebDAV the other names are
  // still tried.
  const bool noCrLf = (capabilities & (fs_nocontrolnames | fs_nospacenames | fs_webdav)) != 0;
  const SNameTest tests[] = {
      {"filesystem namespace detecting started: Windows", "test<>\\:|?*%", ns_windows,
       "no Windows filesystem namespace limitation", "Windows filesystem namespace detected", false},
      {"filesystem namespace detecting started: terminal", "'~!@#$^&()+-=}{[]'\"", ns_terminal,
       "no terminal filesystem namespace limitation", "Terminal filesystem namespace detected", false},
      {"start filesystem namespace detecting: spaces", "   ", ns_nospaceedges, "No whitespace restrictions",
       "Whitespaces on file name edges not allowed", noSpaces},
      {"start filesystem namespace detecting: caret symbols(\\r\\n)", "icon\r\n", ns_nocrlf,
       "No caret symbols restrictions", "Caret symbols (\\r\\n) on file names not allowed", noCrLf},
      {"start filesystem namespace detecting: dot at the end", "test.", ns_notrailingdot, "No dots symbols restrictions",
       "Dot at the endon file names not allowed", false},
  };
  for (const SNameTest& test : tests) {
    if (test.skip) {
      flags |= test.bit;
      continue;
    }
    feedback->messagef(kLevelAlways, "%s", test.start);
    bool accepted = false;
    testNamespaceName(appendPath(probeFolder, TString(test.name)), accepted, status);
    if (status.isFailure()) return;
    if (accepted) {
      feedback->messagef(kLevelAlways, "%s", test.acceptedLine);
    } else {
      flags |= test.bit;
      feedback->messagef(kLevelAlways, "%s", test.refusedLine);
    }
  }

  feedback->messagef(kLevelAlways, "start filesystem namespace detecting: long paths");
  // One level is 190 characters, within the usual limit of 255 for a single name, while two nested
  // levels take 190 + 1 + 190 = 381, beyond the classic Windows path limit of 260. The test is
  // thus about path length and not name length.
  TString longName = longProbeName();
  TString outer = appendPath(probeFolder, longName);
  storage->deleteNode(outer, false, status);
  if (isConnectionFailure(storage, status)) return;
  if (status.isFailure()) {
    flags |= ns_shortpaths;
    feedback->messagef(kLevelAlways, "only short paths allowed");
    status.clear();
    return;
  }
  bool refused = false;
  // The outer folder must come first, as the second one is created inside it.
  const TString folders[] = {outer, appendPath(outer, longName)};
  for (const TString& folder : folders) {
    bool existed = false;
    storage->createFolder(folder, existed, status);
    if (isConnectionFailure(storage, status)) return;
    if (status.isFailure() || existed) {
      refused = true;
      flags |= ns_shortpaths;
      feedback->messagef(kLevelAlways, "only short paths allowed");
    }
    status.clear();
  }
  storage->deleteNode(outer, true, status);
  if (isConnectionFailure(storage, status)) return;
  if (status.isFailure()) {
    flags |= ns_shortpaths;
    feedback->messagef(kLevelAlways, "only short paths allowed");
  } else if (!refused) {
    feedback->messagef(kLevelAlways, "long paths allowed");
  }
  status.clear();
}

// Finds out whether links, folder renames and file renames work, and sets a bit for each that does
// not. abilityProbed is added only when the probe reaches its end; without it `flags` is partial
// and `status` holds the failure. In the rename tests only the rename itself may be refused: a
// failed preparation or cleanup step ends the probe, on WebDAV too.
void CBackup::detectFileSystemAbilities(const TString& probeFolder, uint32_t& flags, EErrorCode& status) {
  CBaseFileSystem* storage = m_pStorageFileSystem;
  COperationFeedback* feedback = m_pFeedback ? m_pFeedback : &g_defaultFeedback;
  flags = 0;
  status.clear();
  feedback->messagef(kLevelAlways, "check filesystem link support");
  CProbingScope probing(storage);
  uint32_t capabilities = storage->capabilities();

  // Links.
  if (capabilities & fs_nolinks) {
    flags |= abilityNoLinks;
    feedback->messagef(kLevelAlways, "filesystem does not support links by definition");
  } else {
    const char* noLinks = "filesystem does not support links";
    const TString link = appendPath(probeFolder, "testlink");
    // A relative target with a trailing slash: a storage that rewrites it, for example by dropping
    // the slash, fails the byte comparison below and counts as having no links.
    const TString target("../../myfolder/");
    bool linksWork = false;
    // The loop runs once; each `break` leaves with `linksWork` still false, which leads to the
    // single place that sets the flag.
    do {
      storage->deleteFile(link, false, status);
      if (isConnectionFailure(storage, status)) return;
      if (status.isFailure()) break;
      storage->createLink(link, target, 0, status);
      if (isConnectionFailure(storage, status)) return;
      if (status.isFailure()) break;
      SNode node;
      bool exists = false;
      storage->statNode(link, node, exists, status);
      if (isConnectionFailure(storage, status)) return;
      // A storage that accepts the call but shows something other than a link under that path does
      // not support links.
      if (status.isFailure() || !exists || node.type != node_link) break;
      TString readBack;
      int32_t options = 0;
      storage->statLinkTarget(link, readBack, options, status);
      if (isConnectionFailure(storage, status)) return;
      if (status.isFailure() || !readBack.equalBytes(target)) {
        EErrorCode ignored;
        storage->deleteFile(link, false, ignored);
        break;
      }
      storage->deleteFile(link, false, status);
      if (isConnectionFailure(storage, status)) return;
      // A link that cannot be deleted again counts as unsupported, even though it was created and
      // read back correctly.
      linksWork = status.isSuccess();
    } while (false);
    if (linksWork) {
      feedback->messagef(kLevelAlways, "filesystem supports links");
    } else {
      flags |= abilityNoLinks;
      feedback->messagef(kLevelAlways, "%s", noLinks);
    }
    status.clear();
  }

  // Folder renames.
  feedback->messagef(kLevelAlways, "check filesystem rename folder support");
  const TString source = appendPath(probeFolder, "testFolderSrc");
  const TString destination = appendPath(probeFolder, "testFolderDst");
  const TString file = appendPath(probeFolder, "testFile");
  if (capabilities & fs_nofolderrename) {
    flags |= abilityNoFolderRename;
    feedback->messagef(kLevelAlways, "filesystem does not support renaming of folders by definition");
  } else {
    bool existed = false;
    storage->deleteNode(source, false, status);
    if (status.isFailure()) return;
    storage->deleteNode(destination, false, status);
    if (status.isFailure()) return;
    storage->createFolder(source, existed, status);
    if (status.isFailure()) return;
    storage->createFolder(destination, existed, status);
    if (status.isFailure()) return;
    // The folder gets a file so that the rename is tried on a folder with content.
    createEmptyFile(storage, appendPath(source, "testFile"), m_pFeedback, status);
    if (status.isFailure()) return;
    // Changes the parent and the name in one call, so a storage that can only rename in place is
    // reported as not supporting it.
    storage->renameNode(source, appendPath(destination, "newDstFolder"), status);
    if (isConnectionFailure(storage, status)) return;
    if (status.isFailure()) {
      flags |= abilityNoFolderRename;
      feedback->messagef(kLevelAlways, "filesystem does not support renaming of folders");
      status.clear();
    } else {
      feedback->messagef(kLevelAlways, "filesystem supports renaming of folders");
    }
    // Needed after a refused rename, when the source is still in place; after a successful one the
    // folder lies inside `destination` and goes with it.
    storage->deleteNode(source, false, status);
    if (status.isFailure()) return;
    storage->deleteNode(destination, false, status);
    if (status.isFailure()) return;
  }

  // File renames.
  feedback->messagef(kLevelAlways, "check filesystem file rename support");
  if (capabilities & fs_nofilerename) {
    flags |= abilityNoFileRename;
    feedback->messagef(kLevelAlways, "filesystem does not renaming files by definition");
    // The capability word has given the answer, so the probe counts as complete although no file
    // was renamed.
    flags |= abilityProbed;
    status.clear();
    return;
  }
  bool existed = false;
  storage->deleteFile(file, false, status);
  if (status.isFailure()) return;
  // Both rename tests use this folder, so it is made afresh here; the folder test may also have
  // been skipped and never have made it.
  storage->deleteNode(destination, false, status);
  if (status.isFailure()) return;
  storage->createFolder(destination, existed, status);
  if (status.isFailure()) return;
  createEmptyFile(storage, file, m_pFeedback, status);
  if (status.isFailure()) return;
  // Like the folder test, this moves the file into another folder and gives it a new name in the
  // same call.
  storage->renameNode(file, appendPath(destination, "0-testFile"), status);
  if (isConnectionFailure(storage, status)) return;
  if (status.isFailure()) {
    flags |= abilityNoFileRename;
    feedback->messagef(kLevelAlways, "filesystem does not support renaming of files");
    status.clear();
  } else {
    feedback->messagef(kLevelAlways, "filesystem supports renaming of files");
  }
  storage->deleteFile(file, false, status);
  if (status.isFailure()) return;
  storage->deleteNode(destination, false, status);
  if (status.isFailure()) return;
  flags |= abilityProbed;
  status.clear();
}
