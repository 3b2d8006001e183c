#include "platform/sharemount.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/filesync.h"
#include "platform/hexdigit.h"
#include "platform/paths.h"
#include "platform/tempfolder.h"
#include "platform/toolpaths.h"

namespace platform {

namespace {

// The mount type the FUSE road's mounts carry ("fuse." + the subtype given to smbnetfs).
const char kFuseType[] = "fuse.smbnetfs";

// A mount this process made, by the mount point its operation reported.
struct SMadeMount {
  std::string root;    // the folder mounted on (the FUSE road: the whole network's mount)
  std::string home;    // the FUSE road's private home folder, removed at unmount
  bool fuse = false;
};

std::mutex g_madeLock;
std::map<std::string, SMadeMount>& madeMounts() {
  static std::map<std::string, SMadeMount> mounts;
  return mounts;
}

std::atomic<IShareMounter*> g_mounter{nullptr};
std::atomic<EShareMountRoad> g_road{EShareMountRoad::automatic};

bool hasControl(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Whether `folder` is `path` or one of its ancestors (component-wise).
bool folderHolds(const std::string& folder, const std::string& path) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool isMountedOn(const std::string& folder) {
  std::vector<SMountEntry> entries;
  if (readMountTable(entries) != 0) return false;
  for (const SMountEntry& entry : entries)
    if (entry.mountPoint == folder) return true;
  return false;
}

bool kernelHasSmb() {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.rfind('\t');
    const std::string name = tab == std::string::npos ? line : line.substr(tab + 1);
    if (name == "cifs" || name == "smb3") return true;
  }
  return false;
}

bool writeSecretFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeWhole(fd, content.data(), content.size()) && fsync(fd) == 0;
  close(fd);
  return ok;
}

// The folder every mount folder lies in, made when missing (mode 0700) and refused when it is not the
// account's own folder (someone else could then swap what is mounted). 0 or errno.
int mountBase(std::string& base) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    base = std::string(runtime) + "/tessaly-mounts";
  else
    base = temporaryTemplate("/tmp") + "/tessaly-mounts-" + std::to_string(geteuid());
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st;
  if (lstat(base.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EACCES;
  char real[PATH_MAX];
  if (!realpath(base.c_str(), real)) return errno;
  base = real;
  return 0;
}

// A name part for a mount folder: letters, digits, "." and "-"; anything else becomes "_".
std::string folderPart(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 40)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out += plain ? c : '_';
  }
  return out;
}

int makeFolder(const std::string& templ, std::string& made) {
  std::string path = templ;
  if (int error = mkdtempAnyX(path.data())) return error;
  made = path;
  return 0;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP)
    rmdir(path);
  else
    unlink(path);
  return 0;
}

