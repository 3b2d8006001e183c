// The metadata and tree operations of CWebdavFileSystem: PROPFIND, MKCOL, DELETE and MOVE.
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "net/CHttpDialog.h"
#include "net/hostport.h"
#include "net/urlcoding.h"
#include "storage/servers/webdav/CPropfindParser.h"
#include "storage/servers/webdav/CWebdavFileSystem.h"

namespace {

// Shared by statNode and openFolder, so the parser gets the same four properties for a single node
// and for a listing.
const char* const kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
    "<D:getcontentlength/><D:getlastmodified/><D:creationdate/></D:prop></D:propfind>";

// Gives "/a/" for both "/a" and "/a/", so a target never gets a second slash.
TString withSlash(const TString& path) { return path.endsWith("/") ? path : path + "/"; }
// The length check keeps the root: "/a/" becomes "/a", but "/" stays "/" because a request target
// must not be empty.
TString withoutSlash(const TString& path) {
  return path.length() > 1 && path.endsWith("/") ? withoutTrailingSlash(path) : path;
}

// These three take the server text only to fit SWebdavExchange::m_headers; the MOVE destination is
// the one header that uses it.
TString depthZero(const TString&) { return "Depth: 0"; }
TString depthOne(const TString&) { return "Depth: 1"; }
TString depthInfinity(const TString&) { return "Depth: infinity"; }

// The format must contain %s, %s and %i in this order, for the URL, the status text and the code.
void failWithCode(EErrorCode& status, const char* format, const TString& url, int32_t code) {
  status.setFailuref(format, url.c_str(), httpStatusText(code).c_str(), code);
}

// Control bytes never go into a header line, even where the server keeps the destination as sent.
TString controlBytesEncoded(const TString& path) {
  // A line feed (0x0A) becomes "%0A", so it cannot end the header line and begin another. Spaces
  // and bytes from 0x80 up, such as UTF-8 names, pass unchanged. The unsigned cast matters here:
  // with a signed char, 0xCF would be negative and would count as below 0x20.
  TString out;
  for (int32_t i = 0; i < path.length(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7F) out.appendFormat("%%%02X", byte);
    else out.append(static_cast<char>(byte));
  }
  return out;
}

}  // namespace

// Null means that status already holds the failure, so callers just return and let the retry rule
// judge it. A non-null dialog says only that checkWebdavStatus accepted the code; each caller
// still decides which codes mean success for its method.
CHttpDialog* CWebdavFileSystem::exchange(const TString& url, const SWebdavExchange& sent, bool& keepAlive,
                                         EErrorCode& status) {
  TString server;
  CHttpDialog* dialog = beginAttempt(url, server, status);
  if (!dialog) return nullptr;
  // The headers are made only now, after beginAttempt has found the server and run a due
  // capability test. The MOVE destination depends on both.
  dialog->request({server, sent.m_method, sent.m_target, sent.m_headers ? sent.m_headers(server) : TString(),
                   sent.m_body, true, ""}, status);
  if (status.isFailure()) {
    if (sent.m_prefix) status.addPrefix(sent.m_prefix);
    return nullptr;
  }
  // Set before the status check, so that the retry rule learns that the server ends the connection
  // even when the code is a failure.
  keepAlive = dialog->m_response.m_keepAlive;
  checkWebdavStatus(dialog->m_response.m_statusCode, status);
  return status.isSuccess() ? dialog : nullptr;
}

// ---- stat and listing ------------------------------------------------------------------------------

void CWebdavFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  // A missing node is a success with exists false, reached either by a 404 or by an answer in
  // which the parser finds no node for this path. Callers must check status first and exists
  // second.
  underRetryRule(
      [&](EErrorCode& attempt, bool& keepAlive) {
        exists = false;
        const SWebdavExchange sent{"PROPFIND", m_storageLocation.itemTarget(path), depthZero, kPropfindBody, nullptr};
        CHttpDialog* dialog = exchange(path, sent, keepAlive, attempt);
        if (!dialog) return;
        const int32_t code = dialog->m_response.m_statusCode;
        if (code == 200 || code == 207) {
          CPropfindParser parser;
          // No list is passed, so the result is taken from the parser's m_node alone. rawHref
          // selects how the hrefs are compared with the path, which the capability test relies on
          // when it tries both spellings.
          parser.parse(dialog->m_response.m_body, nullptr, m_storageLocation.itemPath(path), attempt, rawHref());
          if (attempt.isFailure()) {
            attempt.addPrefix("cannot parse propfind response (stat), ");
            return;
          }
          if (parser.m_bNoContentLength) {
            attempt.setFailure("no content length for file, broken webdav server. Try again later");
            // Marks the failure for repetition under the retry rule, since the code itself, 200 or
            // 207, would not cause it.
            attempt.m_bRelogin = true;
            return;
          }
          exists = parser.m_node.type != node_notanode;
          node = parser.m_node;
          attempt.clear();
        } else if (code == 404) {
          node.type = node_node;
          node.device = -1;
          attempt.clear();
        } else {
          failWithCode(attempt, "cannot stat node %s, status %s - %i", path, code);
        }
      },
      status);
}

// The whole listing is fetched and parsed here; listFolder and listFolderStat only walk the stored
// entries, so changes made on the server afterwards do not show up in an open handle.
void CWebdavFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  underRetryRule(
      [&](EErrorCode& attempt, bool& keepAlive) {
        const SWebdavExchange sent{"PROPFIND", m_storageLocation.itemTarget(path), depthOne, kPropfindBody, nullptr};
        CHttpDialog* dialog = exchange(path, sent, keepAlive, attempt);
        if (!dialog) return;
        const int32_t code = dialog->m_response.m_statusCode;
        if (code != 207) {
          failWithCode(attempt, "cannot open web dav folder %s, status %s - %i", path, code);
          return;
        }
        TFolderHandle folder = std::make_shared<SWebdavFolderHandle>();
        // Registered before parsing; the entries still reach the handle because both share the
        // same object. Each failure below has to remove it again, or every repeated attempt would
        // leave a handle behind.
        handle = m_folderHandles.addHandle(folder);
        CPropfindParser parser;
        parser.parse(dialog->m_response.m_body, &folder->m_entries, m_storageLocation.itemPath(path), attempt,
                     rawHref());
        // A 207 can still say that the folder itself was not found, which the parser reports apart
        // from a parse failure.
        if (attempt.isFailure() || parser.m_bNotFound) {
          EErrorCode removed;
          m_folderHandles.removeHandle(handle, removed);
          if (attempt.isFailure()) {
            attempt.add(removed);
            attempt.addPrefix("cannot parse propfind response (open folder), ");
          } else {
            attempt.setFailuref("cannot open folder %s, folder not found", path.c_str());
          }
          return;
        }
        attempt.clear();
      },
      status);
}

// Hands out the next requestSize names and moves the handle's position on. With 5 entries and a
// size of 2, the calls give 2, 2 and 1 names, and the third sets finished. With 4 entries the
// second call already does, because finished means that no entry is left. An empty folder finishes
// at once with no names. If the handle is unknown, the outputs are left untouched.
void CWebdavFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                   EErrorCode& status) {
  TFolderHandle folder;
  if (m_folderHandles.provideHandle(handle, folder, status) != handle_found) return;
  finished = false;
  names.removeAll();
  auto* node = folder->m_entries.head();
  for (int32_t skipped = 0; node && skipped < folder->m_position; ++skipped) node = node->m_pNext;
  for (int32_t given = 0; node && given < requestSize; ++given, node = node->m_pNext) {
    names.addTail(node->m_element.name);
    ++folder->m_position;
  }
  finished = node == nullptr;
  status.clear();
}

