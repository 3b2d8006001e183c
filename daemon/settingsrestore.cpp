/*
 * Replaces the server settings with bytes from standard input, but only after a staged copy of
 * them has loaded as settings. restoreSettingsFromCommandLine reads the input and fixes the
 * target; restoreServerSettings checks the size, stages, loads and saves. One status runs through
 * these steps, and its outcome is what gets printed.
 */
#include "daemon/settingsrestore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CCalculate.h"
#include "foundation/pathutil.h"
#include "platform/filesync.h"
#include "platform/paths.h"
#include "platform/standardinput.h"
#include "platform/tempfolder.h"

namespace {

// Writes `bytes` as a new file of mode 0600 at `path`, flushed; false with errno's text in `reason`.
bool writePrivateFile(const std::string& path, const std::string& bytes, std::string& reason) {
  // O_EXCL turns an existing name into an error, so the bytes go into a file created here and not
  // into one already present.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = std::string("cannot create ") + path + ": " + strerror(errno);
    return false;
  }
  bool ok = platform::writeWhole(fd, bytes.data(), bytes.size());
  if (ok && fsync(fd) != 0) ok = false;
  // The reason is built before close, which could overwrite errno.
  if (!ok) reason = std::string("cannot write ") + path + ": " + strerror(errno);
  close(fd);
  return ok;
}

}  // namespace

void restoreServerSettings(const std::string& bytes, const TString& location, CBaseFileSystem* fileSystem,
                           EErrorCode& status) {
  status.clear();
  if (bytes.empty()) {
    status.setFailure("the restored server settings are empty");
    return;
  }
  if (bytes.size() > kMaxRestoredSettings) {
    status.setFailuref("the restored server settings are larger than %zu bytes", kMaxRestoredSettings);
    return;
  }
  makeSureFolderExists(fileSystem, parentFolder(location), status);
  if (status.isFailure()) return;
  // Read from a place only this process can reach, so that what is read is what was handed over.
  std::string privateFolder = std::string(location.c_str()) + ".XXXXXX";
  // The X's are replaced in place, so privateFolder holds the real name from here on.
  if (const int error = platform::mkdtempAnyX(privateFolder.data())) {
    status.setFailuref("cannot restore server settings, cannot create a private folder: %s", strerror(error));
    return;
  }
  const std::string staged = privateFolder + "/restored.settings";
  std::string reason;
  if (!writePrivateFile(staged, bytes, reason)) {
    status.setFailuref("cannot restore server settings, %s", reason.c_str());
  } else {
    CServerSessings settings(TString(staged.c_str()), fileSystem, &g_daemonFeedback, &g_calculate);
    settings.load(status);
    // A successful status is not enough: m_bloaded must also be set before the old file may be
    // replaced.
    if (status.isSuccess() && !settings.m_bloaded) status.setFailure("the file was refused");
    if (status.isFailure()) {
      status.addPrefix("the restored server settings cannot be read, ");
    } else {
      // The object was loaded from the staged file; changing its location makes save write to the
      // real one.
      settings.m_location = location;
      settings.save(status);
    }
  }
  // Success and failure both pass here. The file goes first so the folder is empty, and scratch
  // keeps a cleanup error out of status.
  unlink(staged.c_str());
  EErrorCode scratch;
  fileSystem->deleteNode(TString(privateFolder.c_str()), false, scratch);
}

int restoreSettingsFromCommandLine() {
  // Oversized input arrives one byte over the limit, so the size check refuses it instead of
  // accepting a cut-off file.
  const std::string input = platform::readStandardInput(kMaxRestoredSettings);
  CUnixFileSystem fileSystem;
  fileSystem.setFeedback(&g_daemonFeedback);
  EErrorCode status;
  restoreServerSettings(input, TString(platform::resolveFixedPath("/Users/Shared/tessaly/server.settings").c_str()),
                        &fileSystem, status);
  return printCommandResult("restore-settings", status);
}