// Removes the FUSE road's private home folder with what smbnetfs and its libraries left in it
// (.cache and the like); links in it are removed, never followed.
void removeHome(const std::string& home) {
  if (home.empty()) return;
  nftw(home.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Unmounts a mount of this process's own that failed half-way: at once, even when busy.
void detachMount(const std::string& folder, bool fuse) {
  if (umount2(folder.c_str(), MNT_DETACH) == 0 || !fuse) return;
  SChildTool tool;
  EToolStartStep step;
  if (startTool({toolPath(ESystemTool::fuseUnmount), "-u", "-z", folder}, tool, step) == 0) reapTool(tool);
}

// Whether a mount of the FUSE road lost its smbnetfs: the kernel then answers ENOTCONN at once (a kernel
// mount of a silent server could hang a stat, so only the FUSE road is asked).
bool fuseMountEnded(const SMountEntry& entry) {
  if (entry.typeName != kFuseType) return false;
  struct stat st;
  return stat(entry.mountPoint.c_str(), &st) != 0 && errno == ENOTCONN;
}

// Detaches an ended FUSE mount and removes its folder when the folder is one of this account's mount
// folders; a mount anyone else made is only left out.
void forgetEndedMount(const std::string& mountPoint) {
  std::string base;
  if (mountBase(base) != 0) return;
  const size_t slash = mountPoint.rfind('/');
  if (slash == std::string::npos || mountPoint.compare(0, slash, base) != 0 || slash != base.size()) return;
  {
    std::lock_guard<std::mutex> guard(g_madeLock);
    for (auto made = madeMounts().begin(); made != madeMounts().end();) {
      if (made->second.root == mountPoint) {
        removeHome(made->second.home);
        made = madeMounts().erase(made);
      } else {
        ++made;
      }
    }
  }
  detachMount(mountPoint, true);
  rmdir(mountPoint.c_str());
}

// "mount error(13): ..." as mount.cifs reports a refusal; 0 when the text holds none.
int mountErrorOf(const std::string& output) {
  const size_t at = output.find("mount error(");
  if (at == std::string::npos) return 0;
  const int value = atoi(output.c_str() + at + 12);
  return value > 0 && value < 4096 ? value : 0;
}

std::string trimmed(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ')) --end;
  std::string out = text.substr(0, end);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// A text smbnetfs's configuration can hold between double quotes.
bool quotable(const std::string& text) {
  return !hasControl(text) && text.find('"') == std::string::npos && text.find('\\') == std::string::npos;
}

// Reads the share's folder in a child process, so a server that does not answer can be abandoned
// (a child waiting in the file system can be killed; a thread cannot). Answers the child's pid or -1.
pid_t startShareCheck(const std::string& path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) _exit(errno & 0xFF);
  char buffer[4096];
  const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
  _exit(got < 0 ? (errno & 0xFF) : 0);
}

class CSystemMounter : public IShareMounter {
 public:
  std::unique_ptr<IShareMountOperation> createOperation() override { return std::make_unique<CShareMountOperation>(); }
  int unmount(const std::string& mountPoint) override;
};

CSystemMounter& systemMounter() {
  static CSystemMounter mounter;
  return mounter;
}

IShareMounter& mounter() {
  IShareMounter* installed = g_mounter.load();
  return installed ? *installed : systemMounter();
}

int CSystemMounter::unmount(const std::string& mountPoint) {
  SMadeMount made;
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(g_madeLock);
    auto found = madeMounts().find(mountPoint);
    if (found != madeMounts().end()) {
      made = found->second;
      known = true;
      madeMounts().erase(found);
    }
  }
  if (!known) return umount2(mountPoint.c_str(), 0) == 0 ? 0 : errno;
  int error = umount2(made.root.c_str(), 0) == 0 ? 0 : errno;
  if (error == EPERM && made.fuse) {
    // Without root rights a FUSE mount is given back through the setuid helper.
    SChildTool tool;
    EToolStartStep step;
    error = startTool({toolPath(ESystemTool::fuseUnmount), "-u", made.root}, tool, step);
    if (error == 0) {
      SToolWaitRules rules;
      rules.polls = 10;
      SToolWait wait;
      waitForTool(tool, rules, wait);
      closeToolOutput(tool);
      if (wait.end == EToolEnd::exited && WEXITSTATUS(wait.waitStatus) == 0)
        error = 0;
      else
        error = wait.output.find("busy") != std::string::npos ? EBUSY : EPERM;
      if (tool.pid > 0) killTool(tool);
    }
  }
  if (error != 0) return error;
  rmdir(made.root.c_str());
  removeHome(made.home);
  return 0;
}

}  // namespace

// ---- the mount table --------------------------------------------------------------------------------

bool percentUnescape(const std::string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  bool whole = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
      const int low = high >= 0 ? hexDigitValue(text[i + 2]) : -1;
      if (low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      whole = false;
    }
    out += text[i];
  }
  return whole;
}

bool splitShareUrl(const std::string& url, std::string& scheme, std::string& server, std::string& share) {
  if (url.compare(0, 6, "smb://") == 0)
    scheme = "smb://";
  else if (url.compare(0, 6, "afp://") == 0)
    scheme = "afp://";
  else
    return false;
  const size_t slash = url.find('/', 6);
  if (slash == std::string::npos) return false;
  std::string rawShare = url.substr(slash + 1);
  if (!rawShare.empty() && rawShare.back() == '/') rawShare.pop_back();
  if (!percentUnescape(url.substr(6, slash - 6), server) || !percentUnescape(rawShare, share)) return false;
  for (const std::string* part : {&server, &share}) {
    if (part->empty() || hasControl(*part) || part->find('/') != std::string::npos ||
        part->find('\\') != std::string::npos)
      return false;
  }
  return share != "." && share != "..";
}

