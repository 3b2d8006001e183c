// Node attributes: reading a node's properties into an attribute record and applying a record to a
// node. Every call is made on the node itself; links are never followed.
//
// What this system keeps differs from what the record can describe in a few places, all settled in
// the platform layer: the ACL text is that of acltext.h, the flag word maps onto the inode flags as
// fileflags.h says, a birth time is read where the file system keeps one but can never be set, and
// symbolic links have no permission bits or ACL of their own.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/unixstatus.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/tracelog.h"
#include "platform/acltext.h"
#include "platform/fileflags.h"
#include "platform/nodeinfo.h"
#include "platform/volumes.h"
#include "platform/xattrs.h"

namespace {

// The "mode" the ACL messages name: the list kind they were written for.
constexpr int kAclKind = 256;

// Flags a record may carry that are never set: compressed (the file system decides it), and on the
// volume of "/" also restricted and no-unlink (the system's own protection).
constexpr uint32_t kSettableFlags = 0xffffffdf;
constexpr uint32_t kSettableFlagsOnRoot = 0xffe7ffdf;

// Device numbers are compared in the 32-bit form every device number of this layer has.
int32_t deviceNumber(dev_t device) { return static_cast<int32_t>(static_cast<uint32_t>(device)); }

// Fills the ACL step's failure; `step` says which call failed.
void setAclStatus(EErrorCode& status, int error, platform::EAclStep step, const TString& path, bool reading) {
  switch (step) {
    case platform::aclStepText:
      setErrnoStatus(status, error, "cannot acl_to_text for %s and mode %i", path.c_str(), kAclKind);
      break;
    case platform::aclStepRelease:
      setErrnoStatus(status, error, "cannot acl_free for %s and mode %i", path.c_str(), kAclKind);
      break;
    case platform::aclStepParse:
      setErrnoStatus(status, error, "cannot set acl acl_from_text to %s and mode %i", path.c_str(), kAclKind);
      break;
    default:
      if (reading)
        setErrnoStatus(status, error, "cannot get acl from %s and mode %i", path.c_str(), kAclKind);
      else
        setErrnoStatus(status, error, "cannot set acl to %s and mode %i", path.c_str(), kAclKind);
      break;
  }
}

// The rights keys of a node's record from its status `st`, and a link's target read at `node`: false
// with `s` failed when the target cannot be read.
bool readRights(const char* node, const platform::SNodeStatus& st, map<TString, TString>& values, EErrorCode& s) {
  if (S_ISLNK(st.mode)) {
    const int64_t room = st.size + 1;
    std::vector<char> target(static_cast<size_t>(room));
    const ssize_t got = readlink(node, target.data(), target.size());
    if (got < 0) {
      setErrnoStatus(s, errno, "cannot stat link %s", node);
      return false;
    }
    if (got > st.size) {
      s.setFailuref("link increased in size %s", node);
      return false;
    }
    // The stored form counts a closing NUL.
    target[static_cast<size_t>(got)] = '\0';
    values["attr_linktarget"] = TString::fromBytes(target.data(), static_cast<int32_t>(got + 1));
  }

  values["attr_mode"] = TString("%i", static_cast<int>(st.mode & 0xFFFF));
  values["attr_owner"] = TString("%i", static_cast<int32_t>(st.owner));
  values["attr_group"] = TString("%i", static_cast<int32_t>(st.group));
  return true;
}

}  // namespace

void CUnixFileSystem::getRights(const TString& path, SAttributes& attributes, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot get attr, ", local, status)) return;
  const char* node = local.c_str();
  reconnectLoop(
      [&](EErrorCode& s) {
        platform::SNodeStatus st;
        if (int error = platform::statNodeNoFollow(node, st)) {
          setErrnoStatus(s, error, "cannot getAttr(lstat) file %s", node);
          return;
        }
        if (readRights(node, st, attributes.attributes, s)) s.clear();
      },
      status);
}

void CUnixFileSystem::statNodeRights(const TString& path, SNode& node, bool& exists, SAttributes& rights,
                                     EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot stat node, ", local, status)) return;
  if (local.isEmpty()) local = "/";
  logMessage(kTraceCall, "statNodeRights: %s", local.c_str());
  const char* item = local.c_str();
  reconnectLoop(
      [&](EErrorCode& s) {
        struct stat st;
        if (!lookAtNode(item, st, node, exists, s) || !exists) return;
        platform::SNodeStatus facts;
        facts.mode = st.st_mode;
        facts.owner = st.st_uid;
        facts.group = st.st_gid;
        facts.size = static_cast<int64_t>(st.st_size);
        // A link whose target cannot be read now leaves the rights unread; the caller's own look
        // finds out what became of it.
        map<TString, TString> values;
        EErrorCode unread;
        if (!readRights(item, facts, values, unread)) return;
        for (auto& entry : values) rights.attributes[entry.m_key] = entry.m_value;
      },
      status);
}

void CUnixFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot get attr, ", local, status)) return;
  logMessage(kTraceCall, "GetAttr: %s", local.c_str());
  const char* node = local.c_str();

  reconnectLoop(
      [&](EErrorCode& s) {
        platform::SNodeStatus st;
        if (int error = platform::statNodeNoFollow(node, st)) {
          setErrnoStatus(s, error, "cannot getAttr(lstat) file %s", node);
          return;
        }

        map<TString, TString>& values = attributes.attributes;
        if (!readRights(node, st, values, s)) return;
        if (st.hasBirthTime) values["attr_btime"] = TString("%li", static_cast<long>(st.born));
        values["attr_mtime"] = TString("%li", static_cast<long>(st.modified));
        values["attr_stflags"] = TString("%i", static_cast<int32_t>(st.flags));
        values["attr_size"] = TString("%lli", S_ISREG(st.mode) ? static_cast<long long>(st.size) : 0LL);
        values["attr_stdev"] = TString("%i", deviceNumber(static_cast<dev_t>(st.device)));

        // Extended attributes.
        ssize_t listSize = listsExtendedAttributes(node) ? platform::listAttributeNamesNoFollow(node, nullptr, 0) : 0;
        if (listSize < 0) {
          const int error = errno;
          if (error != EPERM && error != ENOTSUP) {
            setErrnoStatus(s, error, "cannot get size for attribute buffer: %s", node);
            return;
          }
          // Only a volume that should keep them makes a refusal a failure.
          std::string type;
          // "hfs": only that literal type counts as the macOS volume kind that keeps every attribute.
          if (platform::volumeTypeName(node, type) != 0 || strcasecmp(type.c_str(), "hfs") == 0) {
            setErrnoStatus(s, error, "cannot get size for attribute buffer: %s", node);
            return;
          }
          listSize = 0;
        }
        if (listSize > 0) {
          std::vector<char> names(static_cast<size_t>(listSize));
          listSize = platform::listAttributeNamesNoFollow(node, names.data(), names.size());
          if (listSize < 0) {
            setErrnoStatus(s, errno, "cannot get attribute list for %s", node);
            return;
          }
          for (ssize_t at = 0; at < listSize;) {
            const char* name = names.data() + at;
            const size_t nameLength = strnlen(name, static_cast<size_t>(listSize - at));
            at += static_cast<ssize_t>(nameLength) + 1;
            if (nameLength == 0 || platform::isAccessControlAttribute(name)) continue;

            // Sized first, then read; a value that grew in between is sized again.
            ssize_t size = platform::attributeValueNoFollow(node, name, nullptr, 0);
            bool sizing = true;
            std::vector<char> value;
            for (int tries = 0; size > 0; ++tries) {
              value.resize(static_cast<size_t>(size));
              const ssize_t got = platform::attributeValueNoFollow(node, name, value.data(), value.size());
              if (got >= 0) {
                value.resize(static_cast<size_t>(got));
                break;
              }
              if (errno != ERANGE || tries == 3) {
                sizing = false;
                size = -1;
                break;
              }
              size = platform::attributeValueNoFollow(node, name, nullptr, 0);
            }
            if (size == 0) value.clear();
            if (size < 0) {
              const int error = errno;
              if (error == platform::noAttributeError()) {
                // Gone between listing and reading: skipped, and said once per object.
                if (!__atomic_exchange_n(&m_xattrWarned, true, __ATOMIC_RELAXED) && m_pFeedback) {
                  const TString reason = errnoMessage("%s", error, "");
                  m_pFeedback->messagef(kLevelAlways,
                                        "list attributes %s show %s attribute is present, but it is impossible to "
                                        "get it %s, ignore future error",
                                        node, name, reason.c_str());
                }
                continue;
              }
              if (sizing)
                setErrnoStatus(s, error, "cannot get buffer size for attribute %s for %s", name, node);
              else
                setErrnoStatus(s, error, "cannot get attribute %s for %s", name, node);
              return;
            }
            attributes.extendedAttributes[name] = TString::fromBytes(value.data(), static_cast<int32_t>(value.size()));
          }
        }

        // The access control list, retried on its own.
        TString acl;
        bool hasAcl = false;
        reconnectLoop(
            [&](EErrorCode& a) {
              std::string text;
              bool present = false;
              platform::EAclStep step = platform::aclStepRead;
              if (int error = platform::readAclText(node, text, present, step)) {
                setAclStatus(a, error, step, local, true);
                return;
              }
              hasAcl = present;
              if (present) acl = TString::fromBytes(text.data(), static_cast<int32_t>(text.size()));
              a.clear();
            },
            s);
        if (s.isFailure()) return;
        if (hasAcl) values["attr_acl"] = acl;
        s.clear();
      },
      status);
}

void CUnixFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot set attr, ", local, status)) return;
  logMessage(kTraceCall, "SetAttr: %s", local.c_str());
  const char* node = local.c_str();
  const map<TString, TString>& values = attributes.attributes;

  // One try of applying the record, in an order that leaves the flags (which may lock the node) for
  // last. `lastError` keeps the errno of the call that failed, for the flag-lifting retry; the ACL
  // step leaves it alone.
  auto apply = [&](EErrorCode& s, int& lastError) {
    struct stat st;
    if (lstat(node, &st) != 0) {
      lastError = errno;
      setErrnoStatus(s, lastError, "cannot setAttr(lstat) file %s", node);
      return;
    }
    int32_t rootDevice;
    {
      CTyLockGuard guard(m_volumeLock);
      if (m_rootDevice == -1) {
        struct stat root;
        if (lstat("/", &root) != 0) {
          lastError = errno;
          setErrnoStatus(s, lastError, "cannot setAttr(lstat) file %s", node);
          return;
        }
        m_rootDevice = deviceNumber(root.st_dev);
      }
      rootDevice = m_rootDevice;
    }
    const bool onRoot = deviceNumber(st.st_dev) == rootDevice;

    if (m_abilities.extendedAttributes && !attributes.extendedAttributes.isEmpty()) {
      for (const auto& entry : attributes.extendedAttributes) {
        const TString& name = entry.m_key;
        if (onRoot && name.compareNoCase("com.apple.rootless") == 0) continue;
        const TString& value = entry.m_value;
        if (platform::setAttributeValueNoFollow(node, name.c_str(), value.data(), static_cast<size_t>(value.length())) !=
            0) {
          lastError = errno;
          setErrnoStatus(s, lastError, "cannot set attribute %s for %s", name.c_str(), node);
          return;
        }
      }
    }

    if (const TString* acl = values.lookup("attr_acl")) {
      reconnectLoop(
          [&](EErrorCode& a) {
            platform::EAclStep step = platform::aclStepParse;
            const std::string text(acl->data(), static_cast<size_t>(acl->length()));
            if (int error = platform::applyAclText(node, text, step)) {
              setAclStatus(a, error, step, local, false);
              return;
            }
            a.clear();
          },
          s);
      if (s.isFailure()) return;
    }

    if (m_abilities.ownership) {
      const TString* owner = values.lookup("attr_owner");
      const TString* group = values.lookup("attr_group");
      if (owner && group) {
        const uid_t uid = static_cast<uid_t>(atoi(owner->c_str()));
        const gid_t gid = static_cast<gid_t>(atoi(group->c_str()));
        if ((uid != st.st_uid || gid != st.st_gid) && lchown(node, uid, gid) != 0) {
          lastError = errno;
          setErrnoStatus(s, lastError, "cannot set file owner and group id for %s", node);
          return;
        }
      }
      if (const TString* mode = values.lookup("attr_mode")) {
        const uint32_t bits = static_cast<uint32_t>(atoi(mode->c_str())) & 07777;
        if (bits != (st.st_mode & 07777)) {
          if (int error = platform::changeModeNoFollow(node, bits)) {
            lastError = error;
            setErrnoStatus(s, lastError, "cannot chmod for %s", node);
            return;
          }
        }
      }
    }

    if (m_abilities.times) {
      if (const TString* born = values.lookup("attr_btime")) {
        struct stat again;
        int error = lstat(node, &again) != 0 ? errno : 0;
        if (error == 0) error = platform::setBirthTimeNoFollow(node, atoll(born->c_str()));
        if (error) {
          lastError = error;
          setErrnoStatus(s, lastError, "cannot set file birth and creation time for %s", node);
          return;
        }
      }
      if (const TString* modified = values.lookup("attr_mtime")) {
        const time_t t = static_cast<time_t>(atoll(modified->c_str()));
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        if (utimensat(AT_FDCWD, node, times, AT_SYMLINK_NOFOLLOW) != 0) {
          lastError = errno;
          setErrnoStatus(s, lastError, "cannot set file mod and access time for %s", node);
          return;
        }
      }
    }

    if (m_abilities.bsdFlags) {
      if (const TString* flags = values.lookup("attr_stflags")) {
        const uint32_t wanted =
            static_cast<uint32_t>(atoi(flags->c_str())) & (onRoot ? kSettableFlagsOnRoot : kSettableFlags);
        if (int error = platform::setFileFlags(node, wanted)) {
          lastError = error;
          // chflags: the BSD flags call; here FS_IOC_SETFLAGS on the mapped bits (platform/fileflags.h).
          setErrnoStatus(s, lastError, "cannot chflags for %s", node);
          return;
        }
      }
    }
    s.clear();
  };

  reconnectLoop(
      [&](EErrorCode& s) {
        int lastError = 0;
        liftFlagsAndRun(
            local, false,
            [&](EErrorCode& t) -> int {
              apply(t, lastError);
              return t.isFailure() ? lastError : 0;
            },
            s);
      },
      status);
}
