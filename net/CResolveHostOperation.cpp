/*
 * Turns a host name or IPv4 literal into dotted IPv4 text, as a cancellable operation. resolveHost
 * creates the operation on the heap and waits through runAndWait; run leaves its answer in
 * m_address and its outcome in the status, and resolveHost copies the address out only on success.
 * Literals are settled without a resolver query, and for names only the first entry returned is
 * used.
 */
#include "net/CResolveHostOperation.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "foundation/resolvertexts.h"
#include "foundation/tracelog.h"

CResolveHostOperation::CResolveHostOperation(const TString& host, int32_t port) : m_host(host), m_port(port) {}

CResolveHostOperation::~CResolveHostOperation() = default;

void CResolveHostOperation::run(EErrorCode& result) {
  result.clear();
  in_addr numeric{};
  if (inet_pton(AF_INET, m_host.c_str(), &numeric) == 1) {
    m_address = m_host;
    return;
  }
  const in_addr_t legacy = inet_addr(m_host.c_str());
  if (legacy != INADDR_NONE) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = legacy;
    inet_ntop(AF_INET, &a, text, sizeof text);
    m_address = text;
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const TString service("%i", m_port);
  const int code = getaddrinfo(m_host.c_str(), service.c_str(), &hints, &list);
  if (code != 0) {
    TString message;
    if (code == EAI_SYSTEM) {
      message = errnoMessage("cannot resolve domain name %s, port %i", errno, m_host.c_str(), m_port);
    } else {
      resolverTextsLock().lock();
      TString* text = resolverTexts().lookup(code);
      // Copied while the lock is held, because the pointer leads into the shared table; after the
      // unlock it is only tested for null.
      const TString known = text ? *text : TString();
      resolverTextsLock().unlock();
      if (text)
        message.format("cannot resolve domain name %s, port %i, %s ( error %i )", m_host.c_str(), m_port, known.c_str(),
                       code);
      else
        message.format("cannot resolve domain name %s, port %i, unknown error ( error %i )", m_host.c_str(), m_port,
                       code);
    }
    result.setFailure(message);
    result.m_bNetwork = true;
    return;
  }
  if (list->ai_family != AF_INET) {
    result.setFailuref("cannot resolve domain name %s, port %i, wrong network family %i", m_host.c_str(), m_port,
                       list->ai_family);
  } else if (list->ai_addrlen != sizeof(sockaddr_in)) {
    result.setFailuref("cannot resolve domain name %s, port %i, wrong length %i, should be %li", m_host.c_str(), m_port,
                       static_cast<int>(list->ai_addrlen), static_cast<long>(sizeof(sockaddr_in)));
  } else {
    char text[125] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
    m_address = text;
    logMessage(kTraceDetail, "resolved %s to %s", m_host.c_str(), text);
  }
  // Reached by both mismatch branches as well as success, so the list is released on each path
  // that obtained one.
  freeaddrinfo(list);
}

void resolveHost(const TString& host, int port, TString& address, COperationFeedback* feedback, EErrorCode& status) {
  auto* op = new CResolveHostOperation(host, port);
  // On false the operation must not be read or deleted here, and address keeps its old value.
  if (!CCancellableOperation::runAndWait(op, feedback, status)) return;  // abandoned; it frees itself
  if (status.isSuccess()) address = op->m_address;
  delete op;
  if (status.m_level < EErrorCode::levelFailure) status.clear();
}