bool shareOfMount(const SMountEntry& entry, SShareMount& share) {
  share = SShareMount();
  share.typeName = entry.typeName;
  share.mountedOn = entry.mountPoint;
  const std::string& source = entry.source;
  if (entry.typeName == kFuseType) {
    std::string scheme, server, name;
    if (!splitShareUrl(source, scheme, server, name)) return false;
    const SShareMountTraits fuse{false, false, false, false};
    share.fromName = source;
    share.mountedOn = entry.mountPoint + "/" + shareLocalName(server, fuse) + "/" + shareLocalName(name, fuse);
    return true;
  }
  if (source.compare(0, 6, "smb://") == 0 || source.compare(0, 6, "afp://") == 0) {
    share.fromName = source;
    return true;
  }
  if (source.size() > 2 && source.compare(0, 2, "//") == 0 && source[2] != '/') {
    share.fromName = "smb:" + source;
    return true;
  }
  return false;
}

int listShareMounts(std::vector<SShareMount>& shares) {
  shares.clear();
  std::vector<SMountEntry> entries;
  if (int error = readMountTable(entries)) return error;
  for (const SMountEntry& entry : entries) {
    SShareMount share;
    if (!shareOfMount(entry, share)) continue;
    if (fuseMountEnded(entry)) {
      forgetEndedMount(entry.mountPoint);
      continue;
    }
    shares.push_back(share);
  }
  return 0;
}

void shareMountTraits(const std::string& path, SShareMountTraits& traits) {
  traits = SShareMountTraits();
  std::vector<SMountEntry> entries;
  if (readMountTable(entries) != 0) return;
  size_t longest = 0;
  for (const SMountEntry& entry : entries) {
    if (!folderHolds(entry.mountPoint, path) || entry.mountPoint.size() < longest) continue;
    longest = entry.mountPoint.size();
    const bool fuse = entry.typeName == kFuseType;
    traits.percentEscapes = false;
    traits.links = !fuse;
    traits.attributes = !fuse;
    traits.percentCodes = !fuse;
  }
}

std::string shareLocalName(const std::string& name, const SShareMountTraits& traits) {
  if (!traits.percentEscapes) return name;
  std::string out;
  for (char c : name) out += c == '%' ? std::string("%25") : std::string(1, c);
  return out;
}

std::string shareMountErrorText(int code) {
  switch (code) {
    case shareMountNoMounter:
      return "no way to mount SMB shares here: the kernel has no SMB file system for this process, and FUSE "
             "or smbnetfs is missing";
    case shareMountAfp: return "AFP shares cannot be mounted on this system";
    case shareMountBadUrl: return "the share's address names no server or no share, or holds control characters";
    case shareMountHelperFailed: return "the mount helper failed";
    case shareMountNoVolume: return "the mount helper ended without mounting the share";
    case shareMountBadText: return "the user name or password holds a character the mount helper cannot take";
    case shareMountNotStarted: return "the mount was not started";
    default: break;
  }
  if (code > 0) {
    const char* text = strerrordesc_np(code);
    if (text) return text;
  }
  return "unknown error " + std::to_string(code);
}

// ---- the system's mount operation ----------------------------------------------------------------

CShareMountOperation::CShareMountOperation() = default;

CShareMountOperation::~CShareMountOperation() {
  if (m_phase == EPhase::helper || m_phase == EPhase::check) undo();
  removeSecrets();
}

