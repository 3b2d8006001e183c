/*
 * Runs a small Swift cluster on loopback: memcached, one account, container and object server, and
 * two proxies, one plain and one with TLS. start checks the programs and certificates, then lets
 * startOnce write the configuration, launch everything and wait until the plain proxy answers.
 * Each launched server's pid goes into m_pids, from which stop ends and reaps them, also between
 * failed attempts. The proxies' test filter is given a request log in the temporary folder, which
 * requests parses and clearRequests empties. sharedSwift keeps one cluster for the whole process.
 */
#include "tests/support/SwiftServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/BuildPaths.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificateAuthority.h"

extern char** environ;

namespace testsupport {

namespace {

bool writeText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// A missing file reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The name goes into the `user` setting of the Swift servers, which switch to that user at start;
// naming the effective user makes the switch change nothing. A user id without a passwd entry
// falls back to "root".
std::string runningUser() {
  struct passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "root";
}

// One exchange with a loopback port: sends `request`, answers what came back until the peer closed
// (or the time ran out).
std::string loopbackExchange(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string();
  timeval timeout{2, 0};
  // The limit holds for each recv, not for the whole exchange: two seconds of silence end it,
  // while a peer that keeps sending is read on.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      // memcached keeps the connection open after its reply, so the first line end counts as the
      // full answer; otherwise each flush would wait for the timeout. The HTTP requests ask for
      // "Connection: close" instead.
      if (request.rfind("flush_all", 0) == 0 && answer.find("\r\n") != std::string::npos) break;
    }
  }
  close(fd);
  return answer;
}

// startOnce takes the proxy as entry 4 and memcached as entry 5, so the order matters.
const char* const kPrograms[] = {"/usr/bin/swift-ring-builder",     "/usr/bin/swift-account-server",
                                 "/usr/bin/swift-container-server", "/usr/bin/swift-object-server",
                                 "/usr/bin/swift-proxy-server",     "/usr/bin/memcached"};

}  // namespace

SwiftServer::~SwiftServer() { stop(); }

// All processes are signalled before the first wait, so they shut down side by side. The wait has
// no time limit. A second call finds the list empty and does nothing.
void SwiftServer::stop() {
  for (pid_t pid : m_pids) kill(pid, SIGTERM);
  for (pid_t pid : m_pids) {
    int status;
    waitpid(pid, &status, 0);
  }
  m_pids.clear();
  m_proxyPid = m_tlsPid = -1;
}

pid_t SwiftServer::spawn(const std::vector<std::string>& arguments, const std::string& output, std::string& reason) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (strncmp(*entry, "PYTHONPATH=", 11) != 0) environment.emplace_back(*entry);
  // The inherited PYTHONPATH was left out above, so this one is the only entry; it makes
  // tests/support importable for the Python programs, as the proxies need for swifttestfilter.
  environment.push_back("PYTHONPATH=" + sourcePath("tests/support"));
  // The pointers are taken once `environment` is complete, because a growing vector moves its
  // strings and would leave them dangling.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Several processes write to the same log, so each appends. The file actions run in order:
  // standard output must be open before standard error is duplicated from it.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn searches no PATH, so the first argument must be a full path. It returns the error
  // number instead of setting errno.
  const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    reason = "cannot start " + arguments[0];
    return -1;
  }
  return pid;
}

bool SwiftServer::start(std::string& reason) {
  for (const char* program : kPrograms) {
    if (access(program, X_OK) != 0) {
      reason = std::string(program) + " is not installed (scripts/install-deps installs swift and memcached)";
      return false;
    }
  }
  const STestCertificates& certificates = testCertificates();
  if (!certificates.ok) {
    reason = "no test certificates: " + certificates.error;
    return false;
  }
  // The ports are picked before the programs bind them, so another process may take one in
  // between. A new attempt picks new ports; stop runs after each failure, the last included, so no
  // process is left behind. `reason` keeps the words of the last failure.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (startOnce(reason)) return true;
    stop();
  }
  return false;
}

