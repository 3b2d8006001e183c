// The FTP file system's file transfers (RETR and STOR on the thread's data connection) and the
// first-use probe of REST.
#include "filesystem/nodequeries.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "storage/servers/ftp/CFtpFileSystem.h"

namespace {

// The transfer a handle belongs to is gone (its connection was given back, or another transfer runs
// now): nothing may be read from or written to the thread's data connection for it.
void transferLost(const char* what, EErrorCode& status) {
  status.setFailuref("cannot %s file, the data connection of its transfer was lost", what);
  // The flag receiveReplyOrLoss also sets: callers see a lost connection, not a refusal by the
  // server.
  status.m_bNetwork = true;
}

}  // namespace

// Compares the number stamped on the handle at open with the one the calling thread's session
// carries now. Numbers start at 1 and are unique in the process, and a finished or closed transfer
// resets the session's to 0, so an old handle cannot match a later transfer. A handle used on a
// thread other than the one that opened it gets null too.
SFtpSession* CFtpFileSystem::transferSession(const SFtpFileHandle& file) {
  SFtpSession* session = m_connections.threadFtpSession();
  return session && session->m_transfer == file.m_transfer ? session : nullptr;
}

// The handle stays -1 unless the transfer is running and its record was registered. An offset of
// -1 means unspecified: byte 0, or the file's current end for a resumed upload.
void CFtpFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                              int64_t offset, int32_t& handle, EErrorCode& status) {
  (void)forced;
  handle = -1;
  TString normalized;
  if (!beginPathOperation(path, normalized, status)) return;
  int64_t start = offset == -1 ? 0 : offset;
  if (!read && resume && offset == -1) {
    // Appending at an unknown position: the file's end, never a STOR from byte 0 over what is there.
    fileSize(normalized, start, status);
    if (status.isFailure()) {
      status.addPrefix("cannot open file, ");
      return;
    }
  }
  // Only REST carries a start position to the server. Without it a download from byte 0 still
  // works, while a resumed upload is refused even at position 0.
  if (!m_bRestSupported && (start > 0 || (!read && resume))) {
    status.setFailuref("cannot open file %s at position %lli, the server cannot resume transfers",
                       normalized.c_str(), static_cast<long long>(start));
    return;
  }
  if (!read) {
    if (overwrite) {
      deleteFile(normalized, false, status);
      if (status.isFailure()) {
        status.addPrefix("ftp cannot open file, ");
        return;
      }
    } else if (!resume) {
      SNode node;
      bool exists = false;
      // STOR replaces a file of the same name, so a plain upload has to look for one first.
      statNode(normalized, node, exists, status);
      if (status.isFailure()) {
        status.addPrefix("cannot open file, ");
        return;
      }
      if (exists) {
        status.setFailuref("item with name %s already exists", normalized.c_str());
        return;
      }
    }
  }
  const TString parent = parentFolder(normalized);
  bool started = false;
  // The body may run more than once, so it resets its state and changes the folder again: a new
  // connection does not share the old one's current folder.
  retryCommand(
      [&](EErrorCode& attempt) {
        started = false;
        bool refused = false;
        changeFolder(parent, refused, attempt);
        if (attempt.isFailure()) {
          attempt.addPrefix("cannot open file, ");
        } else {
          // Only the last path component is sent, which the server resolves against the folder set
          // by changeFolder just before.
          openDataTransfer(m_storageLocation.itemServer(normalized), read ? "RETR" : "STOR",
                           lastPathComponent(normalized), refused, start, attempt);
          started = attempt.isSuccess();
        }
        if (attempt.isSuccess()) {
          auto record = std::make_shared<SFtpFileHandle>();
          record->m_path = normalized;
          record->m_bUpload = !read;
          // For uploads this is the file's length so far, counted from the start position;
          // closeFile stores it in the cached item.
          record->m_size = read ? -1 : start;
          record->m_transfer = m_connections.threadFtpSession()->m_transfer;
          if (!read) {
            SNode uploading;
            uploading.type = node_file;
            uploading.mtime = getTickFromEpoch(attempt);
            // -2 marks a size not yet known while the upload runs; closeFile replaces it with the
            // final length.
            uploading.size = -2;
            uploading.device = 0;
            if (attempt.isSuccess()) setCachedItem(normalized, uploading);
          }
          if (attempt.isSuccess()) handle = m_fileHandles.addHandle(record);
        }
        // A failed attempt may still have created or changed the file on the server, so the cached
        // folder can no longer be relied on.
        if (attempt.isFailure() && !read) invalidateFolder(parent, false);
      },
      status);
  // A transfer whose handle could not be made is given up with the connection.
  if (started && handle == -1) giveConnectionsBack();
}

