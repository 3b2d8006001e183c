#include "tests/support/CloudStandIn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <jansson.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "platform/paths.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

// POSIX leaves the declaration of environ to the program; start() passes it on, so the child sees
// the environment of the test.
extern char** environ;

namespace testsupport {

namespace {

const char* const kPython = "/usr/bin/python3";

// One connection to a listener: plain or TLS verified against the test authority for 127.0.0.1.
class CConnection {
 public:
  // Each early return leaves m_ok false, and the destructor frees whatever was made up to that
  // point, so callers need only ask ok().
  CConnection(int port, bool tls, int seconds) {
    m_descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_descriptor < 0) return;
    // The bound holds for each blocking call by itself, not for the exchange as a whole: a peer
    // that keeps sending small pieces can hold readAll() longer than this many seconds.
    timeval timeout = {seconds, 0};
    setsockopt(m_descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(m_descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    if (!tls) {
      m_ok = true;
      return;
    }
    const STestCertificates& authority = testCertificates();
    m_context = SSL_CTX_new(TLS_client_method());
    if (!authority.ok || m_context == nullptr ||
        SSL_CTX_load_verify_locations(m_context, authority.caCertificate.c_str(), nullptr) != 1)
      return;
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    m_ssl = SSL_new(m_context);
    // SSL_VERIFY_PEER alone checks the chain only. This makes the handshake also demand that the
    // certificate names the address 127.0.0.1.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), "127.0.0.1");
    SSL_set_fd(m_ssl, m_descriptor);
    m_ok = SSL_connect(m_ssl) == 1;
  }
  // The SSL object goes before its context, and the descriptor last: SSL_set_fd does not hand over
  // ownership, so SSL_free leaves the descriptor open.
  ~CConnection() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_context) SSL_CTX_free(m_context);
    if (m_descriptor >= 0) close(m_descriptor);
  }
  bool ok() const { return m_ok; }
  bool write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // Either call may take fewer bytes than offered, hence the loop over done. MSG_NOSIGNAL
      // turns a write to a closed peer into an error return; without it SIGPIPE would end the test
      // program.
      const int n = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                          : static_cast<int>(send(m_descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the peer closes, a failure or the timeout.
  std::string readAll() {
    std::string all;
    char buffer[16384];
    for (;;) {
      const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer)
                          : static_cast<int>(recv(m_descriptor, buffer, sizeof buffer, 0));
      // An orderly close, an error and a time-out look the same here: what came before is
      // returned, possibly cut short.
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    return all;
  }

 private:
  int m_descriptor = -1;
  SSL_CTX* m_context = nullptr;
  SSL* m_ssl = nullptr;
  bool m_ok = false;
};

// Jansson answers null for a missing member, a value that is not a string and a null object, so
// each of these becomes "".
std::string stringMember(json_t* object, const char* name) {
  const char* text = json_string_value(json_object_get(object, name));
  return text ? text : "";
}

}  // namespace

std::string SStandInRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return "";
}

int SStandInRequest::headerCount(const std::string& name) const {
  int n = 0;
  for (const auto& header : headers)
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) ++n;
  return n;
}

CCloudStandIn::CCloudStandIn(std::string service, std::vector<std::string> options, bool tls)
    : m_service(std::move(service)), m_options(std::move(options)), m_tls(tls) {}

CCloudStandIn::~CCloudStandIn() { stop(); }

void CCloudStandIn::stop() {
  // Makes a second call, or a call before start(), do nothing; signalling a process id of 0 or -1
  // would reach whole groups of processes.
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status;
  // Waits without a bound, so the child has ended and written its files by the time the caller
  // reads them. It also reaps the child, after which the id must not be used again.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  m_ports.clear();
}

std::string CCloudStandIn::hostPort(size_t index) const { return "127.0.0.1:" + std::to_string(port(index)); }

std::string CCloudStandIn::origin(size_t index) const {
  return std::string(m_tls ? "https://" : "http://") + hostPort(index);
}

// The two flags are read only while start() builds the command line, so a call made later does not
// reach a running child.
bool CCloudStandIn::keepFolderAt(const std::string& folder, bool keepStore) {
  if (!m_folder.keepAt(folder)) return false;
  m_kept = true;
  m_keepStore = keepStore;
  return true;
}