bool SwiftServer::startOnce(std::string& reason) {
  const std::string dir = m_folder.path();
  const std::string log = dir + "/servers.log";
  // The results are not checked, since a second attempt finds the folders there. "d1" must match
  // the device name in the rings, and "srv" the servers' `devices` setting.
  mkdir((dir + "/srv").c_str(), 0755);
  mkdir((dir + "/srv/d1").c_str(), 0755);
  writeText(dir + "/requests.log", "");
  const std::string user = runningUser();
  const int accountPort = unusedLoopbackPort();
  const int containerPort = unusedLoopbackPort();
  const int objectPort = unusedLoopbackPort();
  m_proxyPort = unusedLoopbackPort();
  m_tlsPort = unusedLoopbackPort();
  m_memcachedPort = unusedLoopbackPort();

  // All servers read this file through swift_dir, so they share the same hash prefix and suffix;
  // with different ones they would look for the same item in different places.
  writeText(dir + "/swift.conf",
            "[swift-hash]\nswift_hash_path_suffix = tessalytest\nswift_hash_path_prefix = tessaly\n"
            "[storage-policy:0]\nname = Policy-0\ndefault = yes\n");
  const std::pair<const char*, int> servers[] = {
      {"account", accountPort}, {"container", containerPort}, {"object", objectPort}};
  // The three rings (each "create 4 1 1", one device "r1z1-127.0.0.1:<port>/d1" of weight 1, "rebalance",
  // as swift-ring-builder makes them) in one Python start instead of nine.
  writeText(dir + "/rings.py",
            "import sys\n"
            "from swift.common.ring import RingBuilder\n"
            "folder = sys.argv[1]\n"
            "for kind, port in zip(('account', 'container', 'object'), sys.argv[2:5]):\n"
            "    builder = RingBuilder(4, 1, 1)\n"
            "    builder.add_dev({'id': 0, 'region': 1, 'zone': 1, 'ip': '127.0.0.1', 'port': int(port),\n"
            "                     'device': 'd1', 'weight': 1})\n"
            "    builder.rebalance()\n"
            "    builder.get_ring().save('%s/%s.ring.gz' % (folder, kind))\n"
            "    builder.save('%s/%s.builder' % (folder, kind))\n");
  {
    // The servers load the rings from swift_dir, so this step must finish first. A part power of 4
    // makes 2^4 = 16 partitions, each with one replica, all on the one device. This child is
    // reaped here and never enters m_pids.
    const pid_t pid = spawn({"/usr/bin/python3", dir + "/rings.py", dir, std::to_string(accountPort),
                             std::to_string(containerPort), std::to_string(objectPort)},
                            log, reason);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      reason = "cannot build the swift rings: " + readText(log);
      return false;
    }
  }
  for (const auto& [kind, port] : servers) {
    // With `workers = 0` a Swift server handles requests in the started process itself, so the pid
    // in m_pids is the whole server. `mount_check` is off because the device is a plain folder,
    // not a mount point.
    writeText(dir + "/" + kind + "-server.conf",
              "[DEFAULT]\nbind_ip = 127.0.0.1\nbind_port = " + std::to_string(port) + "\nworkers = 0\nswift_dir = " +
                  dir + "\ndevices = " + dir + "/srv\nmount_check = false\nuser = " + user + "\nlog_address = " + dir +
                  "/no-syslog\n[pipeline:main]\npipeline = " + kind + "-server\n[app:" + kind +
                  "-server]\nuse = egg:swift#" + kind + "\n");
  }
  const std::string memcachedPort = std::to_string(m_memcachedPort);
  std::vector<std::string> memcached = {kPrograms[5], "-l", "127.0.0.1", "-p", memcachedPort, "-U", "0"};
  // memcached refuses to run as root unless a user is named.
  if (geteuid() == 0) memcached.insert(memcached.end(), {"-u", "root"});
  pid_t pid = spawn(memcached, log, reason);
  if (pid < 0) return false;
  m_pids.push_back(pid);
  for (const auto& [kind, port] : servers) {
    (void)port;
    pid = spawn({std::string("/usr/bin/swift-") + kind + "-server", dir + "/" + kind + "-server.conf"}, log, reason);
    if (pid < 0) return false;
    m_pids.push_back(pid);
  }
  const STestCertificates& certificates = testCertificates();
  // Both proxies use the same rings and the same memcached, so a token from one is valid at the
  // other.
  for (bool tls : {false, true}) {
    const std::string name = tls ? "proxy-tls.conf" : "proxy.conf";
    // The order of the pipeline matters: tempauth keeps its tokens in the cache, so cache comes
    // before it, and testfilter stands ahead of tempauth, so it also meets requests that tempauth
    // then refuses.
    writeText(
        dir + "/" + name,
        "[DEFAULT]\nbind_ip = 127.0.0.1\nbind_port = " + std::to_string(tls ? m_tlsPort : m_proxyPort) +
            "\nworkers = 0\nswift_dir = " + dir + "\nuser = " + user + "\nlog_address = " + dir + "/no-syslog\n" +
            (tls ? "cert_file = " + certificates.serverCertificate + "\nkey_file = " + certificates.serverKey + "\n"
                 : std::string()) +
            "[pipeline:main]\npipeline = catch_errors proxy-logging cache testfilter tempauth proxy-logging "
            "proxy-server\n"
            "[app:proxy-server]\nuse = egg:swift#proxy\naccount_autocreate = true\n"
            // A loaded test machine (a full test run) can take longer than the proxy's default half
            // second to accept a connection to a storage server; the proxy then answers 503.
            "conn_timeout = 10\nnode_timeout = 60\n"
            "[filter:catch_errors]\nuse = egg:swift#catch_errors\n"
            "[filter:proxy-logging]\nuse = egg:swift#proxy_logging\n"
            "[filter:cache]\nuse = egg:swift#memcache\nmemcache_servers = 127.0.0.1:" +
            memcachedPort +
            "\n[filter:testfilter]\npaste.filter_factory = swifttestfilter:filter_factory\nrequest_log = " + dir +
            "/requests.log\n"
            "[filter:tempauth]\nuse = egg:swift#tempauth\nuser_test_tester = testing .admin\n"
            "user_bulk_lister = listing .admin\n");
    pid = spawn({kPrograms[4], dir + "/" + name}, log, reason);
    if (pid < 0) return false;
    m_pids.push_back(pid);
    (tls ? m_tlsPid : m_proxyPid) = pid;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (pid_t child : m_pids) {
      int status;
      // WNOHANG returns the pid only for a child that has ended, for example because its port was
      // taken, so the attempt fails at once instead of after 30 seconds.
      if (waitpid(child, &status, WNOHANG) == child) {
        // This child is reaped now, and stop must not signal a pid the system may give to another
        // process. The erase invalidates the loop's iterator, so the return has to follow.
        m_pids.erase(std::find(m_pids.begin(), m_pids.end(), child));
        reason = "a swift process ended at start: " + readText(log);
        return false;
      }
    }
    // The plain proxy's port is not in this list because the /info request tests it. An accepted
    // connection shows only that a port listens; a 200 shows that the proxy's pipeline answers.
    bool ready = loopbackPortAccepts(accountPort) && loopbackPortAccepts(containerPort) &&
                 loopbackPortAccepts(objectPort) && loopbackPortAccepts(m_tlsPort) &&
                 loopbackPortAccepts(m_memcachedPort);
    if (ready) {
      const std::string info =
          loopbackExchange(m_proxyPort, "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
      if (info.rfind("HTTP/1.1 200", 0) == 0) {
        // The /info probes went through the proxy's pipeline too, so the log is emptied for tests
        // to find only their own requests.
        clearRequests();
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reason = "swift did not answer /info: " + readText(log);
  return false;
}

// Emptying memcached makes tempauth forget the tokens it issued, so clients holding one must sign
// in again.
bool SwiftServer::flushTokens() { return loopbackExchange(m_memcachedPort, "flush_all\r\n").rfind("OK", 0) == 0; }

std::string SwiftServer::token() {
  const std::string answer =
      loopbackExchange(m_proxyPort, "GET /auth/v1.0 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-User: " + user() +
                                        "\r\nX-Auth-Key: " + key() + "\r\nConnection: close\r\n\r\n");
  // The colon and blank belong to the search text, so "X-Auth-Token-Expires" does not match. The
  // name has 14 characters: with the header at 100 and its line end at 116, the token is the 116 -
  // 100 - 14 = 2 characters between.
  const std::string name = "X-Auth-Token: ";
  const size_t at = answer.find(name);
  if (at == std::string::npos) return std::string();
  const size_t end = answer.find("\r\n", at);
  return answer.substr(at + name.size(), end - at - name.size());
}

// A token is asked for on each call, so this works right after flushTokens too. The answer is the
// raw response with status line and headers, or empty when no token was given.
std::string SwiftServer::signedRequest(const std::string& method, const std::string& path) {
  const std::string fresh = token();
  if (fresh.empty()) return std::string();
  return loopbackExchange(m_proxyPort, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + fresh +
                                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

std::vector<SwiftServer::SRequest> SwiftServer::requests() const {
  std::vector<SRequest> out;
  std::istringstream lines(readText(m_folder.path() + "/requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    SRequest request;
    std::string port;
    // A line with fewer than five words is passed over, such as one still being written.
    if (!(words >> port >> request.method >> request.path >> request.transferEncoding >> request.destination)) continue;
    request.clientPort = atoi(port.c_str());
    out.push_back(request);
  }
  return out;
}

void SwiftServer::clearRequests() { writeText(m_folder.path() + "/requests.log", ""); }

SwiftServer* sharedSwift(std::string& reason) {
  static std::mutex lock;
  static std::unique_ptr<SwiftServer> server;
  static std::string failure;
  static bool tried = false;
  std::lock_guard<std::mutex> guard(lock);
  // Only the first call tries to start the cluster; later calls get the same server or the same
  // failure without waiting again. Callers must go by the pointer, as `reason` can still hold the
  // words of a failed attempt that was followed by a successful one. The static owner stops the
  // processes when the program exits.
  if (!tried) {
    tried = true;
    auto candidate = std::make_unique<SwiftServer>();
    if (candidate->start(failure)) server = std::move(candidate);
  }
  reason = failure;
  return server.get();
}

}  // namespace testsupport
