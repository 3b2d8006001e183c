/*
 * Runs a private apache2 for tests: it writes accounts and a configuration into m_folder, spawns
 * the server on two free loopback ports and returns once both accept connections. start() comes
 * before files are put into the served folder, since it makes that folder. m_pid is positive only
 * while a spawned server has not been reaped, and stop() and the destructor depend on it. The
 * access log is the way back to the tests: requests() parses its lines, and clearRequests() moves
 * m_logStart, the number of lines to pass over.
 */
#include "tests/support/ApacheServer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificateAuthority.h"

// Handed to posix_spawn, so the server inherits the environment of the tests.
extern char** environ;

namespace testsupport {

namespace {

const char* const kModules = "/usr/lib/apache2/modules";
// Goes into the hash of each digest account and into AuthName of the configuration. The two must
// agree, or no digest login succeeds.
const char* const kDigestRealm = "tessaly-digest";

// Two digits for each byte, so 6 bytes give 12 characters. Hex digits hold no ':', which separates
// the fields of the account files.
std::string randomHex(int bytes) {
  std::vector<unsigned char> raw(static_cast<size_t>(bytes));
  RAND_bytes(raw.data(), bytes);
  std::string out;
  for (unsigned char b : raw) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// Hashes text and writes the result as lower-case hex or as base64, the two forms the account
// files need.
std::string digestOf(const EVP_MD* md, const std::string& text, bool hex) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), out, &length, md, nullptr);
  if (hex) {
    std::string h;
    for (unsigned int i = 0; i < length; ++i) h += "0123456789abcdef"[out[i] >> 4], h += "0123456789abcdef"[out[i] & 15];
    return h;
  }
  // EVP_EncodeBlock adds a zero byte after its output, hence the + 1. For the 20 bytes of SHA-1
  // that is 4 * 7 + 1 = 29 characters of room, of which 28 are kept by the resize.
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), out, static_cast<int>(length));
  b64.resize(static_cast<size_t>(n));
  return b64;
}

// Keeps empty parts, so n tabs always give n + 1 parts and a field keeps its position: "a", two
// tabs and "b" give three parts.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = line.find('\t', start)) != std::string::npos; start = at + 1)
    parts.push_back(line.substr(start, at - start));
  parts.push_back(line.substr(start));
  return parts;
}

}  // namespace

// The module is checked along with the program, because an apache2 without it could not serve
// WebDAV.
std::string ApacheServer::program() {
  if (access("/usr/sbin/apache2", X_OK) == 0 && access((std::string(kModules) + "/mod_dav_fs.so").c_str(), R_OK) == 0)
    return "/usr/sbin/apache2";
  return std::string();
}

// The first account also goes into m_accounts, so writeAccounts() treats it like those added
// later.
ApacheServer::ApacheServer() {
  m_user = 'u';
  m_user += randomHex(6);
  m_password = randomHex(12);
  m_accounts.emplace_back(m_user, m_password);
}

ApacheServer::~ApacheServer() { stop(); }

// The check matters beyond saving work: kill() with 0 or -1 would signal the process group or
// every process it may reach. Waiting reaps the child, and resetting m_pid makes a second call do
// nothing.
void ApacheServer::stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

// Only root may give files away, and only then does the server run under another account.
// Otherwise the files already belong to the user the server runs as.
void ApacheServer::giveToServer(const std::string& path) {
  if (geteuid() != 0) return;
  if (const passwd* account = getpwnam("www-data")) {
    if (chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) return;
  }
}

// Writes both files anew from m_accounts. A basic line is the name and the base64 SHA-1 of the
// password; a digest line is the name, the realm and the hex MD5 of "name:realm:password".
bool ApacheServer::writeAccounts() {
  std::string basic, digest;
  for (auto& [name, password] : m_accounts) {
    basic += name + ":{SHA}" + digestOf(EVP_sha1(), password, false) + "\n";
    digest += name + ":" + kDigestRealm + ":" + digestOf(EVP_md5(), name + ":" + kDigestRealm + ":" + password, true) + "\n";
  }
  // The server's processes read them at each login, and nobody else: as root they go to the server's
  // account, else the server runs as this one.
  bool ok = writeFileBytes(m_folder.sub("basic.passwd"), basic) &&
            writeFileBytes(m_folder.sub("digest.passwd"), digest);
  for (const char* name : {"basic.passwd", "digest.passwd"}) {
    // ok stands last so that chmod still runs for both files after an earlier failure.
    ok = chmod(m_folder.sub(name).c_str(), 0600) == 0 && ok;
    giveToServer(m_folder.sub(name));
  }
  return ok;
}

