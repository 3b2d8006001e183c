#include "platform/volumes.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

std::atomic<long> g_examinations{0};

// mountinfo writes blanks, tabs, line feeds and backslashes in names as \ooo octal escapes.
std::string decodeOctalEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' &&
        text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool parseMountTableLine(const std::string& line, SMountEntry& entry) {
  // id parent major:minor root mountpoint options [optional fields...] - type source superoptions
  std::istringstream in(line);
  std::string id, parent, device, root, mountPoint, options;
  if (!(in >> id >> parent >> device >> root >> mountPoint >> options)) return false;
  std::string field;
  while (in >> field && field != "-") {
  }
  if (field != "-") return false;
  std::string type, source;
  if (!(in >> type >> source)) return false;
  unsigned major = 0, minor = 0;
  if (sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) return false;
  entry.major = major;
  entry.minor = minor;
  entry.root = decodeOctalEscapes(root);
  entry.mountPoint = decodeOctalEscapes(mountPoint);
  entry.typeName = decodeOctalEscapes(type);
  entry.source = decodeOctalEscapes(source);
  return true;
}

namespace {

bool isPrefixFolder(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

const char* nameOfMagic(long magic) {
  switch (static_cast<unsigned long>(magic) & 0xFFFFFFFFUL) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x4D44: return "vfat";
    case 0x482B: return "hfsplus";
    case 0x6969: return "nfs";
    case 0xFF534D42: return "cifs";
    case 0x9FA0: return "proc";
    case 0x62656572: return "sysfs";
    case 0x794C7630: return "overlay";
    default: return nullptr;
  }
}

// The mount table's entry of the mount that holds `path`: the same device, and the longest mount point
// above its real path. False when the path, its real path or the table cannot be read, or no entry fits.
bool holdingMount(const std::string& path, SMountEntry& mount) {
  struct stat st;
  char real[PATH_MAX];
  std::vector<SMountEntry> entries;
  if (stat(path.c_str(), &st) != 0 || !realpath(path.c_str(), real) || readMountTable(entries) != 0) return false;
  const SMountEntry* best = nullptr;
  for (const SMountEntry& entry : entries) {
    if (entry.major != major(st.st_dev) || entry.minor != minor(st.st_dev)) continue;
    if (!isPrefixFolder(entry.mountPoint, real)) continue;
    // Later lines mount over earlier ones at the same place.
    if (!best || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
  }
  if (!best) return false;
  mount = *best;
  return true;
}

}  // namespace

int readMountTable(std::vector<SMountEntry>& entries) { return readMountTable(entries, "/proc/self/mountinfo"); }

int readMountTable(std::vector<SMountEntry>& entries, const std::string& tablePath) {
  entries.clear();
  errno = 0;
  std::ifstream in(tablePath);
  if (!in) return errno ? errno : ENOENT;
  std::string line;
  while (std::getline(in, line)) {
    SMountEntry entry;
    if (parseMountTableLine(line, entry)) entries.push_back(std::move(entry));
  }
  return entries.empty() ? ENOENT : 0;
}

int volumeTypeName(const std::string& path, std::string& typeName) {
  ++g_examinations;
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) return errno;

  SMountEntry mount;
  if (holdingMount(path, mount)) {
    typeName = mount.typeName;
    return 0;
  }
  const char* name = nameOfMagic(info.f_type);
  typeName = name ? name : "unknown";
  return 0;
}

long volumeExaminations() { return g_examinations.load(); }

}  // namespace platform

namespace platform {

namespace {

// Types whose volumes keep their structure through a crash: a journal, or copy-on-write.
bool journaledType(const std::string& type) {
  static const char* const kTypes[] = {"ext3", "ext4", "xfs", "jfs", "reiserfs", "nilfs2", "btrfs", "f2fs", "zfs"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// Types whose names are compared without regard to case.
bool caseFoldingType(const std::string& type) {
  static const char* const kTypes[] = {"vfat", "msdos", "exfat", "hfs", "hfsplus", "cifs", "smb3", "smbfs"};
  for (const char* t : kTypes)
    if (strcasecmp(type.c_str(), t) == 0) return true;
  return false;
}

}  // namespace

int describeVolume(const std::string& path, SVolumeDescription& description) {
  struct statfs info;
  if (statfs(path.c_str(), &info) != 0) return errno;

  SVolumeDescription out;
  SMountEntry mount;
  if (holdingMount(path, mount)) {
    out.typeName = mount.typeName;
    out.source = mount.source;
    out.mountPoint = mount.mountPoint;
  }
  if (out.typeName.empty()) {
    const char* name = nameOfMagic(info.f_type);
    out.typeName = name ? name : "unknown";
  }
  out.journaled = journaledType(out.typeName);
  description = out;
  return 0;
}

int caseSensitivity(const std::string& path) {
  std::string type;
  if (int error = volumeTypeName(path, type)) {
    errno = error;
    return -1;
  }
  if (caseFoldingType(type)) return 0;
  // A folder of a volume that otherwise tells case apart may fold case for the names inside it.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 1;
  int flags = 0;
  const bool folds = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
  close(fd);
  return folds ? 0 : 1;
}

}  // namespace platform
