// The file transfers of CWebdavFileSystem: a GET whose body is read piece by piece, a PUT whose body
// goes out in chunks.
#include "foundation/COperationFeedback.h"
#include "foundation/storageurl.h"
#include "net/CHttpDialog.h"
#include "net/urlcoding.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"

namespace {

// Answers of at most five GETs that find nothing while a stat finds the file.
constexpr int32_t kMostNotFound = 5;
// A download closed before its end is read to the end in pieces of this size.
constexpr int32_t kDrainPiece = 1048576;

}  // namespace

void CWebdavFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  status.setFailure("not supported");
}

// Builds the lines separated by CRLF, with none after the last, as the MOVE headers also do. An
// offset of -1 asks for the whole file; any other value, 0 included, needs range support. With
// ranges allowed, offset 100 gives "Range: bytes=100-", CRLF, "Translate: f". Callers must reach
// this after the capability test had its chance to run, because the test changes what
// rangeSupported answers.
bool CWebdavFileSystem::transferHeaders(int64_t offset, TString& headers, EErrorCode& status) {
  headers = TString();
  if (offset != -1) {
    if (!rangeSupported()) {
      status.setFailure("test has shown that range request is not supported, but has been used");
      return false;
    }
    headers.appendFormat("Range: bytes=%lli-\r\n", static_cast<long long>(offset));
  }
  // Asks a server that would otherwise run or render the file to deal with its stored source
  // instead.
  headers.append("Translate: f");
  return true;
}

// The handle stays -1 on every failure, since both helpers set it only as their last step. When
// reading, overwrite has no effect.
void CWebdavFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool, int64_t offset,
                                 int32_t& handle, EErrorCode& status) {
  handle = -1;
  if (resume) {
    status.setFailure("webdav append not supported");
    return;
  }
  if (read) downloadOpen(path, offset, handle, status);
  else uploadOpen(path, overwrite, offset, handle, status);
}

// Each round is one GET under the retry rule, and only a 404 leads to another round. If the GET
// keeps answering 404 while the stat keeps finding the file, five GETs and four stats are made,
// and the fifth 404 is returned.
void CWebdavFileSystem::downloadOpen(const TString& url, int64_t offset, int32_t& handle, EErrorCode& status) {
  int32_t notFound = 0;
  for (;;) {
    bool lastWasNotFound = false;
    // Remembers the answer's keep-alive flag beyond the retry rule. The body is still unread at
    // that point, so the connection has to stay until closeFile even when the server will end it.
    bool keptAlive = true;
    underRetryRule(
        [&](EErrorCode& attempt, bool& keepAlive) {
          lastWasNotFound = false;
          TString server;
          CHttpDialog* dialog = beginAttempt(url, server, attempt);
          if (!dialog) return;
          TString headers;
          // Made after beginAttempt, which may just have run the capability test and so turned
          // ranges off.
          if (!transferHeaders(offset, headers, attempt)) return;
          // The false leaves the body on the connection for readFile; exchange passes true because
          // its callers use the whole body at once.
          dialog->request({server, "GET", m_storageLocation.itemTarget(url), headers, "", false, ""}, attempt);
          if (attempt.isFailure()) {
            attempt.addPrefix("cannot open file, ");
            return;
          }
          keepAlive = keptAlive = dialog->m_response.m_keepAlive;
          const SHttpResponse& response = dialog->m_response;
          checkWebdavStatus(response.m_statusCode, attempt);
          if (attempt.isFailure()) return;
          if (response.m_statusCode == 200) {
            // Without chunks or a length, only the end of the connection would mark the end of the
            // body, and a cut transfer would look like a complete file. A length of 0 passes: that
            // is an empty file.
            if (!response.m_chunked && response.m_contentLength < 0) {
              attempt.setFailuref("cannot open file %s, http 1.1 should work in chunked mode or provide data length",
                                  url.c_str());
            }
            return;
          }
          if (response.m_statusCode == 404) {
            lastWasNotFound = true;
            ++notFound;
          }
          attempt.setFailuref("cannot open file %s, status %s - %i", url.c_str(),
                              httpStatusText(response.m_statusCode).c_str(), response.m_statusCode);
        },
        status, true);
    if (status.isSuccess()) {
      TFileHandle file = std::make_shared<SWebdavFileHandle>();
      file->url = url;
      file->closeAfter = !keptAlive;
      // Taken after the retry rule has finished, because a repeated attempt runs on a new
      // connection and the number must be that of the one carrying the body.
      file->connection = m_connections.connectionNumber();
      handle = m_fileHandles.addHandle(file);
      return;
    }
    // A server may answer 404 for a file it has just listed: ask again while a stat finds it.
    if (!lastWasNotFound || notFound >= kMostNotFound) return;
    // statNode overwrites status, so the 404 failure is kept for the caller in case the stat does
    // not find the file either. If the stat itself fails, its own failure is returned.
    const EErrorCode notFoundStatus = status;
    SNode node;
    bool exists = false;
    statNode(url, node, exists, status);
    if (status.isFailure()) return;
    if (!exists) {
      status = notFoundStatus;
      return;
    }
  }
}

