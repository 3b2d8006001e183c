#include "net/tlscontext.h"

#include <errno.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include "foundation/resolvertexts.h"
#include "net/CSocket.h"
#include "net/opensslerrors.h"
#include "net/rootcertificates.h"

namespace {

CTyCriticalSection g_socketLock;
SSL_CTX* g_tlsContext = nullptr;
// Whether the system's certificate locations were added to the context, and whether
// "rootCerts.pem" was loaded into it; both under g_socketLock.
bool g_systemPathsAdded = false;
bool g_rootCertificatesLoaded = false;

// The resolver's codes by their symbolic names; codes this system's resolver does not have are
// left out.
void fillResolverTexts() {
  resolverTextsLock().lock();
  map<int32_t, TString>& texts = resolverTexts();
  texts[EAI_AGAIN] = "temporary failure in name resolution";
  texts[EAI_BADFLAGS] = "invalid value for ai_flags";
  texts[EAI_FAIL] = "non-recoverable failure in name resolution";
  texts[EAI_FAMILY] = "ai_family not supported";
  texts[EAI_MEMORY] = "memory allocation failure";
  texts[EAI_NONAME] = "hostname or servname not provided, or not known";
  texts[EAI_SERVICE] = "servname not supported for ai_socktype";
  texts[EAI_SOCKTYPE] = "ai_socktype not supported";
  texts[EAI_SYSTEM] = "system error returned in errno";
  resolverTextsLock().unlock();
}

void makeTlsContext(EErrorCode& status) {
  if (g_tlsContext) {
    status.clear();
    return;
  }
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) {
    TString message;
    appendOpenSslErrors(message, "cannot initialize openssl");
    status.setFailure(message);
    return;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A peer that closes TCP without a close-notify ends the stream like one that sends it.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // The system's certificates are added at the first connection (tlsContext): reading their bundle
  // costs every start some 30 ms, most of a run that makes no TLS connection.
  g_tlsContext = context;
  status.clear();
}

}  // namespace

CTyCriticalSection& socketLock() { return g_socketLock; }

ssl_ctx_st* tlsContext() {
  if (g_tlsContext && !g_systemPathsAdded) {
    SSL_CTX_set_default_verify_paths(g_tlsContext);
    settleTrustedCertificates(g_tlsContext);
    g_systemPathsAdded = true;
  }
  return g_tlsContext;
}

void CSocket::initilization(EErrorCode& status) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  const int e = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (e != 0) {
    status.setFailure(errnoMessage("cannot set to ignore signal", e));
    return;
  }
  g_socketLock.lock();
  fillResolverTexts();
  makeTlsContext(status);
  // A second set-up in one process (a program whose storage kinds set up the sockets again) finds
  // the certificates loaded: parsing them again would only add copies to the context.
  if (status.isSuccess() && !g_rootCertificatesLoaded) {
    installRootCertificates(status);
    if (status.isSuccess()) loadRootCertificates(g_tlsContext, status);
    if (status.isSuccess()) g_rootCertificatesLoaded = true;
  }
  g_socketLock.unlock();
}
