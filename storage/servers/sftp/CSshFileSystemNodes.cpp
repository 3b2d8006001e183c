// The folder, node, attribute and volume operations of CSshFileSystem.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesystem/CAutoFolderHandle.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "platform/timesource.h"
#include "platform/threadid.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "storage/servers/sftp/sftpentries.h"
#include "storage/servers/sftp/ssherrors.h"

namespace {

// Bounds one directory entry's name, with a byte kept for the closing zero, and is the first size
// tried for a link target.
constexpr int32_t kNameBufferSize = 65535;
// Used twice in statMountPoint: as the session's time-out and for the deadline that method keeps
// itself.
constexpr int kStatvfsSeconds = 5;

// The SFTP status of a failed call answered "absent": no such file, no such path.
bool isAbsent(int code, const SSshSession& session) {
  // The status belongs to the last answer on the SFTP channel, so this must be asked before
  // another request is sent on it.
  const int32_t status = sftpStatusOf(code, session.m_sftp);
  return status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH;
}

unsigned int lengthOf(const TString& text) { return static_cast<unsigned int>(text.length()); }

// libssh2_sftp_stat_ex on the session, repeated while it would block; EAGAIN: the wait failed.
int statRequest(const SSshSession& session, const TString& path, int kind, LIBSSH2_SFTP_ATTRIBUTES& attributes,
                EErrorCode& status) {
  // The kind decides the direction: LSTAT fills `attributes` from the server, SETSTAT sends what
  // the caller put there. Callers must test for EAGAIN first, since `status` then already holds
  // the reason and no server answer exists.
  return repeatSshCall(
      session,
      [&] { return libssh2_sftp_stat_ex(session.m_sftp, path.c_str(), lengthOf(path), kind, &attributes); }, status);
}

}  // namespace

// ---- folder handles ---------------------------------------------------------------------------------

void CSshFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        // A URL that names only the server has an empty path part, which stands for the root
        // folder here.
        const TString folder = remote.isEmpty() ? TString("/") : remote;
        LIBSSH2_SFTP_HANDLE* opened = repeatSshPointerCall<LIBSSH2_SFTP_HANDLE>(
            session,
            [&] {
              return libssh2_sftp_open_ex(session.m_sftp, folder.c_str(), lengthOf(folder), 0, 0,
                                          LIBSSH2_SFTP_OPENDIR);
            },
            attempt);
        if (attempt.isFailure()) return;
        if (!opened) {
          // The code and the text are both taken from the session at once, before another request
          // can replace its last error.
          setSshError(libssh2_session_last_errno(session.m_session),
                      formatSshError("cannot open directory %s", session.m_session, session.m_sftp, path.c_str()),
                      attempt);
          return;
        }
        SSshHandle entry;
        entry.m_handle = opened;
        // Listing and closing have to run on the session that opened the folder, and the owner
        // recorded here is how they find it.
        entry.m_owner = platform::currentThreadId();
        handle = m_folderHandles.addHandle(entry, entry.m_owner);
        attempt.clear();
      },
      status);
}

