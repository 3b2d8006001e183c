/*
 * Remembers one key fingerprint per server address in a text file and compares later logins with
 * it. A PEM key is first reduced to its fingerprint, then takes the same path as a fingerprint
 * given directly. That path reads the whole file, looks for the address, and either accepts,
 * refuses, or appends a line and replaces the file. One lock covers the sequence from reading to
 * replacing.
 */
#include "protocol/serverkeypins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/filesync.h"
#include "platform/paths.h"
#include "protocol/loginsignature.h"

const char* const kServerKeysLocation = "~/Library/Application Support/tessaly/server.keys";

namespace {

// Held from the read to the publish: two threads adding different servers would otherwise both
// start from the same old text, and the later write would drop the other's line.
std::mutex s_pinsLock;

std::string hexText(const TString& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int32_t i = 0; i < bytes.length(); ++i) {
    // The unsigned cast keeps bytes from 0x80 up from giving a negative index; 0xAF becomes "af".
    const auto byte = static_cast<unsigned char>(bytes.data()[i]);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

// The whole file, or empty when it does not exist. False on a read failure.
bool readAll(const std::string& path, std::string& text) {
  text.clear();
  // With O_NOFOLLOW a symbolic link at the path makes the open fail with an error other than
  // ENOENT, so it counts as a read failure and not as an empty list.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return errno == ENOENT;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(descriptor, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(descriptor);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > (1u << 20)) break;  // far beyond any real list; refuse to grow without bound
  }
  ::close(descriptor);
  return true;
}

// Creates each missing level from the top: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
// empty text before a leading slash, and an existing level is no error.
bool makeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Writes the text through a unique temporary file at 0600 and publishes it at the path.
bool publishText(const std::string& path, const std::string& text) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) return false;
  std::string temporary = path + ".XXXXXX";
  // mkostemp overwrites the X's in place, so `temporary` holds the real name afterwards.
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) return false;
  // The mode is set before any text is written. A failure here is handed on through `written`, so
  // publishFile is called in both cases.
  const bool written = ::fchmod(descriptor, 0600) == 0 && platform::writeWhole(descriptor, text.data(), text.size());
  return platform::publishFile(descriptor, written, temporary, path) == platform::EPublishStep::done;
}

}  // namespace

void checkServerKeyPin(const TString& hostPort, const TString& publicKeyPem, EErrorCode& status) {
  TString fingerprint;
  publicKeyFingerprint(publicKeyPem, fingerprint, status);
  if (status.isFailure()) {
    status.addPrefix("cannot check server key, ");
    return;
  }
  checkServerFingerprint(hostPort, fingerprint, nullptr, status);
}

void checkServerFingerprint(const TString& hostPort, const TString& fingerprint, bool* recorded,
                            EErrorCode& status) {
  if (recorded) *recorded = false;
  const std::string hex = hexText(fingerprint);
  const std::string name(hostPort.c_str());
  const std::string path = platform::resolveFixedPath(kServerKeysLocation);

  std::lock_guard<std::mutex> guard(s_pinsLock);
  std::string text;
  if (!readAll(path, text)) {
    status.setFailuref("cannot check server key, cannot read %s", path.c_str());
    return;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Splits at the last blank, since the hex digits contain none; a line without a blank is
    // skipped.
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos || line.compare(0, blank, name) != 0 || blank != name.size()) continue;
    if (line.compare(blank + 1, std::string::npos, hex) == 0) {
      status.clear();
      return;
    }
    // The first line for the address decides, and the file stays as it is, so a changed key is
    // refused again next time.
    status.setFailuref("server key of %s has changed; if the server was set up again, remove its line from %s",
                       name.c_str(), path.c_str());
    return;
  }
  // Without this, a last line lacking its line end would run together with the new entry.
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  text += name + " " + hex + "\n";
  if (!publishText(path, text)) {
    status.setFailuref("cannot check server key, cannot write %s (%s)", path.c_str(), std::strerror(errno));
    return;
  }
  if (recorded) *recorded = true;
  status.clear();
}