bool CCloudStandIn::start(std::string& reason) {
  if (access(kPython, X_OK) != 0) {
    reason = "/usr/bin/python3 is not installed";
    return false;
  }
  std::vector<std::string> arguments = {kPython, sourcePath("tests/fakes/standin.py"),
                                        "--service", m_service, "--port", "0"};
  if (m_tls) {
    const STestCertificates& authority = testCertificates();
    if (!authority.ok) {
      reason = "no test certificate: " + authority.error;
      return false;
    }
    arguments.insert(arguments.end(), {"--cert", authority.serverCertificate, "--key", authority.serverKey});
  }
  if (m_kept) arguments.insert(arguments.end(), {"--request-log", requestLog()});
  if (m_keepStore) arguments.insert(arguments.end(), {"--store", storeFolder()});
  arguments.insert(arguments.end(), m_options.begin(), m_options.end());
  // The pointers lead into the strings of arguments, so that vector must stay unchanged until the
  // spawn is done. The closing null is what exec expects.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int pipeEnds[2];
  // With O_CLOEXEC neither original end survives the exec in the child; only the copy made on
  // descriptor 1 does, since dup2 does not carry the flag over.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    reason = "cannot make a pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  const std::string errors = m_folder.sub("errors.log");
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  // posix_spawn returns the error number itself, and pid is set only when the result is 0.
  const int spawned = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or the read below would never report end of file after
  // the child has gone.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    reason = "cannot start the " + m_service + " stand-in";
    return false;
  }
  m_pid = pid;
  // "PORT <n>" once per listener, all printed once every listener listens; 20 s for python to start.
  std::string output;
  pollfd wait = {pipeEnds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&wait, 1, 200) > 0) {
      char buffer[256];
      const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
      // End of file or a read error: the child has closed its output, so no further port can come.
      // Whether it started is decided below.
      if (n <= 0) break;
      output.append(buffer, static_cast<size_t>(n));
      continue;
    }
    int status;
    // The child has ended and is reaped by this very call. Setting the id to -1 keeps stop() from
    // signalling a number the system may have given to another process.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      break;
    }
    // The first listener's line came and nothing followed for a while: all ports are printed.
    if (!output.empty() && output.back() == '\n') break;
  }
  close(pipeEnds[0]);
  std::istringstream lines(output);
  std::string line;
  // Skips the five characters of the prefix: "PORT 40001" gives 40001. The order of the lines is
  // the listener index that port() takes. Other output is passed over.
  while (std::getline(lines, line))
    if (line.compare(0, 5, "PORT ") == 0) m_ports.push_back(std::atoi(line.c_str() + 5));
  if (!m_ports.empty() && m_pid > 0) return true;
  // The child is ended before its error output is read, so that the reason holds everything it
  // wrote.
  stop();
  std::ifstream log(errors);
  reason = "the " + m_service + " stand-in did not start: " +
           std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return false;
}

// A failed connection or write gives "", the same as a peer that closed without a word.
std::string CCloudStandIn::exchange(const std::string& bytes, int seconds, size_t index) const {
  CConnection connection(port(index), m_tls, seconds);
  if (!connection.ok() || !connection.write(bytes)) return "";
  return connection.readAll();
}

// Asks for "Connection: close" because exchange() reads until the peer closes; on a connection
// kept open it would sit out the time-out. The body after the blank line is handed over as
// received, with no transfer coding undone.
int CCloudStandIn::request(const std::string& method, const std::string& target, const std::string& body,
                           std::string& answer, size_t index) const {
  answer.clear();
  const std::string raw = exchange(method + " " + target + " HTTP/1.1\r\nHost: " + hostPort(index) +
                                       "\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body,
                                   30, index);
  const size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 " is nine characters, so in "HTTP/1.1 200 OK" the number starts at offset 9 and atoi
  // stops at the space after 200. An answer without the blank line that ends the headers counts as
  // failed.
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return 0;
  answer = raw.substr(end + 4);
  return std::atoi(raw.c_str() + 9);
}

bool CCloudStandIn::script(const std::string& faultsJson) const {
  std::string answer;
  return request("POST", "/_fake/script", faultsJson, answer) == 200;
}

