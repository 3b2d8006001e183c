/*
 * Reads the maker's settings file into an SMakerSettings. readMakerSettings opens the file, checks
 * its owner and mode on the open descriptor, reads the text with an upper bound and only then
 * parses it line by line, so a false result leaves the caller's settings untouched. The helpers
 * bring single values into the form their users expect, turning an unacceptable web address into
 * an empty string.
 */
#include "app/services/makersettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/tracelog.h"
#include "platform/paths.h"

const char* const kMakerSettingsPath = "/etc/tessaly/maker.conf";
const char* const kMakerUpdateKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE2mCW1yAGfM8DMHkgHKT6wb/3lksq\n"
    "ZiWMl4GZf7mTnFNgwsbLMPTT4zhJvfO9gtGtoKO8FpSnw6XWqVi7FJpG2Q==\n"
    "-----END PUBLIC KEY-----\n";

namespace {

// Checked before each read, so the text can pass this size by less than one 4096-byte buffer. What
// lies beyond is not read.
constexpr size_t kMakerSettingsMaximum = 64 * 1024;

// Removing "\r" as well lets files with CRLF line ends be read.
std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// A key written on one line back in the PEM form a reader takes: its Base64 body between the armour
// lines, 64 characters a line.
std::string onePemLine(const std::string& value) {
  // The armour has to go before the blanks do, because its own text contains blanks and would no
  // longer be found. A body of 124 characters then becomes lines of 64 and 60. The Base64 itself
  // is not checked here.
  std::string body = value;
  for (const char* armour : {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----"}) {
    size_t at = body.find(armour);
    if (at != std::string::npos) body.erase(at, strlen(armour));
  }
  std::string base64;
  for (char c : body)
    if (c != ' ' && c != '\t') base64 += c;
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

// The web site as its pages are opened under it: "https://" and a host at least, no "/" at the end.
std::string webSite(std::string value) {
  const size_t scheme = strlen("https://");
  if (value.rfind("https://", 0) != 0) return std::string();
  while (value.size() > scheme && value.back() == '/') value.pop_back();
  return value.size() > scheme ? value : std::string();
}

}  // namespace

bool readMakerSettings(SMakerSettings& settings) {
  const std::string path = platform::resolveFixedPath(kMakerSettingsPath);
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer; the S_ISREG
  // check then rejects it. Using fstat on the descriptor ensures that the file checked is the file
  // read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_uid != 0 && info.st_uid != geteuid()) ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    logMessage(kTraceFailure, "maker settings %s not trusted: not a plain file of root or this user, or writable by others",
               path.c_str());
    close(fd);
    return false;
  }
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while (text.size() < kMakerSettingsMaximum && (got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(fd);
  // A read error discards everything, including the part already read.
  if (got < 0) return false;

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    // Splitting at the first "=" leaves later ones in the value, such as the "==" that ends a
    // Base64 key.
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, equals));
    std::string value = trimmed(line.substr(equals + 1));
    // A repeated key overrides its earlier value, and an unknown key is ignored. The words that
    // turn TLS off are matched exactly, so "OFF" or an empty value leaves it on.
    if (key == "promotion_page") settings.promotionPage = value;
    else if (key == "twitter_page") settings.twitterPage = value;
    else if (key == "host") settings.host = value;
    else if (key == "tls") settings.tls = !(value == "off" || value == "no" || value == "false" || value == "0");
    else if (key == "update-key") settings.updateKey = onePemLine(value);
    else if (key == "storage_help_page") settings.storageHelpPage = value.rfind("https://", 0) == 0 ? value : std::string();
    else if (key == "web_site") settings.webSite = webSite(value);
  }
  return true;
}