// Asks for one entry per round, lets judgeSftpEntry decide about it and hands kept ones to `take`
// at once. Entries delivered before a failure therefore stay with the caller. A request size of 0
// or less reads nothing and succeeds with `finished` false.
template <class TTake>
void CSshFileSystem::readFolder(int32_t handle, int32_t requestSize, bool& finished, TTake take, EErrorCode& status) {
  finished = false;
  SSshHandle entry;
  SSshSession session;
  if (!handleSession(m_folderHandles, handle, "cannot read dir", entry, session, status)) return;
  std::vector<char> name(kNameBufferSize);
  int32_t taken = 0;
  while (taken < requestSize) {
    // The buffer serves every round, so it is cleared to keep the tail of a longer earlier name
    // from staying behind a shorter one.
    std::memset(name.data(), 0, name.size());
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int length = repeatSshCall(
        session,
        [&] {
          // One byte less than the buffer is offered, so the name is followed by a zero whatever
          // its length.
          return libssh2_sftp_readdir_ex(entry.m_handle, name.data(), kNameBufferSize - 1, nullptr, 0, &attributes);
        },
        status);
    // The wait failed and `status` says why; `finished` stays false, so the caller does not take
    // the listing for complete.
    if (length == LIBSSH2_ERROR_EAGAIN) return;
    // Length zero is libssh2's end of the folder, and the only place where `finished` becomes
    // true.
    if (length == 0) {
      finished = true;
      status.clear();
      return;
    }
    if (length < 0) {
      setSshError(length, formatSshError("cannot read dir", session.m_session, session.m_sftp), status);
      return;
    }
    const ESftpEntry verdict = judgeSftpEntry(name.data(), length, attributes, status);
    if (verdict == sftpentry_failed) return;
    // The order of these two tests makes the count: a skipped entry leaves `taken` alone, a dot
    // entry raises it without being delivered. With a request size of 2 and "." and ".." coming
    // first, the caller gets no names and `finished` false, so an empty result does not mean the
    // end.
    if (verdict == sftpentry_skip) continue;
    ++taken;
    if (verdict == sftpentry_dot) continue;
    take(TString::fromBytes(name.data(), length), attributes);
  }
  // The request was filled. Whether more entries follow is not known yet, so a folder that ends
  // exactly here needs one more call to report `finished`.
  status.clear();
}

void CSshFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                EErrorCode& status) {
  // Cleared before reading, so that after a failure the list holds only names from this call.
  names.removeAll();
  readFolder(
      handle, requestSize, finished,
      [&](const TString& name, const LIBSSH2_SFTP_ATTRIBUTES&) { names.addTail(name); }, status);
}

void CSshFileSystem::listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize,
                                    list<SNameNode>& items, bool& finished, EErrorCode& status) {
  (void)folderPath;
  // As in listFolder, the caller's old items go first; a failure halfway leaves the entries read
  // by this call.
  items.removeAll();
  readFolder(
      handle, requestSize, finished,
      [&](const TString& name, const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
        SNameNode item;
        item.name = name;
        item.node = sftpEntryNode(attributes);
        items.addTail(item);
      },
      status);
}

void CSshFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  SSshHandle entry;
  SSshSession session;
  if (!handleSession(m_folderHandles, handle, "cannot close directory", entry, session, status)) return;
  const int result = repeatSshCall(session, [&] { return libssh2_sftp_close_handle(entry.m_handle); }, status);
  // The number stays in the table because libssh2 still holds the handle. closeTable recognises
  // this by looking the number up again after the close and then abandons the handle.
  if (result == LIBSSH2_ERROR_EAGAIN) return;
  if (result == 0) {
    m_folderHandles.removeHandle(handle, status);
    return;
  }
  setSshError(result, formatSshError("cannot close directory %i", session.m_session, session.m_sftp, handle),
              status);
  // libssh2 frees the handle even when the close failed, so the number must never reach it again.
  EErrorCode removed;
  m_folderHandles.removeHandle(handle, removed);
}

// ---- nodes ------------------------------------------------------------------------------------------

void CSshFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        // Reset inside the attempt, so that a repeated attempt does not inherit an answer from the
        // one before.
        exists = false;
        const TString target = remote.isEmpty() ? TString("/") : remote;
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        // LSTAT describes a link itself. deleteNode depends on this: a link to a folder is not
        // reported as a folder, so its target is never walked.
        const int result = statRequest(session, target, LIBSSH2_SFTP_LSTAT, attributes, attempt);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        if (result == 0) {
          // False means the answer lacks attributes needed to describe the node. That is a failure
          // rather than a missing node, and the message gives the flags that did arrive.
          if (!describeSftpNode(attributes, node, exists)) {
            attempt.setFailure(formatSshError("cannot stat node, flags not set %li", session.m_session, session.m_sftp,
                                              static_cast<long>(attributes.flags)));
            return;
          }
          attempt.clear();
          return;
        }
        // A missing node is a successful answer: `exists` stays false and the node's fields are
        // reset, so nothing left from the caller's earlier use looks like a result.
        if (isAbsent(result, session)) {
          node.type = node_node;
          node.mtime = 0;
          node.size = 0;
          node.device = 0;
          attempt.clear();
          return;
        }
        setSshError(result, formatSshError("cannot stat node %s", session.m_session, session.m_sftp, path.c_str()),
                    attempt);
      },
      status);
}

void CSshFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        // Every attempt starts with false; only the two branches that recognise an existing name
        // set it.
        alreadyExisted = false;
        const int result = repeatSshCall(
            session, [&] { return libssh2_sftp_mkdir_ex(session.m_sftp, remote.c_str(), lengthOf(remote), newItemsPrivate() ? 0700 : 0755); },
            attempt);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        if (result >= 0) {
          attempt.clear();
          return;
        }
        // Read right after the call, because statNode below sends a request on the same channel
        // and replaces the status.
        const int32_t sftpStatus = sftpStatusOf(result, session.m_sftp);
        // This status is taken at its word: `alreadyExisted` is set without asking whether the
        // node is a folder.
        if (sftpStatus == LIBSSH2_FX_FILE_ALREADY_EXISTS) {
          alreadyExisted = true;
          attempt.clear();
          return;
        }
        // The text quotes libssh2's last error, so it is built before statNode can overwrite it.
        const TString failure =
            formatSshError("cannot create folder %s", session.m_session, session.m_sftp, path.c_str());
        if (sftpStatus == LIBSSH2_FX_FAILURE) {
          // Servers of the third protocol version answer a plain failure for an existing name.
          SNode node;
          bool exists = false;
          EErrorCode stat;
          // statNode runs under its own retry rule and may leave the thread with a different
          // session. After it only `result` and `failure`, both saved earlier, are used.
          statNode(path, node, exists, stat);
          // A file of that name, a missing node or a failed stat all end in the original failure;
          // the stat's own error is dropped.
          if (stat.isSuccess() && exists && node.type == node_folder) {
            alreadyExisted = true;
            attempt.clear();
            return;
          }
        }
        setSshError(result, failure, attempt);
      },
      status);
}

void CSshFileSystem::createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) {
  (void)options;
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        const int result = repeatSshCall(
            session,
            [&] {
              // The text the link shall hold goes into the first path argument and the link's own
              // location into the second. Swapping them would exchange the link and its target.
              // The cast is needed because the same parameter is an output buffer when a link is
              // read.
              return libssh2_sftp_symlink_ex(session.m_sftp, target.c_str(), lengthOf(target),
                                             const_cast<char*>(remote.c_str()), lengthOf(remote),
                                             LIBSSH2_SFTP_SYMLINK);
            },
            attempt);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        if (result >= 0) {
          attempt.clear();
          return;
        }
        // Only the protocol failure is ambiguous here; every other code is reported as it stands.
        if (result != LIBSSH2_ERROR_SFTP_PROTOCOL) {
          setSshError(result,
                      formatSshError("cannot create link %s with target %s", session.m_session, session.m_sftp,
                                     path.c_str(), target.c_str()),
                      attempt);
          return;
        }
        // libssh2 1.10 takes the status of this one answer from the wrong place (it reports the request's
        // number), so a protocol failure is judged by what the server has now: the link with this target.
        std::vector<char> found(static_cast<size_t>(target.length()) + 16);
        // The buffer is longer than the wanted target so that a longer one shows. For a target of
        // 5 bytes it has 21, of which 20 are offered; a link holding 8 bytes then answers 8 and
        // does not match.
        const int length = repeatSshCall(
            session,
            [&] {
              return libssh2_sftp_symlink_ex(session.m_sftp, remote.c_str(), lengthOf(remote), found.data(),
                                             static_cast<unsigned int>(found.size() - 1), LIBSSH2_SFTP_READLINK);
            },
            attempt);
        if (length == LIBSSH2_ERROR_EAGAIN) return;
        // The lengths are compared first, which keeps memcmp inside both texts and also rejects a
        // negative error code. A link that already existed with exactly this target counts as
        // success too.
        if (length == target.length() && std::memcmp(found.data(), target.data(), static_cast<size_t>(length)) == 0) {
          attempt.clear();
          return;
        }
        // The code shown is that of the link request, not of the reading that followed it.
        attempt.setFailuref("cannot create link %s with target %s (no such link after the request (error %d))",
                            path.c_str(), target.c_str(), result);
      },
      status);
}

