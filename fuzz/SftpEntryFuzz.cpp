// What the SFTP storage makes of a server's answers as libssh2 hands them on: folder entries (name and
// attributes), LSTAT records, the volume's figures, link targets of any length and the list of login
// methods. The input is cut into a record of attribute words and the text that follows.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "storage/servers/sftp/sftpentries.h"

namespace {

// The next 8 bytes of the input as a number (fewer at the end, zero-filled).
uint64_t take(const uint8_t*& data, size_t& size) {
  uint64_t value = 0;
  const size_t n = size < 8 ? size : 8;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LIBSSH2_SFTP_ATTRIBUTES attributes{};
  attributes.flags = static_cast<unsigned long>(take(data, size));
  attributes.filesize = take(data, size);
  attributes.uid = static_cast<unsigned long>(take(data, size));
  attributes.gid = static_cast<unsigned long>(take(data, size));
  attributes.permissions = static_cast<unsigned long>(take(data, size));
  attributes.atime = static_cast<unsigned long>(take(data, size));
  attributes.mtime = static_cast<unsigned long>(take(data, size));
  LIBSSH2_SFTP_STATVFS volume{};
  volume.f_frsize = take(data, size);
  volume.f_bfree = take(data, size);
  volume.f_bavail = take(data, size);
  volume.f_blocks = take(data, size);
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);

  // A folder entry: a name handed on has no "/" and no zero byte and is never "." or "..".
  EErrorCode status;
  const ESftpEntry verdict = judgeSftpEntry(text, length, attributes, status);
  if (verdict == sftpentry_take) {
    if (length <= 0 || std::memchr(text, '/', size) || std::memchr(text, '\0', size)) abort();
    if ((length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.')) abort();
    const SNode node = sftpEntryNode(attributes);
    if (node.type == node_node || node.type == node_notanode) abort();
  }
  if ((verdict == sftpentry_failed) != status.isFailure()) abort();

  SNode node;
  bool exists = false;
  if (describeSftpNode(attributes, node, exists) && exists != (node.type != node_notanode)) abort();

  map<TString, TString> values;
  sftpAttributeMap(attributes, TString("sftp://h/x"), values, status);
  if (status.isSuccess()) {
    const int mode = atoi(values[TString("attr_mode")].c_str());
    if ((mode & ~0xF1FF) != 0) abort();
  }

  values.removeAll();
  if (sftpVolumeSpace(volume, values)) {
    for (const char* key : {"attr_freespace", "attr_availspace", "attr_totalspace"}) {
      if (values[TString(key)].startsWith("-")) abort();
    }
  }

  // A link target of the length the server claims, cut at its first zero byte.
  TString target;
  char* buffer = target.prepareWrite(length + 1);
  if (length > 0) std::memcpy(buffer, text, size);
  finishSftpLinkTarget(target, length);
  if (target.length() > length) abort();

  TString list = TString::fromBytes(text, length);
  if (sshLoginMethods(list.c_str()) > (sshmethod_password | sshmethod_publickey | sshmethod_keyboard)) abort();
  return 0;
}