// Sends only the head of the PUT; writeFile sends the body and closeFile reads the answer. The
// retry rule therefore covers nothing after the head: data already written is not kept and could
// not be sent again.
void CWebdavFileSystem::uploadOpen(const TString& url, bool overwrite, int64_t offset, int32_t& handle,
                                   EErrorCode& status) {
  SNode node;
  bool exists = false;
  statNode(url, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix("cannot open file, ");
    return;
  }
  // Judged before anything is deleted: a write that cannot start where asked must not cost the old file.
  TString headers;
  // The stat above has already gone through beginAttempt, so a capability test that was due has
  // run and this check sees its result.
  if (!transferHeaders(offset, headers, status)) {
    status.addPrefix("cannot open file, ");
    return;
  }
  if (exists && node.type != node_file) {
    status.setFailuref("cannot open file %s, cannot wring file on folder", url.c_str());
    return;
  }
  if (exists && !overwrite) {
    status.setFailuref("cannot open file %s, cannot wring file, file already exists", url.c_str());
    return;
  }
  if (exists) {
    // Called with mustExist set: if the file vanishes between the stat and this request, the open
    // fails.
    deleteFile(url, true, status);
    if (status.isFailure()) {
      status.addPrefix("cannot open file, ");
      return;
    }
  }
  underRetryRule(
      [&](EErrorCode& attempt, bool&) {
        TString server;
        CHttpDialog* dialog = beginAttempt(url, server, attempt);
        if (!dialog) return;
        TString headers;
        if (!transferHeaders(offset, headers, attempt)) return;
        dialog->m_request.m_contentType = "application/octet-stream";
        dialog->m_request.m_chunked = true;
        // No answer is read here, so the attempt leaves its keep-alive flag alone.
        dialog->sendRequestHead(server, "PUT", m_storageLocation.itemTarget(url), headers, attempt);
      },
      status, true);
  if (status.isFailure()) {
    status.addPrefix("cannot open file, ");
    return;
  }
  TFileHandle file = std::make_shared<SWebdavFileHandle>();
  file->url = url;
  file->upload = true;
  file->connection = m_connections.connectionNumber();
  handle = m_fileHandles.addHandle(file);
}

// A size of 0 succeeds before the handle is even looked up. When the last bytes arrive, they are
// returned with endOfFile false, and the next call reports the end with empty data. An empty file
// reports its end on the first read, because finished comes with no data.
void CWebdavFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                 EErrorCode& status) {
  endOfFile = false;
  data = TString();
  if (size < 0) {
    status.setFailure("cannot read file, negative size");
    return;
  }
  if (size == 0) {
    status.clear();
    return;
  }
  TFileHandle file;
  if (m_fileHandles.provideHandle(handle, file, status) != handle_found) {
    status.addPrefix("cannot read file, ");
    return;
  }
  if (file->upload) {
    status.setFailure("cannot download file opened for upload");
    return;
  }
  // The end is reported by the read after the last byte, which needs the network no more.
  if (file->bodyEnded) {
    endOfFile = true;
    status.clear();
    return;
  }
  // Must precede any read: a connection with another number does not carry this GET's body, so its
  // bytes would not belong to the file.
  if (file->connection != m_connections.connectionNumber()) {
    status.setFailuref("cannot read file %s, its connection was closed", file->url.c_str());
    return;
  }
  CHttpDialog* dialog = m_connections.dialogForThread(TString(), status);
  bool finished = false;
  if (status.isSuccess()) dialog->readBodyData(data, size, finished, status);
  if (status.isFailure()) {
    // The position in the body is no longer known after a failure. Giving the connection back
    // makes later reads on this handle stop at the number check above.
    giveConnectionBack();
    return;
  }
  if (finished) {
    file->bodyEnded = true;
    endOfFile = data.isEmpty();
  }
  status.clear();
}

void CWebdavFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  // An empty chunk ends a chunked body, and closeFile sends one for exactly that purpose. An empty
  // write must therefore send nothing, or the upload would end early.
  if (data.isEmpty()) {
    status.clear();
    return;
  }
  TFileHandle file;
  if (m_fileHandles.provideHandle(handle, file, status) != handle_found) {
    status.addPrefix("cannot write file, ");
    return;
  }
  if (!file->upload) {
    status.setFailure("cannot upload file opened for download");
    return;
  }
  if (file->connection != m_connections.connectionNumber()) {
    status.setFailuref("cannot write file %s, its connection was closed", file->url.c_str());
    return;
  }
  CHttpDialog* dialog = m_connections.dialogForThread(TString(), status);
  if (status.isSuccess()) dialog->sendChunk(data, status);
  if (status.isFailure()) {
    status.addPrefix("cannot write file, ");
    giveConnectionBack();
  }
}

// Once the handle is found, every path removes it, so a failed close cannot be tried again: a
// second call no longer finds the handle.
void CWebdavFileSystem::closeFile(const int32_t& handle, bool, EErrorCode& status) {
  TFileHandle file;
  if (m_fileHandles.provideHandle(handle, file, status) != handle_found) {
    status.addPrefix("cannot close file, ");
    return;
  }
  // Uses a status of its own so that removing the handle does not overwrite the failure being
  // reported.
  auto removeHandle = [&] {
    EErrorCode ignored;
    m_fileHandles.removeHandle(handle, ignored);
  };
  const bool connected = file->connection == m_connections.connectionNumber();
  if (!connected) {
    // The connection went with its exchange: a download has nothing left to read, an upload was cut.
    removeHandle();
    if (file->upload) status.setFailuref("cannot close file %s, its connection was closed", file->url.c_str());
    else status.clear();
    return;
  }
  CHttpDialog* dialog = m_connections.dialogForThread(TString(), status);
  if (status.isFailure()) {
    removeHandle();
    giveConnectionBack();
    return;
  }
  if (file->upload) {
    // The order matters: the empty chunk ends the body, the flush pushes out what is still
    // buffered, and only then can the server's final answer be awaited.
    dialog->sendChunk(TString(), status);
    if (status.isSuccess()) dialog->flush(status);
    if (status.isSuccess()) dialog->readResponse(true, status);
    if (status.isFailure()) {
      removeHandle();
      giveConnectionBack();
      status.addPrefix("cannot close file, ");
      return;
    }
    // Copied before the connection may be given back in the next line, after which the dialog's
    // response should not be relied on.
    const int32_t code = dialog->m_response.m_statusCode;
    if (!dialog->m_response.m_keepAlive) connectionClosedByServer();
    checkWebdavStatus(code, status);
    if (status.isFailure()) {
      removeHandle();
      giveConnectionBack();
      return;
    }
    // Other codes that pass checkWebdavStatus do not confirm that the file was stored, so they
    // count as failures.
    if (code != 200 && code != 201 && code != 204) {
      removeHandle();
      giveConnectionBack();
      status.setFailuref("cannot close file %s, http 1.1 should work in chunked mode, error %i", file->url.c_str(),
                         code);
      return;
    }
  } else {
    TString drained;
    // Bytes left unread would be taken for the start of the next answer on this connection.
    // Nothing is read when readFile already reached the end.
    while (!file->bodyEnded) {
      bool finished = false;
      dialog->readBodyData(drained, kDrainPiece, finished, status);
      if (status.isFailure()) {
        removeHandle();
        giveConnectionBack();
        status.addPrefix("cannot close file, ");
        return;
      }
      if (finished) file->bodyEnded = true;
    }
    if (file->closeAfter) connectionClosedByServer();
  }
  m_fileHandles.removeHandle(handle, status);
  if (status.isFailure()) {
    status.addPrefix("cannot close file, ");
    giveConnectionBack();
  }
}
