#include "tests/support/program/runservers.h"

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <openssl/rand.h>

#include <thread>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "platform/sharemount.h"
#include "storage/cloud/google/CGoogleDriveV2FileSystem.h"
#include "storage/cloud/openstack/COpenStackFileSystem.h"
#include "tests/support/ApacheServer.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/SambaServer.h"
#include "tests/support/SshServer.h"
#include "tests/support/SwiftServer.h"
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
  // The benchmark's plain client (lftp) lists folders through a GET of their index.
  server->listFoldersForGet();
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

bool mountSmbForClient(SRunStorage& storage, std::string& mountPoint, std::string& reason) {
  if (storage.clientMount.empty()) {
    std::unique_ptr<platform::IShareMountOperation> operation = platform::createShareMountOperation();
    const int started = operation->start("smb://127.0.0.1/share", storage.user, storage.password);
    if (started != 0) {
      reason = platform::shareMountErrorText(started);
      return false;
    }
    platform::SShareMountStatus result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (operation->status(result) == 0 && result.state != 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (result.state != 2) {
      operation->cancel();
      reason = "the share was not mounted within a minute";
      return false;
    }
    if (result.error != 0) {
      reason = platform::shareMountErrorText(result.error) + (result.detail.empty() ? "" : ": " + result.detail);
      return false;
    }
    storage.clientMount = result.mountPoint;
  }
  mountPoint = storage.clientMount;
  return true;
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
  storage.mountForClient = &mountSmbForClient;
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

// The sockets' set-up of the product (the TLS client context with "rootCerts.pem" as it stands), once
// the services are started: it blocks SIGPIPE, which their processes must not inherit.
bool startSockets(std::string& reason) {
  EErrorCode status;
  CSocket::initilization(status);
  if (status.isFailure()) reason = status.m_message.c_str();
  return status.isSuccess();
}

// The storage folder with its ".computer", made through the product's own back-end as a user's first
// set-up makes it.
bool makeCloudStorage(CBaseFileSystem& fs, const std::string& url, std::string& reason) {
  EErrorCode status;
  bool existed = false;
  fs.createFolder(TString(url.c_str()), existed, status);
  if (status.isSuccess()) fs.createFolder(TString((url + "/.computer").c_str()), existed, status);
  EErrorCode ignored;
  fs.destroy(ignored);
  if (status.isFailure()) reason = "cannot make the storage folder " + url + ": " + status.m_message.c_str();
  return status.isSuccess();
}

const char* const kSwiftContainer = "tessaly";

std::string swiftListing(SRunStorage& storage) {
  auto* swift = static_cast<testsupport::SwiftServer*>(storage.server.get());
  const std::string answer =
      swift->signedRequest("GET", "/v1/" + testsupport::SwiftServer::account() + "/" + kSwiftContainer + "?format=plain");
  const size_t body = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return "Swift did not list the container";
  std::istringstream names(answer.substr(body + 4));
  std::string name, first;
  int count = 0;
  while (std::getline(names, name)) {
    if (name.empty()) continue;
    if (count++ == 0) first = name;
  }
  return "Swift lists " + std::to_string(count) + " objects in the container \"" + kSwiftContainer + "\" (the first: " +
         first + ")";
}

// One more storage folder at `url` through the kind's back-end, signed in with the storage's login.
template <class TFileSystem>
bool makeStorageThrough(SRunStorage& storage, const std::string& url, std::string& reason) {
  TFileSystem fs;
  fs.setup(TString(url.c_str()), TString(storage.user.c_str()), TString(storage.password.c_str()));
  return makeCloudStorage(fs, url, reason);
}

bool startSwift(const SRunPlace& place, SRunStorage& storage, std::string& reason, bool tls) {
  auto server = std::make_shared<testsupport::SwiftServer>();
  if (!server->keepFolderAt(place.folder + "/server")) {
    reason = "cannot make the folders in " + place.folder;
    return false;
  }
  if (!server->start(reason)) return false;
  if (tls && !trustRunAuthority(reason)) return false;
  if (!startSockets(reason)) return false;
  const std::string made =
      server->signedRequest("PUT", "/v1/" + testsupport::SwiftServer::account() + "/" + kSwiftContainer);
  if (made.rfind("HTTP/1.1 201", 0) != 0 && made.rfind("HTTP/1.1 202", 0) != 0) {
    reason = "Swift did not make the container \"" + std::string(kSwiftContainer) + "\"";
    return false;
  }
  const int port = tls ? server->tlsPort() : server->port();
  storage.url = std::string(tls ? "swts" : "swt") + "://127.0.0.1:" + std::to_string(port) + "/" + kSwiftContainer +
                "/Backups";
  storage.user = testsupport::SwiftServer::user();
  storage.password = testsupport::SwiftServer::key();
  if (!makeStorageThrough<COpenStackFileSystem>(storage, storage.url, reason)) return false;
  storage.onDisk = server->devicesFolder();
  // Swift's processes (servers, proxies, memcached) are children of this program: its process stands
  // for the whole service (its own share of the processor while a backup runs is nil).
  storage.pid = ::getpid();
  storage.host = "127.0.0.1:" + std::to_string(port);
  storage.path = "/v1/" + testsupport::SwiftServer::account() + "/" + kSwiftContainer;
  storage.logs = {server->logFile()};
  storage.note = "signed in with tempauth's account " + storage.user + " (v1); objects under " + storage.onDisk;
  storage.listing = &swiftListing;
  storage.makeStorage = &makeStorageThrough<COpenStackFileSystem>;
  storage.server = server;
  return true;
}

bool startPlainSwift(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  return startSwift(place, storage, reason, false);
}

bool startTlsSwift(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  return startSwift(place, storage, reason, true);
}

std::string standInListing(SRunStorage& storage) {
  auto* standIn = static_cast<testsupport::CCloudStandIn*>(storage.server.get());
  const std::string state = standIn->state();
  int items = 0;
  // Each item of the store is one "mimeType" entry in the state's JSON.
  for (size_t at = state.find("\"mimeType\""); at != std::string::npos; at = state.find("\"mimeType\"", at + 1)) ++items;
  return "the stand-in holds " + std::to_string(items) + " items (folders and files); its store is written to " +
         standIn->storeFolder() + " when it stops";
}

// The feedback of the sign-in: the stop check only (the run-server's signals end the whole process).
class CSignInFeedback : public COperationFeedback {};

bool startGoogleDrive(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  const std::string browser = testsupport::chromiumProgram();
  if (browser.empty()) {
    reason = "chromium is not installed (the sign-in opens the consent page in it)";
    return false;
  }
  auto server = std::make_shared<testsupport::CCloudStandIn>("google");
  if (!server->keepFolderAt(place.folder + "/service", true)) {
    reason = "cannot make the folders in " + place.folder;
    return false;
  }
  // Tokens carry a prefix of this run, so that a look through what the run wrote can find them.
  setenv("STANDIN_TOKEN_PREFIX", ("tok-" + randomHex(8) + "-").c_str(), 1);
  const bool started = server->start(reason);
  unsetenv("STANDIN_TOKEN_PREFIX");
  if (!started) return false;
  if (!trustRunAuthority(reason) || !startSockets(reason)) return false;
  if (!testsupport::writeGoogleSettings(server->hostPort())) {
    reason = "cannot write the cloud settings";
    return false;
  }
  setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);

  // The product's own sign-in: its consent address opened in headless Chromium as the user's browser
  // (trusting the run's authority through its own profile, made anew each run).
  storage.url = "gdr://" + server->hostPort() + "/Tessaly";
  CSignInFeedback feedback;
  CGoogleDriveV2FileSystem fs;
  fs.setup(TString(storage.url.c_str()), TString(), TString());
  fs.setFeedback(&feedback);
  TString address, account, refresh;
  EErrorCode status;
  fs.oauth2Request(address, status);
  if (status.isFailure()) {
    reason = std::string("no consent address: ") + status.m_message.c_str();
    return false;
  }
  const std::string profile = place.folder + "/browser";
  std::system(("rm -rf '" + profile + "'").c_str());
  if (::mkdir(profile.c_str(), 0700) != 0 ||
      !testsupport::chromiumTrustAuthority(profile, testsupport::testCertificates().caCertificate, reason)) {
    if (reason.empty()) reason = "cannot make " + profile;
    return false;
  }
  std::printf("sign-in: the consent page %s opens in headless Chromium\n", address.c_str());
  std::fflush(stdout);
  std::string page;
  std::thread opened([&] { page = testsupport::chromiumDump(browser, address.c_str(), profile); });
  fs.oauth2(account, refresh, status);
  opened.join();
  if (status.isFailure()) {
    reason = std::string("the sign-in failed: ") + status.m_message.c_str();
    return false;
  }
  storage.user = account.c_str();
  storage.password = refresh.c_str();
  if (!makeStorageThrough<CGoogleDriveV2FileSystem>(storage, storage.url, reason)) return false;
  storage.onDisk = server->storeFolder();
  storage.pid = server->pid();
  storage.host = server->hostPort();
  storage.logs = {server->requestLog(), server->errorLog()};
  storage.note = "signed in as " + storage.user + " through the consent page (the browser said: " +
                 (page.find("successfully") != std::string::npos ? "signed in" : "nothing readable") + ")";
  storage.listing = &standInListing;
  storage.makeStorage = &makeStorageThrough<CGoogleDriveV2FileSystem>;
  storage.server = server;
  return true;
}

}  // namespace

void unmountForClient(SRunStorage& storage) {
  if (storage.clientMount.empty()) return;
  platform::unmountShare(storage.clientMount);
  storage.clientMount.clear();
}

const std::vector<SRunKind>& runKinds() {
  static const std::vector<SRunKind> kinds = {
      {"webdav", "WebDAV on apache2", &startPlainWebdav},
      {"webdavs", "WebDAV over TLS on apache2", &startTlsWebdav},
      {"ftp", "FTP on vsftpd", &startFtp},
      {"sftp", "SFTP on OpenSSH, password login", &startPasswordSftp},
      {"sftp-key", "SFTP on OpenSSH, RSA key login", &startKeySftp},
      {"smb", "a share of smbd, mounted", &startSmb},
      {"zvf", "another computer's wardend on 127.0.0.2", &startZvf},
      {"swift", "a Swift object store (all-in-one)", &startPlainSwift},
      {"swifts", "a Swift object store over TLS", &startTlsSwift},
      {"gdrive", "Google Drive (the stand-in), signed in", &startGoogleDrive},
  };
  return kinds;
}

}  // namespace runservers
