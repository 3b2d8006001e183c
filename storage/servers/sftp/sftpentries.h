// What the SFTP storage makes of the records a server sends through libssh2: a folder entry (its name
// and attributes), the attributes of one node, the volume's figures, a link's target and the list of
// login methods. Pure functions, so that every answer a hostile server can give is judged in one place.
//
// Threads: any.
#pragma once

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// The node type of a permission word: folder, file, link, or node_notanode for anything else.
ENodeType sftpNodeType(unsigned long permissions);

// What a listing does with one entry of `length` name bytes.
enum ESftpEntry {
  sftpentry_take,    // a name for the caller
  sftpentry_dot,     // "." or "..": counted, not handed on
  sftpentry_skip,    // neither counted nor handed on: not a file, folder or link; a name with "/" or a zero byte
  sftpentry_failed,  // the status says why
};
// Judges an entry: no permissions in the attributes: "cannot read dir, attr permission is not set";
// a name of 65531 bytes or more: "item name too long" (both level 2). `name` holds `length` bytes.
ESftpEntry judgeSftpEntry(const char* name, int length, const LIBSSH2_SFTP_ATTRIBUTES& attributes, EErrorCode& status);
// The node of a taken entry: type, the size of a file (0 otherwise), the modification time, device 0.
SNode sftpEntryNode(const LIBSSH2_SFTP_ATTRIBUTES& attributes);

// The node that an LSTAT answer describes. Size, permissions and times must all be present, else
// "cannot stat node, flags not set %li" is the context (answered false, `node` untouched). A file, folder
// or link exists (the device is left alone); anything else is node_notanode with time and size 0 and
// device -1, not existing.
bool describeSftpNode(const LIBSSH2_SFTP_ATTRIBUTES& attributes, SNode& node, bool& exists);

// Sets "attr_mode" (permission bits and type, without set-id and sticky bits), "attr_owner",
// "attr_group", "attr_mtime" and "attr_size" from an LSTAT answer; what the server did not send is an
// empty text. Without permissions: "unknown object type %s, cannot get permissions"; a type other than
// file, folder or link: "unknown object type %s" (level 2, the map unchanged).
void sftpAttributeMap(const LIBSSH2_SFTP_ATTRIBUTES& attributes, const TString& path, map<TString, TString>& values,
                      EErrorCode& status);

// "attr_freespace", "attr_availspace" and "attr_totalspace" (fragment size times the free, available and
// total fragments). False when a product does not fit a signed 64-bit number (the map unchanged).
bool sftpVolumeSpace(const LIBSSH2_SFTP_STATVFS& volume, map<TString, TString>& values);

// After READLINK into `target`'s buffer (prepared for at least `result` + 1 bytes) answered `result`
// bytes: the text up to its first zero byte.
void finishSftpLinkTarget(TString& target, int result);

// The login methods a server offers, found in its list in any letter case.
enum ESshMethod : uint32_t {
  sshmethod_password = 0x1,
  sshmethod_publickey = 0x2,
  sshmethod_keyboard = 0x4,
};
uint32_t sshLoginMethods(const char* list);