// Loops until size bytes have arrived, the server closes the data connection, or receiving fails.
// A 6-byte file read with size 100 gives 6 bytes and endOfFile true; read with size 6 it gives
// endOfFile false, because the loop stops before it sees the close.
void CFtpFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                              EErrorCode& status) {
  std::shared_ptr<SFtpFileHandle> record;
  if (m_fileHandles.provideHandle(handle, record, status) != handle_found) return;
  // Returns before endOfFile and data are touched, so both keep the caller's values.
  if (size == 0) {
    status.clear();
    return;
  }
  endOfFile = false;
  if (record->m_bUpload) {
    status.setFailure("cannot read file during upload");
    return;
  }
  if (size < 0) {
    status.setFailuref("cannot read file, size %i is negative", size);
    return;
  }
  SFtpSession* session = transferSession(*record);
  if (!session) {
    transferLost("read", status);
    return;
  }
  char* buffer = data.prepareWrite(size);
  int32_t received = 0;
  status.clear();
  while (received < size) {
    int count = 0;
    bool closed = false;
    session->m_dataSession.m_socket.receiveAvailable(buffer + received, size - received, &count, &closed, status);
    if (status.isFailure()) break;
    if (closed) {
      endOfFile = true;
      record->m_bAtEnd = true;
      break;
    }
    received += count;
  }
  data.finishWrite(received);
  // The rest of the stream cannot be picked up after an error, so the transfer is dropped together
  // with its connection.
  if (status.isFailure()) giveConnectionsBack();
}

void CFtpFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  std::shared_ptr<SFtpFileHandle> record;
  if (m_fileHandles.provideHandle(handle, record, status) != handle_found) {
    status.addPrefix("ftp cannot write file, ");
    return;
  }
  if (!record->m_bUpload) {
    status.setFailure("cannot write file during download");
    return;
  }
  if (data.isEmpty()) {
    status.clear();
    return;
  }
  SFtpSession* session = transferSession(*record);
  if (!session) {
    transferLost("write", status);
  } else {
    session->m_dataSession.m_socket.send(data.data(), data.length(), status);
    if (status.isFailure()) giveConnectionsBack();
  }
  if (status.isFailure()) {
    invalidateFolder(parentFolder(record->m_path), false);
    return;
  }
  const TString name = lastPathComponent(record->m_path);
  withParentRecord(record->m_path, [&](SFtpFolder& parent) {
    // Sets the in-progress mark again, in case the folder's record was refilled since openFile.
    SNode* item = parent.m_bListed ? parent.m_items.lookup(name) : nullptr;
    if (item) item->size = -2;
  });
  // Counted only after a successful send, so a failed write never adds to the length.
  record->m_size += data.length();
}

// Once the handle is found, every path removes it, failures included, so a close cannot be
// repeated. On the failure paths the removal's own error is ignored to keep the first one.
void CFtpFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  (void)sync;
  std::shared_ptr<SFtpFileHandle> record;
  if (m_fileHandles.provideHandle(handle, record, status) != handle_found) {
    status.addPrefix("cannot close file, ");
    return;
  }
  const TString server = m_storageLocation.itemServer(record->m_path);
  SFtpSession* session = transferSession(*record);
  if (!session) {
    // The connection went already; whatever the thread's session carries now is another transfer's.
    EErrorCode ignored;
    m_fileHandles.removeHandle(handle, ignored);
    transferLost("close", status);
    if (record->m_bUpload) invalidateFolder(parentFolder(record->m_path), false);
    return;
  }
  if (record->m_bUpload) {
    // The end of the data is what tells the server the upload is complete; only then does
    // finishDataTransfer wait for its final reply.
    session->m_dataSession.m_socket.sendEof(status);
    if (status.isSuccess()) finishDataTransfer(server, false, status);
    if (status.isFailure()) {
      EErrorCode ignored;
      m_fileHandles.removeHandle(handle, ignored);
      status.addPrefix("cannot close file, ");
      invalidateFolder(parentFolder(record->m_path), false);
      giveConnectionsBack();
      return;
    }
    const TString name = lastPathComponent(record->m_path);
    withParentRecord(record->m_path, [&](SFtpFolder& parent) {
      SNode* item = parent.m_bListed ? parent.m_items.lookup(name) : nullptr;
      // Reached only after the server confirmed the transfer. An upload resumed at 3 that wrote
      // "456" records 3 + 3 = 6.
      if (item) item->size = record->m_size;
    });
    m_fileHandles.removeHandle(handle, status);
    return;
  }
  if (!record->m_bAtEnd) {
    // One byte more tells whether the data has ended; a download cut short is aborted.
    char byte;
    int count = 0;
    bool closed = false;
    // Needed when the reads took exactly the file's length: after 6 bytes of a 6-byte file
    // m_bAtEnd is still false, and this receive finds the close, so no ABOR is sent.
    session->m_dataSession.m_socket.receiveAvailable(&byte, 1, &count, &closed, status);
    if (status.isFailure()) status.addPrefix("cannot close file, ");
    else if (closed) record->m_bAtEnd = true;
  }
  // Cutting a download short is not an error: if ABOR fails, finishDataTransfer gives the
  // connection back and clears the status.
  if (status.isSuccess()) finishDataTransfer(server, !record->m_bAtEnd, status);
  if (status.isFailure()) {
    EErrorCode ignored;
    m_fileHandles.removeHandle(handle, ignored);
    giveConnectionsBack();
    return;
  }
  m_fileHandles.removeHandle(handle, status);
}