bool ApacheServer::addUser(const std::string& name, const std::string& password) {
  m_accounts.emplace_back(name, password);
  return writeAccounts();
}

// The path is appended as it is, so it must be empty or begin with '/'.
std::string ApacheServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/dav" + path;
}
std::string ApacheServer::tlsUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(m_tlsPort) + "/dav" + path;
}
std::string ApacheServer::digestUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/digest" + path;
}

// Makes one level after another: "a/b" makes a, then a/b. A level that exists already is fine. An
// empty path runs the loop once on the served folder itself and succeeds.
bool ApacheServer::makeFolder(const std::string& relative) {
  std::string path = folder();
  size_t start = 0;
  while (start <= relative.size()) {
    size_t at = relative.find('/', start);
    if (at == std::string::npos) at = relative.size();
    path += '/';
    path += relative.substr(start, at - start);
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    giveToServer(path);
    start = at + 1;
  }
  return true;
}

bool ApacheServer::putFile(const std::string& relative, const std::string& bytes) {
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos && !makeFolder(relative.substr(0, slash))) return false;
  const std::string path = onDisk(relative);
  if (!writeFileBytes(path, bytes)) return false;
  giveToServer(path);
  return true;
}

// Returns true only with both ports accepting connections. The account files are written once,
// while the configuration is written for each attempt, since it names the ports.
bool ApacheServer::start(std::string& reason) {
  const std::string apache = program();
  if (apache.empty()) {
    reason = "apache2 with mod_dav_fs is not installed (scripts/install-deps installs it)";
    return false;
  }
  const STestCertificates& certificates = testCertificates();
  if (!certificates.ok) {
    reason = "no test certificate: " + certificates.error;
    return false;
  }
  const std::string dir = m_folder.path();
  // The server's account must reach the served folder and the lock database through the temporary
  // folder, and read nothing else there.
  chmod(dir.c_str(), 0711);
  for (const char* sub : {"dav", "lock", "run", "logs"}) mkdir(m_folder.sub(sub).c_str(), 0755);
  giveToServer(m_folder.sub("dav"));
  giveToServer(m_folder.sub("lock"));
  if (!writeAccounts()) {
    reason = "cannot write the account files";
    return false;
  }
  // A port found free can be taken by another process before apache2 binds it, so a failed start
  // is tried again with new ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = unusedLoopbackPort();
    m_tlsPort = unusedLoopbackPort();
    if (m_tlsPort == m_port) continue;
    const std::string modules = kModules;
    std::ostringstream conf;
    conf << "ServerRoot " << dir << "\n"
         << "DefaultRuntimeDir " << dir << "/run\n"
         << "PidFile " << dir << "/run/apache2.pid\n"
         << "Mutex file:" << dir << "/run default\n"
         << "ServerName localhost\n"
         << "Listen 127.0.0.1:" << m_port << "\n"
         << "Listen 127.0.0.1:" << m_tlsPort << "\n";
    if (geteuid() == 0) conf << "User www-data\nGroup www-data\n";
    // Each name gives both the module's symbol and its file: dav_fs becomes dav_fs_module in
    // mod_dav_fs.so.
    for (const char* module : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic", "auth_digest",
                               "authz_user", "alias", "dav", "dav_fs", "ssl"})
      conf << "LoadModule " << module << "_module " << modules << "/mod_" << module << ".so\n";
    if (m_folderIndexes) {
      for (const char* module : {"dir", "autoindex"})
        conf << "LoadModule " << module << "_module " << modules << "/mod_" << module << ".so\n";
    }
    // The nine tab-separated fields of LogFormat are read by position in requests(), so a change
    // here needs the same change there.
    conf << "ErrorLog " << dir << "/logs/error.log\n"
         << "LogLevel warn\n"
         << "LogFormat \"%r\\t%>s\\t%u\\t%{Depth}i\\t%{Destination}i\\t%{Overwrite}i\\t%{Transfer-Encoding}i"
            "\\t%{Translate}i\\t%{Range}i\" tessaly\n"
         << "CustomLog " << dir << "/logs/access.log tessaly\n"
         << "KeepAliveTimeout 30\n"
         << "MaxKeepAliveRequests 0\n"
         << "DavLockDB " << dir << "/lock/DavLock\n"
         << "Alias /dav " << dir << "/dav\n"
         << "Alias /digest " << dir << "/dav\n"
         << "<Directory " << dir << "/dav>\n  Dav On\n  Options " << (m_folderIndexes ? "Indexes" : "None")
         << "\n  AllowOverride None\n</Directory>\n"
         << "<Location /dav>\n  AuthType Basic\n  AuthName tessaly\n  AuthBasicProvider file\n"
         << "  AuthUserFile " << dir << "/basic.passwd\n  Require valid-user\n</Location>\n"
         << "<Location /digest>\n  AuthType Digest\n  AuthName " << kDigestRealm << "\n"
         << "  AuthDigestProvider file\n  AuthUserFile " << dir << "/digest.passwd\n  Require valid-user\n</Location>\n"
         // A Destination naming 127.0.0.1 or localhost names this server on either port.
         << "<VirtualHost 127.0.0.1:" << m_port << ">\n  ServerName localhost\n  ServerAlias 127.0.0.1\n</VirtualHost>\n"
         << "<VirtualHost 127.0.0.1:" << m_tlsPort << ">\n  ServerName localhost\n  ServerAlias 127.0.0.1\n"
         << "  SSLEngine on\n  SSLProtocol -all +TLSv1.2 +TLSv1.3\n"
         << "  SSLCertificateFile " << certificates.serverCertificate << "\n"
         << "  SSLCertificateKeyFile " << certificates.serverKey << "\n</VirtualHost>\n";
    if (!writeFileBytes(m_folder.sub("apache2.conf"), conf.str())) {
      reason = "cannot write the apache2 configuration";
      return false;
    }
    // Empties the log of an earlier attempt or run, which is why m_logStart can go back to 0.
    writeFileBytes(m_folder.sub("logs/access.log"), "");
    m_logStart = 0;
    const std::string confPath = m_folder.sub("apache2.conf");
    // With -DFOREGROUND the server does not detach, so the spawned process is the one that stop()
    // signals and waits for.
    const char* argv[] = {apache.c_str(), "-f", confPath.c_str(), "-DFOREGROUND", nullptr};
    pid_t pid;
    if (posix_spawn(&pid, apache.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      reason = "cannot start apache2";
      return false;
    }
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      // A match means the child has been reaped and its id may be reused, so m_pid is cleared at
      // once.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;  // it ended: most likely a port was taken in the meantime; try others
      }
      if (loopbackPortAccepts(m_port) && loopbackPortAccepts(m_tlsPort)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the 15 seconds this ends a server that runs but does not answer; after the break above
    // it does nothing.
    stop();
  }
  std::ifstream log(m_folder.sub("logs/error.log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  reason = "apache2 did not start: " + text;
  return false;
}

// Reads the log from its start in each round, so found is emptied first and no request is counted
// twice. At the deadline it returns what there is, possibly fewer than atLeast, so callers must
// check the size.
std::vector<ApacheServer::SRequest> ApacheServer::requests(size_t atLeast, int timeoutMs) {
  std::vector<SRequest> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    found.clear();
    std::ifstream log(m_folder.sub("logs/access.log"));
    std::string line;
    size_t index = 0;
    while (std::getline(log, line)) {
      // Counts every line, also those dropped below as too short, just as clearRequests() does, so
      // both mean the same line.
      if (index++ < m_logStart) continue;
      const std::vector<std::string> parts = splitTabs(line);
      if (parts.size() < 9) continue;
      SRequest request;
      std::istringstream first(parts[0]);
      // The first field is the request line, such as "PUT /dav/a HTTP/1.1"; the protocol is left
      // unread.
      first >> request.method >> request.target;
      request.status = atoi(parts[1].c_str());
      request.user = parts[2];
      request.depth = parts[3];
      request.destination = parts[4];
      request.overwrite = parts[5];
      request.transferEncoding = parts[6];
      request.translate = parts[7];
      request.range = parts[8];
      found.push_back(request);
    }
    if (found.size() >= atLeast || std::chrono::steady_clock::now() >= deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Passes over the lines present now. A request answered but not yet logged would still show up
// later, so wait for it with requests() first.
void ApacheServer::clearRequests() {
  std::ifstream log(m_folder.sub("logs/access.log"));
  std::string line;
  size_t count = 0;
  while (std::getline(log, line)) ++count;
  m_logStart = count;
}

}  // namespace testsupport
