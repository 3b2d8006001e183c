/*
 * Splits storage locations into scheme, server and path, and tidies typed ones. The splitting
 * functions share strippedPrefix, whose answer 0 means a local path; otherwise the first slash
 * after the prefix divides server from path. They must keep using the same split, so that the text
 * shown without a login names the server that urlServer returns.
 */
#include "foundation/storageurl.h"

#include <string>

#include "foundation/pathutil.h"
#include "platform/paths.h"

namespace {

const char* const kSchemes[] = {
    "zvf://", "afp://", "smb://", "ftp://", "ssh://", "scp://", "swt://",
    "gdr://", "gcl://", "drp://", "sftp://", "http://", "swts://", "https://",
};

// The length of the scheme prefix (or of a leading "//") that urlPath and urlServer strip;
// 0 when the text is a local path.
int32_t strippedPrefix(const TString& location) {
  if (location.startsWith("//")) return 2;
  TString scheme = urlScheme(location);
  return scheme.length();
}

}  // namespace

TString urlScheme(const TString& location) {
  for (const char* scheme : kSchemes) {
    if (location.startsWith(scheme)) return TString(scheme);
  }
  return TString();
}

TString urlPath(const TString& location) {
  int32_t prefix = strippedPrefix(location);
  if (prefix == 0) return location;
  // Searching from the prefix on keeps the slashes of "://" from being taken for the start of the
  // path.
  int32_t slash = location.find('/', prefix);
  if (slash < 0) return TString();
  return location.mid(slash, location.length() - slash);
}

TString urlServer(const TString& location) {
  int32_t prefix = strippedPrefix(location);
  if (prefix == 0) return TString("localhost");
  int32_t slash = location.find('/', prefix);
  int32_t end = slash < 0 ? location.length() : slash;
  TString server = location.mid(prefix, end - prefix);
  int32_t at = server.find('@');
  if (at >= 0) server = server.mid(at + 1, server.length() - at - 1);
  return server;
}

TString urlWithoutLogin(const TString& location) {
  const int32_t prefix = strippedPrefix(location);
  if (prefix == 0) return location;
  const int32_t slash = location.find('/', prefix);
  const int32_t end = slash < 0 ? location.length() : slash;
  const int32_t at = location.mid(prefix, end - prefix).find('@');
  if (at < 0) return location;
  return location.left(prefix) + location.mid(prefix + at + 1, location.length() - prefix - at - 1);
}

bool normalizeStoragePath(TString& location) {
  if (location.isEmpty()) return false;
  if (location == "/") return true;
  // Done before the tilde is looked at, so "~/" arrives there as "~".
  if (location.endsWith("/")) location = location.left(location.length() - 1);

  if (location.startsWith("~") && (location.length() == 1 || location[1] == '/')) {
    std::string home = platform::homeFolder();
    // A home of "/" itself gives "/" for "~" and "/x" for "~/x", never an empty or "//" path.
    if (home == "/") home.clear();
    TString homeFolder(home.c_str());
    // Skips "~/". The remainder can still be empty: "~//" has become "~/" by now, and it gives the
    // home folder itself.
    TString remainder = location.length() == 1 ? TString() : location.mid(2, location.length() - 2);
    if (remainder.isEmpty())
      location = homeFolder.isEmpty() ? TString("/") : homeFolder;
    else
      location = appendPath(homeFolder, remainder);
  }

  return location.startsWith("/") || !urlScheme(location).isEmpty();
}

TString textBeforeQuote(const TString& text) {
  int32_t quote = text.find('\'');
  return quote < 0 ? text : text.left(quote);
}

TString textAfterQuote(const TString& text) {
  int32_t quote = text.find('\'');
  return quote < 0 ? TString() : text.mid(quote + 1, text.length() - quote - 1);
}