// Called by threadSession, which sets m_bRestSupported to true first so that the resumed steps are
// really tried. Success means the question is settled, with the flag left true or set to false;
// failure leaves the probe due.
void CFtpFileSystem::probeRest(EErrorCode& status) {
  TString testPath;
  probeFilePath(*this, m_location, testPath, status);
  if (status.isFailure()) return;
  // A name already taken is not ours: the probe stops before writing, and so never deletes it.
  {
    SNode node;
    bool exists = false;
    statNode(testPath, node, exists, status);
    if (status.isFailure()) return;
    if (exists) {
      status.setFailuref("cannot test file system, %s already exists", testPath.c_str());
      return;
    }
  }

  // One file written, continued twice at byte 3, read whole and from byte 3.
  auto write = [&](bool resume, int64_t start, const char* bytes, EErrorCode& step) {
    int32_t file = -1;
    openFile(testPath, false, false, resume, false, start, file, step);
    if (step.isFailure()) return;
    writeFile(file, bytes, step);
    EErrorCode closed;
    // Runs after a failed write too, since closing is what removes the handle.
    closeFile(file, false, closed);
    step.add(closed);
  };
  auto readBack = [&](int64_t start, int32_t size, TString& data, EErrorCode& step) {
    int32_t file = -1;
    openFile(testPath, true, false, false, false, start, file, step);
    if (step.isFailure()) return;
    bool end = false;
    readFile(file, size, data, end, step);
    EErrorCode closed;
    closeFile(file, false, closed);
    step.add(closed);
  };
  auto removeTestFile = [&](EErrorCode& step) { deleteFile(testPath, false, step); };

  // A failure here or in the whole read-back fails the probe itself; a failed resumed step only
  // sets broken.
  write(false, 0, "123", status);
  if (status.isFailure()) {
    EErrorCode ignored;
    removeTestFile(ignored);
    return;
  }
  bool broken = false;
  // One round cannot tell resuming from appending, as both give "123456". After the second, a
  // server that appends holds "123456456", while one that honours the position still holds
  // "123456".
  for (int round = 0; round < 2 && !broken; ++round) {
    EErrorCode step;
    write(true, 3, "456", step);
    broken = step.isFailure();
  }
  if (!broken) {
    TString whole;
    // Asking for 100 bytes, more than the expected 6, lets a file that grew too long show up in
    // the comparison.
    readBack(0, 100, whole, status);
    if (status.isFailure()) {
      EErrorCode ignored;
      removeTestFile(ignored);
      return;
    }
    broken = !(whole == "123456");
  }
  if (!broken) {
    TString rest;
    EErrorCode step;
    // A server that accepts REST but ignores it for downloads would deliver "123" here.
    readBack(3, 3, rest, step);
    broken = step.isFailure() || !(rest == "456");
  }
  if (!broken) {
    removeTestFile(status);
    if (status.isFailure()) return;
    if (m_pFeedback) m_pFeedback->messagef(kLevelFineDetail, "ftp rest supported");
    return;
  }
  // From here on openDataTransfer sends no REST and openFile refuses positions above 0.
  m_bRestSupported = false;
  if (m_pFeedback) m_pFeedback->messagef(kLevelFineDetail, "ftp rest NOT supported");
  // The failed steps may have left the connection in an unclear state, so the deletion does not
  // rely on it.
  giveConnectionsBack();
  // The deletion's result becomes the probe's: on success threadSession marks the file system
  // tested, with REST off.
  removeTestFile(status);
}
