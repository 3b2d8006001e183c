#include "engine/controller/storagechecks.h"
#include "engine/format/storageformat.h"
#include "engine/kit/engineversion.h"

#include <strings.h>

#include "engine/runs/CBackup.h"
#include "engine/kit/CLogFeedback.h"
#include "filesystem/mountpoints.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CStorageLocation.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

const char* const kH1 = "how-to-prepare-external-drive.html";
const char* const kH2 =
    "does-tessaly-overwrite-files-and-folders-that-are-already-on-the-destination-disk-or-network-server.html";
const char* const kH3 = "path-limitation.html";
const char* const kH4 = "bit-to-bit-transfer.html";
const char* const kH5 = "tessaly-backup-storage-hierarchy.html";
const char* const kNotBootable = "Your backup will not be bootable";
const char* const kEscaped = "Files and folders with these names will be escaped";

class CProblems {
 public:
  CProblems(array<SLocationProblem>& problems, const TString& site) : m_problems(problems), m_site(site) {}
  void add(int32_t severity, const TString& title, const TString& summary, const TString& details, const char* page) {
    SLocationProblem problem;
    problem.m_severity = severity;
    problem.m_title = title;
    problem.m_summary = summary;
    problem.m_details = details;
    problem.m_helpUrl = m_site + "/" + page;
    m_problems.add(problem);
  }

 private:
  array<SLocationProblem>& m_problems;
  TString m_site;
};

bool sameNoCase(const TString& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Lists the names at the storage's top that are neither its layout nor the system's own.
void findForeignItems(CBaseFileSystem& storage, const TString& location, array<TString>& foreign,
                      EErrorCode& status) {
  map<TString, bool> ignoredNames;
  array<TString> systemPaths;
  systemExcludePaths(systemPaths);
  for (const TString& path : systemPaths) {
    const int32_t slash = path.reverseFind('/');
    ignoredNames[slash < 0 ? path.c_str() : path.c_str() + slash + 1] = true;
  }
  for (const char* name : {".DS_Store", ".fseventsd", ".Trashes", ".Spotlight-V100", "._.Trashes", "._."})
    ignoredNames[name] = true;
  int32_t handle = -1;
  storage.openFolder(location, handle, status);
  if (status.isFailure()) return;
  bool finished = false;
  while (!finished) {
    list<TString> names;
    storage.listFolder(handle, 1000, names, finished, status);
    if (status.isFailure()) break;
    for (const TString& name : names) {
      bool service = false;
      isServiceFileName(name, service, status);
      if (status.isFailure()) break;
      if (!service && !ignoredNames.contains(name.c_str())) foreign.add(name);
      status.clear();
    }
    if (status.isFailure()) break;
  }
  EErrorCode closing;
  storage.closeFolder(handle, closing);
}

// The findings of the probes that the storage does not declare itself.
void addAbilityProblems(CProblems& found, uint32_t namespaceFlags, uint32_t abilityFlags, uint32_t capabilities) {
  if (namespaceFlags & ns_shortpaths)
    found.add(1, TString("Short filesystem namespace"),
              TString("Filesystem only supports short names. Double-click for details."),
              TString("The names of files and folders will be truncated to 8 characters"), kH3);
  if ((abilityFlags & abilityNoLinks) && !(capabilities & fs_nolinks))
    found.add(1, TString("Links not available"), TString("Filesystem does not support links. Double-click for details."),
              TString("Links will be saved in the .savenodes database"), kH4);
  if ((abilityFlags & abilityNoFolderRename) && !(capabilities & fs_nofolderrename))
    found.add(1, TString("Cannot move folders"),
              TString("Filesystem does not support moving folders. Double-click for details."),
              TString("All folders will have a generation prefix"), kH5);
  if ((abilityFlags & abilityNoFileRename) && !(capabilities & fs_nofilerename))
    found.add(1, TString("Cannot move files"), TString("Filesystem does not support moving files. Double-click for details."),
              TString("All files will have a generation prefix"), kH5);
}

// The findings of a local disk's root that keep a backup from starting the computer.
void addStartUpVolumeProblems(CProblems& found, const map<TString, TString>& volume) {
  const TString type = volume.valueForKey("attr_ftype");
  if (!sameNoCase(type, "hfs"))
    found.add(1, TString("Filesystem is %s formatted", type.c_str()),
              TString("Format your disk as HFS+ to make it bootable. Double-click for details."),
              TString(kNotBootable), kH1);
  if (!(volume.valueForKey("journaled") == "yes"))
    found.add(1, TString("Filesystem is not journaled"),
              TString("Format your disk as HFS+ journaled to make it bootable. Double-click for details."),
              TString(kNotBootable), kH1);
  if (!(volume.valueForKey("case-sensitive") == "no"))
    found.add(1, TString("Filesystem is not case preserving"),
              TString("Format your disk as HFS+ case preserving to make it bootable. Double-click for details."),
              TString(kNotBootable), kH1);
  const TString* scheme = volume.lookup("part_scheme");
  if (scheme && !sameNoCase(*scheme, "IOGUIDPartitionScheme"))
    found.add(1, TString("Disk have %s scheme", scheme->c_str()),
              TString("Format your disk as GUID partition scheme to make it bootable. Double-click for details."),
              TString(kNotBootable), kH1);
  if (const TString* schemeError = volume.lookup("part_scheme_err"))
    found.add(1, TString("Cannot get partition scheme"),
              TString("Error %s. Double-click for details.", schemeError->c_str()), TString(kNotBootable), kH1);
}

// The findings of the volume that holds the location, where the storage can tell its facts. Fails
// with the volume query's failure.
void addVolumeProblems(CProblems& found, CBaseFileSystem& storage, const TString& location, EErrorCode& status) {
  const uint32_t capabilities = storage.capabilities();
  if (capabilities & fs_nomountpointstat) return;
  map<TString, TString> volume;
  storage.statMountPoint(location, volume, status);
  if (status.isFailure()) return;
  const TString* type = volume.lookup("attr_ftype");
  if (type && *type == "msdos")
    found.add(1, TString("Filesystem does not support large files"),
              TString("Filesystem does not support large files. Double-click for details."),
              TString("All files bigger 4GB should be excluded"), kH1);
  if (!(capabilities & fs_localdisk)) return;
  TString mountPoint;
  EErrorCode mountStatus;
  mountPointWithPath(&storage, location, mountPoint, mountStatus);
  if (mountStatus.isSuccess() && mountPoint == location) addStartUpVolumeProblems(found, volume);
}

// The names the storage will escape.
void addNamespaceProblems(CProblems& found, uint32_t namespaceFlags) {
  const struct {
    uint32_t flag;
    const char* title;
    const char* summary;
  } kNamespaces[] = {
      {ns_windows, "Windows filesystem namespace", "NTFS disallows some characters. Double-click for details."},
      {ns_terminal, "Terminal filesystem namespace",
       "Filesystem supports terminal control characters. Double-click for details."},
      {ns_nospaceedges, "Filenames may not begin or end with spaces",
       "Filesystem does not support filenames that begin or end with spaces. Double-click for details."},
      {ns_nocrlf, "Filenames may not have caret control symbols",
       "Filesystem does not support filenames with caret control symbols. Double-click for details."},
      {ns_notrailingdot, "Filenames may not have dots at the end of their names",
       "Filesystem does not support filenames with dots at the end. Double-click for details."},
  };
  for (const auto& entry : kNamespaces)
    if (namespaceFlags & entry.flag)
      found.add(0, TString(entry.title), TString(entry.summary), TString(kEscaped), kH3);
}

}  // namespace

