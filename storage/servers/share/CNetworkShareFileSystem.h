// The storage of "afp://" and "smb://" locations: the share is mounted by the system (mountDriveNow)
// on first use, and every operation is the POSIX file system's on the mounted folder, reached through
// `localPath`.
//
// Mounts are shared by every share file system of the process through one registry with a reference
// count per share (scheme, server, "/" and share, without a user part): several jobs and clones on one
// share mount it once, and the last one to release it (`destroy`) unmounts it, unless it was mounted
// before the program found it, which is then never unmounted.
//
// An object binds to one share of one server with its first path operation; a location on another
// server, or on another share of the bound server, is refused ("cannot request mount point for %s,
// because this mount point is already in use for %s") rather than mapped into the bound share.
//
// Threads: any number of threads may use one object; the share lock serialises `localPath` and
// `destroy`, and a mount runs with the share lock and the registry lock held (lock order: share lock,
// then registry lock), so every other share file system needing the registry waits for it.
#pragma once

#include "filesystem/CUnixFileSystem.h"
#include "foundation/CTyCriticalSection.h"
#include "storage/servers/share/CMountOperation.h"

class CNetworkShareFileSystem : public CUnixFileSystem {
 public:
  CNetworkShareFileSystem();
  // Waits for the readiness check, then `destroy` (results dropped).
  ~CNetworkShareFileSystem() override;

  // The POSIX file system's set-up; the user name and password are kept for mounting.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // The share kind, 15.
  int32_t type() override;
  void setFeedback(COperationFeedback* feedback) override;
  // Always fs_noattributecopy | fs_noflags (0x100400).
  uint32_t capabilities() override;
  // Releases this object's reference in the mount registry; the last reference to a share the program
  // mounted unmounts it (a failed unmount still removes the record: "cannot unmount network drive,
  // error ..."). Unbound: nothing to release, success. Failures get "cannot destroy network
  // filesystem, " in front. Open handles are left to the POSIX operations and the destructor.
  void destroy(EErrorCode& status) override;
  // A new unbound object with this one's location, user, password and feedback; its first path
  // operation joins the registry record of the share.
  CBaseFileSystem* clone() override;
  // Level 0x20 while the server's name lookup runs in the background; the call after it has ended
  // answers success with `ready` = whether the lookup succeeded.
  void ready(const TString& path, bool& ready, EErrorCode& status) override;
  // The path inside the mounted share of `path` (a location on the bound share), mounting or joining
  // the share first when the object is unbound. Empty on failure: "server name cannot be empty", the
  // refusal above, a name an SMB share cannot hold (one of "*:<>?|\ or a control character, or a
  // trailing blank or dot: "name %s is not allowed on an SMB share", no flags; on a mount that decodes
  // "%" and two hex digits, such a name too), or mountDriveNow's failure (the object then stays unbound and the next operation
  // tries again).
  TString localPath(const TString& path, COperationFeedback* feedback, EErrorCode& status) override;

  // On a mount that keeps no links (smbnetfs) links are refused (the class's refusal, no flags)
  // instead of failing with the mount's I/O error; otherwise the POSIX file system's.
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  // On a mount that keeps no extended attributes they (and the access list, which is one) are left
  // out, as reading them there fails and disturbs the mount; everything else is the POSIX file
  // system's.
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;
  bool listsExtendedAttributes(const char* local) override;

  // How many references the registry holds for the mount point (0 when it has no record). For tests.
  static int registeredReferences(const TString& mountPoint);

 private:
  CTyCriticalSection m_lock;
  TString m_boundServer;
  TString m_boundShare;  // the share of the bound server, as in the location
  TString m_shareUrl;
  TString m_sharePath;  // m_shareUrl's path, split once when the object is bound
  TString m_mountPoint;
  bool m_bRegistered = false;
  // Binds the object to the share of `path` (localPath) and answers whether its mount has `trait`;
  // false with the status filled (a refusal, or the binding's failure) when it lacks it.
  bool mountKeeps(const TString& path, bool CNetworkShareFileSystem::*trait, const char* operation, EErrorCode& status);

  bool m_bEscapePercent = false;  // the mount needs "%" in names written "%25"
  bool m_bLinks = true;           // the mount keeps symbolic links
  bool m_bAttributes = true;      // the mount keeps extended attributes
  bool m_bPercentCodes = true;    // the mount keeps names holding "%" and two hex digits as they are
  CMountOperation m_mountOperation;
};

// Registers CNetworkShareFileSystem for "afp://" and "smb://" with the file-system factory and
// installs the share name lookup as the socket layer's lookup of computer names.
void registerNetworkShareFileSystem();
