/*
 * Reads the file line by line until the first PRETTY_HOSTNAME assignment, trims it, undoes its
 * quoting and hands the value over only when something is left.
 */
#include "platform/machineinfo.h"

#include <fstream>

#include "platform/paths.h"

namespace platform {

namespace {

// The value of an environment-style assignment: a double-quoted text with backslash escapes, a
// single-quoted text taken as it stands, or a bare word.
std::string unquote(const std::string& text) {
  if (text.empty()) return text;
  std::string out;
  if (text[0] == '\'') {
    size_t end = text.find('\'', 1);
    // For 'ab' the closing quote is at 3, so 3 - 1 = 2 characters are taken; without a closing
    // quote the rest of the text is.
    return text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  if (text[0] == '"') {
    for (size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
      // Stepping over the backslash keeps an escaped quote from ending the loop: "a\"b" gives a"b.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

bool configuredComputerName(std::string& name) {
  std::ifstream in(resolveFixedPath("/etc/machine-info"));
  if (!in) return false;
  std::string line;
  const std::string key = "PRETTY_HOSTNAME=";
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    value = unquote(value);
    // The first assignment decides: an empty one ends the search, even if a later line has a
    // value.
    if (value.empty()) return false;
    name = value;
    return true;
  }
  return false;
}

bool systemVersionNumber(int, int&) { return false; }

}  // namespace platform
