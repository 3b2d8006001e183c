/*
 * Splits the text of a storage location into scheme, login, host, port, region and path, or
 * refuses it with a reason. parse fills the parts only after every check has passed, so a refused
 * location carries just its text and the refusal, from which parseStatus can rebuild the failure
 * later. The item methods then use the stored root to cut the URLs of items in that storage, and
 * leave other URLs to the general URL functions.
 */
#include "foundation/CStorageLocation.h"

#include "foundation/storageurl.h"

namespace {

// True when `path` holds ".." as a whole component.
bool hasParentComponent(const TString& path) {
  const int32_t length = path.length();
  int32_t start = 0;
  // Each turn looks at one component: "/a/../b" is caught at positions 3 to 5, while "/a/..b"
  // passes because that component has three characters.
  while (start <= length) {
    int32_t end = path.find('/', start);
    if (end < 0) end = length;
    if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') return true;
    start = end + 1;
  }
  return false;
}

// The port text as a number from 1 to 65535, or 0 when it is anything else (empty, signed, not
// decimal, too large).
uint16_t decimalPort(const TString& text) {
  // Five digits give at most 99999, so the sum cannot overflow.
  if (text.isEmpty() || text.length() > 5) return 0;
  uint32_t value = 0;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Leading zeros are accepted: "00080" gives 80, while "00000" gives 0 and is refused.
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

CStorageLocation::CStorageLocation(const TString& text) {
  // The status can be dropped because the reason stays in m_refusal, where parseStatus finds it.
  EErrorCode ignored;
  *this = parse(text, ignored);
}

CStorageLocation CStorageLocation::parse(const TString& text, EErrorCode& status) {
  CStorageLocation value;
  value.m_text = text;
  status.clear();

  auto refuse = [&](const char* reason, bool showText) {
    // The text is shown without its login, and only when it holds nothing unprintable.
    if (showText)
      status.setFailuref("invalid storage location %s: %s", urlWithoutLogin(text).c_str(), reason);
    else
      status.setFailuref("invalid storage location: %s", reason);
    // The same text would be refused again, so a retry is pointless.
    status.m_bNoRetry = true;
    value.m_refusal = status.m_message;
    return CStorageLocation(value);
  };

  if (text.isEmpty()) return refuse("the location is empty", false);
  for (int32_t i = 0; i < text.length(); ++i) {
    // Runs before any refusal that shows the text. The cast keeps bytes from 0x80 up from
    // comparing as negative, which would refuse UTF-8 names.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return refuse("it holds a control character", false);
  }

  const TString scheme = urlScheme(text);
  // prefix is the offset where the server part begins; a text without a scheme that starts with
  // "//" has it at 2, and 0 means a local path.
  int32_t prefix = scheme.length();
  if (prefix == 0 && text.startsWith("//")) prefix = 2;

  if (prefix == 0) {
    if (!text.startsWith("/")) return refuse("it is neither an absolute path nor a known kind of storage", true);
    if (hasParentComponent(text)) return refuse("its path holds a \"..\" component", true);
    value.m_path = text;
    value.m_server = "localhost";
    value.m_withoutLogin = text;
    value.m_valid = true;
    return value;
  }

  // For "//u:pw@host:81/dir" prefix is 2 and the slash is at 14, so the server part is
  // "u:pw@host:81" and the path "/dir".
  const int32_t slash = text.find('/', prefix);
  const int32_t end = slash < 0 ? text.length() : slash;
  const TString serverPart = text.mid(prefix, end - prefix);
  const TString path = slash < 0 ? TString() : text.mid(slash, text.length() - slash);
  if (hasParentComponent(path)) return refuse("its path holds a \"..\" component", true);

  TString server = serverPart;
  TString user;
  TString password;
  // The first "@" ends the login, so a second one stays in server and is refused below. Only the
  // first colon splits the login, so a password may hold further colons.
  const int32_t at = serverPart.find('@');
  if (at >= 0) {
    const TString login = serverPart.left(at);
    server = serverPart.mid(at + 1, serverPart.length() - at - 1);
    const int32_t colon = login.find(':');
    user = colon < 0 ? login : login.left(colon);
    password = colon < 0 ? TString() : login.mid(colon + 1, login.length() - colon - 1);
  }
  if (server.find('@') >= 0) return refuse("its host holds an \"@\"", true);

  const TString hostAndPort = textBeforeQuote(server);
  TString host = hostAndPort;
  uint16_t port = 0;
  int32_t portColon = -1;
  if (hostAndPort.startsWith("[")) {
    const int32_t close = hostAndPort.find(']');
    if (close < 0) return refuse("its host's \"[\" is not closed", true);
    // "[::1]:443" has its bracket closed at 4, which gives the host "::1" and the port colon at 5.
    host = hostAndPort.mid(1, close - 1);
    if (close + 1 < hostAndPort.length()) {
      if (hostAndPort[close + 1] != ':') return refuse("text follows its host's \"]\"", true);
      portColon = close + 1;
    }
  } else if (hostAndPort.find(':') == hostAndPort.reverseFind(':')) {
    // Both searches agree when there is one colon or none; with none, portColon stays -1 and the
    // whole text is the host.
    portColon = hostAndPort.find(':');
    if (portColon >= 0) host = hostAndPort.left(portColon);
  }
  // Otherwise an IPv6 address written without brackets: the whole text is the host, as the
  // connection code has always read it.
  if (portColon >= 0) {
    port = decimalPort(hostAndPort.mid(portColon + 1, hostAndPort.length() - portColon - 1));
    // A colon with nothing after it is refused too; port 0 is kept for a location that names no
    // port.
    if (port == 0) return refuse("its port is not a number from 1 to 65535", true);
  }

  value.m_scheme = scheme;
  value.m_user = user;
  value.m_password = password;
  value.m_host = host;
  value.m_port = port;
  value.m_server = server;
  value.m_serverWithoutRegion = hostAndPort;
  value.m_region = textAfterQuote(server);
  value.m_path = path;
  // The root keeps the login, so an item URL matches it only when it carries the same login.
  value.m_root = text.left(end);
  // In the example above "@" is at 4 of the server part, so the text continues from 7 and becomes
  // "//host:81/dir".
  value.m_withoutLogin = at < 0 ? text : text.left(prefix) + text.mid(prefix + at + 1, text.length() - prefix - at - 1);
  value.m_hasServer = true;
  value.m_valid = true;
  return value;
}

namespace {

// True when `itemUrl` is `root` or `root` followed by a "/": an item of the storage whose root it is.
bool beginsWithRoot(const TString& itemUrl, const TString& root) {
  if (root.isEmpty() || !itemUrl.startsWith(root.c_str())) return false;
  // Without the slash test the root "//host:8" would also claim "//host:81/x".
  return itemUrl.length() == root.length() || itemUrl[root.length()] == '/';
}

}  // namespace

TString CStorageLocation::itemPath(const TString& itemUrl) const {
  // With the root "//host" the item "//host/a/b" gives "/a/b", and the root itself gives an empty
  // path, which itemTarget turns into "/".
  if (!beginsWithRoot(itemUrl, m_root)) return urlPath(itemUrl);
  return itemUrl.mid(m_root.length(), itemUrl.length() - m_root.length());
}

TString CStorageLocation::itemTarget(const TString& itemUrl) const {
  TString path = itemPath(itemUrl);
  return path.isEmpty() ? TString("/") : path;
}

TString CStorageLocation::itemServer(const TString& itemUrl) const {
  // The match is made on the root with its login, but the answer m_server has the login removed.
  return beginsWithRoot(itemUrl, m_root) ? m_server : urlServer(itemUrl);
}

EErrorCode CStorageLocation::parseStatus() const {
  EErrorCode status;
  if (m_valid) return status;
  // The fixed text serves a location that is not valid but has no stored refusal.
  status.setFailure(m_refusal.isEmpty() ? TString("invalid storage location: the location is empty") : m_refusal);
  status.m_bNoRetry = true;
  return status;
}

// Compares the texts and not the split parts, so two locations that differ only in their login are
// different.
bool operator==(const CStorageLocation& a, const CStorageLocation& b) { return a.text() == b.text(); }
