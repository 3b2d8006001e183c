/*
 * Runs nginx as a child process whose configuration, logs and content lie in one temporary folder.
 * start picks a port, writes a configuration for it, spawns the program and polls until a connect
 * succeeds, in up to five rounds. m_pid is above 0 while there is a child still to be reaped, and
 * the destructor goes by that. putFile makes the folders it needs, so it works before start as
 * well as after.
 */
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/LoopbackServer.h"

extern char** environ;

namespace testsupport {

namespace {

// Binds port 0 so that the system picks a free port, reads the number back and closes the socket.
// From then on another program may take the port, which is why start tries more than once. Answers
// 0 when a call fails.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

bool writeText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

std::string NginxServer::program() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (access(candidate, X_OK) == 0) return candidate;
  return std::string();
}

// The blocking wait means nginx has ended before m_folder is destroyed, which happens after this
// body.
NginxServer::~NginxServer() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status;
    waitpid(m_pid, &status, 0);
  }
}

bool NginxServer::putFile(const std::string& name, const std::string& bytes) {
  std::string path = m_folder.sub("www/" + name);
  // Makes each folder on the way, beginning with www: "a/b.txt" gives www and then www/a. A mkdir
  // that fails because the folder exists is ignored; any other failure shows when the file cannot
  // be written.
  for (size_t at = m_folder.path().size() + 1; (at = path.find('/', at)) != std::string::npos; ++at)
    mkdir(path.substr(0, at).c_str(), 0755);
  return writeText(path, bytes);
}

bool NginxServer::start(std::string& reason, const std::string& certificateFile, const std::string& keyFile) {
  std::string nginx = program();
  if (nginx.empty()) {
    reason = "nginx is not installed (scripts/install-deps installs it)";
    return false;
  }
  mkdir(m_folder.sub("www").c_str(), 0755);
  mkdir(m_folder.sub("temp").c_str(), 0700);
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = freePort();
    std::string dir = m_folder.path();
    // This text continues the listen line. Its first semicolon ends listen, and the last directive
    // has none because the configuration adds it after the text.
    std::string tls = certificateFile.empty()
                          ? std::string()
                          : " ssl;\n    ssl_certificate " + certificateFile + ";\n    ssl_certificate_key " + keyFile +
                                ";\n    ssl_protocols TLSv1.2 TLSv1.3";
    // The temp folder is open to its owner alone, so a worker under nginx's usual account could
    // not reach its files there; "user root" keeps the worker on root.
    std::string conf =
        "user root;\n"
        "worker_processes 1;\n"
        "pid " + dir + "/nginx.pid;\n"
        "error_log " + dir + "/error.log warn;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  access_log off;\n"
        "  client_body_temp_path " + dir + "/temp/body;\n"
        "  proxy_temp_path " + dir + "/temp/proxy;\n"
        "  fastcgi_temp_path " + dir + "/temp/fastcgi;\n"
        "  uwsgi_temp_path " + dir + "/temp/uwsgi;\n"
        "  scgi_temp_path " + dir + "/temp/scgi;\n"
        "  keepalive_timeout 30;\n"
        "  keepalive_requests 1000;\n"
        "  default_type application/octet-stream;\n"
        "  server {\n"
        "    listen 127.0.0.1:" + std::to_string(m_port) + tls + ";\n"
        "    server_name localhost;\n"
        "    root " + dir + "/www;\n"
        "    location ~ \\.shtml$ { ssi on; ssi_types *; }\n"
        "    location /redirect/ { rewrite ^/redirect/(.*)$ /$1 redirect; }\n"
        "  }\n"
        "}\n";
    if (!writeText(m_folder.sub("nginx.conf"), conf)) {
      reason = "cannot write the nginx configuration";
      return false;
    }
    std::string prefix = dir + "/";
    std::string confPath = m_folder.sub("nginx.conf");
    std::string errorLog = m_folder.sub("error.log");
    // With "daemon off" the spawned process stays the server itself, so m_pid is the right one to
    // wait for and to signal. "-e" sets the log before the configuration is read, so errors in the
    // configuration land in it too.
    const char* argv[] = {nginx.c_str(), "-p", prefix.c_str(), "-c", confPath.c_str(), "-e", errorLog.c_str(),
                          "-g", "daemon off;", nullptr};
    pid_t pid;
    if (posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
      reason = "cannot start nginx";
      return false;
    }
    m_pid = pid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      // Reaps a child that ended by itself. Setting m_pid to -1 then keeps later code from
      // signalling a number the system may have given to another process.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;  // it ended: most likely the port was taken in the meantime; try another
      }
      if (loopbackPortAccepts(m_port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still above 0 here when 10 seconds passed without an accepted connection; this nginx must go
    // before the next round overwrites its configuration.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status;
      waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }
  // nginx appends to its log, so the reason can hold the messages of several rounds.
  std::ifstream log(m_folder.sub("error.log"));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  reason = "nginx did not start: " + text;
  return false;
}

}  // namespace testsupport
