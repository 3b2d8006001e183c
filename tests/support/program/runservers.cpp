#include "tests/support/program/runservers.h"

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/rand.h>

#include "net/rootcertificates.h"
#include "tests/support/ApacheServer.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/SambaServer.h"
#include "tests/support/SshServer.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/VsftpdServer.h"

namespace runservers {

namespace {

bool makeFolder(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// A storage folder as a user prepares it: the folder with its ".computer" (the storage description's
// folder, which a backup expects to find).
bool makeStorageFolder(const std::string& path) {
  return makeFolder(path, 0755) && makeFolder(path + "/.computer", 0755);
}

uid_t g_owner = 0;
gid_t g_group = 0;
int giveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::lchown(path, g_owner, g_group) == 0 ? 0 : -1;
}

// Gives a storage kept from an earlier run, and everything in it, to this run's login account (the
// accounts of the servers are made anew by every run).
bool giveTree(const std::string& folder, const std::string& account, std::string& reason) {
  const passwd* entry = ::getpwnam(account.c_str());
  if (!entry) {
    reason = "no account " + account;
    return false;
  }
  g_owner = entry->pw_uid;
  g_group = entry->pw_gid;
  if (::nftw(folder.c_str(), giveEntry, 32, FTW_PHYS) != 0) {
    reason = "cannot give " + folder + " to the login account: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string randomHex(int bytes) {
  unsigned char raw[32];
  RAND_bytes(raw, bytes);
  std::string out;
  for (int i = 0; i < bytes; ++i) out += "0123456789abcdef"[raw[i] >> 4], out += "0123456789abcdef"[raw[i] & 15];
  return out;
}

bool startFtp(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (!account.ok()) {
    reason = "no login account for vsftpd: " + account.why();
    return false;
  }
  auto server = std::make_shared<testsupport::CVsftpdServer>();
  storage.onDisk = place.folder + "/storage";
  if (!server->keepFolderAt(place.folder + "/server") || !makeStorageFolder(storage.onDisk) ||
      !giveTree(storage.onDisk, account.name(), reason)) {
    if (reason.empty()) reason = "cannot make the folders in " + place.folder;
    return false;
  }
  server->useStorage(storage.onDisk);
  if (!server->start(reason)) return false;
  storage.url = server->url();
  storage.pid = server->pid();
  storage.host = "127.0.0.1:" + std::to_string(server->port());
  storage.path = storage.onDisk;
  storage.user = server->user();
  storage.password = server->password();
  storage.logs = {server->logFile()};
  storage.server = server;
  return true;
}

// The run's application trusts the run's authority as a user would: its certificate appended to
// "rootCerts.pem" (made with the built-in certificates first when missing). The authority of an
// earlier run goes: each run makes its own.
bool trustRunAuthority(std::string& reason) {
  const testsupport::STestCertificates& certificates = testsupport::testCertificates();
  if (!certificates.ok) {
    reason = "no test authority: " + certificates.error;
    return false;
  }
  EErrorCode status;
  installRootCertificates(status);
  if (status.isFailure()) {
    reason = status.m_message.c_str();
    return false;
  }
  const std::string path = rootCertificatesPath().c_str();
  std::string text;
  testsupport::readFileBytes(path, text);
  const std::string marker = "# make run: the test authority of the servers it starts\n";
  const size_t earlier = text.find(marker);
  if (earlier != std::string::npos) text.resize(earlier);
  text += marker + certificates.caPem;
  // Replaced whole through a new file, so the name never holds a part of it.
  const std::string fresh = path + ".new";
  if (!testsupport::writeFileBytes(fresh, text) || ::chmod(fresh.c_str(), 0644) != 0 ||
      ::rename(fresh.c_str(), path.c_str()) != 0) {
    reason = "cannot add the test authority to " + path;
    return false;
  }
  return true;
}

bool startWebdav(const SRunPlace& place, SRunStorage& storage, std::string& reason, bool tls) {
  if (tls && !trustRunAuthority(reason)) return false;
  auto server = std::make_shared<testsupport::ApacheServer>();
  if (!server->keepFolderAt(place.folder)) {
    reason = "cannot make the folders in " + place.folder;
    return false;
  }
  if (!server->start(reason)) return false;
  if (!server->makeFolder("storage/.computer")) {
    reason = "cannot make the storage folder of apache2";
    return false;
  }
  storage.url = tls ? server->tlsUrl("/storage") : server->url("/storage");
  storage.pid = server->pid();
  storage.host = "127.0.0.1:" + std::to_string(tls ? server->tlsPort() : server->port());
  storage.path = "/dav";
  storage.user = server->user();
  storage.password = server->password();
  storage.onDisk = server->onDisk("storage");
  storage.logs = {server->accessLog(), server->errorLog()};
  storage.server = server;
  return true;
}

bool startPlainWebdav(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  return startWebdav(place, storage, reason, false);
}

bool startTlsWebdav(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  return startWebdav(place, storage, reason, true);
}

bool startSftp(const SRunPlace& place, SRunStorage& storage, std::string& reason, bool key) {
  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (!account.ok()) {
    reason = "no login account for sshd: " + account.why();
    return false;
  }
  auto server = std::make_shared<testsupport::CSshServer>();
  storage.onDisk = place.folder + "/storage";
  if (!server->keepFolderAt(place.folder + "/server") || !makeStorageFolder(storage.onDisk) ||
      !giveTree(storage.onDisk, account.name(), reason)) {
    if (reason.empty()) reason = "cannot make the folders in " + place.folder;
    return false;
  }
  storage.password = account.password();
  if (key) {
    // The client's key is kept with the server; only the key file's path reaches the job list.
    const std::string keyFile = place.folder + "/client_rsa";
    if (::access(keyFile.c_str(), R_OK) != 0 && !testsupport::makeSshKey("rsa", keyFile, reason)) return false;
    if (!server->authorizeKey(account.name(), keyFile + ".pub")) {
      reason = "cannot authorise the client key for " + account.name();
      return false;
    }
    server->setAuthenticationMethods("publickey");
    storage.password = "usekey://" + keyFile;
  }
  if (!server->start(reason)) return false;
  storage.url = "sftp://" + server->address() + storage.onDisk;
  storage.pid = server->pid();
  storage.host = server->address();
  storage.path = storage.onDisk;
  storage.user = account.name();
  storage.logs = {server->logFile()};
  storage.server = server;
  return true;
}

bool startPasswordSftp(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  return startSftp(place, storage, reason, false);
}

bool startKeySftp(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  return startSftp(place, storage, reason, true);
}

bool startSmb(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  auto server = std::make_shared<testsupport::SambaServer>();
  if (!server->keepFolderAt(place.folder)) {
    reason = "cannot make the folders in " + place.folder;
    return false;
  }
  if (!server->start(reason)) return false;
  storage.onDisk = server->shareFolder() + "/storage";
  if (!makeStorageFolder(storage.onDisk) || !giveTree(storage.onDisk, server->user(), reason)) {
    if (reason.empty()) reason = "cannot make the storage folder in the share";
    return false;
  }
  storage.url = "smb://127.0.0.1/share/storage";
  storage.pid = server->pid();
  storage.user = server->user();
  storage.password = server->password();
  storage.logs = {server->logFile()};
  std::ifstream kinds("/proc/filesystems");
  std::stringstream text;
  text << kinds.rdbuf();
  const bool kernel = text.str().find("\tcifs\n") != std::string::npos || text.str().find("\tsmb3\n") != std::string::npos;
  storage.note = kernel ? "the share is mounted through the kernel (mount.cifs)"
                        : "the share is mounted through smbnetfs (FUSE): this kernel has no SMB file system";
  storage.server = server;
  return true;
}

void writeWardendLog(SRunStorage& storage) {
  auto* wardend = static_cast<testsupport::CZvfWardend*>(storage.server.get());
  if (wardend && wardend->running() && !storage.logs.empty())
    testsupport::writeFileBytes(storage.logs.front(), wardend->process().log());
}

bool startZvf(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  if (::geteuid() != 0) {
    reason = "the second wardend runs as root";
    return false;
  }
  if (::access(place.wardend.c_str(), X_OK) != 0) {
    reason = "no wardend program at " + place.wardend;
    return false;
  }
  auto server = std::make_shared<testsupport::CZvfWardend>(place.wardend);
  server->setRemoteUser("tessaly run", randomHex(16));
  server->keepFoldersAt(place.folder);
  if (!server->start(reason)) return false;
  storage.onDisk = place.folder + "/root/storage";
  if (!makeStorageFolder(storage.onDisk)) {
    reason = "cannot make " + storage.onDisk;
    return false;
  }
  storage.url = server->remoteUrl(storage.onDisk).c_str();
  storage.pid = server->process().pid();
  storage.user = server->remoteUser();
  storage.password = server->remotePassword();
  storage.logs = {place.folder + "/wardend.log"};
  storage.beforeStop = &writeWardendLog;
  storage.server = server;
  return true;
}

}  // namespace

const std::vector<SRunKind>& runKinds() {
  static const std::vector<SRunKind> kinds = {
      {"webdav", "WebDAV on apache2", &startPlainWebdav},
      {"webdavs", "WebDAV over TLS on apache2", &startTlsWebdav},
      {"ftp", "FTP on vsftpd", &startFtp},
      {"sftp", "SFTP on OpenSSH, password login", &startPasswordSftp},
      {"sftp-key", "SFTP on OpenSSH, RSA key login", &startKeySftp},
      {"smb", "a share of smbd, mounted", &startSmb},
      {"zvf", "another computer's wardend on 127.0.0.2", &startZvf},
  };
  return kinds;
}

}  // namespace runservers
