// The file operations of CSshFileSystem, its handle clean-up and the append probe.
#include <optional>

#include "filesystem/nodequeries.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "platform/threadid.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "storage/servers/sftp/ssherrors.h"

// The flags are chosen once, before any attempt: read wins over overwrite, and overwrite over
// resume. The handle number is written only after the server has opened the file, so on a failure
// the caller's variable keeps its old value.
void CSshFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                              int32_t& handle, EErrorCode& status) {
  (void)forced;
  // LIBSSH2_FXF_EXCL turns an existing file into an error instead of opening it. The first open of
  // probeAppend passes all four switches false and relies on this.
  unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL;
  if (read) {
    flags = LIBSSH2_FXF_READ;
  } else if (overwrite) {
    flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC;
  } else if (resume) {
    // The start position places the writes; the SFTP append flag is not used.
    flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT;
  }
  retried(
      path,
      [&](const SSshSession& session, const TString& remote, EErrorCode& attempt) {
        LIBSSH2_SFTP_HANDLE* opened = repeatSshPointerCall<LIBSSH2_SFTP_HANDLE>(
            session,
            [&] {
              return libssh2_sftp_open_ex(session.m_sftp, remote.c_str(), static_cast<unsigned int>(remote.length()),
                                          flags, newItemsPrivate() ? 0600 : 0644, LIBSSH2_SFTP_OPENFILE);
            },
            attempt);
        // A failed status here means the wait for the socket failed and already says why. A null
        // pointer without it is libssh2's refusal, whose code has to be fetched from the session
        // because a pointer call returns none.
        if (attempt.isFailure()) return;
        if (!opened) {
          setSshError(libssh2_session_last_errno(session.m_session),
                      formatSshError("cannot open file %s", session.m_session, session.m_sftp, path.c_str()), attempt);
          return;
        }
        SSshHandle entry;
        entry.m_handle = opened;
        // The attempt runs on the calling thread's session, so this thread becomes the owner that
        // later lookups compare with.
        entry.m_owner = platform::currentThreadId();
        handle = m_fileHandles.addHandle(entry, entry.m_owner);
        // Seeking only moves libssh2's own offset and sends nothing. The second open of
        // probeAppend passes 3, so its "456" goes behind the "123" already there.
        if (offset != -1) libssh2_sftp_seek64(opened, static_cast<libssh2_uint64_t>(offset));
        attempt.clear();
      },
      status);
}

void CSshFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  (void)sync;
  SSshHandle entry;
  // The lookup is made here rather than through handleSession, so that a handle whose session
  // cannot be had still loses its number below.
  const EHandleLookup found = m_fileHandles.provideHandle(handle, entry, status);
  if (found == handle_missing) return;
  if (found == handle_foreign) {
    status.addPrefix("cannot close file, ");
    return;
  }
  SSshSession session;
  if (!sessionOfThread(entry.m_owner, session, status)) {
    EErrorCode removed;
    m_fileHandles.removeHandle(handle, removed);
    return;
  }
  const int result = repeatSshCall(session, [&] { return libssh2_sftp_close_handle(entry.m_handle); }, status);
  if (result == LIBSSH2_ERROR_EAGAIN) return;  // the wait failed; the number stays
  if (result == 0) {
    m_fileHandles.removeHandle(handle, status);
    return;
  }
  setSshError(result, formatSshError("cannot close file %i", session.m_session, session.m_sftp, handle), status);
  // The removal gets a status of its own, so that its outcome cannot replace the close failure the
  // caller must see.
  EErrorCode removed;
  m_fileHandles.removeHandle(handle, removed);
}

// No request goes to the server, so a position beyond the end of the file is not noticed here; the
// next read or write simply starts there.
void CSshFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  SSshHandle entry;
  SSshSession session;
  if (!handleSession(m_fileHandles, handle, "cannot seek file", entry, session, status)) return;
  libssh2_sftp_seek64(entry.m_handle, static_cast<libssh2_uint64_t>(position));
  status.clear();
}

void CSshFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                              EErrorCode& status) {
  endOfFile = false;
  SSshHandle entry;
  SSshSession session;
  if (!handleSession(m_fileHandles, handle, "cannot read ssh file", entry, session, status)) return;
  // This comes after the handle check, so a wrong handle is reported even when nothing is to be
  // read.
  if (size <= 0) {
    data = TString();
    status.clear();
    return;
  }
  // Every way out below must call finishWrite with the number of bytes really filled.
  char* buffer = data.prepareWrite(size);
  int32_t done = 0;
  while (done < size) {
    // The target address and length stay the same while the call is repeated, because `done` moves
    // only after a result.
    const ssize_t got = repeatSshCall(
        session,
        [&] {
          return static_cast<int>(
              libssh2_sftp_read(entry.m_handle, buffer + done, static_cast<size_t>(size - done)));
        },
        status);
    if (got == LIBSSH2_ERROR_EAGAIN) {
      // Bytes read before the failure stay in `data`, although the status is failed.
      data.finishWrite(done);
      return;
    }
    if (got < 0) {
      data.finishWrite(done);
      setSshError(static_cast<int>(got), formatSshError("cannot read ssh file", session.m_session, session.m_sftp),
                  status);
      return;
    }
    // Only a read of zero bytes marks the end. With size 100 and 60 bytes left, the reads give 60
    // and 0, so `endOfFile` is true. With exactly 100 left the loop stops at 100 with `endOfFile`
    // false, and the next call gives no bytes and true.
    if (got == 0) {
      endOfFile = true;
      break;
    }
    done += static_cast<int32_t>(got);
  }
  data.finishWrite(done);
  status.clear();
}

void CSshFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  SSshHandle entry;
  SSshSession session;
  if (!handleSession(m_fileHandles, handle, "cannot write ssh file", entry, session, status)) return;
  int32_t done = 0;
  // One call may accept only a part: of 10 bytes with 4 accepted, the next round sends the
  // remaining 6 from offset 4. Empty data skips the loop and succeeds once the handle is checked.
  while (done < data.length()) {
    const int written = repeatSshCall(
        session,
        [&] {
          return static_cast<int>(
              libssh2_sftp_write(entry.m_handle, data.data() + done, static_cast<size_t>(data.length() - done)));
        },
        status);
    if (written == LIBSSH2_ERROR_EAGAIN) return;
    if (written < 0) {
      setSshError(written, formatSshError("cannot write ssh file", session.m_session, session.m_sftp), status);
      return;
    }
    done += written;
  }
  status.clear();
}

// ---- leftovers ------------------------------------------------------------------------------------

void CSshFileSystem::closeTable(bool files, int32_t thread, EErrorCode& status) {
  CHandleStorage<SSshHandle>& table = files ? m_fileHandles : m_folderHandles;
  // Another thread's handles (or every thread's) are reached only under a sweep of the table; each is
  // still closed on its owner's session.
  std::optional<CHandleSweep<SSshHandle>> sweep;
  if (thread != platform::currentThreadId()) sweep.emplace(table);
  for (int32_t pass = 0;; ++pass) {
    const int32_t handle = table.lastHandleOf(thread);
    if (handle < 0) return;
    // Passes 0 to 10000 close up to 10001 handles; a handle still found after that ends the loop
    // with a failure.
    if (pass > 10000) {
      status.setFailure("close handler error - too many iterations. Tessaly internal error - ask support");
      return;
    }
    EErrorCode closed;
    SSshHandle entry;
    if (table.provideHandle(handle, entry, closed) == handle_found) {
      if (files) {
        closeFile(handle, false, closed);
      } else {
        closeFolder(handle, closed);
      }
      // A close whose wait failed keeps its number: libssh2 still holds the handle then.
      SSshHandle left;
      // The second lookup compares the libssh2 pointer too, so only the very handle whose close
      // was left unfinished is abandoned.
      EErrorCode looked;
      if (table.provideHandle(handle, left, looked) == handle_found && left.m_handle == entry.m_handle)
        abandonHandle(entry);
      // The number must go even when the close kept it, or lastHandleOf would return it again in
      // every pass.
      EErrorCode removed;
      table.removeHandle(handle, removed);
    }
    if (closed.isFailure()) {
      closed.clear();
      closed.m_level = EErrorCode::levelNote;
      closed.m_message = files ? TString("auto close file handle %i", handle) : TString("auto close folder handle %i", handle);
    } else {
      closed.clear();
    }
    status.add(closed);
  }
}

void CSshFileSystem::abandonHandle(const SSshHandle& entry) {
  SSshSession session;
  EErrorCode found;
  // Without its session the channel the handle hung on is gone already; nothing can reach it.
  if (!m_connections.findThreadSession(entry.m_owner, session, found)) return;
  // The mark matters beyond this call: only sound sessions may be kept for a later login.
  markSshSessionUnsound(session.m_session);
  cutSshSession(session);
  // On a cut connection the close fails at once (after at most a few EAGAINs while libssh2 unwinds a
  // half-sent packet), and a close that fails frees the handle and every request pending on it.
  for (int repeats = 0; repeats < 64; ++repeats)
    if (libssh2_sftp_close_handle(entry.m_handle) != LIBSSH2_ERROR_EAGAIN) return;
}

void CSshFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  closeTable(true, thread, status);
  closeTable(false, thread, status);
}

// ---- the append probe -------------------------------------------------------------------------------

void CSshFileSystem::probeAppend(EErrorCode& status) {
  TString testFile;
  probeFilePath(*this, m_location, testFile, status);
  if (status.isFailure()) return;

  int32_t handle = -1;
  // With every switch false the file is created exclusively, so the probe cannot overwrite a file
  // of the same name.
  openFile(testFile, false, false, false, false, 0, handle, status);
  if (status.isFailure()) return;
  writeFile(handle, TString("123"), status);
  EErrorCode closed;
  closeFile(handle, false, closed);
  // The close runs even after a failed write, but its result counts only when the write succeeded,
  // so the earlier failure is the one reported.
  if (status.isSuccess()) status = closed;
  if (status.isFailure()) {
    // The clean-up uses its own status to keep the reason of the failure. This way out leaves
    // `m_bAppendSupported` as it was.
    EErrorCode removed;
    deleteFile(testFile, false, removed);
    return;
  }

  bool appended = false;
  openFile(testFile, false, false, true, false, 3, handle, status);
  if (status.isSuccess()) {
    writeFile(handle, TString("456"), status);
    closeFile(handle, false, closed);
    if (status.isSuccess()) status = closed;
    appended = status.isSuccess();
  }
  // The verdict is set before the deletion, so it holds even when deleting the test file fails and
  // the probe reports that failure.
  if (appended) {
    m_bAppendSupported = true;
    deleteFile(testFile, false, status);
    if (status.isFailure()) return;
    if (m_pFeedback) m_pFeedback->messagef(kLevelFineDetail, "ftps server support append mode");
    status.clear();
    return;
  }
  m_bAppendSupported = false;
  if (m_pFeedback) m_pFeedback->messagef(kLevelFineDetail, "ftps server does NOT support append mode");
  EErrorCode dropped;
  // The connection is given up after the refused continuation, so the deletion below starts on a
  // new session. From here on only the deletion decides the probe's status.
  destroyThread(dropped);
  status.clear();
  deleteFile(testFile, false, status);
}
