/*
 * Replaces the installed application bundle with the one from a signed image. The image and its
 * signature are first copied into a private folder, and the signature check, the link check and
 * the extraction all work on those copies. Only then does the folder beside the installed bundle
 * change: the new bundle is copied in whole under a temporary name, and two renames swap it into
 * place. A failed step fills the status and skips the steps after it, but the private folder is
 * still deleted at the end.
 */
#include "app/shell/updateinstall.h"

#include <string.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/services/updatecheck.h"
#include "app/shell/updateleftovers.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/filecopy.h"
#include "filesystem/nodecopy.h"
#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/SNode.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"
#include "platform/tempfolder.h"
#include "storage/servers/zip/CZipFileSystem.h"

namespace {

void failInstall(EErrorCode& status, const TString& reason) {
  status.setFailuref("cannot update, error %s", reason.c_str());
}

void failOpen(EErrorCode& status, const TString& reason) {
  status.setFailuref("cannot update: zip open error (%s)", reason.c_str());
}

// The image's archive read from the private copy and its bundle copied out into `target`: the
// archive's own refusals, no link anywhere, a folder "Tessaly.app" at the top.
bool extractBundle(const TString& image, const TString& privateFolder, const TString& target, CUnixFileSystem& unix,
                   CSystemConsoleFeedback& feedback, EErrorCode& status) {
  CZipFileSystem archive;
  EErrorCode opened;
  archive.openArchive(image, true, opened);
  if (opened.isFailure()) {
    failOpen(status, opened.m_message);
    return false;
  }
  // Every entry is checked before anything is extracted, so a link beside the bundle refuses the
  // image just as one inside it does.
  for (const CZipFileSystem::SRawEntry& entry : archive.rawEntries()) {
    if (entry.link) {
      failInstall(status, TString("the image holds the link %s", entry.name.c_str()));
      return false;
    }
  }
  SNode node;
  bool exists = false;
  EErrorCode looked;
  archive.statNode(TString("/") + kImageBundleName, node, exists, looked);
  if (!exists || node.type != node_folder) {
    failInstall(status, TString("the image holds no folder %s", kImageBundleName));
    return false;
  }
  EErrorCode copied;
  copyFolderBetween(&archive, TString("/") + kImageBundleName, &unix, target, &feedback, copied);
  if (copied.isFailure()) {
    failInstall(status, copied.m_message);
    return false;
  }
  // The archive keeps modes the tree does not: a program must stay a program.
  for (const CZipFileSystem::SRawEntry& entry : archive.rawEntries()) {
    // Any of the three execute bits counts: 0644 & 0111 is 0 and is skipped, while 0700 & 0111 is
    // 0100, so that file ends up as 0755.
    if (!(entry.permissions & 0111)) continue;
    // Entry names start at the archive's top, so this finds the extracted file only because the
    // caller's target is the bundle's name directly inside the private folder. Entries outside the
    // bundle were not copied; lstat fails for them and they are passed over.
    const TString path = privateFolder + "/" + entry.name;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && chmod(path.c_str(), 0755) != 0) {
      failInstall(status, TString("cannot set the mode of %s: %s", path.c_str(), strerror(errno)));
      return false;
    }
  }
  archive.destroy(looked);
  return true;
}

}  // namespace

bool installUpdateImage(const std::string& bundlePath, const TString& imagePath, const std::string& updateKey,
                        EErrorCode& status, CBaseFileSystem* fileSystem) {
  CSystemConsoleFeedback feedback;
  CLocalFileSystem local;
  local.setFeedback(&feedback);
  CBaseFileSystem& places = fileSystem ? *fileSystem : local;
  CUnixFileSystem unix;
  unix.setFeedback(&feedback);
  // "/Applications/Tessaly.app" gives the parent "/Applications". A path without a slash, or with
  // one at its end, is refused, since the new and old names are built beside the bundle.
  const size_t slash = bundlePath.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == bundlePath.size()) {
    failInstall(status, TString("the application's bundle %s has no folder", bundlePath.c_str()));
    return false;
  }
  const TString bundle(bundlePath.c_str());
  const TString parent(bundlePath.substr(0, slash).c_str());
  const TString newBundle = appendPath(parent, TString(kNewBundleName));
  const TString oldBundle = appendPath(parent, TString(kOldBundleName));

  std::string folder = platform::temporaryTemplate("/tmp/tessalyupdateXXXXXX");
  if (const int error = platform::mkdtempAnyX(folder.data())) {
    failInstall(status, TString("cannot create a private folder: %s", strerror(error)));
    return false;
  }
  // The folder's name is read only after the call above, which fills in the template's X
  // characters in place.
  const TString privateFolder(folder.c_str());
  const TString image = privateFolder + "/tessaly.dmg";
  const TString signature = privateFolder + "/tessaly.dmg.sig";
  const TString extracted = appendPath(privateFolder, TString(kImageBundleName));
  bool installed = false;
  // The steps run in a lambda so that each early return still reaches the deletion of the private
  // folder below.
  [&] {
    EErrorCode step;
    copyFileBetween(&unix, &unix, imagePath, image, {.m_feedback = &feedback}, step);
    if (step.isFailure()) return failOpen(status, step.m_message);
    copyFileBetween(&unix, &unix, imagePath + ".sig", signature, {.m_feedback = &feedback}, step);
    if (step.isFailure()) return failInstall(status, TString("cannot read the image's signature: %s", step.m_message.c_str()));
    std::string reason;
    // This comes before extractBundle, so the archive reader only gets bytes whose signature has
    // matched.
    if (!imageSignedWithKey(local, image, signature, updateKey, reason)) return failInstall(status, TString(reason.c_str()));
    if (!extractBundle(image, privateFolder, extracted, unix, feedback, status)) return;

    // Both names must be free before the copy and the first rename; the installed bundle still
    // stands under its own name here.
    for (const TString& leftover : {newBundle, oldBundle}) {
      if (!removeLeftoverBundle(std::string(leftover.c_str())))
        return failInstall(status, TString("cannot remove %s", leftover.c_str()));
    }
    // From here on the target is reached through `places`, which a caller can replace, while the
    // private folder is read through `unix`.
    copyFolderBetween(&unix, extracted, &places, newBundle, &feedback, step);
    if (step.isFailure()) return failInstall(status, step.m_message);
    places.renameNode(bundle, oldBundle, step);
    if (step.isFailure()) return failInstall(status, step.m_message);
    places.renameNode(newBundle, bundle, step);
    if (step.isFailure()) {
      // Without the new bundle in place the old one goes back, so an application stays installed.
      EErrorCode back;
      places.renameNode(oldBundle, bundle, back);
      return failInstall(status, step.m_message);
    }
    // The new bundle already stands under its final name, so the outcome of the flush does not
    // change the answer.
    installed = true;
    EErrorCode flushed;
    places.flushFolder(parent, flushed);
  }();
  EErrorCode removed;
  unix.deleteNode(privateFolder, false, removed);
  return installed;
}
