// Mounting SMB shares on this machine, finding the shares that are mounted, and unmounting them: what
// the share storage asks of the system's volume mounting.
//
// A share is mounted by one of two roads, chosen when a mount starts:
//   - the kernel road, where the kernel has an SMB file system ("cifs" or "smb3" in /proc/filesystems)
//     and the process runs as root: mount.cifs mounts //server/share on a folder of its own, reading the
//     user name and password from a credentials file;
//   - the FUSE road otherwise, where /dev/fuse can be opened: smbnetfs, with a private home folder that
//     holds its configuration, mounts the SMB network on a folder of its own, and the share is the folder
//     <mount>/<server>/<share> in it. It keeps no symbolic links, and asking it for extended
//     attributes fails (and disturbs the mount for seconds); see SShareMountTraits.
// No AFP client exists on this system: an "afp://" share can only be found mounted.
//
// The password reaches neither an argument vector nor a file others can read: it is written to a file
// of mode 0600 in a folder of mode 0700, which is deleted as soon as the mount helper has read it. The
// folders mounts are made on lie under $XDG_RUNTIME_DIR/tessaly-mounts or, without it,
// <temporary folder>/tessaly-mounts-<uid>, each under a fresh name (mode 0700), removed at unmount.
//
// Threads: every function may be called from any thread; one operation object belongs to one thread at
// a time. The mounts this process made are kept in one process-wide table (they outlive the operations
// that made them, and unmountShare must know how each one was made).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/childprocess.h"
#include "platform/volumes.h"

namespace platform {

// A mounted share as the share storage compares it.
struct SShareMount {
  std::string fromName;   // the share's URL ("smb://[user@]server/share", may carry percent escapes)
  std::string mountedOn;  // the folder that is the share's root
  std::string typeName;   // the mount table's type ("cifs", "fuse.smbnetfs", "tmpfs", ...)
};

// The share that a mount-table entry holds, when its source names one: "//server/share..." becomes
// "smb://server/share...", a source that begins with "smb://" or "afp://" stays as it is, and a mount of
// the FUSE road (type "fuse.smbnetfs", source the share's URL) holds the share in its folder
// <mount>/<server>/<share> (both unescaped). False for every other entry. Pure.
bool shareOfMount(const SMountEntry& entry, SShareMount& share);

// The shares mounted now, in the mount table's order. Answers 0, or the errno of reading the table.
// A mount of the FUSE road whose smbnetfs has ended (every access answers "Transport endpoint is not
// connected") is no share: it is left out, and when it lies in this account's folder of mounts (an
// earlier process of ours made it and ended without unmounting) it is detached and its folder removed.
int listShareMounts(std::vector<SShareMount>& shares);

// What the mount that holds a path can keep.
struct SShareMountTraits {
  bool percentEscapes = false;  // "%" in a name below the mount must be written "%25" (no road needs it now)
  bool percentCodes = true;     // names may hold "%" and two hex digits (the FUSE road decodes them)
  bool links = true;            // symbolic links can be made there
  bool attributes = true;       // extended attributes can be read and written there
};

// The traits of the mount that holds `path` (the mount whose folder is the longest prefix of it).
// A path the table does not explain gets the defaults.
void shareMountTraits(const std::string& path, SShareMountTraits& traits);

// `name` as it is written below a mount with these traits (every "%" as "%25" when percentEscapes).
std::string shareLocalName(const std::string& name, const SShareMountTraits& traits);

// Replaces each "%" followed by two hex digits by that byte; any other text is copied. False (with
// `out` holding the copy so far) when a "%" is not followed by two hex digits. Pure.
bool percentUnescape(const std::string& text, std::string& out);

// Splits a mount URL "<scheme>://<server>/<share>" (the share name percent-escaped or not) into its
// scheme ("smb://" or "afp://"), its server and its share name, both unescaped. False when the scheme
// is another, the server or the share is empty, the share is "." or "..", or either holds "/", "\",
// or a control character. Pure.
bool splitShareUrl(const std::string& url, std::string& scheme, std::string& server, std::string& share);

// The errors of this layer that are not errno values (they are negative; errno values are positive).
enum EShareMountError : int {
  shareMountNoMounter = -5001,     // neither road can mount here
  shareMountAfp = -5002,           // no AFP client on this system
  shareMountBadUrl = -5003,        // splitShareUrl refused the URL
  shareMountHelperFailed = -5004,  // the mount helper failed without saying why
  shareMountNoVolume = -5005,      // the mount helper ended, but nothing is mounted
  shareMountBadText = -5006,       // a user name or password the mount helper cannot take (line ends, quotes)
  shareMountNotStarted = -5007,    // status of an operation that was never started
};

// The text of one of the codes above, or the system's text of an errno value.
std::string shareMountErrorText(int code);

// The result of a mount, as `status` reports it.
struct SShareMountStatus {
  int state = 0;           // 0 not started, 1 running, 2 complete
  int error = 0;           // complete: 0 when mounted; else why not (errno or EShareMountError)
  std::string mountPoint;  // complete and mounted: the folder of the share's root
  std::string detail;      // what the mount helper said when it failed (may be empty)
};

// One asynchronous mount. Deleting it (disposing of it) undoes a mount that is not complete; a complete
// mount stays until unmountShare.
class IShareMountOperation {
 public:
  virtual ~IShareMountOperation() = default;
  // Starts mounting the share of `url` ("smb://server/share", percent-escaped) as `user` with
  // `password`. Answers 0, or why it cannot start (then nothing was made). Called once.
  virtual int start(const std::string& url, const std::string& user, const std::string& password) = 0;
  // Looks (without waiting) how far the mount is. Answers 0 and fills `result`, or
  // shareMountNotStarted.
  virtual int status(SShareMountStatus& result) = 0;
  // Stops a mount that is not complete and undoes what it made; it is then complete without a volume.
  virtual void cancel() = 0;
};

// The system's mount operation: the two roads above.
class CShareMountOperation : public IShareMountOperation {
 public:
  CShareMountOperation();
  ~CShareMountOperation() override;
  CShareMountOperation(const CShareMountOperation&) = delete;
  CShareMountOperation& operator=(const CShareMountOperation&) = delete;

