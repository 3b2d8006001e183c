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

#include <jansson.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include <thread>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "platform/sharemount.h"
#include "storage/cloud/dropbox/CDropboxFileSystem.h"
#include "storage/cloud/google/CGoogleCloudFileSystem.h"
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
  fs.setup(CStorageLocation(url.c_str()), TString(storage.user.c_str()), TString(storage.password.c_str()));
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
  // A Swift just started on a busy machine can still answer 503 (or drop the sign-in) while its account
  // server warms up: the container is asked for again then, up to ten seconds. Any other answer is final.
  std::string made;
  for (int attempt = 0;; ++attempt) {
    made = server->signedRequest("PUT", "/v1/" + testsupport::SwiftServer::account() + "/" + kSwiftContainer);
    if (made.rfind("HTTP/1.1 201", 0) == 0 || made.rfind("HTTP/1.1 202", 0) == 0) break;
    const bool passing = made.empty() || made.rfind("HTTP/1.1 503", 0) == 0;
    if (attempt == 19 || !passing) {
      const std::string answer = made.empty() ? std::string("no answer") : made.substr(0, made.find("\r\n"));
      reason = "Swift did not make the container \"" + std::string(kSwiftContainer) + "\" (" + answer + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const int port = tls ? server->tlsPort() : server->port();
  storage.url = std::string(tls ? "swts" : "swt") + "://127.0.0.1:" + std::to_string(port) + "/" + kSwiftContainer +
                "/Backups";
  storage.user = testsupport::SwiftServer::user();
  storage.password = testsupport::SwiftServer::key();
  // A Swift just started can answer 503 for a while (its servers still warming up); the storage folder is
  // asked for again then, up to ten seconds.
  for (int attempt = 0;; ++attempt) {
    if (makeStorageThrough<COpenStackFileSystem>(storage, storage.url, reason)) break;
    if (attempt == 19 || reason.find(" 503") == std::string::npos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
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

// A short digest of `lines` (sorted first), so that two accounts of a store compare at a glance.
std::string shortDigest(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(all.data(), all.size(), digest, &size, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 6 && i < size; ++i)
    hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
  return hex;
}

std::string jsonText(json_t* value) {
  const char* text = json_string_value(value);
  return text ? std::string(text, json_string_length(value)) : "";
}

// The stand-in's store as the service tells it: `entries` gets one line per item (its name and its
// content's digest), `what` the count's words; a line saying so when the stand-in did not answer.
std::string standInAccount(SRunStorage& storage, const std::string& what,
                           void (*read)(json_t* state, std::vector<std::string>& entries)) {
  auto* standIn = static_cast<testsupport::CCloudStandIn*>(storage.server.get());
  const std::string state = standIn->state();
  json_error_t error;
  json_t* root = json_loadb(state.data(), state.size(), JSON_ALLOW_NUL, &error);
  if (!root) return "the stand-in did not tell its store";
  std::vector<std::string> entries;
  read(root, entries);
  json_decref(root);
  return "the stand-in holds " + std::to_string(entries.size()) + " " + what + " (digest " + shortDigest(entries) +
         "); its store is written to " + standIn->storeFolder() + " when it stops";
}

// Drive: every item (folders and files) with its id, title and content.
void readDriveItems(json_t* state, std::vector<std::string>& entries) {
  const char* id;
  json_t* item;
  json_object_foreach(json_object_get(state, "items"), id, item) {
    entries.push_back(std::string(id) + " " + jsonText(json_object_get(item, "title")) + " " +
                      jsonText(json_object_get(item, "content_sha256")));
  }
}

// Cloud Storage: the objects of the run's bucket.
const char* const kCloudBucket = "tessaly";
void readBucketObjects(json_t* state, std::vector<std::string>& entries) {
  json_t* bucket = json_object_get(json_object_get(state, "buckets"), kCloudBucket);
  const char* name;
  json_t* item;
  json_object_foreach(json_object_get(bucket, "objects"), name, item) {
    entries.push_back(std::string(name) + " " + jsonText(json_object_get(item, "content_sha256")));
  }
}

// Dropbox: every item by path (a file's content as the state gives it).
void readDropboxItems(json_t* state, std::vector<std::string>& entries) {
  const char* path;
  json_t* item;
  json_object_foreach(json_object_get(state, "items"), path, item) {
    const std::string content = jsonText(json_object_get(item, "content"));
    entries.push_back(std::string(path) + " " + shortDigest({content}));
  }
}

std::string driveListing(SRunStorage& storage) {
  return standInAccount(storage, "items (folders and files)", &readDriveItems);
}
std::string bucketListing(SRunStorage& storage) {
  return standInAccount(storage, std::string("objects in the bucket \"") + kCloudBucket + "\"", &readBucketObjects);
}
std::string dropboxListing(SRunStorage& storage) {
  return standInAccount(storage, "items (folders and files)", &readDropboxItems);
}

// The feedback of the sign-in: the stop check only (the run-server's signals end the whole process).
class CSignInFeedback : public COperationFeedback {};

// The product's own sign-in through `fs` (set up with the storage's URL and no login): its consent
// address, printed, opened in headless Chromium as the user's browser (a profile made anew in
// `folder`/browser that trusts the run's authority), and the account and credential it hands out.
bool signInThroughBrowser(const std::string& folder, CBaseFileSystem& fs, std::string& account,
                          std::string& credential, std::string& reason) {
  const std::string browser = testsupport::chromiumProgram();
  if (browser.empty()) {
    reason = "chromium is not installed (the sign-in opens the consent page in it)";
    return false;
  }
  CSignInFeedback feedback;
  fs.setFeedback(&feedback);
  TString address, signedIn, secret;
  EErrorCode status;
  fs.oauth2Request(address, status);
  if (status.isFailure()) {
    fs.setFeedback(nullptr);
    reason = std::string("no consent address: ") + status.m_message.c_str();
    return false;
  }
  const std::string profile = folder + "/browser";
  std::system(("rm -rf '" + profile + "'").c_str());
  if (::mkdir(profile.c_str(), 0700) != 0 ||
      !testsupport::chromiumTrustAuthority(profile, testsupport::testCertificates().caCertificate, reason)) {
    fs.setFeedback(nullptr);
    if (reason.empty()) reason = "cannot make " + profile;
    return false;
  }
  std::printf("sign-in: the consent page %s opens in headless Chromium\n", address.c_str());
  std::fflush(stdout);
  std::string page;
  std::thread opened([&] { page = testsupport::chromiumDump(browser, address.c_str(), profile); });
  fs.oauth2(signedIn, secret, status);
  opened.join();
  fs.setFeedback(nullptr);
  if (status.isFailure()) {
    reason = std::string("the sign-in failed: ") + status.m_message.c_str();
    return false;
  }
  std::printf("sign-in: the browser said: %s\n",
              page.find("successfully") != std::string::npos ? "signed in" : "nothing readable");
  std::fflush(stdout);
  account = signedIn.c_str();
  credential = secret.c_str();
  return true;
}

// A stand-in of `service` with its folder (and store) in `place`/service, and the run's application
// set to trust it and to sign in on a free loopback port.
std::shared_ptr<testsupport::CCloudStandIn> startStandIn(const SRunPlace& place, const char* service,
                                                         std::string& reason) {
  auto server = std::make_shared<testsupport::CCloudStandIn>(service);
  if (!server->keepFolderAt(place.folder + "/service", true)) {
    reason = "cannot make the folders in " + place.folder;
    return nullptr;
  }
  // Tokens carry a prefix of this run, so that a look through what the run wrote can find them.
  setenv("STANDIN_TOKEN_PREFIX", ("tok-" + randomHex(8) + "-").c_str(), 1);
  const bool started = server->start(reason);
  unsetenv("STANDIN_TOKEN_PREFIX");
  if (!started || !trustRunAuthority(reason) || !startSockets(reason)) return nullptr;
  setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);
  return server;
}

// The facts every stand-in kind gives alike.
void describeStandIn(const std::shared_ptr<testsupport::CCloudStandIn>& server, SRunStorage& storage) {
  storage.onDisk = server->storeFolder();
  storage.pid = server->pid();
  storage.host = server->hostPort();
  storage.logs = {server->requestLog(), server->errorLog()};
  storage.server = server;
}

// The google stand-in's refresh token of the storage revoked, its access tokens dropped: the kept job's
// token is void, as when the user withdrew the application's access.
bool voidGoogleToken(SRunStorage& storage) {
  auto* standIn = static_cast<testsupport::CCloudStandIn*>(storage.server.get());
  json_t* body = json_pack("{s:[s],s:[]}", "revoked", storage.password.c_str(), "access");
  char* text = json_dumps(body, JSON_COMPACT);
  const bool done = text && standIn->setState(text);
  std::free(text);
  json_decref(body);
  return done;
}

template <class TFileSystem>
bool signInDrive(const std::string& folder, SRunStorage& storage, std::string& reason) {
  TFileSystem fs;
  fs.setup(CStorageLocation(storage.url.c_str()), TString(), TString());
  std::string account, credential;
  if (!signInThroughBrowser(folder, fs, account, credential, reason)) return false;
  storage.user = account;
  storage.password = credential;
  return true;
}

bool startGoogleDrive(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  auto server = startStandIn(place, "google", reason);
  if (!server) return false;
  if (!testsupport::writeGoogleSettings(server->hostPort())) {
    reason = "cannot write the cloud settings";
    return false;
  }
  storage.url = "gdr://" + server->hostPort() + "/Tessaly";
  describeStandIn(server, storage);
  const std::string folder = place.folder;
  storage.signIn = [folder](SRunStorage& signed_, std::string& why) {
    return signInDrive<CGoogleDriveV2FileSystem>(folder, signed_, why);
  };
  if (!storage.signIn(storage, reason) ||
      !makeStorageThrough<CGoogleDriveV2FileSystem>(storage, storage.url, reason))
    return false;
  storage.note = "signed in as " + storage.user + " through the consent page";
  storage.listing = &driveListing;
  storage.makeStorage = &makeStorageThrough<CGoogleDriveV2FileSystem>;
  storage.voidToken = &voidGoogleToken;
  return true;
}

// The Cloud Storage project the run's bucket belongs to (the storage's user name).
const char* const kCloudProject = "tessaly-run";

bool signInCloudStorage(const std::string& folder, SRunStorage& storage, std::string& reason) {
  CGoogleCloudFileSystem fs;
  fs.setup(CStorageLocation(storage.url.c_str()), TString(kCloudProject), TString());
  std::string account, credential;
  if (!signInThroughBrowser(folder, fs, account, credential, reason)) return false;
  storage.user = kCloudProject;
  storage.password = credential;
  return true;
}

bool startGoogleCloud(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  auto server = startStandIn(place, "google", reason);
  if (!server) return false;
  if (!testsupport::writeGoogleSettings(server->hostPort())) {
    reason = "cannot write the cloud settings";
    return false;
  }
  const std::string bucket = "gcl://" + server->hostPort() + "/" + kCloudBucket;
  storage.url = bucket + "/Backups";
  describeStandIn(server, storage);
  const std::string folder = place.folder;
  storage.signIn = [folder](SRunStorage& signed_, std::string& why) { return signInCloudStorage(folder, signed_, why); };
  if (!storage.signIn(storage, reason)) return false;
  // The bucket first (kept from an earlier run, or made now), then the storage folder in it.
  CGoogleCloudFileSystem fs;
  fs.setup(CStorageLocation(bucket.c_str()), TString(storage.user.c_str()), TString(storage.password.c_str()));
  EErrorCode status;
  bool existed = false;
  fs.createFolder(TString(bucket.c_str()), existed, status);
  EErrorCode ignored;
  fs.destroy(ignored);
  if (status.isFailure()) {
    reason = "cannot make the bucket " + bucket + ": " + status.m_message.c_str();
    return false;
  }
  if (!makeStorageThrough<CGoogleCloudFileSystem>(storage, storage.url, reason)) return false;
  storage.note = "signed in for the project " + storage.user + " through the consent page; the bucket \"" +
                 kCloudBucket + "\"";
  storage.listing = &bucketListing;
  storage.makeStorage = &makeStorageThrough<CGoogleCloudFileSystem>;
  storage.voidToken = &voidGoogleToken;
  return true;
}

bool startDropbox(const SRunPlace& place, SRunStorage& storage, std::string& reason) {
  auto server = startStandIn(place, "dropbox", reason);
  if (!server) return false;
  if (!testsupport::writeDropboxSettings(server->hostPort(0), server->hostPort(1))) {
    reason = "cannot write the cloud settings";
    return false;
  }
  storage.url = "drp://" + server->hostPort() + "/Tessaly";
  describeStandIn(server, storage);
  // A plain client sends and fetches files on the content host.
  storage.host = server->hostPort(1);
  const std::string folder = place.folder;
  storage.signIn = [folder](SRunStorage& signed_, std::string& why) {
    return signInDrive<CDropboxFileSystem>(folder, signed_, why);
  };
  if (!storage.signIn(storage, reason) || !makeStorageThrough<CDropboxFileSystem>(storage, storage.url, reason))
    return false;
  storage.note = "signed in as " + storage.user + " through the consent page";
  storage.listing = &dropboxListing;
  storage.makeStorage = &makeStorageThrough<CDropboxFileSystem>;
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
      {"gcs", "Google Cloud Storage (the stand-in), signed in", &startGoogleCloud},
      {"dropbox", "Dropbox (the stand-in), signed in", &startDropbox},
  };
  return kinds;
}

}  // namespace runservers
