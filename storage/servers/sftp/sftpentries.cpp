/*
 * Translates what an SFTP server reports into the storage's own terms: node types, listing
 * verdicts, attribute maps, volume sizes and login method bits. The type decision sits in
 * sftpNodeType, which the listing, stat and attribute-map functions share, so they agree on what
 * counts as a node. For a listing, judgeSftpEntry has to come first, because sftpEntryNode reads
 * the attributes without looking at their flags. Nothing here keeps state or talks to the server.
 */
#include "storage/servers/sftp/sftpentries.h"

#include <cstring>

namespace {
// The longest name a listing hands on.
constexpr int kLongestName = 65530;
}  // namespace

// Masking with S_IFMT drops the permission bits, so octal 100644 leaves 100000 and gives
// node_file. Devices, sockets, pipes and a zero type end as node_notanode.
ENodeType sftpNodeType(unsigned long permissions) {
  switch (permissions & LIBSSH2_SFTP_S_IFMT) {
    case LIBSSH2_SFTP_S_IFDIR:
      return node_folder;
    case LIBSSH2_SFTP_S_IFREG:
      return node_file;
    case LIBSSH2_SFTP_S_IFLNK:
      return node_link;
    default:
      return node_notanode;
  }
}

ESftpEntry judgeSftpEntry(const char* name, int length, const LIBSSH2_SFTP_ATTRIBUTES& attributes,
                          EErrorCode& status) {
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0) {
    status.setFailure("cannot read dir, attr permission is not set");
    return sftpentry_failed;
  }
  // Tested before the length, so a device or socket with an overlong name is skipped and doesn't
  // fail the listing.
  if (sftpNodeType(attributes.permissions) == node_notanode) return sftpentry_skip;
  if (length > kLongestName) {
    status.setFailure("item name too long");
    return sftpentry_failed;
  }
  if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return sftpentry_dot;
  // A name that could step out of the folder (or that the server cut) never reaches the caller.
  if (length <= 0 || std::memchr(name, '/', static_cast<size_t>(length)) ||
      std::memchr(name, '\0', static_cast<size_t>(length))) {
    return sftpentry_skip;
  }
  return sftpentry_take;
}

SNode sftpEntryNode(const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
  SNode node;
  node.type = sftpNodeType(attributes.permissions);
  node.size = node.type == node_file ? static_cast<int64_t>(attributes.filesize) : 0;
  node.mtime = static_cast<int64_t>(attributes.mtime);
  node.device = 0;
  return node;
}

// False means the attributes are incomplete and `node` is untouched. True with `exists` false
// means the server answered, but for something that is no file, folder or link.
bool describeSftpNode(const LIBSSH2_SFTP_ATTRIBUTES& attributes, SNode& node, bool& exists) {
  exists = false;
  const unsigned long needed = LIBSSH2_SFTP_ATTR_SIZE | LIBSSH2_SFTP_ATTR_PERMISSIONS | LIBSSH2_SFTP_ATTR_ACMODTIME;
  if ((attributes.flags & needed) != needed) return false;
  const ENodeType type = sftpNodeType(attributes.permissions);
  node.type = type;
  if (type == node_notanode) {
    node.mtime = 0;
    node.size = 0;
    node.device = -1;
    return true;
  }
  node.size = type == node_file ? static_cast<int64_t>(attributes.filesize) : 0;
  node.mtime = static_cast<int64_t>(attributes.mtime);
  exists = true;
  return true;
}

// The map is written only after the last check, so a failure leaves `values` as it was. Owner,
// group, mtime or a file's size that the server didn't send is stored as a default-constructed
// string, its key still present.
void sftpAttributeMap(const LIBSSH2_SFTP_ATTRIBUTES& attributes, const TString& path, map<TString, TString>& values,
                      EErrorCode& status) {
  if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) == 0) {
    status.setFailuref("unknown object type %s, cannot get permissions", path.c_str());
    return;
  }
  TString owner, group, mtime, size;
  if (attributes.flags & LIBSSH2_SFTP_ATTR_UIDGID) {
    owner = TString("%li", static_cast<long>(attributes.uid));
    group = TString("%li", static_cast<long>(attributes.gid));
  }
  if (attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) {
    mtime = TString("%lu", static_cast<unsigned long>(attributes.mtime));
  }
  uint32_t typeBits = 0;
  switch (sftpNodeType(attributes.permissions)) {
    case node_folder:
      size = TString("%i", 0);
      typeBits = 0x4000;
      break;
    case node_file:
      if (attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) {
        size = TString("%lli", static_cast<long long>(attributes.filesize));
      }
      typeBits = 0x8000;
      break;
    case node_link:
      size = TString("%i", 0);
      typeBits = 0xA000;
      break;
    default:
      status.setFailuref("unknown object type %s", path.c_str());
      return;
  }
  // 0x1FF keeps the nine rwx bits and drops setuid, setgid and sticky. A file with octal 644 gives
  // 0x1A4 | 0x8000, written in decimal as 33188.
  const int mode = static_cast<int>((attributes.permissions & 0x1FF) | typeBits);
  values[TString("attr_mode")] = TString("%i", mode);
  values[TString("attr_owner")] = owner;
  values[TString("attr_group")] = group;
  values[TString("attr_mtime")] = mtime;
  values[TString("attr_size")] = size;
  status.clear();
}

bool sftpVolumeSpace(const LIBSSH2_SFTP_STATVFS& volume, map<TString, TString>& values) {
  const uint64_t counts[3] = {volume.f_bfree, volume.f_bavail, volume.f_blocks};
  const char* const keys[3] = {"attr_freespace", "attr_availspace", "attr_totalspace"};
  int64_t products[3];
  for (int i = 0; i < 3; ++i) {
    uint64_t product = 0;
    // A fragment size of 4096 with 2^51 blocks makes 2^63, one more than INT64_MAX, and is
    // refused. All three products are computed before any is stored, so a refusal leaves `values`
    // unchanged.
    if (__builtin_mul_overflow(static_cast<uint64_t>(volume.f_frsize), counts[i], &product) ||
        product > static_cast<uint64_t>(INT64_MAX)) {
      return false;
    }
    products[i] = static_cast<int64_t>(product);
  }
  for (int i = 0; i < 3; ++i) values[TString(keys[i])] = TString("%lli", static_cast<long long>(products[i]));
  return true;
}

// `result` must be the target's length, not an error code, as it is used as an index: 5 asks for 6
// bytes and puts the terminator at index 5.
void finishSftpLinkTarget(TString& target, int result) {
  char* buffer = target.prepareWrite(result + 1);
  buffer[result] = '\0';
  target.finishWrite();
}

// A null list gives 0. Lowering first makes the search ignore case, and "publickey,password" sets
// two bits.
uint32_t sshLoginMethods(const char* list) {
  TString methods(list ? list : "");
  methods.makeLower();
  uint32_t found = 0;
  if (methods.find("password") >= 0) found |= sshmethod_password;
  if (methods.find("publickey") >= 0) found |= sshmethod_publickey;
  if (methods.find("keyboard-interactive") >= 0) found |= sshmethod_keyboard;
  return found;
}