int CShareMountOperation::start(const std::string& url, const std::string& user, const std::string& password) {
  if (m_phase != EPhase::idle) return EALREADY;
  std::string scheme;
  if (!splitShareUrl(url, scheme, m_server, m_share)) return shareMountBadUrl;
  if (scheme == "afp://") return shareMountAfp;
  m_url = url;

  EShareMountRoad road = g_road.load();
  if (road == EShareMountRoad::automatic) {
    if (kernelHasSmb() && geteuid() == 0 && access(toolPath(ESystemTool::cifsMount).c_str(), X_OK) == 0)
      road = EShareMountRoad::kernel;
    else if (access("/dev/fuse", R_OK | W_OK) == 0 && access(toolPath(ESystemTool::smbnetfs).c_str(), X_OK) == 0)
      road = EShareMountRoad::fuse;
    else
      return shareMountNoMounter;
  }
  m_fuse = road == EShareMountRoad::fuse;
  const int error = m_fuse ? startFuse(user, password) : startKernel(user, password);
  if (error != 0) {
    undo();
    return error;
  }
  m_phase = EPhase::helper;
  m_result.state = 1;
  return 0;
}

int CShareMountOperation::startKernel(const std::string& user, const std::string& password) {
  // The credentials file names one value per line: a line end in them would add another.
  if (hasControl(user) || hasControl(password)) return shareMountBadText;
  std::string base;
  if (int error = mountBase(base)) return error;
  // The options are separated by commas, so the paths in them may hold none.
  if (base.find(',') != std::string::npos) return EINVAL;
  if (int error = makeFolder(base + "/smb-" + folderPart(m_server) + "-" + folderPart(m_share) + "-XXXXXX", m_folder))
    return error;
  if (int error = makeFolder(base + "/credentials-XXXXXX", m_secretsFolder)) return error;
  m_secrets = m_secretsFolder + "/credentials";
  if (!writeSecretFile(m_secrets, "username=" + user + "\npassword=" + password + "\n")) return errno ? errno : EIO;
  const std::string options = "credentials=" + m_secrets + ",uid=" + std::to_string(geteuid()) +
                              ",gid=" + std::to_string(getegid()) + ",mfsymlinks,nosuid,nodev";
  EToolStartStep step;
  return startTool({toolPath(ESystemTool::cifsMount), "//" + m_server + "/" + m_share, m_folder, "-o", options},
                   m_helper, step);
}

int CShareMountOperation::startFuse(const std::string& user, const std::string& password) {
  if (!quotable(user) || !quotable(password) || !quotable(m_server) || !quotable(m_share)) return shareMountBadText;
  std::string base;
  if (int error = mountBase(base)) return error;
  if (int error = makeFolder(base + "/smb-" + folderPart(m_server) + "-" + folderPart(m_share) + "-XXXXXX", m_folder))
    return error;
  if (int error = makeFolder(base + "/home-XXXXXX", m_home)) return error;
  const std::string smb = m_home + "/.smb";
  if (mkdir(smb.c_str(), 0700) != 0) return errno;
  // No browsing of the network, no rereading of the configuration (the credentials go once the mount
  // is made), and a failed server forgotten at once rather than after the default three seconds.
  const std::string configuration =
      "smb_query_browsers \"false\"\n"
      "config_update_period 0\n"
      "neg_cache_timeout 100\n"
      "use_libsecret \"false\"\n"
      "include \"smbnetfs.auth\"\n";
  m_secrets = smb + "/smbnetfs.auth";
  std::string auth;
  if (!user.empty()) auth = "auth \"" + m_server + "/" + m_share + "\" \"" + user + "\" \"" + password + "\"\n";
  if (!writeSecretFile(smb + "/smbnetfs.conf", configuration) || !writeSecretFile(m_secrets, auth) ||
      !writeSecretFile(smb + "/smb.conf", ""))
    return errno ? errno : EIO;
  // The source names the share (escaped: no commas, no blanks) so the mount table tells what it holds.
  EToolStartStep step;
  return startTool({toolPath(ESystemTool::smbnetfs), m_folder, "-o", "fsname=" + m_url + ",subtype=smbnetfs"},
                   environmentWith("HOME", m_home), m_helper, step);
}

