/*
 * Swaps the helper daemon's executable through requests to the running daemon, then has it restart
 * and waits until a newly started one answers. updateHelperDaemon runs replaceExecutable,
 * requestRestart and waitForRestart in that order, each only after the one before succeeded. One
 * EErrorCode passes through all three and ends up in the fallback's message box, so side lookups
 * and clean-up calls use error codes of their own. The file steps and the wait share one
 * CZvfFileSystem, while the restart request has a separate connection pool.
 */
#include "app/services/helperupdate.h"

#include <cstring>
#include <memory>
#include <string>

#include "app/services/helperinstall.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CLocalServerSettings.h"
#include "filesystem/filecopy.h"
#include "foundation/CCalculate.h"
#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/IUiPort.h"
#include "foundation/crypto.h"
#include "foundation/storageurl.h"
#include "platform/bundle.h"
#include "platform/paths.h"
#include "platform/sleep.h"
#include "platform/socketowner.h"
#include "protocol/CHelperToolNetworkConnections.h"
#include "protocol/CZvfFileSystem.h"
#include "protocol/CZvfNetworkConnections.h"

namespace {

const char* const kLocation = "zvf://localhost";

// The suffix is appended to the resolved path, so all three places lie in the same folder and each
// move between them is a plain rename.
TString daemonPlace(const char* suffix) {
  return TString((std::string(kLocation) + platform::resolveFixedPath(kHelperExecutable) + suffix).c_str());
}

// The SHA-256 of a whole file read through `fileSystem`.
void digestOf(CBaseFileSystem& fileSystem, const TString& path, std::string& digest, EErrorCode& status) {
  // Works on the bundle's local file and the daemon's copy alike. The digest is the raw 32 bytes,
  // not hex text, and is assigned only when every read and hash step succeeded.
  int32_t handle = -1;
  fileSystem.openFile(path, true, false, false, false, 0, handle, status);
  if (status.isFailure()) return;
  SSha256Context* context = nullptr;
  sha256Init(context, status);
  bool endOfFile = false;
  // Reads blocks of 65536 bytes until the end is reported. A failed sha256Init skips the loop, but
  // the file is still closed below.
  while (status.isSuccess() && !endOfFile) {
    TString block;
    fileSystem.readFile(handle, 0x10000, block, endOfFile, status);
    if (status.isSuccess() && block.length() > 0) sha256Update(context, block.data(), block.length(), status);
  }
  unsigned char bytes[32];
  if (status.isSuccess()) {
    sha256Final(context, bytes, status);
    if (status.isSuccess()) digest.assign(reinterpret_cast<char*>(bytes), 32);
  }
  sha256Free(context);
  // A failed close counts only when nothing failed earlier, so the first cause is the one
  // reported.
  EErrorCode closing;
  fileSystem.closeFile(handle, false, closing);
  if (status.isSuccess() && closing.isFailure()) status = closing;
}

// The file steps: old copy deleted, new copy made and checked, its owner and mode set, the running
// file moved aside and the new one put in its place. False with the failure in `status` (unprefixed).
bool replaceExecutable(CZvfFileSystem& daemon, COperationFeedback& feedback, EErrorCode& status) {
  const TString current = daemonPlace(""), fresh = daemonPlace(".new"), old = daemonPlace(".old");
  // Frees the name that the running executable is renamed to further down.
  daemon.deleteNode(old, false, status);
  if (status.isFailure()) return false;

  CLocalFileSystem* local = CLocalFileSystem::instance();
  const TString source((platform::mainBundle().path + "/Contents/Library/LaunchServices/" + kHelperLabel).c_str());
  SSha256 hash;
  CCalculate calculate;
  copyFileBetween(local, &daemon, source, fresh,
                  {.m_overwrite = true, .m_hash = &hash, .m_calculator = &calculate, .m_feedback = &feedback}, status);
  if (status.isFailure()) return false;
  // What the daemon will run must be what the bundle carries.
  std::string wanted, copied;
  // Both files are read back in full after the copy, so the comparison covers what the daemon has
  // stored and not merely what was sent to it.
  digestOf(*local, source, wanted, status);
  if (status.isSuccess()) digestOf(daemon, fresh, copied, status);
  if (status.isFailure()) return false;
  if (wanted != copied) {
    status.setFailure("the new copy of the helper tool differs from the bundle's");
    return false;
  }

  SAttributes attributes;
  attributes.attributes["attr_owner"] = "0";
  attributes.attributes["attr_group"] = "0";
  // The mode is passed as decimal text: 0544 is 5*64 + 4*8 + 4 = 356.
  attributes.attributes["attr_mode"] = "356";
  daemon.setAttr(fresh, attributes, status);
  if (status.isFailure()) return false;

  daemon.renameNode(current, old, status);
  if (status.isFailure()) {
    // The lookup has its own error code so that `status` keeps the rename's failure. That failure
    // is returned when the executable exists or when the lookup cannot tell.
    EErrorCode lookup;
    bool isFile = false;
    daemon.isFileExist(current, isFile, lookup);
    if (isFile || lookup.isFailure()) return false;
    status.clear();  // nothing to move aside
  }
  daemon.renameNode(fresh, current, status);
  return status.isSuccess();
}

// The restart request on a pool of its own.
void requestRestart(COperationFeedback& feedback, EErrorCode& status) {
  CZvfNetworkConnections pool;
  pool.m_feedback = &feedback;
  pool.m_port = platform::fixedPort(5642);
  pool.m_blocalHelper = true;
  sendRestartRequest(pool, urlServer(kLocation), status);
  // The outcome of closing is dropped, so `status` still tells whether the request itself
  // succeeded.
  EErrorCode ignored;
  pool.closeSessions(ignored);
}

// The wait: true once a daemon that listens anew answers.
bool waitForRestart(CZvfFileSystem& daemon, unsigned long oldListener, bool hadListener, EErrorCode& status) {
  // `status` is cleared at the start of an attempt, not at its end, so after the last one the
  // caller still has that attempt's message.
  for (int attempt = 1; attempt <= kRestartAttempts; ++attempt) {
    status.clear();
    // Without dropping the connection, the next request could go over the one made to the old
    // daemon.
    daemon.destroyThread(status);
    if (status.isFailure()) {
      status.addPrefix("cannot update daemon, ");
      return false;
    }
    status.clear();
    SNode node;
    bool exists = false;
    daemon.statNode(daemonPlace(""), node, exists, status);
    if (status.isSuccess()) {
      unsigned long listener = 0;
      // An answer alone may still come from the old daemon. With listener 4711 noted before the
      // request, finding 4711 again means another attempt, while 4950 ends the wait. When either
      // inode could not be read there is nothing to compare, and a successful answer is enough.
      if (!hadListener || platform::tcpListenerInode(platform::fixedPort(5642), listener) != 0 ||
          listener != oldListener)
        return true;
      status.setFailure("the helper tool has not restarted yet");
    }
    status.addPrefix("cannot update daemon, ");
    platform::sleepSeconds(1);
  }
  return false;
}

}  // namespace

