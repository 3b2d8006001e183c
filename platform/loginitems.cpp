#include "platform/loginitems.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/filesync.h"
#include "platform/paths.h"

namespace platform {
namespace {

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool hasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A string value as the desktop-entry rules store it: "\s", "\n", "\t", "\r" and "\\" escaped.
std::string unescapeValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += next; break;
    }
  }
  return out;
}

std::string escapeValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

// The words of an (unescaped) Exec value: a quoted word with its backslash escapes undone, else the
// text up to the next blank; "%%" is a plain "%".
std::vector<std::string> execWords(const std::string& exec) {
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < exec.size() && exec[i] == ' ') ++i;
    if (i >= exec.size()) break;
    std::string word;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      ++i;
    } else {
      for (; i < exec.size() && exec[i] != ' '; ++i) word += exec[i];
    }
    std::string out;
    for (size_t k = 0; k < word.size(); ++k) {
      out += word[k];
      if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    words.push_back(out);
  }
  return words;
}

// The program as one quoted Exec argument, before the value's own escaping.
std::string quoteExecArgument(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

// The session runs the Exec line's words as a program and its arguments, never through a shell; the
// variable that tells the program it was started as a login item is set by env, so the program's path
// stays one quoted argument and nothing in it is interpreted.
constexpr const char* kEnvProgram = "/usr/bin/env";
constexpr const char* kLoginItemAssignment = "TESSALY_LOGIN_ITEM=1";

// The program an Exec value starts: its first word, or for an entry that sets variables through env
// (ours among them) the first word after env's assignments.
std::string execProgram(const std::string& exec) {
  const std::vector<std::string> words = execWords(exec);
  size_t first = 0;
  if (!words.empty() && words[0] == kEnvProgram) {
    first = 1;
    while (first < words.size() && words[first].find('=') != std::string::npos) ++first;
  }
  return first < words.size() ? words[first] : std::string();
}

void readEntry(const std::string& file, SLoginItem& item) {
  item.file = file;
  std::ifstream in(file);
  std::string line, group, bundle, exec;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      group = line;
      continue;
    }
    if (group != "[Desktop Entry]") continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    std::string value = unescapeValue(line.substr(start));
    if (key == "Name") item.displayName = value;
    else if (key == "X-Tessaly-Bundle") bundle = value;
    else if (key == "Exec") exec = value;
  }
  std::string target = !bundle.empty() ? bundle : execProgram(exec);
  struct stat info;
  if (!target.empty() && target[0] == '/' && stat(target.c_str(), &info) == 0) item.target = target;
}

}  // namespace

std::string loginItemsFolder() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/autostart";
  return homeFolder() + "/.config/autostart";
}

bool loginItemsSnapshot(std::vector<SLoginItem>& items) {
  items.clear();
  const std::string folder = loginItemsFolder();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return errno == ENOENT;
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] != '.' && endsWith(name, ".desktop")) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string file = folder + "/" + name;
    struct stat info;
    if (lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    SLoginItem item;
    readEntry(file, item);
    items.push_back(item);
  }
  return true;
}

bool removeLoginItem(const SLoginItem& item) { return unlink(item.file.c_str()) == 0 || errno == ENOENT; }

bool insertLoginItem(const std::string& bundlePath, const std::string& executablePath) {
  if (bundlePath.empty() || bundlePath[0] != '/' || executablePath.empty() || executablePath[0] != '/' ||
      hasControlCharacter(bundlePath) || hasControlCharacter(executablePath))
    return false;
  const std::string folder = loginItemsFolder();
  const std::string parent = folder.substr(0, folder.rfind('/'));
  mkdir(parent.c_str(), 0700);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;

  std::ostringstream text;
  text << "[Desktop Entry]\nType=Application\nName=Tessaly\n"
       << "Exec=" << escapeValue(std::string(kEnvProgram) + " " + kLoginItemAssignment + " " + quoteExecArgument(executablePath))
       << "\n"
       << "X-Tessaly-Bundle=" << escapeValue(bundlePath) << "\n";
  const std::string content = text.str();

  std::string temporary = folder + "/.tessaly-login.XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) && fchmod(fd, 0644) == 0 &&
                 fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (!written) {
    unlink(temporary.c_str());
    return false;
  }
  // A free name; link refuses to replace an existing entry, so another program's file stays.
  for (int n = 0; n < 1000; ++n) {
    std::string name = folder + (n == 0 ? std::string("/tessaly-login.desktop") : "/tessaly-login-" + std::to_string(n) + ".desktop");
    if (link(temporary.c_str(), name.c_str()) == 0) {
      unlink(temporary.c_str());
      syncFolder(folder.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  unlink(temporary.c_str());
  return false;
}

}  // namespace platform
