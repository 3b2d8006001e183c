/*
 * Creates a test certificate authority with the openssl program and runs a small TLS server on its
 * certificates. The authority is made once, on first use, or taken from a folder that a parent
 * process names in the environment. The server has one accepting thread, which starts a worker
 * thread for each connection; the worker does the handshake, calls the handler and closes the
 * connection. Workers share the TLS context and, under m_lock, the last server name, and the
 * destructor joins all threads before it frees the context.
 */
#include "tests/support/TestCertificateAuthority.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/TempFolder.h"

namespace testsupport {

namespace {

// The command goes through the shell, so callers quote arguments with blanks themselves. Its
// output is discarded, which leaves the command text as the only hint in `error`.
bool run(const std::string& command, std::string& error) {
  const int r = std::system((command + " >/dev/null 2>&1").c_str());
  if (r != 0) error = "failed: " + command;
  return r == 0;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

STestCertificates make() {
  STestCertificates c;
  // A child process of a test uses its parent's authority.
  const char* inherited = getenv(testCertificatesFolderVariable);
  if (inherited && *inherited) {
    c.folder = inherited;
  } else {
    c.folder = processLifetimeFolder().path();
  }
  const std::string f = c.folder + "/";
  c.caCertificate = f + "ca.pem";
  c.serverCertificate = f + "server.pem";
  c.serverKey = f + "server.key";
  // With an inherited folder nothing is generated; a missing or empty ca.pem reads as "" and makes
  // the result not ok.
  if (inherited && *inherited) {
    c.caPem = readAll(c.caCertificate);
    c.ok = !c.caPem.empty();
    if (!c.ok) c.error = "no test authority in " + c.folder;
    return c;
  }
  {
    // The block ends the stream's life, so the file is written out before openssl reads it.
    std::ofstream ext(f + "server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
           "basicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature,keyEncipherment\n"
           "extendedKeyUsage=serverAuth\n";
  }
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Three steps, each run only if the one before succeeded: a self-signed authority, a server key
  // with its signing request, and the certificate signed from both. -nodes leaves the keys
  // unencrypted, so no step asks for a passphrase.
  c.ok = run("openssl req -x509" + ec + " -keyout " + f + "ca.key -out " + c.caCertificate +
                 " -days 3 -subj '/CN=Tessaly Test CA' -addext basicConstraints=critical,CA:TRUE"
                 " -addext keyUsage=critical,keyCertSign,cRLSign",
             c.error) &&
         run("openssl req" + ec + " -keyout " + c.serverKey + " -out " + f + "server.csr -subj /CN=localhost",
             c.error) &&
         run("openssl x509 -req -in " + f + "server.csr -CA " + c.caCertificate + " -CAkey " + f +
                 "ca.key -CAcreateserial -days 3 -extfile " + f + "server.ext -out " + c.serverCertificate,
             c.error);
  if (c.ok) c.caPem = readAll(c.caCertificate);
  return c;
}

}  // namespace

const STestCertificates& testCertificates() {
  // Never deleted, so the reference stays valid for code that still runs during process exit.
  static const STestCertificates* certificates = new STestCertificates(make());
  return *certificates;
}

CTlsTestServer::CTlsTestServer(const std::string& address, Handler handler, int maxVersion,
                               const std::string& certificate, const std::string& key)
    : m_handler(std::move(handler)) {
  const STestCertificates& c = testCertificates();
  m_context = SSL_CTX_new(TLS_server_method());
  if (maxVersion) {
    // Old protocols are only offered at the lowest security level.
    SSL_CTX_set_security_level(m_context, 0);
    // 0 as the minimum means the lowest version the library supports.
    SSL_CTX_set_min_proto_version(m_context, 0);
    SSL_CTX_set_max_proto_version(m_context, maxVersion);
  }
  SSL_CTX_use_certificate_chain_file(m_context, certificate.empty() ? c.serverCertificate.c_str() : certificate.c_str());
  SSL_CTX_use_PrivateKey_file(m_context, key.empty() ? c.serverKey.c_str() : key.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_tlsext_servername_callback(m_context, &CTlsTestServer::serverNameCallback);
  SSL_CTX_set_tlsext_servername_arg(m_context, this);

  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  // The port in `a` is still 0, so the system picks a free one, which getsockname then reports.
  // Clients can connect as soon as the constructor returns, because the socket already listens.
  if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 64) != 0) abort();
  socklen_t len = sizeof a;
  getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
  m_port = ntohs(a.sin_port);
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

CTlsTestServer::~CTlsTestServer() {
  // The accepting thread is joined first; after that no worker can be added and the list can be
  // walked. Destruction waits until every handler has returned.
  m_stop = true;
  m_acceptThread.join();
  ::close(m_listener);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto& t : m_workers) t.join();
  }
  SSL_CTX_free(m_context);
}

int CTlsTestServer::serverNameCallback(SSL* ssl, int*, void* argument) {
  auto* server = static_cast<CTlsTestServer*>(argument);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  // Runs on a worker's thread in the middle of its handshake, so several connections may get here
  // at once.
  std::lock_guard<std::mutex> guard(server->m_lock);
  server->m_serverName = name ? name : "";
  return SSL_TLSEXT_ERR_OK;
}

std::string CTlsTestServer::lastServerName() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_serverName;
}

void CTlsTestServer::acceptLoop() {
  while (!m_stop) {
    pollfd p{m_listener, POLLIN, 0};
    // Waits at most 50 ms at a time, so the loop notices m_stop even when no client comes.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(m_lock);
    // Finished threads stay in the list until the destructor joins them.
    m_workers.emplace_back([this, fd] {
      SSL* ssl = SSL_new(m_context);
      SSL_set_fd(ssl, fd);
      // A receive that gets nothing for 10 seconds fails, in the handshake as in the handler, so a
      // silent client cannot hold its worker for ever.
      timeval tv{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (SSL_accept(ssl) == 1)
        m_handler(ssl, fd);
      else
        ++m_failed;
      // SSL_free leaves a descriptor given by SSL_set_fd open, hence the separate close. The
      // handler must free or close neither.
      SSL_free(ssl);
      ::close(fd);
    });
  }
}

bool tlsReadAll(SSL* ssl, void* bytes, size_t length) {
  char* p = static_cast<char*>(bytes);
  while (length > 0) {
    // SSL_read takes an int and may deliver less than asked, so the loop requests at most 1 MiB
    // and moves on by what came: 3,000,000 bytes need at least three calls, the last for 902,848.
    // A peer that closes early gives false, with the bytes read so far left in the buffer.
    const int n = SSL_read(ssl, p, static_cast<int>(length > (1 << 20) ? (1 << 20) : length));
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool tlsWriteAll(SSL* ssl, const void* bytes, size_t length) {
  const char* p = static_cast<const char*>(bytes);
  while (length > 0) {
    // Pieces are capped as in tlsReadAll to fit the int parameter; a length of 0 succeeds without
    // a call.
    const int n = SSL_write(ssl, p, static_cast<int>(length > (1 << 20) ? (1 << 20) : length));
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace testsupport