// Shares its position with listFolder, so calls to both on one handle continue each other instead
// of starting again.
void CWebdavFileSystem::listFolderStat(const int32_t& handle, const TString&, int32_t requestSize,
                                       list<SNameNode>& items, bool& finished, EErrorCode& status) {
  TFolderHandle folder;
  if (m_folderHandles.provideHandle(handle, folder, status) != handle_found) return;
  finished = false;
  items.removeAll();
  auto* node = folder->m_entries.head();
  for (int32_t skipped = 0; node && skipped < folder->m_position; ++skipped) node = node->m_pNext;
  for (int32_t given = 0; node && given < requestSize; ++given, node = node->m_pNext) {
    SNameNode item = node->m_element;
    // Set on the copy, not on the stored entry. ".git" is hidden, while a name that is just "." is
    // not.
    item.hidden = item.name.length() > 1 && item.name[0] == '.';
    items.addTail(item);
    ++folder->m_position;
  }
  finished = node == nullptr;
  status.clear();
}

void CWebdavFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  m_folderHandles.removeHandle(handle, status);
  if (status.isFailure()) status.addPrefix("cannot close web dav folder, ");
}

// ---- changes ---------------------------------------------------------------------------------------

void CWebdavFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  bool conflict = false;
  underRetryRule(
      [&](EErrorCode& attempt, bool& keepAlive) {
        alreadyExisted = false;
        conflict = false;
        const SWebdavExchange sent{"MKCOL", withSlash(m_storageLocation.itemTarget(path)), nullptr, TString(),
                                   "cannot create folder, "};
        CHttpDialog* dialog = exchange(path, sent, keepAlive, attempt);
        if (!dialog) return;
        const int32_t code = dialog->m_response.m_statusCode;
        if (code == 200 || code == 201) return;
        // MKCOL on a path that already exists is answered with 405, which counts as success here.
        if (code == 405) {
          alreadyExisted = true;
          return;
        }
        if (code == 409) conflict = true;
        failWithCode(attempt, "cannot create folder %s, status %s - %i", path, code);
      },
      status);
  // The stat runs outside the retry rule's attempt, as an operation with its own retries. Example:
  // creating "/a/b" while "/a" is missing gives 409, the stat finds nothing, and the caller gets
  // the 409 failure. If "/a/b" is there, the call succeeds with alreadyExisted set.
  if (!conflict) return;
  // 409 also means that the parent is missing: only a folder that is there existed already.
  EErrorCode conflictStatus = status;
  SNode node;
  bool exists = false;
  statNode(path, node, exists, status);
  if (status.isFailure()) {
    status = conflictStatus;
    return;
  }
  if (!exists) {
    status = conflictStatus;
    return;
  }
  alreadyExisted = true;
  status.clear();
}

// Without mustExist, 404 and 409 count as success, because the file is not there, which is what
// the caller wanted.
void CWebdavFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  underRetryRule(
      [&](EErrorCode& attempt, bool& keepAlive) {
        const SWebdavExchange sent{"DELETE", m_storageLocation.itemTarget(path), nullptr, TString(),
                                   "cannot delete file, "};
        CHttpDialog* dialog = exchange(path, sent, keepAlive, attempt);
        if (!dialog) return;
        const int32_t code = dialog->m_response.m_statusCode;
        if (code == 200 || code == 204) return;
        if ((code == 404 || code == 409) && !mustExist) return;
        failWithCode(attempt, "cannot delete file %s, status %s - %i", path, code);
      },
      status);
}

// Makes at most two rounds, since repeat needs slashed to be true. For a file "/a/x.txt", "DELETE
// /a/x.txt/" may give 404; the second round sends "DELETE /a/x.txt" and gets 204. The outcome of
// the second round is the one returned.
void CWebdavFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  bool slashed = true;
  for (;;) {
    bool repeat = false;
    underRetryRule(
        [&](EErrorCode& attempt, bool& keepAlive) {
          repeat = false;
          const TString target = slashed ? withSlash(m_storageLocation.itemTarget(path))
                                         : withoutSlash(m_storageLocation.itemTarget(path));
          CHttpDialog* dialog =
              exchange(path, {"DELETE", target, depthInfinity, TString(), "cannot delete node, "}, keepAlive, attempt);
          if (!dialog) return;
          const int32_t code = dialog->m_response.m_statusCode;
          if (code == 200 || code == 204) return;
          // The slashed target names a folder; a server that finds a file there answers as if it
          // were wrong (mod_dav_fs: 400 or 404 "extraneous path components").
          repeat = slashed && (code == 400 || code == 404 || code == 409 || (code == 405 && !mustExist));
          if ((code == 404 || code == 405) && !mustExist) return;
          failWithCode(attempt, "cannot delete node %s, status %s - %i", path, code);
        },
        status);
    if (!repeat) return;
    slashed = false;
  }
}

