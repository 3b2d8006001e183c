/*
 * Decides whether a request's Host and Origin headers match the address and port its socket is
 * bound to, and escapes text for HTML. The two functions share no state.
 */
#include "net/localpage.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "net/CSocket.h"

namespace {

// Dotted text of an IPv4 address.
TString addressText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof(text));
  return TString(text);
}

}  // namespace

bool postOriginAccepted(const THttpHeaderMap& headers, const CSocket& socket, bool remoteAccess) {
  const TString* host = headers.lookup("Host");
  if (!host) return false;
  sockaddr_in local{};
  socklen_t localLength = sizeof(local);
  // The port comes from the socket, not from the request, so the Host line is compared with
  // something the sender cannot choose.
  if (getsockname(socket.descriptor(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return false;
  const int port = ntohs(local.sin_port);
  bool hostAccepted = *host == TString("127.0.0.1:%i", port) || *host == TString("localhost:%i", port);
  if (!hostAccepted && remoteAccess) hostAccepted = *host == addressText(local.sin_addr) + TString(":%i", port);
  if (!hostAccepted) return false;
  const TString* origin = headers.lookup("Origin");
  return !origin || *origin == TString("http://") + *host;
}

TString htmlEscape(const TString& text) {
  TString out;
  const char* bytes = text.c_str();
  for (int32_t i = 0; i < text.length(); ++i) {
    switch (bytes[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // Each source byte is handled once, so the "&" of an inserted entity is not escaped again.
      default: out.append(bytes[i]);
    }
  }
  return out;
}
