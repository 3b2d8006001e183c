#include "filesystem/TSettingsFile.h"

#include <cstdlib>

#include "filesystem/CAutoFileHandle.h"
#include "filesystem/nodeoperations.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

void serializeSettingsStream(const SSettingsStreamFile& file, TString& buffer, EErrorCode& status, bool overwrite,
                             bool sync) {
  const TString& path = file.m_path;
  const SEncryptionParams& params = file.m_params;
  CBaseFileSystem* fileSystem = file.m_fileSystem;
  sealSettingsFrame(file.m_compressed, buffer, file.m_sha, file.m_calculate, status);
  if (status.isFailure()) return;
  // The image is made before the file is opened, so a failure to encrypt leaves the file untouched.
  TString image;
  if (params.key.isEmpty()) {
    image = buffer;
  } else {
    cryptBuffer(params.counterMode, buffer, image, params, params.ivName, true, status);
    if (status.isFailure()) {
      status.addPrefix("cannot serialize, ");
      return;
    }
  }
  buffer = TString();
  // Readers refuse larger files, so none is written.
  if (image.length() > kSettingsFrameLimit) {
    status.setFailuref("cannot serialize, file %s of %i bytes would be larger than a settings file may be",
                       path.c_str(), image.length());
    return;
  }

  CReconnectStep step(fileSystem, reconnect_upload, file.m_feedback, nullptr);
  for (;;) {
    if (step.attempt() > 0) {
      fileSystem->deleteFile(path, false, status);
      if (status.isFailure()) {
        status.addPrefix("cannot serialize, ");
        return;
      }
    }
    {
      int32_t handle = -1;
      fileSystem->openFile(path, false, overwrite, false, false, -1, handle, status);
      if (status.isSuccess()) {
        CAutoFileHandle guard(fileSystem, handle, &status);
        fileSystem->writeFile(handle, image, status);
        if (status.isSuccess()) {
          fileSystem->closeFile(handle, sync, status);
          // A failed flush leaves the handle open: the guard closes it.
          if (status.isSuccess()) guard.release();
        }
      }
    }
    if (status.isSuccess()) break;
    if (step.afterFailure(status) != reconnect_again) {
      status.addPrefix("cannot serialize, ");
      return;
    }
  }
  step.recordSuccess();
  status.clear();
}

void deserializeSettingsStream(const SSettingsStreamFile& file, TString& stream, EErrorCode& status,
                               int64_t knownSize) {
  const TString& path = file.m_path;
  CBaseFileSystem* fileSystem = file.m_fileSystem;
  int64_t size = knownSize;
  if (size < 0) {
    fileSystem->fileSize(path, size, status);
    if (status.isFailure()) {
      status.addPrefix("cannot deserialize, ");
      return;
    }
  }
  if (size > kSettingsFrameLimit) {
    status.setFailuref("cannot deserialize, file %s of %lli bytes is larger than a settings file may be",
                       path.c_str(), static_cast<long long>(size));
    return;
  }

  TString image;
  CReconnectStep step(fileSystem, reconnect_download, file.m_feedback, nullptr);
  for (;;) {
    {
      int32_t handle = -1;
      fileSystem->openFile(path, true, false, false, false, -1, handle, status);
      if (status.isSuccess()) {
        CAutoFileHandle guard(fileSystem, handle, &status);
        bool endOfFile = false;
        fileSystem->readFile(handle, static_cast<int32_t>(size), image, endOfFile, status);
        if (status.isSuccess()) {
          fileSystem->closeFile(handle, false, status);
          guard.release();
        }
      }
    }
    if (status.isSuccess()) break;
    if (step.afterFailure(status) != reconnect_again) {
      status.addPrefix("cannot deserialize, ");
      return;
    }
  }

  openSettingsFrame({file.m_compressed, path, image}, file.m_params, file.m_sha, file.m_calculate, stream, status);
  if (status.isFailure()) return;
  step.recordSuccess();
  status.clear();
}

void prepareSettingsLoad(TString& location, CBaseFileSystem* fileSystem, bool& present, EErrorCode& status) {
  present = false;
  if (!normalizeStoragePath(location)) {
    status.setFailuref("cannot load settings %s, path is not valid", location.c_str());
    return;
  }
  // One look answers both: whether a file is there and its size.
  bool isFile = false;
  int64_t size = 0;
  fileSystem->isFileExist(location, isFile, status, &size);
  if (status.isFailure()) return;
  present = isFile && size > 0;
  status.clear();
}

