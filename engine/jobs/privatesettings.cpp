/*
 * Saves a settings record so that its content sits under owner-only permissions. Where the target
 * differs from the location, an empty file is created and made private first, the record is
 * serialized into it, and a rename puts it in place. Otherwise the record is written straight to
 * the location and made private afterwards. Both ways end with a flush of the parent folder.
 */
#include "engine/jobs/privatesettings.h"

#include "foundation/pathutil.h"

namespace {

void makePrivate(CBaseFileSystem* fileSystem, const TString& path, EErrorCode& status) {
  SAttributes attributes;
  // The attribute is decimal text: octal 0600 is 6 * 64, so "384" is stored.
  attributes.attributes[TString("attr_mode")] = TString("%i", 0600);
  fileSystem->setAttr(path, attributes, status);
}

}  // namespace

void savePrivateSettings(IFileSerializeBase& record, TString& location, CBaseFileSystem* fileSystem,
                         CCalculate* calculate, COperationFeedback* feedback, EErrorCode& status) {
  TString target;
  prepareSettingsSave(location, fileSystem, target, status);
  if (status.isFailure()) return;
  const bool replace = !target.equalBytes(location);
  // Takes the outcome of the clean-up deletions, so a missing leftover is no error and a failed
  // deletion cannot overwrite the failure being reported.
  EErrorCode scratch;
  if (replace) {
    // A leftover of an interrupted save could carry other permissions: start from a new file.
    fileSystem->deleteFile(target, false, scratch);
    int32_t handle = -1;
    fileSystem->openFile(target, false, true, false, false, -1, handle, status);
    if (status.isSuccess()) fileSystem->closeFile(handle, false, status);
    if (status.isSuccess()) makePrivate(fileSystem, target, status);
    if (status.isFailure()) {
      status.addPrefix("cannot serialize, ");
      fileSystem->deleteFile(target, false, scratch);
      return;
    }
  }
  SEncryptionParams params;
  params.counterMode = 1;
  SSha256 sha;
  record.serialize(false, target, params, sha, fileSystem, calculate, feedback, status, true, true);
  // A retried write may have made the file anew.
  if (status.isSuccess()) makePrivate(fileSystem, target, status);
  if (replace) {
    // The rename waits until the content and the permissions are both complete; a failure before
    // it leaves the location untouched.
    if (status.isSuccess()) fileSystem->renameNode(target, location, status);
    if (status.isFailure()) {
      fileSystem->deleteFile(target, false, scratch);
      return;
    }
  }
  if (status.isFailure()) return;
  // Comes after the rename, so that the flush covers the folder's changed entry.
  fileSystem->flushFolder(parentFolder(location), status);
  if (status.isFailure()) return;
  status.clear();
}