std::vector<SStandInRequest> CCloudStandIn::log(bool clear) const {
  std::vector<SStandInRequest> requests;
  std::string answer;
  if (request("GET", clear ? "/_fake/log?clear=1" : "/_fake/log", "", answer) != 200) return requests;
  json_error_t error;
  // JSON_ALLOW_NUL accepts zero characters inside strings, which a logged body may hold. When the
  // text does not parse the list is null; the loop then runs zero times and json_decref ignores
  // it.
  json_t* list = json_loadb(answer.data(), answer.size(), JSON_ALLOW_NUL, &error);
  size_t i;
  json_t* entry;
  json_array_foreach(list, i, entry) {
    SStandInRequest request;
    request.listener = stringMember(entry, "listener");
    request.connection = static_cast<int>(json_integer_value(json_object_get(entry, "connection")));
    request.line = stringMember(entry, "line");
    request.method = stringMember(entry, "method");
    request.target = stringMember(entry, "target");
    request.path = stringMember(entry, "path");
    json_t* body = json_object_get(entry, "body");
    // Copied with its length, since a plain C string would end at the first zero character. When
    // the entry has no body text, body stays empty and bodyLength still carries the reported size.
    if (json_is_string(body)) request.body.assign(json_string_value(body), json_string_length(body));
    request.bodyLength = static_cast<size_t>(json_integer_value(json_object_get(entry, "body_length")));
    size_t j;
    json_t* header;
    json_array_foreach(json_object_get(entry, "headers"), j, header) {
      // Each header is an array of name and value, which keeps repeated names and their order;
      // headerCount() depends on that.
      const char* name = json_string_value(json_array_get(header, 0));
      const char* value = json_string_value(json_array_get(header, 1));
      request.headers.emplace_back(name ? name : "", value ? value : "");
    }
    requests.push_back(std::move(request));
  }
  json_decref(list);
  return requests;
}

std::string CCloudStandIn::state() const {
  std::string answer;
  return request("GET", "/_fake/state", "", answer) == 200 ? answer : "";
}

bool CCloudStandIn::setState(const std::string& json) const {
  std::string answer;
  return request("POST", "/_fake/state", json, answer) == 200;
}

double CCloudStandIn::cpuSeconds() const {
  if (m_pid <= 0) return -1;
  // Not through a stream: a read of a process's file after it ended fails with ESRCH, on which
  // libstdc++'s file buffer throws; here it means no figure.
  std::string all;
  if (!readFileBytes("/proc/" + std::to_string(m_pid) + "/stat", all)) return -1;
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the first word read is field 3, where the
  // loop starts counting.
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number)
    if (number == 14 || number == 15) ticks += std::atof(field.c_str());
  // The kernel counts in clock ticks: at 100 ticks a second, 120 user and 30 system ticks give
  // 1.5.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool writeGoogleSettings(const std::string& hostPort) {
  const std::string folder = platform::resolveFixedPath("/Users/Shared/tessaly");
  const std::string path = folder + "/cloud.settings";
  // Creates the folder level by level: for "/r/Users/Shared" it makes "/r", "/r/Users" and, once
  // no slash is left, the whole path. The search starts at 1 to pass the leading slash, and a
  // level that already exists is no failure.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    if (mkdir(folder.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  // Built without reading the old file, whereas writeDropboxSettings() carries foreign lines over.
  // A test that needs both therefore calls this one first.
  const std::string text = "# the google stand-in\napi_host=" + hostPort + "\naccounts_host=" + hostPort +
                           "\nclient_id=" + kStandInClientId + "\nclient_secret = " + kStandInClientSecret + "\n";
  if (!writeFileBytes(path, text)) return false;
  // Set explicitly after the write, so the mode is 0600 also for a file that existed with another
  // one.
  return chmod(path.c_str(), 0600) == 0;
}

bool writeDropboxSettings(const std::string& api, const std::string& content) {
  const std::string folder = platform::resolveFixedPath("/Users/Shared/tessaly");
  const std::string path = folder + "/cloud.settings";
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    if (mkdir(folder.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  std::string kept, line;
  std::ifstream old(path);
  // Old Dropbox lines are dropped before the new ones are added, so repeated calls replace them
  // and do not pile up. A missing file simply yields no lines.
  while (std::getline(old, line))
    if (line.rfind("dropbox_", 0) != 0) kept += line + "\n";
  kept += "dropbox_api_host=" + api + "\ndropbox_web_host=" + api + "\ndropbox_content_host=" + content +
          "\ndropbox_app_key=" + kDropboxAppKey + "\ndropbox_app_secret=" + kDropboxAppSecret + "\n";
  if (!writeFileBytes(path, kept)) return false;
  return chmod(path.c_str(), 0600) == 0;
}

}  // namespace testsupport