int CShareMountOperation::status(SShareMountStatus& result) {
  if (m_phase == EPhase::idle) return shareMountNotStarted;
  if (m_phase == EPhase::helper) {
    int waitStatus = 0;
    if (checkTool(m_helper, m_output, waitStatus)) helperEnded(waitStatus);
  }
  if (m_phase == EPhase::check) {
    int childStatus = 0;
    pid_t answered;
    do {
      answered = waitpid(m_check, &childStatus, WNOHANG);
    } while (answered < 0 && errno == EINTR);
    if (answered != 0) {
      m_check = -1;
      if (answered < 0 || !WIFEXITED(childStatus))
        finish(shareMountHelperFailed, "the share could not be read");
      else
        finish(WEXITSTATUS(childStatus), "");
    }
  }
  result = m_result;
  return 0;
}

void CShareMountOperation::helperEnded(int waitStatus) {
  removeSecrets();
  const bool exited = waitStatus != -1 && WIFEXITED(waitStatus);
  if (!exited || WEXITSTATUS(waitStatus) != 0) {
    const int reported = mountErrorOf(m_output);
    finish(reported ? reported : shareMountHelperFailed, trimmed(m_output));
    return;
  }
  if (!isMountedOn(m_folder)) {
    finish(shareMountNoVolume, trimmed(m_output));
    return;
  }
  if (!m_fuse) {
    finish(0, "");
    return;
  }
  // smbnetfs mounts the network, not the share: only reading the share shows the login works.
  const SShareMountTraits fuse{false, false, false, false};
  m_check = startShareCheck(m_folder + "/" + shareLocalName(m_server, fuse) + "/" + shareLocalName(m_share, fuse));
  if (m_check < 0) {
    finish(errno, "");
    return;
  }
  m_phase = EPhase::check;
}

void CShareMountOperation::finish(int error, const std::string& detail) {
  if (error != 0) {
    undo();
  } else {
    const SShareMountTraits traits{false, !m_fuse, !m_fuse, !m_fuse};
    m_result.mountPoint =
        m_fuse ? m_folder + "/" + shareLocalName(m_server, traits) + "/" + shareLocalName(m_share, traits) : m_folder;
    std::lock_guard<std::mutex> guard(g_madeLock);
    madeMounts()[m_result.mountPoint] = SMadeMount{m_folder, m_home, m_fuse};
  }
  m_phase = EPhase::done;
  m_result.state = 2;
  m_result.error = error;
  m_result.detail = detail;
}

void CShareMountOperation::cancel() {
  if (m_phase == EPhase::done) return;
  if (m_phase == EPhase::idle) {
    m_phase = EPhase::done;
    m_result.state = 2;
    m_result.error = ECANCELED;
    return;
  }
  finish(ECANCELED, "");
}

void CShareMountOperation::undo() {
  if (m_helper.pid > 0) killTool(m_helper);
  closeToolOutput(m_helper);
  if (m_check > 0) {
    kill(m_check, SIGKILL);
    while (waitpid(m_check, nullptr, 0) < 0 && errno == EINTR) {
    }
    m_check = -1;
  }
  removeSecrets();
  if (!m_folder.empty()) {
    if (isMountedOn(m_folder)) detachMount(m_folder, m_fuse);
    rmdir(m_folder.c_str());
  }
  removeHome(m_home);
  m_folder.clear();
  m_home.clear();
}

void CShareMountOperation::removeSecrets() {
  if (!m_secrets.empty()) unlink(m_secrets.c_str());
  if (!m_secretsFolder.empty()) rmdir(m_secretsFolder.c_str());
  m_secrets.clear();
  m_secretsFolder.clear();
}

// ---- the mounter ----------------------------------------------------------------------------------

std::unique_ptr<IShareMountOperation> createShareMountOperation() { return mounter().createOperation(); }

int unmountShare(const std::string& mountPoint) { return mounter().unmount(mountPoint); }

IShareMounter* setShareMounter(IShareMounter* installed) { return g_mounter.exchange(installed); }

EShareMountRoad setShareMountRoad(EShareMountRoad road) { return g_road.exchange(road); }

}  // namespace platform
