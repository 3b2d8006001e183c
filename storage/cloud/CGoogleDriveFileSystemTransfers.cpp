// The cloud base's file transfers: downloads, uploads in one request, chunked uploads that resume
// after a broken connection.
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"

namespace {

// A file handle's record for an operation whose failures carry `prefix` (missing and foreign numbers
// alike).
bool fileRecord(CHandleStorage<CAutoRefPtr<SCBFileHandle>>& table, int32_t handle, CAutoRefPtr<SCBFileHandle>& record,
                const char* prefix, EErrorCode& status) {
  if (table.provideHandle(handle, record, status) == handle_found) return true;
  status.addPrefix(prefix);
  return false;
}

// Drops the first `count` bytes of a buffer, moving the rest down in place.
void dropFront(TString& buffer, int32_t count) {
  buffer.setString(buffer.data() + count, buffer.length() - count);
}

}  // namespace

void CGoogleDriveFileSystem::openFile(const TString& path, bool read, bool overwrite, bool, bool, int64_t offset,
                                      int32_t& handle, EErrorCode& status) {
  handle = -1;
  TString working;
  workingPath(path, working, status);
  if (status.isFailure()) return;

  if (!read) {
    // Refused before anything is deleted: an overwrite at an offset must not lose the old file.
    if (offset != -1) {
      status.setFailure("test has shown that range request is not supported, but has been used");
      return;
    }
    SNode node;
    bool exists = false;
    TString id, parentId;
    SCBFolder* parent = nullptr;
    SCBFolder* locked = nullptr;
    lookupItem(working, node, exists, id, parentId, parent, locked, status);
    const bool haveParent = parent != nullptr;
    if (locked) locked->lock.unlock();
    if (status.isFailure()) return;
    if (exists && !overwrite) {
      status.setFailuref("cannot open file for write, file %s already exist", working.c_str());
      status.m_bRelogin = true;
      return;
    }
    if (exists && node.type == node_folder) {
      status.setFailuref("cannot open file for write, folder %s already exist", working.c_str());
      return;
    }
    // Without its folder the upload would land wherever the service puts a file without a parent.
    if (!haveParent) {
      status.setFailuref("cannot open file for write, folder %s does not exist", parentFolder(working).c_str());
      return;
    }
    if (exists) {
      deleteFile(path, true, status);
      if (status.isFailure()) return;
    }
    CAutoRefPtr<SCBFileHandle> record(new SCBFileHandle);
    record->path = working;
    record->upload = true;
    record->id = parentId;
    handle = m_fileHandles.addHandle(record);
    status.clear();
    return;
  }

  retryRequest(
      [&](CHttpDialog*&, EErrorCode& status) {
        CCBFailureGuard guard(m_cache, status);
        SNode node;
        bool exists = false;
        TString id;
        statItem(working, node, exists, id, status);
        if (status.isSuccess()) {
          guard.arm(parentFolder(working), false);
          if (!exists) {
            // Another client may have made the file after the listing was cached: the guard drops the
            // listing and the retry asks the server again.
            status.setFailuref("cannot open file %s, file does not exist", working.c_str());
            status.m_bRelogin = true;
          } else if (offset != -1) {
            status.setFailure("test has shown that range request is not supported, but has been used");
          } else {
            CHttpDialog* dialog = acquireDialog(m_storageLocation.itemServer(working), status);
            if (dialog) {
              // The content stands on the connection now, even when its answer said the server closes
              // the connection after it: the connection is given back when the download is closed
              // (closeFile), not here, or the content would be lost unread.
              openDownload(dialog, working, id, status);
              // A service that asks to wait, or fails for now, says nothing about the listing: the
              // retries after their waits ask for the content again, not for the folder.
              if (status.m_bRetryLater || status.m_bServerError) guard.disarm();
              if (status.isSuccess()) {
                CAutoRefPtr<SCBFileHandle> record(new SCBFileHandle);
                record->path = working;
                record->id = id;
                handle = m_fileHandles.addHandle(record);
              }
            }
          }
        }
      },
      status);
}

void CGoogleDriveFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                      EErrorCode& status) {
  CAutoRefPtr<SCBFileHandle> file;
  if (!fileRecord(m_fileHandles, handle, file, "cannot read file: ", status)) return;
  if (file->upload) {
    status.setFailure("cannot download file opened for upload");
    return;
  }
  if (size < 0) {
    status.setFailuref("cannot read file, size %i is negative", size);
    return;
  }
  // The interface reports the end only on a read that found no more bytes; a hook may report it with
  // the last bytes, which are then delivered first.
  if (file->finished) {
    data = TString();
    endOfFile = true;
    status.clear();
    return;
  }
  CHttpDialog* dialog = plainDialog(m_storageLocation.itemServer(file->path), status);
  if (!dialog) {
    EErrorCode scratch;
    m_fileHandles.removeHandle(handle, scratch);
    return;
  }
  bool end = false;
  continueDownload(dialog, file->id, size, data, &end, status);
  if (status.isFailure()) return;
  if (end) file->finished = true;
  endOfFile = end && data.isEmpty();
  status.clear();
}

void CGoogleDriveFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  if (data.isEmpty()) {
    status.clear();
    return;
  }
  CAutoRefPtr<SCBFileHandle> file;
  if (!fileRecord(m_fileHandles, handle, file, "cannot write file, ", status)) return;
  if (!file->upload) {
    status.setFailure("cannot upload file opened for download");
    return;
  }
  const int32_t threshold = resumableUploadThreshold();
  TString& buffer = file->buffer;
  // Room for the threshold and this write at once, so the buffer is not copied on every append.
  const int64_t needed = static_cast<int64_t>(buffer.length()) + data.length();
  if (buffer.capacity() < needed) {
    const int64_t room = needed > static_cast<int64_t>(threshold) + data.length()
                             ? needed
                             : static_cast<int64_t>(threshold) + data.length();
    buffer.prepareWrite(static_cast<int32_t>(room));
  }
  buffer.append(data);
  if (buffer.length() < threshold) {
    status.clear();
    return;
  }
  if (!file->chunked) {
    CCBFailureGuard guard(m_cache, status);
    CHttpDialog* dialog = plainDialog(m_storageLocation.itemServer(file->path), status);
    if (!dialog) return;
    guard.arm(parentFolder(file->path), false);
    startUpload(dialog, file->path, lastPathComponent(file->path), file->id, file->session, status);
    if (status.isFailure()) return;
    // Only a session that exists makes the upload chunked: chunks are never sent to an empty one.
    file->chunked = true;
    file->offset = 0;
  }
  const int32_t chunk = uploadChunkSize();
  while (buffer.length() > chunk) {
    SNode node;
    TString id;
    uploadBufferedChunk(*file, false, node, id, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CGoogleDriveFileSystem::uploadBufferedChunk(SCBFileHandle& file, bool last, SNode& node, TString& id,
                                                 EErrorCode& status) {
  if (!file.chunked) {
    status.setFailure("cannot upload chunk in not resumable mode");
    return;
  }
  const TString server = m_storageLocation.itemServer(file.path);
  // Without resumable sessions a broken chunk cannot be continued.
  retryRequest(
      [&](CHttpDialog*& sent, EErrorCode& status) {
        const int32_t length = file.buffer.length();
        const int32_t size = uploadChunkSize();
        if (last && length > size) {
          status.setFailure("last chunk bigger then 256k");
        } else if (!last && length < size) {
          status.setFailure("cannot upload chunk less then 256k");
        } else {
          int32_t n = last ? length : size;
          bool send = true;
          if (file.resync) {
            send = false;
            CHttpDialog* dialog = plainDialog(server, status);
            if (dialog) {
              int64_t held = -1;
              bool finished = false;
              SCBItem made;
              reconnectUpload(dialog, {.path = file.path, .session = file.session, .last = last}, held, finished,
                              made, status);
              if (finished) {
                node = made.node;
                id = made.id;
              }
              sent = dialog;
              if (status.isFailure()) {
                // resync stays: the next attempt asks again.
              } else if (last && finished) {
                // The server completed the upload before its answer was lost.
                file.resync = false;
                file.offset += length;
                file.buffer = TString();
              } else if (held == -1) {
                // The server holds nothing of the session: only a session that never got a byte can
                // start again from here.
                if (file.offset == 0) {
                  file.resync = false;
                  send = true;
                } else {
                  status.setFailure("file is broken during upload, backup it again");
                }
              } else {
                const int64_t d = held - file.offset;
                if (d == n && !last) {
                  file.resync = false;
                  file.offset += n;
                  dropFront(file.buffer, n);
                } else if (d < 0) {
                  status.setFailure("file is broken during upload, backup it again");
                } else if (d == 0) {
                  file.resync = false;
                  send = true;
                } else if (file.buffer.length() < d) {
                  status.setFailure("file is broken during upload, backup it again, broken length");
                } else {
                  dropFront(file.buffer, static_cast<int32_t>(d));
                  file.offset += d;
                  file.resync = false;
                  if (last) {
                    n -= static_cast<int32_t>(d);
                    send = true;
                  }
                }
              }
            }
          }
          if (send) {
            CHttpDialog* dialog = plainDialog(server, status);
            if (!dialog) {
              file.resync = true;
            } else {
              SCBChunk chunk{file.path, file.session, file.offset, file.buffer.left(n), last};
              SCBItem made;
              uploadChunk(dialog, chunk, made, status);
              file.session = chunk.session;
              if (status.isSuccess()) {
                node = made.node;
                id = made.id;
              }
              sent = dialog;
              if (status.isFailure()) {
                file.resync = true;
              } else {
                file.offset += n;
                dropFront(file.buffer, n);
              }
            }
          }
        }
      },
      status, m_bresumable);
}

void CGoogleDriveFileSystem::recordUploadedFile(const SCBFileHandle& file, const SNode& node, const TString& id,
                                                EErrorCode& status) {
  SNode ignoredNode;
  bool ignoredExists = false;
  TString ignoredId, parentId;
  SCBFolder* parent = nullptr;
  SCBFolder* locked = nullptr;
  lookupItem(file.path, ignoredNode, ignoredExists, ignoredId, parentId, parent, locked, status);
  if (status.isSuccess() && parent && parent->filled) parent->items[lastPathComponent(file.path)] = SCBItem{node, id};
  if (locked) locked->lock.unlock();
}

void CGoogleDriveFileSystem::closeFile(const int32_t& handle, bool, EErrorCode& status) {
  CAutoRefPtr<SCBFileHandle> file;
  if (!fileRecord(m_fileHandles, handle, file, "cannot close file, ", status)) return;
  {
    CCBFailureGuard guard(m_cache, status);
    const TString server = m_storageLocation.itemServer(file->path);
    SNode node;
    TString id;
    if (!file->upload) {
      CHttpDialog* dialog = plainDialog(server, status);
      if (dialog) {
        closeDownload(dialog, file->finished, status);
        // The download's answer said the server closes the connection after it.
        if (status.isSuccess() && !dialog->m_response.m_keepAlive) {
          releaseConnection();
          tellConnectionClosed();
        }
      }
    } else if (!file->chunked) {
      CHttpDialog* dialog = acquireDialog(server, status);
      if (dialog) {
        guard.arm(parentFolder(file->path), false);
        SCBItem made;
        uploadFile(dialog, {file->path, lastPathComponent(file->path), file->id}, file->buffer, made, status);
        node = made.node;
        id = made.id;
        if (status.isSuccess() && !dialog->m_response.m_keepAlive) {
          releaseConnection();
          tellConnectionClosed();
        }
        if (status.isSuccess()) recordUploadedFile(*file, node, id, status);
      }
    } else {
      const int32_t chunk = uploadChunkSize();
      while (status.isSuccess() && file->buffer.length() > chunk) uploadBufferedChunk(*file, false, node, id, status);
      if (status.isSuccess()) {
        guard.arm(parentFolder(file->path), false);
        uploadBufferedChunk(*file, true, node, id, status);
      }
      if (status.isSuccess()) recordUploadedFile(*file, node, id, status);
    }
  }
  if (status.isFailure()) {
    EErrorCode scratch;
    m_fileHandles.removeHandle(handle, scratch);
    return;
  }
  m_fileHandles.removeHandle(handle, status);
}