void CSshFileSystem::statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) {
  (void)options;
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        // libssh2 bounds a reply by its packet limit, so the doubling ends.
        int32_t size = kNameBufferSize;
        // Each round offers ten bytes less than it prepared: 65525 first, then 131060 after one
        // doubling. Any result except "buffer too small" leaves the loop.
        for (;;) {
          char* buffer = target.prepareWrite(size);
          const int result = repeatSshCall(
              session,
              [&] {
                return libssh2_sftp_symlink_ex(session.m_sftp, remote.c_str(), lengthOf(remote), buffer,
                                               static_cast<unsigned int>(size - 10), LIBSSH2_SFTP_READLINK);
              },
              attempt);
          if (result == LIBSSH2_ERROR_EAGAIN) {
            // prepareWrite has to be matched by finishWrite on every path, so a failure leaves an
            // empty target instead of unfinished bytes.
            target.finishWrite(0);
            return;
          }
          // The target did not fit. The buffer is finished empty before the next round prepares
          // one of twice the size.
          if (result == LIBSSH2_ERROR_BUFFER_TOO_SMALL) {
            target.finishWrite(0);
            size *= 2;
            continue;
          }
          if (result < 0) {
            target.finishWrite(0);
            setSshError(result,
                        formatSshError("cannot resolve link %s", session.m_session, session.m_sftp, path.c_str()),
                        attempt);
            return;
          }
          // `result` is the number of bytes the server's target occupies in the buffer; the helper
          // turns the prepared buffer into the final text.
          finishSftpLinkTarget(target, result);
          attempt.clear();
          return;
        }
      },
      status);
}

void CSshFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        const int result = repeatSshCall(
            session, [&] { return libssh2_sftp_unlink_ex(session.m_sftp, remote.c_str(), lengthOf(remote)); },
            attempt);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        // With `mustExist` false an absent file is as good as a deleted one. This also covers a
        // repeated attempt whose predecessor deleted the file but lost the answer.
        if (result >= 0 || (!mustExist && isAbsent(result, session))) {
          attempt.clear();
          return;
        }
        setSshError(result, formatSshError("cannot delete file %s", session.m_session, session.m_sftp, path.c_str()),
                    attempt);
      },
      status);
}

