// Making a copied system volume startable, and switching a volume's ownership setting on. Both change
// system settings of a volume, so they run in the helper daemon's object of this class.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/nodecopy.h"
#include "filesystem/mountpoints.h"
#include "filesystem/nodeoperations.h"
#include "filesystem/unixstatus.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/pathutil.h"
#include "foundation/systeminfo.h"
#include "platform/childprocess.h"
#include "platform/machineinfo.h"
#include "platform/toolpaths.h"

namespace {

// The system folders a copy of a system leaves out, parents before their children.
const char* const kSystemFolders[] = {
    "private",          "private/var",         "private/var/db",      "private/var/vm",
    "private/var/run",  "private/var/tmp",     "private/var/folders", "private/var/backups",
    "private/var/log",  "private/var/db/systemstats", "private/var/db/BootCaches", "private/var/db/crls",
    "private/tmp",
};

// Folders of a volume that must belong to the system's owner once the volume honours owners.
const char* const kSystemOwnedFolders[] = {".fseventsd", ".vol", ".Spotlight-V100", ".DocumentRevisions-V100"};

// The owner and group of the running system's devices folder: the reference for system folders.
const char* const kReferenceFolder = "/dev";

// The kept text names the macOS start-up tool; here "bless" is our own tool in platform/tools.
const char* const kBlessPrefix = "cannot bless os x volume, ";

// Runs the start-up tool on the volume and judges what it prints: nothing is success. A tool still
// running after five polls counts as success and is reaped later.
void runBless(const TString& volume, EErrorCode& status) {
  std::vector<std::string> argv = {platform::toolPath(platform::ESystemTool::bless), "-file",
                                   appendPath(volume, "System/Library/CoreServices/boot.efi").c_str(), "-folder",
                                   appendPath(volume, "System/Library/CoreServices").c_str()};
  platform::SChildTool tool;
  platform::EToolStartStep step;
  int error = platform::startTool(argv, tool, step);
  if (error != 0) {
    platform::closeToolOutput(tool);
    releaseToolLater(tool);
    setErrnoStatus(status, error, "%s%s", kBlessPrefix, toolStartFailureText(step));
    return;
  }

  platform::SToolWaitRules rules;
  rules.pollAgainOnOtherProcess = true;
  rules.pollAgainOnContinued = true;
  platform::SToolWait wait;
  platform::waitForTool(tool, rules, wait);
  TString output = toolOutputText(wait.output);
  switch (wait.end) {
    case platform::EToolEnd::running:
    case platform::EToolEnd::otherProcess:
    case platform::EToolEnd::continued:
      status.clear();
      break;
    case platform::EToolEnd::waitFailed:
      platform::closeToolOutput(tool);
      setErrnoStatus(status, wait.error, "%scan not waitpid", kBlessPrefix);
      break;
    case platform::EToolEnd::readFailed:
      platform::closeToolOutput(tool);
      setErrnoStatus(status, wait.error, "can not read result");
      break;
    case platform::EToolEnd::stopped:
      platform::closeToolOutput(tool);
      status.setFailuref("%sbless command stops, error %s", kBlessPrefix, output.c_str());
      break;
    case platform::EToolEnd::signalled:
      platform::closeToolOutput(tool);
      status.setFailuref("%sbless command failed, error %s", kBlessPrefix, output.c_str());
      break;
    case platform::EToolEnd::exited: {
      int closeError = platform::closeToolOutput(tool);
      if (closeError != 0)
        setErrnoStatus(status, closeError, "%scan close write end pipe", kBlessPrefix);
      else if (!output.isEmpty())
        status.setFailuref("%serror %s", kBlessPrefix, output.c_str());
      else
        status.clear();
      break;
    }
  }
  releaseToolLater(tool);
}

bool isSystemVersion(int major, int minor) {
  int systemMajor = 0, systemMinor = 0;
  return platform::systemVersionNumber(1, systemMajor) && platform::systemVersionNumber(2, systemMinor) &&
         systemMajor == major && systemMinor == minor;
}

}  // namespace

