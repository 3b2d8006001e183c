#include "filesystem/TSettingsFile.h"

#include "filesystem/CAutoFileHandle.h"
#include "filesystem/nodeoperations.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

void serializeSettingsStream(bool compressed, const TString& path, TString& buffer, const SEncryptionParams& params,
                             SSha256& sha, CBaseFileSystem* fileSystem, CCalculate* calculate,
                             COperationFeedback* feedback, EErrorCode& status, bool overwrite, bool sync) {
  sealSettingsFrame(compressed, buffer, sha, calculate, status);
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

  CReconnectStep step(fileSystem, reconnect_upload, feedback, nullptr);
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
        CAutoFileHandle guard(fileSystem, handle, &status, sync);
        fileSystem->writeFile(handle, image, status);
        if (status.isSuccess()) {
          fileSystem->closeFile(handle, false, status);
          guard.release();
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

void deserializeSettingsStream(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                               CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                               TString& stream, EErrorCode& status) {
  int64_t size = 0;
  fileSystem->fileSize(path, size, status);
  if (status.isFailure()) {
    status.addPrefix("cannot deserialize, ");
    return;
  }
  if (size > kSettingsFrameLimit) {
    status.setFailuref("cannot deserialize, file %s of %lli bytes is larger than a settings file may be",
                       path.c_str(), static_cast<long long>(size));
    return;
  }

  TString image;
  CReconnectStep step(fileSystem, reconnect_download, feedback, nullptr);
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

  openSettingsFrame(compressed, path, image, params, sha, calculate, stream, status);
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
  bool isFile = false;
  fileSystem->isFileExist(location, isFile, status);
  if (status.isFailure()) return;
  if (!isFile) {
    status.clear();
    return;
  }
  int64_t size = 0;
  fileSystem->fileSize(location, size, status);
  if (status.isFailure()) return;
  present = size > 0;
  status.clear();
}

void prepareSettingsSave(TString& location, CBaseFileSystem* fileSystem, TString& target, EErrorCode& status) {
  if (!normalizeStoragePath(location)) {
    status.setFailuref("cannot save settings %s, not a valid path", location.c_str());
    return;
  }
  makeSureFolderExists(fileSystem, parentFolder(location), status);
  if (status.isFailure()) return;
  target = (fileSystem->capabilities() & fs_nofilerename) ? location : location + ".tmp";
  status.clear();
}

void finishSettingsSave(const TString& location, const TString& target, CBaseFileSystem* fileSystem,
                        EErrorCode& status) {
  if (target.equalBytes(location)) return;
  EErrorCode scratch;
  if (status.isSuccess()) {
    // A settings file that someone made private stays private after the replacement.
    SAttributes old;
    fileSystem->getAttr(location, old, scratch);
    const TString* mode = scratch.isSuccess() ? old.attributes.lookup(TString("attr_mode")) : nullptr;
    if (mode) {
      SAttributes carried;
      carried.attributes[TString("attr_mode")] = *mode;
      fileSystem->setAttr(target, carried, status);
    }
    if (status.isSuccess()) {
      fileSystem->renameNode(target, location, status);
      if (status.isSuccess()) {
        status.clear();
        return;
      }
    }
  }
  // The old file stays as it was; the unfinished new one goes.
  fileSystem->deleteFile(target, false, scratch);
}