// Removes a tree depth first: a folder's entries are deleted by recursion before the folder
// itself. The first failure stops the walk, and what was deleted until then stays deleted.
void CSshFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  SNode node;
  bool exists = false;
  statNode(path, node, exists, status);
  if (status.isFailure()) return;
  if (!exists) {
    if (mustExist) {
      status.setFailuref("cannot delete node %s because it does not exist", path.c_str());
    } else {
      status.clear();
    }
    return;
  }
  // Everything that exists and is not a folder goes through deleteFile, links included, so a link
  // is removed without touching what it points at.
  if (node.type != node_folder) {
    deleteFile(path, mustExist, status);
    return;
  }
  int32_t handle = -1;
  openFolder(path, handle, status);
  if (status.isSuccess()) {
    // The guard lives only inside this block, so its end comes before the status check and before
    // the folder is removed. Every level of the recursion has its own folder handle open
    // meanwhile.
    CAutoFolderHandle guard(this, handle, &status);
    list<TString> names;
    for (;;) {
      bool finished = false;
      // Entries come in portions of up to 1000, and each portion is deleted before the next is
      // read from the same handle.
      listFolder(handle, 1000, names, finished, status);
      if (status.isFailure()) break;
      for (const TString& name : names) {
        // The entry was just listed, so it must exist: one that disappears in between fails the
        // whole deletion.
        deleteNode(appendPath(path, name), true, status);
        if (status.isFailure()) break;
      }
      names.removeAll();
      // The last portion arrives together with `finished`, so this test has to follow the deletion
      // of its names.
      if (status.isFailure() || finished) break;
    }
  }
  if (status.isFailure()) {
    // Every folder level on the way out adds the prefix again. If a file in "a/b" cannot be
    // deleted while "a" is being removed, the message starts with it twice, once for "b" and once
    // for "a".
    status.addPrefix("cannot delete (list folder): ");
    return;
  }
  // The folder is expected to be empty now; an entry created meanwhile makes the server refuse,
  // and that failure stands.
  singleRequest(
      path, TString("cannot delete folder %s", path.c_str()),
      [&](const SSshSession& session, const TString& remote, EErrorCode& wait) {
        return repeatSshCall(
            session, [&] { return libssh2_sftp_rmdir_ex(session.m_sftp, remote.c_str(), lengthOf(remote)); }, wait);
      },
      status);
}

void CSshFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  // Two servers cannot rename between them; nothing is sent.
  if (!(m_storageLocation.itemServer(source) == m_storageLocation.itemServer(target))) {
    status.setFailuref("cannot rename file between server %s %s", source.c_str(), target.c_str());
    return;
  }
  // Computed once outside the attempts, while the target's path part comes from `retried`. Both
  // belong to the same server, as checked above.
  const TString from = m_storageLocation.itemPath(source);
  retried(
      target,
      [&](const SSshSession& first, const TString& to, EErrorCode& attempt) {
        // The session is a parameter because the second rename may have to run on another one than
        // the first.
        auto rename = [&](const SSshSession& session) {
          return repeatSshCall(
              session,
              [&] {
                // The flags ask for the target to be replaced in one step. A server that refuses
                // this with a plain failure is handled by the fallback below.
                return libssh2_sftp_rename_ex(session.m_sftp, from.c_str(), lengthOf(from), to.c_str(), lengthOf(to),
                                              LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC);
              },
              attempt);
        };
        auto failure = [&](const SSshSession& session) {
          return formatSshError("cannot rename mode %s to %s", session.m_session, session.m_sftp, source.c_str(),
                                target.c_str());
        };
        int result = rename(first);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        // The text of this failure, before the fallback's requests replace libssh2's last error.
        TString refused = result < 0 ? failure(first) : TString();
        // Only the unspecific failure leads to the fallback. A clear refusal such as "permission
        // denied" is reported without touching the target.
        if (result < 0 && sftpStatusOf(result, first.m_sftp) == LIBSSH2_FX_FAILURE) {
          // A server that renames without replacing refuses an existing target: a file there is deleted
          // and the rename sent once more.
          SNode node;
          bool exists = false;
          EErrorCode replaced;
          // The fallback has its own status: when the stat or the deletion fails, the caller still
          // gets the refusal of the rename, not the fallback's error.
          statNode(target, node, exists, replaced);
          // Nothing but a plain file is deleted to make room; a folder or link at the target keeps
          // the first refusal.
          if (replaced.isSuccess() && exists && node.type == node_file) {
            deleteFile(target, true, replaced);
            // The stat and the deletion may have logged the thread in anew: the session it has now.
            SSshSession now;
            if (replaced.isSuccess() &&
                m_connections.findThreadSession(platform::currentThreadId(), now, replaced)) {
              // From here on `result` and `refused` describe the second rename, so code and text
              // still belong together at the end.
              result = rename(now);
              if (result == LIBSSH2_ERROR_EAGAIN) return;
              if (result < 0) refused = failure(now);
            }
          }
        }
        if (result >= 0) {
          attempt.clear();
          return;
        }
        // The text was made when the failure happened; formatting it now could quote the error of
        // a later request.
        setSshError(result, refused, attempt);
      },
      status);
}

