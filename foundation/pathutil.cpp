/*
 * Cuts, joins, shortens and case-folds slash-separated paths by searching for separator bytes and
 * copying the text between them. Apart from two constant tables there is no shared state. The
 * folding functions build on the cutting ones: isServiceFileName passes its name to
 * normalizeCasefoldPath, which uses parentFolder to tell a bare name from a folder and name, and
 * then compares the folded text with the layout table. Folding failures travel back through the
 * EErrorCode argument, which both functions clear on success.
 */
#include "foundation/pathutil.h"

#include <cstring>

#include "foundation/EErrorCode.h"
#include "foundation/storageurl.h"
#include "foundation/unicode.h"

namespace {

// Names the storage layout uses for its own folders, records and journals; tested as prefixes of a
// case-folded item name, in this order.
const char* const kLayoutNames[] = {
    ".computer",     "backup.destination", ".savednodes", "nodes.nds",
    "rollback",      "nodes.journal",      "rnodes.journal", "_files",
    "rnodes.rollforward.journal", "rollforward.journal",
};

// The carriage return ending the HFS+ entry is part of that folder's real name and must stay.
const char* const kSystemExcludePaths[] = {
    "/.vol",
    "/.file",
    "/.journal_info_block",
    "/.journal",
    "/HFS+ Private Directory Data\r",
    "/.com.apple.NetBootX",
    "/PGPWDE01",
    "/private/tmp/kactd.txt",
    "/private/tmp/kacta.txt",
    "/.bzvol",
    "/Library/Application Support/Comodo/AntiVirus/Quarantine",
};

// Index of the dot that starts the extension, or -1.
int32_t extensionDot(const TString& path) {
  int32_t dot = path.reverseFind('.');
  // Either search gives -1 when nothing is found, so "a" compares -1 with -1 and has no extension,
  // while ".profile" has its dot at 0 and passes.
  return dot > path.reverseFind('/') ? dot : -1;
}

}  // namespace

TString parentFolder(const TString& path) {
  int32_t slash = path.reverseFind('/');
  if (slash < 0 || path == "/") return TString();
  // Without this case left(0) would give an empty text, which callers read as no parent.
  if (slash == 0) return TString("/");
  return path.left(slash);
}

TString lastPathComponent(const TString& path) {
  const int32_t slash = path.reverseFind('/');
  return slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
}

void appendPathComponents(const TString& path, array<TString>& components) {
  int32_t start = 0;
  const int32_t length = path.length();
  while (start <= length) {
    int32_t slash = path.find('/', start);
    if (slash < 0) slash = length;
    if (slash > start) components.add(path.mid(start, slash - start));
    start = slash + 1;
  }
}

TString firstPathComponent(const TString& path) {
  int32_t start = path.startsWith("/") ? 1 : 0;
  int32_t end = path.find('/', start);
  if (end < 0) end = path.length();
  return path.mid(start, end - start);
}

void firstPathComponent(const TString& path, TString& component, TString& rest) {
  component = firstPathComponent(path);
  // Searching from 1 skips a leading slash, so "/a/b" leaves "/b", ready for the next call. The
  // path is read again here after component was assigned, so component must not be the same object
  // as path.
  int32_t next = path.length() > 1 ? path.find('/', 1) : -1;
  rest = next < 0 ? TString() : path.mid(next, path.length() - next);
}

TString pathExtension(const TString& path) {
  int32_t dot = extensionDot(path);
  return dot < 0 ? TString() : path.mid(dot + 1, path.length() - dot - 1);
}

TString numberedFileName(const TString& name, int64_t number, uint8_t mode) {
  long long n = static_cast<long long>(number);
  if (mode == 2) return TString("%lli-%s", n, name.c_str());
  int32_t dot = extensionDot(name);
  TString stem = dot < 0 ? name : name.left(dot);
  TString extension = pathExtension(name);
  // Only a name ending in a dot gets here with a shortened stem, and so loses that dot; mode 2
  // keeps it.
  if (extension.isEmpty()) return TString("%lli-%s", n, stem.c_str());
  return TString("%lli-%s.%s", n, stem.c_str(), extension.c_str());
}

TString appendPath(const TString& path, const TString& name) {
  TString result = path;
  // The root already ends in its slash; "//x" would also read as the server x.
  if (!(path == "/")) result.append('/');
  result.append(name);
  return result;
}

TString withoutLeadingSlash(const TString& path) {
  return path.startsWith("/") ? path.mid(1, path.length() - 1) : path;
}

TString withTrailingSlash(const TString& path) {
  if (path.endsWith("/")) return path;
  TString result = path;
  result.append('/');
  return result;
}

TString withoutTrailingSlash(const TString& path) {
  return path.endsWith("/") ? path.left(path.length() - 1) : path;
}

TString abbreviatePath(const TString& path, int n) {
  int32_t start = 0;
  TString scheme = urlScheme(path);
  if (!scheme.isEmpty()) {
    if (path.length() <= scheme.length()) return path;
    start = scheme.length();
  }
  int32_t first = path.find('/', start);
  if (first < 0) return path;

  // Positions of slash 1, slash n and slash K - 1, counting from the first slash of the path part.
  int32_t count = 0, slashN = -1, previous = -1, last = -1;
  for (int32_t at = first; at >= 0; at = path.find('/', at + 1)) {
    ++count;
    if (count == n) slashN = at;
    previous = last;
    last = at;
  }
  // For /a/b/c/d/e and n = 2 the count is 5, slashN is 2 and previous is 6, which keeps "/a/" and
  // "/d/e". With only n + 1 slashes, previous would equal slashN and nothing would lie between the
  // two pieces.
  if (count <= n + 1 || n < 1) return path;

  TString result = path.left(slashN + 1);
  result.append("  .. ");
  result.append(path.mid(previous, path.length() - previous));
  return result;
}

void isServiceFileName(const TString& name, bool& result, EErrorCode& status) {
  result = false;
  TString folded;
  normalizeCasefoldPath(name, folded, status);
  if (status.isFailure()) return;
  for (const char* layoutName : kLayoutNames) {
    // A path such as ".savednodes/x" matches as well, since its folded form begins with that
    // entry.
    if (folded.startsWith(layoutName)) {
      result = true;
      break;
    }
  }
  status.clear();
}

void normalizeCasefoldPath(const TString& path, TString& out, EErrorCode& status) {
  TString parent = parentFolder(path);
  if (parent.isEmpty()) {
    normalizeCasefoldName(path, out, status);
    return;
  }
  // Both parts are folded into locals, so out changes only once both have succeeded.
  TString foldedParent;
  normalizeCasefoldName(parent, foldedParent, status);
  if (status.isFailure()) return;
  if (foldedParent != ".savednodes") {
    status.setFailuref("wrong folder in normalizeCasefoldPath %s", path.c_str());
    return;
  }
  int32_t slash = path.reverseFind('/');
  TString foldedName;
  normalizeCasefoldName(path.mid(slash + 1, path.length() - slash - 1), foldedName, status);
  if (status.isFailure()) return;
  out = appendPath(foldedParent, foldedName);
  status.clear();
}

void systemExcludePaths(array<TString>& out) {
  // Without this, a second call with the same array would list every path twice.
  out.removeAll();
  for (const char* path : kSystemExcludePaths) out.add(TString(path));
}