void CUnixFileSystem::makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) {
  TString devices = appendPath(volume, "dev");
  bool existed = false;
  createFolder(devices, existed, status);
  if (status.isFailure()) return;

  SAttributes wanted;
  wanted.attributes["attr_mode"] = "365";  // 0555
  SAttributes reference;
  getAttr(kReferenceFolder, reference, status);
  if (status.isFailure()) return;
  // Only what the reference has: an absent owner must not turn into owner 0.
  for (const char* key : {"attr_owner", "attr_group"})
    if (const TString* value = reference.attributes.lookup(key)) wanted.attributes[key] = *value;
  setAttr(devices, wanted, status);
  if (status.isFailure()) return;

  for (const char* name : kSystemFolders) {
    TString sourcePath = appendPath(sourceRoot, name);
    TString volumePath = appendPath(volume, name);
    SNode sourceNode, volumeNode;
    bool sourceExists = false, volumeExists = false;
    statNode(sourcePath, sourceNode, sourceExists, status);
    if (status.isFailure()) return;
    statNode(volumePath, volumeNode, volumeExists, status);
    if (status.isFailure()) return;
    if (!sourceExists || volumeExists) continue;
    // Only the folder itself, with the source folder's attributes.
    int64_t progressAmount = -1;
    int64_t bytesDone = -1;
    SAttributes attributes;
    SEncryptionParams noEncryption;
    SSha256 hash;
    CCalculate calculator;
    copyNodeBetween(this, this, sourcePath, volumePath,
                    {.m_progressAmount = &progressAmount,
                     .m_attributesOut = &attributes,
                     .m_attributesIn = &attributes,
                     .m_bytesDone = &bytesDone,
                     .m_encryption = &noEncryption,
                     .m_hash = &hash,
                     .m_calculator = &calculator,
                     .m_feedback = feedback()},
                    status);
    if (status.isFailure()) return;
  }

  runBless(volume, status);
}

void CUnixFileSystem::respectOwnership(const TString& volume, EErrorCode& status) {
  TString mountPoint;
  mountPointWithPath(this, volume, mountPoint, status);
  if (status.isFailure()) {
    status.addPrefix("cannot respect ownership, ");
    return;
  }
  if (mountPoint.isEmpty() || mountPoint == "/") {
    status.clear();  // the system's own volume is left as it is
    return;
  }

  bool enabled = false, noEntry = false;
  enableVolumeOwnership(false, mountPoint, enabled, noEntry, status);
  if (status.isFailure()) return;
  if (enabled) {
    if (feedback()) feedback()->messagef(1, "volume %s already respect ownership", mountPoint.c_str());
    status.clear();
    return;
  }

  if (feedback()) feedback()->messagef(1, "respect ownership for volume %s", mountPoint.c_str());
  enableVolumeOwnership(true, mountPoint, enabled, noEntry, status);
  if (status.isFailure()) {
    // Without root rights the local file system repeats the call through the helper daemon.
    if (geteuid() != 0) status.m_bAccessDenied = true;
    return;
  }

  SAttributes reference;
  getAttr(kReferenceFolder, reference, status);
  if (status.isFailure()) return;
  const TString& owner = reference.attributes.valueForKey("attr_owner");
  const TString& group = reference.attributes.valueForKey("attr_group");
  for (const char* name : kSystemOwnedFolders) {
    TString folder = appendPath(mountPoint, name);
    SNode node;
    bool exists = false;
    statNode(folder, node, exists, status);
    if (status.isFailure()) return;
    if (!exists) continue;
    SAttributes current;
    getAttr(folder, current, status);
    if (status.isFailure()) return;
    if (current.attributes.valueForKey("attr_owner") != owner || current.attributes.valueForKey("attr_group") != group) {
      setOwnerRecursively(this, folder, atoi(owner.c_str()), atoi(group.c_str()), status);
      if (status.isFailure()) return;
    }
  }

  // On system version 10.7 the setting is not read back.
  if (!isSystemVersion(10, 7)) {
    enableVolumeOwnership(false, mountPoint, enabled, noEntry, status);
    if (status.isFailure()) return;
    if (!enabled && !noEntry) {
      status.setFailure("ownership asked to be respect, but it did not");
      return;
    }
  }
  status.clear();
}
