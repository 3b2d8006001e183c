#include "foundation/patterns.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/pathutil.h"
#include "platform/aliases.h"
#include "platform/paths.h"

namespace {

// Reads a "[...]" set at pattern[p] (the "[") against the byte c. Returns the index after its "]"
// and sets matched, or -1 when the pattern ends inside the set.
long matchSet(const char* pattern, long p, char c, bool& matched) {
  long i = p + 1;
  bool negate = false;
  if (pattern[i] == '^' || pattern[i] == '!') {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  for (;;) {
    char member = pattern[i];
    if (member == 0) return -1;
    if (member == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    if (member == '\\') {
      member = pattern[++i];
      if (member == 0) return -1;
    }
    ++i;
    if (pattern[i] == '-' && pattern[i + 1] != 0 && pattern[i + 1] != ']') {
      char end = pattern[i + 1];
      i += 2;
      if (end == '\\') {
        end = pattern[i];
        if (end == 0) return -1;
        ++i;
      }
      signed char low = static_cast<signed char>(member), high = static_cast<signed char>(end),
                  byte = static_cast<signed char>(c);
      if (low <= byte && byte <= high) found = true;
    } else if (member == c) {
      found = true;
    }
  }
  matched = found != negate;
  return i;
}

// The "[" positions whose set the pattern ends inside, noted as they are met. Such a set is a
// literal "[" found only by reading to the end of the pattern; without the note, a pattern with many
// of them read to its end again for every element and for every byte a "*" tried (cubic time).
struct SUnterminatedSets {
  std::vector<uint8_t> m_known;  // by pattern position; allocated when the first one is met

  bool known(long p) const { return static_cast<size_t>(p) < m_known.size() && m_known[static_cast<size_t>(p)]; }
  void note(const char* pattern, long p) {
    if (m_known.empty()) m_known.resize(strlen(pattern));
    m_known[static_cast<size_t>(p)] = 1;
  }
};

// Matches the single pattern element at pattern[p] (anything but "*") against the byte c, which is
// not the end of the name. Returns the index of the next element, or -1 when c does not match.
long matchElement(const char* pattern, long p, char c, SUnterminatedSets& unterminated) {
  switch (pattern[p]) {
    case '?':
      return p + 1;
    case '[': {
      if (unterminated.known(p)) return c == '[' ? p + 1 : -1;
      bool matched = false;
      long next = matchSet(pattern, p, c, matched);
      if (next < 0) {
        unterminated.note(pattern, p);
        return c == '[' ? p + 1 : -1;  // an unterminated set is a literal "["
      }
      return matched ? next : -1;
    }
    case '\\':
      if (pattern[p + 1] == 0) return c == '\\' ? p + 1 : -1;
      return pattern[p + 1] == c ? p + 2 : -1;
    default:
      return pattern[p] == c ? p + 1 : -1;
  }
}

TString appendPathComponent(const TString& path, const TString& component) {
  if (path.endsWith("/")) return path + component;
  return appendPath(path, component);
}

TString lastComponentRemoved(const TString& path) {
  if (path == "/") return path;
  return parentFolder(path);
}

const int kMaxLinkHops = 40;

}  // namespace

uint8_t matchPattern(const char* pattern, const char* name) {
  // Every element but "*" takes exactly one byte of the name, so when the rest after a "*" fails,
  // only the most recent "*" needs to try a longer run; earlier ones cannot do better.
  long p = 0, n = 0;
  long starPattern = -1, starName = 0;
  SUnterminatedSets unterminated;
  for (;;) {
    if (pattern[p] == '*') {
      while (pattern[p] == '*') ++p;
      if (pattern[p] == 0) return 0;
      if (name[n] == 0) return 1;
      starPattern = p;
      starName = n;
      continue;
    }
    long next = -1;
    if (pattern[p] == 0) {
      if (name[n] == 0) return 0;
    } else if (name[n] != 0) {
      next = matchElement(pattern, p, name[n], unterminated);
    }
    if (next >= 0) {
      p = next;
      ++n;
      continue;
    }
    // Mismatch: let the last "*" take one more byte; the rest is never tried against nothing.
    if (starPattern < 0) return 1;
    ++starName;
    if (name[starName] == 0) return 1;
    p = starPattern;
    n = starName;
  }
}

TString stringByStandardizingPath(const TString& path) {
  TString expanded = path;
  if (path == "~" || path.startsWith("~/")) {
    std::string home = platform::homeFolder();
    if (home == "/") home.clear();
    expanded = TString(home.c_str()) + path.mid(1, path.length() - 1);
    if (expanded.isEmpty()) expanded = "/";
  }

  bool absolute = expanded.startsWith("/");
  std::vector<TString> components;
  int32_t position = 0;
  for (;;) {
    TString component = expanded.tokenize("/", position);
    if (position < 0) break;
    if (component == ".") continue;
    if (component == ".." && absolute) {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }

  TString result = absolute ? TString("/") : TString();
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result.append('/');
    result.append(components[i]);
  }
  return result;
}

bool stringByConditionallyResolvingSymlink(const TString& path, TString& out) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      break;
    }
    if (buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
  TString target = TString::fromBytes(buffer.data(), static_cast<int32_t>(buffer.size()));
  if (target.startsWith("/")) {
    out = target;
  } else {
    out = stringByStandardizingPath(appendPathComponent(lastComponentRemoved(path), target));
  }
  return true;
}

bool stringByConditionallyResolvingAlias(const TString& path, TString& out) {
  std::string target;
  if (!platform::resolveAliasFile(path.c_str(), target)) return false;
  out = TString(target.c_str());
  return true;
}

TString stringByResolvingSymlink(const TString& path) {
  TString target;
  return stringByConditionallyResolvingSymlink(path, target) ? target : path;
}

TString stringByResolvingAlias(const TString& path) {
  TString target;
  return stringByConditionallyResolvingAlias(path, target) ? target : path;
}

bool stringByIterativelyResolvingSymlinkOrAlias(const TString& path, TString& out) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    out = path;
    return true;
  }
  TString current = path;
  for (int hops = 0;; ++hops) {
    TString next;
    if (S_ISLNK(info.st_mode)) {
      if (!stringByConditionallyResolvingSymlink(current, next)) return false;
    } else if (S_ISDIR(info.st_mode) || !stringByConditionallyResolvingAlias(current, next)) {
      out = current;
      return true;
    }
    // A chain this long is a cycle (or as good as one): give up as the kernel would.
    if (hops >= kMaxLinkHops) return false;
    current = next;
    if (lstat(current.c_str(), &info) != 0) return false;
  }
}

bool stringByResolvingSymlinksAndAliases(const TString& path, TString& out) {
  TString standard = stringByStandardizingPath(path);
  if (!standard.startsWith("/")) return false;
  TString result("/");
  int32_t position = 0;
  for (;;) {
    TString component = standard.tokenize("/", position);
    if (position < 0) break;
    TString resolved;
    if (!stringByIterativelyResolvingSymlinkOrAlias(appendPathComponent(result, component), resolved))
      return false;
    result = resolved;
  }
  out = result;
  return true;
}