void updateHelperDaemon(IUiPort* port) {
  IUiPort* ui = port ? port : consoleUiPort();
  CSystemConsoleFeedback feedback;
  auto daemon = std::make_unique<CZvfFileSystem>();
  daemon->setFeedback(&feedback);

  EErrorCode status;
  TString user, password;
  readLocalServerCredentials(user, password, status);
  daemon->setup(CStorageLocation(kLocation), user, password);
  bool done = false;
  if (status.isSuccess()) {
    if (!replaceExecutable(*daemon, feedback, status)) {
      status.addPrefix("cannot update server, ");
    } else {
      unsigned long listener = 0;
      // Must be read before the restart request. Read afterwards, it could already be the new
      // daemon's socket, and the wait would then take the new daemon for the old one.
      const bool hadListener = platform::tcpListenerInode(platform::fixedPort(5642), listener) == 0;
      requestRestart(feedback, status);
      if (status.isSuccess()) done = waitForRestart(*daemon, listener, hadListener, status);
    }
  }
  // The connection is given up before the message box opens, and its own error code keeps the
  // update's failure message intact for that box.
  EErrorCode ignored;
  daemon->destroy(ignored);
  daemon.reset();
  if (done) return;

  ui->showMessage("cannot update helper tool automatically",
                  TString("cannot update helper tool automatically: %s. To update the helper tool the hard way, your "
                          "password will be required.",
                          status.m_message.c_str()));
  blessHelperTool(status);
  if (status.isFailure())
    ui->showErrorAndExit("cannot install new helper tool",
                         TString("cannot install new helper tool %s", status.m_message.c_str()));
}