// ---- attributes -------------------------------------------------------------------------------------

void CSshFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        LIBSSH2_SFTP_ATTRIBUTES found{};
        // Asking about the link itself keeps getAttr in line with setAttr, which leaves links
        // unchanged.
        const int result = statRequest(session, remote, LIBSSH2_SFTP_LSTAT, found, attempt);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        if (result != 0) {
          setSshError(result,
                      formatSshError("cannot get attributes %s", session.m_session, session.m_sftp, path.c_str()),
                      attempt);
          return;
        }
        // The helper also receives the attempt's status, so the outcome of this step is left to it
        // and no clear follows.
        sftpAttributeMap(found, path, attributes.attributes, attempt);
      },
      status);
}

void CSshFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  // The record is built anew for every attempt.
  singleRequest(
      path, TString("cannot set attributes %s", path.c_str()),
      [&](const SSshSession& session, const TString& remote, EErrorCode& wait) {
        // The server applies a change to what a link points at; a link keeps its own attributes.
        LIBSSH2_SFTP_ATTRIBUTES found{};
        const int described = statRequest(session, remote, LIBSSH2_SFTP_LSTAT, found, wait);
        // The reason is already in `wait`; returning EAGAIN passes the failed wait on without
        // sending the change.
        if (described == LIBSSH2_ERROR_EAGAIN) return described;
        // Only a node clearly described as a link is left alone. If the stat is refused or brings
        // no permissions, the change is still sent and the server's answer to it decides.
        if (described == 0 && (found.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
            sftpNodeType(found.permissions) == node_link) {
          return 0;
        }
        LIBSSH2_SFTP_ATTRIBUTES change{};
        const map<TString, TString>& values = attributes.attributes;
        if (const TString* mode = values.lookup(TString("attr_mode"))) {
          // The text is read as a decimal number and cut to the nine permission bits. "33188", a
          // regular file with mode 0644, becomes 420, which is 0644 without the type bits. A text
          // that does not start with a number gives 0.
          change.permissions = static_cast<unsigned long>(std::atoi(mode->c_str())) & 0x1FF;
          change.flags |= LIBSSH2_SFTP_ATTR_PERMISSIONS;
        }
        const TString* owner = values.lookup(TString("attr_owner"));
        const TString* group = values.lookup(TString("attr_group"));
        // One flag covers both user and group in the protocol, so a single one could only be sent
        // with an invented value for the other.
        if (owner && group) {
          change.uid = static_cast<unsigned long>(std::atoi(owner->c_str()));
          change.gid = static_cast<unsigned long>(std::atoi(group->c_str()));
          change.flags |= LIBSSH2_SFTP_ATTR_UIDGID;
        }
        if (const TString* mtime = values.lookup(TString("attr_mtime"))) {
          // Modification and access time share one flag as well, so the access time has to be sent
          // along.
          change.mtime = static_cast<unsigned long>(std::atoll(mtime->c_str()));
          change.atime = 0;
          change.flags |= LIBSSH2_SFTP_ATTR_ACMODTIME;
        }
        // The request goes out even when none of the known names was present; its flags are then 0
        // and it asks for no change.
        return statRequest(session, remote, LIBSSH2_SFTP_SETSTAT, change, wait);
      },
      status);
}

void CSshFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  singleRequest(
      path, TString("cannot truncate file %s", path.c_str()),
      [&](const SSshSession& session, const TString& remote, EErrorCode& wait) {
        LIBSSH2_SFTP_ATTRIBUTES change{};
        // Only the size is flagged, so the zeros in the other fields are not applied to the file.
        change.flags = LIBSSH2_SFTP_ATTR_SIZE;
        change.filesize = static_cast<libssh2_uint64_t>(size);
        return statRequest(session, remote, LIBSSH2_SFTP_SETSTAT, change, wait);
      },
      status);
}

// ---- the volume -------------------------------------------------------------------------------------