  int start(const std::string& url, const std::string& user, const std::string& password) override;
  int status(SShareMountStatus& result) override;
  void cancel() override;

 private:
  enum class EPhase { idle, helper, check, done };

  int startKernel(const std::string& user, const std::string& password);
  int startFuse(const std::string& user, const std::string& password);
  // The helper has ended with `waitStatus`: judge it and go on to the check or to the end.
  void helperEnded(int waitStatus);
  // Completes: `error` 0 keeps the mount (and enters it in the table), anything else undoes it.
  void finish(int error, const std::string& detail);
  // Ends the helper and the check, unmounts what was mounted, removes the folders and the secrets.
  void undo();
  void removeSecrets();

  EPhase m_phase = EPhase::idle;
  bool m_fuse = false;
  std::string m_server;
  std::string m_share;
  std::string m_url;
  std::string m_folder;   // the folder mounted on
  std::string m_home;     // the FUSE road's private home folder
  std::string m_secrets;        // the file that holds the password, until the helper has read it
  std::string m_secretsFolder;  // the kernel road's folder of that file
  SChildTool m_helper;
  std::string m_output;
  int m_check = -1;  // the process that checks the FUSE road's share (pid)
  SShareMountStatus m_result;
};

// Makes a new operation of the installed mounter (the system's, unless a test installed another).
std::unique_ptr<IShareMountOperation> createShareMountOperation();

// Unmounts a share that a mount operation of this process made, given the mount point the operation
// reported (for the FUSE road, the whole smbnetfs mount goes), and removes its folders. A mount point
// this process did not make is unmounted as it is. Answers 0 or the errno of the failed unmount (then
// the folders stay). Any thread.
int unmountShare(const std::string& mountPoint);

// A mounter a test puts in place of the system's.
class IShareMounter {
 public:
  virtual ~IShareMounter() = default;
  virtual std::unique_ptr<IShareMountOperation> createOperation() = 0;
  virtual int unmount(const std::string& mountPoint) = 0;
};

// Installs `mounter` for the whole process (null: the system's) and answers the previous one. Set it
// before mounts start. Process-wide because the share storage reaches the system's mounting through
// free functions, as it reaches the system's other services.
IShareMounter* setShareMounter(IShareMounter* mounter);

// Which road the system's operation takes: automatic (above), or one road forced (tests of a road the
// machine cannot take). Answers the previous setting.
enum class EShareMountRoad { automatic, kernel, fuse };
EShareMountRoad setShareMountRoad(EShareMountRoad road);

}  // namespace platform