void prepareSettingsSave(TString& location, CBaseFileSystem* fileSystem, TString& target, EErrorCode& status,
                         bool secret) {
  if (!normalizeStoragePath(location)) {
    status.setFailuref("cannot save settings %s, not a valid path", location.c_str());
    return;
  }
  makeSureFolderExists(fileSystem, parentFolder(location), status);
  if (status.isFailure()) return;
  target = (fileSystem->capabilities() & fs_nofilerename) ? location : location + ".tmp";
  if (secret) {
    // The file is private before the first byte of the secret reaches it.
    int32_t handle = -1;
    fileSystem->openFile(target, false, true, false, false, -1, handle, status);
    if (status.isSuccess()) fileSystem->closeFile(handle, false, status);
    if (status.isSuccess()) setSettingsMode(fileSystem, target, kSecretSettingsMode, status);
    if (status.isFailure()) {
      status.addPrefix(TString("cannot save settings %s, ", location.c_str()).c_str());
      return;
    }
  }
  status.clear();
}

namespace {

// The permission bits the saved file keeps: those of the file at `location` or, when `location` is a
// link, of the regular file the link points to (one step, resolved by the storage's own answers,
// never followed by an operation). None (false) when there is no such file: the new file then keeps
// the storage's default. A link's own bits (0777 on most systems) are never taken.
bool modeToKeep(CBaseFileSystem* fileSystem, const TString& location, uint32_t& mode) {
  EErrorCode scratch;
  TString file = location;
  SNode node;
  bool exists = false;
  fileSystem->statNode(file, node, exists, scratch);
  if (scratch.isFailure() || !exists) return false;
  if (node.type == node_link) {
    TString linkTarget;
    int32_t options = 0;
    fileSystem->statLinkTarget(file, linkTarget, options, scratch);
    if (scratch.isFailure() || linkTarget.isEmpty()) return false;
    file = linkTarget.startsWith("/") ? linkTarget : appendPath(parentFolder(location), linkTarget);
    fileSystem->statNode(file, node, exists, scratch);
    if (scratch.isFailure() || !exists) return false;
  }
  if (node.type != node_file) return false;
  SAttributes old;
  fileSystem->getAttr(file, old, scratch);
  const TString* text = scratch.isSuccess() ? old.attributes.lookup(TString("attr_mode")) : nullptr;
  if (!text) return false;
  mode = static_cast<uint32_t>(atoi(text->c_str())) & 0777;
  return true;
}

}  // namespace

void setSettingsMode(CBaseFileSystem* fileSystem, const TString& path, uint32_t mode, EErrorCode& status) {
  SAttributes carried;
  carried.attributes[TString("attr_mode")] = TString("%u", mode);
  fileSystem->setAttr(path, carried, status);
}

void finishSettingsSave(const TString& location, const TString& target, CBaseFileSystem* fileSystem,
                        EErrorCode& status, bool secret) {
  if (target.equalBytes(location)) {
    // Written in place: a secret file is made private even when an older one was not.
    if (secret && status.isSuccess()) setSettingsMode(fileSystem, location, kSecretSettingsMode, status);
    if (status.isSuccess()) fileSystem->flushFolder(parentFolder(location), status);
    return;
  }
  EErrorCode scratch;
  if (status.isSuccess()) {
    // A settings file that someone made private stays private after the replacement.
    uint32_t mode = 0;
    if (!secret && modeToKeep(fileSystem, location, mode)) setSettingsMode(fileSystem, target, mode, status);
    if (status.isSuccess()) {
      // Replaces a link at the location with the new file; nothing is written through the link.
      fileSystem->renameNode(target, location, status);
      // The new file's name is durable before the save reports success.
      if (status.isSuccess()) {
        fileSystem->flushFolder(parentFolder(location), status);
        if (status.isSuccess()) status.clear();
        return;
      }
    }
  }
  // The old file stays as it was; the unfinished new one goes.
  fileSystem->deleteFile(target, false, scratch);
}