// refused becomes true only when an answer passed checkWebdavStatus but was neither 201 nor 204.
// After a transport failure it stays false, which tells renameNode that the target is not known to
// be the cause.
void CWebdavFileSystem::moveOnce(const TString& source, const TString& target, bool folder, bool& refused,
                                 EErrorCode& status) {
  underRetryRule(
      [&](EErrorCode& attempt, bool& keepAlive) {
        refused = false;
        // The destination names the server's host without its port.
        auto destination = [&](const TString& server) {
          TString path;
          if (moveUnencoded())
            path = controlBytesEncoded(m_storageLocation.itemTarget(target));
          else
            urlEncode(m_storageLocation.itemTarget(target), path, TString(), TString());
          TString uri = urlScheme(target) + hostWithoutPort(server) + path;
          // Drops a slash the target may have brought along, so that a folder gets exactly one
          // from the format below and a file gets none.
          if (uri.endsWith("/")) uri = withoutTrailingSlash(uri);
          return folder ? TString("Destination: %s/\r\nDepth: infinity\r\nOverwrite: T", uri.c_str())
                        : TString("Destination: %s\r\nOverwrite: T", uri.c_str());
        };
        const TString from =
            folder ? withSlash(m_storageLocation.itemTarget(source)) : m_storageLocation.itemTarget(source);
        CHttpDialog* dialog =
            exchange(source, {"MOVE", from, destination, TString(), "cannot move node, "}, keepAlive, attempt);
        if (!dialog) return;
        const int32_t code = dialog->m_response.m_statusCode;
        if (code == 201 || code == 204) return;
        refused = true;
        attempt.setFailuref("cannot move node from %s to %s, status %s - %i", source.c_str(), target.c_str(),
                            httpStatusText(code).c_str(), code);
      },
      status);
}

// The source is examined first because the MOVE needs to know whether it is a folder: folders get
// slashed paths and "Depth: infinity".
void CWebdavFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  SNode node;
  bool exists = false;
  statNode(source, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix("cannot rename node (cannot stat src), ");
    return;
  }
  if (!exists) {
    status.setFailuref("cannot rename node, src node not present %s", source.c_str());
    return;
  }
  const bool folder = node.type == node_folder;
  bool refused = false;
  moveOnce(source, target, folder, refused, status);
  // Goes on only when the server itself refused the MOVE. After any other failure the target must
  // not be deleted, as nothing shows that it stood in the way.
  if (status.isSuccess() || !refused) return;

  // A separate status keeps the failure of the MOVE in status, so it is still reported if the
  // target turns out to be missing.
  EErrorCode stat;
  SNode targetNode;
  bool targetExists = false;
  statNode(target, targetNode, targetExists, stat);
  if (stat.isFailure()) {
    status.add(stat);
    status.addPrefix("cannot rename node (cannot stat dst), ");
    return;
  }
  // With no target in the way, deleting cannot help, and the first refusal is the result.
  if (!targetExists) return;
  EErrorCode removed;
  // mustExist is set, so a target that has vanished since the stat makes the rename fail here
  // instead of going on to the second MOVE.
  deleteNode(target, true, removed);
  if (removed.isFailure()) {
    status.add(removed);
    status.addPrefix("cannot rename node (cannot delete dst), ");
    return;
  }
  moveOnce(source, target, folder, refused, status);
}
