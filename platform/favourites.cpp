/*
 * Reads the bookmarks file into memory, cuts it into lines and turns each line that names a local
 * folder into a favourite. readFavouriteFolders does the reading and applies the size limits,
 * parseBookmark judges a single line, and percentDecode undoes the escapes in its path. A refused
 * line is dropped quietly and the loop goes on, so one bad bookmark does not cost the others.
 */
#include "platform/favourites.h"

#include <errno.h>

#include <fstream>

#include "platform/hexdigit.h"
#include "platform/paths.h"
#include "platform/removablemedia.h"

namespace platform {

namespace {

constexpr size_t kLongestLine = 64 * 1024;
constexpr std::streamoff kMostBytes = 4 * 1024 * 1024;

// Decodes %XX escapes; false for a broken escape or an escaped NUL.
bool percentDecode(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow the percent sign: in "a%4" the sign is at 1 and 1 + 2 reaches the
    // size 3, so the text is refused before anything past its end is read.
    if (i + 2 >= text.size()) return false;
    const int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return false;
    out += byte;
    i += 2;
  }
  return true;
}

// One line of the file into a favourite; false when the line names none.
bool parseBookmark(std::string line, SFavouriteFolder& favourite) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t blank = line.find(' ');
  const std::string uri = line.substr(0, blank);
  // The first blank alone separates the two parts, so a label may hold blanks itself.
  const std::string label = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  static const std::string kScheme = "file://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) return false;
  const size_t slash = uri.find('/', kScheme.size());
  if (slash == std::string::npos) return false;
  const std::string host = uri.substr(kScheme.size(), slash - kScheme.size());
  if (!host.empty() && host != "localhost") return false;
  std::string path;
  if (!percentDecode(uri.substr(slash), path)) return false;
  if (path.find('\0') != std::string::npos) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/" || path[0] != '/') return false;
  favourite.path = path;
  favourite.displayName = label.empty() ? displayNameAtPath(path) : label;
  return true;
}

}  // namespace

int readFavouriteFolders(std::vector<SFavouriteFolder>& favourites, const std::string& bookmarksPath) {
  favourites.clear();
  const std::string file =
      bookmarksPath.empty() ? resolveFixedPath("~/.config/gtk-3.0/bookmarks") : bookmarksPath;
  // Cleared so that a value left by an earlier call is not taken for the reason the open failed.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int error = errno ? errno : ENOENT;
    return error == ENOENT || error == ENOTDIR ? 0 : error;
  }
  // The file is read whole up to its cap; a line cut by the cap is left out.
  std::string bytes;
  char chunk[16384];
  // Reading may pass the cap by at most one chunk; that surplus is how the code below knows the
  // file was longer.
  while (bytes.size() <= static_cast<size_t>(kMostBytes)) {
    in.read(chunk, sizeof(chunk));
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return errno ? errno : EIO;
  if (bytes.size() > static_cast<size_t>(kMostBytes)) {
    // The search starts at the last byte inside the cap, so the kept text ends with a whole line
    // and never exceeds the cap.
    const size_t end = bytes.rfind('\n', static_cast<size_t>(kMostBytes) - 1);
    bytes.resize(end == std::string::npos ? 0 : end + 1);
  }
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.size() > kLongestLine) continue;
    SFavouriteFolder favourite;
    if (parseBookmark(line, favourite)) favourites.push_back(std::move(favourite));
  }
  return 0;
}

}  // namespace platform