bool checkStorageProblems(CDPBackupList& controller, const SLocationCheck& check, array<SLocationProblem>& problems,
                          TString& error) {
  problems.removeAll();
  CProblems found(problems, check.m_helpSite);
  // The check's lines go into a log of its own, which a failed check hands on for upload.
  const TString logName("storageproblems");
  CLogFeedback log(&logName);
  CStatistic statistic{};
  CBackup engine(&log, &statistic);
  // Parsed once here: the engine's storage and this check's paths take the one value.
  engine.m_option.setStorageLocation(CStorageLocation(check.m_url));
  engine.m_option.m_storageUser = check.m_user;
  engine.m_option.m_storagePassword = check.m_password;
  EErrorCode status;

  auto failed = [&]() {
    error = status.m_message;
    if (!status.isStopped() && controller.m_applicationFeedback)
      controller.m_applicationFeedback->addLog(log.m_log.m_path, status);
    return false;
  };

  CReentrantScope entered(engine.m_guard, status);
  if (!entered.owns()) return failed();
  engine.initHistoryFileSystem(false, status);
  if (status.isFailure() || !engine.m_pStorageFileSystem) return failed();
  CBaseFileSystem& storage = *engine.m_pStorageFileSystem;
  CFileSystemGuard release(&storage);
  log.messagef(kLevelAlways, "version: %s", kEngineVersion);
  const TString location = storage.storageLocation().text();
  makeSureFolderExists(&storage, location, status);
  if (status.isFailure()) return failed();

  // Writability: a failure other than the network's is the one finding.
  const TString testFolder = appendPath(location, TString("testFolder"));
  bool existed = false;
  storage.createFolder(testFolder, existed, status);
  if (status.isSuccess()) storage.deleteNode(testFolder, true, status);
  if (status.isFailure()) {
    if (status.m_bNetwork) return failed();
    found.add(2, TString("Location %s is not writable", location.c_str()),
              TString("Location %s is not writable. Double-click for details.", location.c_str()),
              TString("Error: %s", status.m_message.c_str()), kH1);
    status.clear();
    return true;
  }

  const TString computerFolder = computerFolderPath(location);
  storage.createFolder(computerFolder, existed, status);
  if (status.isFailure()) return failed();
  if (!check.m_probes) {
    status.setFailure("cannot check storage problems, the storage probes are not available");
    return failed();
  }
  uint32_t namespaceFlags = 0, abilityFlags = 0;
  check.m_probes(storage, computerFolder, &log, namespaceFlags, abilityFlags, status);
  if (status.isFailure()) return failed();

  // Foreign items: anything but the storage layout and the system's own names.
  array<TString> foreign;
  findForeignItems(storage, location, foreign, status);
  if (status.isFailure()) return failed();
  if (foreign.count() > 0) {
    const TString named = foreign.count() >= 2 ? foreign[0] + ", " + foreign[1] : foreign[0];
    found.add(1, TString("Backup storage is not empty"),
              TString("Backup storage contains items %s, and others. Double-click for details.", named.c_str()),
              TString("All files and folders will be moved to the \"_files\" folder."), kH2);
  }

  addAbilityProblems(found, namespaceFlags, abilityFlags, storage.capabilities());
  addVolumeProblems(found, storage, location, status);
  if (status.isFailure()) return failed();
  addNamespaceProblems(found, namespaceFlags);
  status.clear();
  return true;
}