void CSshFileSystem::statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) {
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        // Emptied in every attempt, since an empty map with success is how the caller learns that
        // the space is unknown.
        attributes.removeAll();
        libssh2_session_set_timeout(session.m_session, kStatvfsSeconds * 1000);
        // The session's time-out only governs blocking calls; this one's own deadline does the same here.
        platform::CTimeSource& time = platform::processTime();
        // One deadline covers both questions asked below. If finishing an abandoned one takes 3
        // seconds, the new one has 2 left.
        const int64_t deadline = time.monotonicMilliseconds() + int64_t{kStatvfsSeconds} * 1000;
        // One question, answered with LIBSSH2_ERROR_TIMEOUT when the deadline passes; EAGAIN: the wait
        // failed (the attempt's status holds why).
        auto ask = [&](LIBSSH2_SFTP_STATVFS& volume) {
          for (;;) {
            // After EAGAIN the same call with the same arguments continues the request already
            // under way instead of starting another.
            const int result = libssh2_sftp_statvfs(session.m_sftp, remote.c_str(), remote.length(), &volume);
            if (result != LIBSSH2_ERROR_EAGAIN) return result;
            const int64_t left = deadline - time.monotonicMilliseconds();
            if (left <= 0) return LIBSSH2_ERROR_TIMEOUT;
            EErrorCode waited;
            // Rounded up to whole seconds, so a remainder never becomes a wait of 0: 1 ms left
            // gives 1 second and 4200 ms give 5.
            const int seconds = static_cast<int>((left + 999) / 1000);
            if (!waitSshSocket(session.m_session, session.m_socket, waited, seconds)) {
              // A wait that failed once the deadline has passed counts as the time-out, unless the
              // operation was stopped; a stop must reach the caller as a failure.
              if (!waited.isStopped() && time.monotonicMilliseconds() >= deadline) return LIBSSH2_ERROR_TIMEOUT;
              attempt = waited;
              return LIBSSH2_ERROR_EAGAIN;
            }
          }
        };
        const int32_t thread = platform::currentThreadId();
        LIBSSH2_SFTP_STATVFS volume{};
        int result = 0;
        if (session.m_bStatvfsPending) {
          // libssh2 finishes the abandoned question first; its answer is for another moment and is dropped.
          result = ask(volume);
          // Any real answer, an error included, means the old question is finished, so the mark is
          // removed and the actual question asked. On a time-out or failed wait the old question
          // is still unfinished and no new one may be started.
          if (result != LIBSSH2_ERROR_EAGAIN && result != LIBSSH2_ERROR_TIMEOUT) {
            m_connections.setStatvfsPending(thread, false);
            volume = LIBSSH2_SFTP_STATVFS{};
            result = ask(volume);
          }
        } else {
          result = ask(volume);
        }
        // Placed before all the returns below, so that the five-second limit does not stay on the
        // session for later operations.
        libssh2_session_set_timeout(session.m_session, 0);
        if (result == LIBSSH2_ERROR_EAGAIN) return;
        // The unanswered question still occupies the channel's statvfs state. The mark makes this
        // thread's next call finish it first.
        if (result == LIBSSH2_ERROR_TIMEOUT) m_connections.setStatvfsPending(thread, true);
        if (result == 0) {
          // Products beyond what a signed 64-bit number holds are refused, never wrapped.
          if (!sftpVolumeSpace(volume, attributes)) {
            attempt.setFailuref("cannot mount point %s, size out of range", path.c_str());
            return;
          }
          attempt.clear();
          return;
        }
        // The time-out is tested first because it was made up here and no server status belongs to
        // it. Both cases succeed with the map still empty.
        if (result == LIBSSH2_ERROR_TIMEOUT || sftpStatusOf(result, session.m_sftp) == LIBSSH2_FX_OP_UNSUPPORTED) {
          attempt.clear();
          return;
        }
        setSshError(result, formatSshError("cannot mount point %s", session.m_session, session.m_sftp, path.c_str()),
                    attempt);
      },
      status);
}
