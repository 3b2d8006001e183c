// The requests a session serves, one row each: the request's class, its answer's, and what the session
// does with it on its own Unix file system, its login or the server settings. Every row runs through
// CServerSession::serve: the request's class checked, the login and locality gate, then the answer.
// The classes are those wardend registers (daemon/commandregistry.cpp); a registered identifier without a
// row here (the discovery query, the answers) is not served.
#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSessings.h"
#include "daemon/CServerSession.h"
#include "daemon/answerread.h"
#include "daemon/daemoncommands.h"
#include "foundation/CTyCriticalSection.h"
#include "protocol/TDataContainerCommand.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"

namespace {

// The most names one listing request answers; even at the longest names the answer stays far below
// the frame limit.
constexpr int32_t kMaxListSize = 65536;

}  // namespace

// Runs one request from class check to sent answer. Two statuses are kept apart: result is the
// outcome the client reads in the answer, while status tells the session's caller whether the
// connection can go on. A failed operation, such as opening a file that does not exist, therefore
// goes to the client and leaves status clear.
template <class TRequest, class TAnswer, class FOperation>
EErrorCode& CServerSession::serve(CDataCommand* request, EErrorCode& status, FOperation operation) {
  auto* typed = dynamic_cast<TRequest*>(request);
  if (!typed) {
    // Not the class this daemon serves under the identifier: nothing to run.
    status.clear();
    return status;
  }
  TOwnedCommand<TAnswer> answer(&m_socket);
  EErrorCode result;
  switch (gate(request->id(), result)) {
    case EGate::end:
      // The only gate outcome without an answer: the gate's reason goes straight to the caller.
      status = result;
      return status;
    // The operation is skipped, but the client still gets an answer carrying the gate's reason in
    // result.
    case EGate::refuse:
      break;
    case EGate::run:
      operation(*typed, answer, result);
      break;
  }
  // Set after the operation, so that one place covers both a refusal and the operation's own
  // outcome.
  answer.setStatus(result);
  EErrorCode sent;
  answer.send(sent);
  if (sent.isFailure()) {
    // Here the answer could not be sent, so this failure, unlike the operation's, concerns the
    // caller.
    status = sent;
    status.addPrefix("unable to send answer to the client ");
    return status;
  }
  status.clear();
  return status;
}

// FBody: a lambda without captures, called with the session, its file system, the request, the answer
// and the status the answer carries.
template <class TRequest, class TAnswer, class FBody>
constexpr CServerSession::SServedRequest CServerSession::row(FBody) {
  // The lambda passed to row serves only as a type: having no captures, it can be made afresh by
  // FBody{} at each call. The outer lambda has no captures either, so a table row needs no state
  // beyond the identifier and the function. The inner one captures the session, because serve
  // passes on only the request, the answer and the status.
  return {TRequest::kIdentifier, [](CServerSession& session, CDataCommand* request, EErrorCode& status) -> EErrorCode& {
            return session.serve<TRequest, TAnswer>(request, status, [&session](auto& r, auto& a, EErrorCode& s) {
              FBody{}(session, session.m_unixFileSystem, r, a, s);
            });
          }};
}

// The table that dispatchCommand searches. In a row, value<N>() is a field by position: a
// request's own fields start at 1 and an answer's at 3, so the single byte of CCopyFileAnswer is
// value<3>(). What a row leaves in its last argument becomes the answer's status. Yes-or-no
// results travel as a byte of 1 or 0, which is why many rows use a local bool first.
const CServerSession::SServedRequest CServerSession::s_servedRequests[] = {
    row<COpenFileRequest, COpenFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      // A file the client wants its own alone is created 0600 at once, closed whatever the umask.
      const uint8_t flags = r.template value<6>();
      // Set before the open and for each request, also to false, so that a private file asked for
      // earlier does not decide how this one is created.
      fs.setNewItemsPrivate((flags & kOpenPrivate) != 0);
      fs.openFile(r.template value<1>(), r.template value<2>() != 0, r.template value<3>() != 0,
                  r.template value<4>() != 0, (flags & kOpenForced) != 0, r.template value<5>(), a.template value<3>(),
                  s);
    }),
    row<CCloseFileRequest, CCloseFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.closeFile(r.template value<1>(), r.template value<2>() != 0, s);
    }),
    row<CSeekFileRequest, CSeekFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.seekFile(r.template value<1>(), r.template value<2>(), s);
    }),
    row<CReadFileRequest, CReadFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      // The answer must fit one frame, escaped; the client asks again for the rest.
      bool endOfFile = false;
      // The data goes directly into the answer's field. The end of the file is reported
      // separately, since fewer bytes than asked for may only mean that the answer was full.
      readForOneAnswer(fs, r.template value<1>(), r.template value<2>(), kMaxReadSize, a.template value<3>(), endOfFile,
                       s);
      a.template value<4>() = endOfFile ? 1 : 0;
    }),
    row<CWriteFileRequest, CWriteFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.writeFile(r.template value<1>(), r.template value<2>(), s);
    }),
    row<CCopyFileRequest, CCopyFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      bool finished = false;
      // Both handles belong to this session's own file system, so the data is copied on the
      // daemon's side and does not pass through the client.
      fs.copyFile(r.template value<1>(), r.template value<2>(), r.template value<3>(), finished, s);
      a.template value<3>() = finished ? 1 : 0;
    }),
    row<COpenFolderRequest, COpenFolderAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          fs.openFolder(r.template value<1>(), a.template value<3>(), s);
        }),
    row<CListFolderRequest, CListFolderAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          const uint32_t asked = r.template value<2>();
          // The comparison is made unsigned, before the conversion to a signed size: 100 stays
          // 100, 70000 becomes 65536, and 0xffffffff also becomes 65536 instead of turning into
          // -1.
          const int32_t size =
              asked > static_cast<uint32_t>(kMaxListSize) ? kMaxListSize : static_cast<int32_t>(asked);
          bool finished = false;
          fs.listFolder(r.template value<1>(), size, a.template value<3>(), finished, s);
          a.template value<4>() = finished ? 1 : 0;
        }),
    row<CCloseFolderRequest, CCloseFolderAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
          fs.closeFolder(r.template value<1>(), s);
        }),
    // The forced flag changes nothing here: the plain statNode runs.
    row<CStatNodeRequest, CStatNodeAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      // Existence has a field of its own in the answer, apart from the status, so the client can
      // tell a missing node from a failed query.
      bool exists = false;
      fs.statNode(r.template value<1>(), a.template value<3>(), exists, s);
      a.template value<4>() = exists ? 1 : 0;
    }),
    row<CCreateFolderRequest, CCreateFolderAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          bool existed = false;
          // The private setting belongs to the file system object and is no argument of
          // createFolder, so it must be set first. It is the same setting that the open request
          // changes.
          fs.setNewItemsPrivate(r.template value<2>() != 0);
          fs.createFolder(r.template value<1>(), existed, s);
          a.template value<3>() = existed ? 1 : 0;
        }),
    row<CCreateLinkRequest, CCreateLinkAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.createLink(r.template value<1>(), r.template value<2>(), r.template value<3>(), s);
    }),
    row<CStatLinkTargetRequest, CStatLinkTargetAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          // The call needs somewhere to put the options, but they are not passed on: the answer's
          // second field is 0 whatever was found.
          int32_t options = 0;
          fs.statLinkTarget(r.template value<1>(), a.template value<3>(), options, s);
          a.template value<4>() = 0;
        }),
    row<CDeleteNodeRequest, CDeleteNodeAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.deleteNode(r.template value<1>(), r.template value<2>() != 0, s);
    }),
    row<CGetAttrRequest, CGetAttrAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      fs.getAttr(r.template value<1>(), a.template value<3>(), s);
    }),
    row<CSetAttrRequest, CSetAttrAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.setAttr(r.template value<1>(), r.template value<2>(), s);
    }),
    row<CRenameNodeRequest, CRenameNodeAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.renameNode(r.template value<1>(), r.template value<2>(), s);
    }),
    row<CLoginTicketRequest, CLoginTicketAnswer>(
        [](CServerSession& session, CUnixFileSystem&, auto&, auto& a, EErrorCode& s) {
          // The login rows call the session and leave the file system alone, because the state of
          // a login has to last from one request to the next. The answer's fields are handed over
          // as outputs for the session to fill.
          session.ticketRequest(a.template value<3>(), a.template value<4>(), s);
        }),
    row<CTicketLoginRequest, CTicketLoginAnswer>(
        [](CServerSession& session, CUnixFileSystem&, auto& r, auto& a, EErrorCode& s) {
          session.ticketLogin(r.template value<1>(), r.template value<2>(), a.template value<3>(), s);
        }),
    row<CUsersListRequest, CUsersListAnswer>(
        [](CServerSession& session, CUnixFileSystem&, auto& r, auto&, EErrorCode& s) {
          session.usersList(r.template value<1>(), s);
        }),
    row<CGetMountPointsRequest, CGetMountPointsAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto&, auto& a, EErrorCode& s) {
          fs.getMountPoints(TString(), a.template value<3>(), a.template value<4>(), s);
        }),
    row<CStatMountPointRequest, CStatMountPointAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          fs.statMountPoint(r.template value<1>(), a.template value<3>(), s);
        }),
    row<CTruncateFileRequest, CTruncateFileAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
          fs.truncateFile(r.template value<1>(), r.template value<2>(), s);
        }),
    row<CBootableRequest, CBootableAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.makeBootable(r.template value<1>(), r.template value<2>(), s);
    }),
    row<CRespectOwnershipRequest, CRespectOwnershipAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
          fs.respectOwnership(r.template value<1>(), s);
        }),
    row<CDeleteFileRequest, CDeleteFileAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      fs.deleteFile(r.template value<1>(), r.template value<2>() != 0, s);
    }),
    row<CImpersonateRequest, CImpersonateAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
          fs.impersonate(r.template value<1>(), r.template value<2>(), r.template value<3>(), r.template value<4>(),
                         r.template value<5>(), s);
        }),
    row<CGetSimpleAttrRequest, CGetSimpleAttrAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          fs.getSimpleAttr(r.template value<1>(), a.template value<3>(), s);
        }),
    row<CListStreamsRequest, CListStreamsAnswer>(
        [](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
          fs.listStreams(r.template value<1>(), a.template value<3>(), s);
        }),
    row<CRsaExchangeRequest, CRsaExchangeAnswer>(
        [](CServerSession& session, CUnixFileSystem&, auto& r, auto& a, EErrorCode& s) {
          session.rsaExchange(r.template value<1>(), r.template value<2>(), a.template value<3>(),
                              a.template value<4>(), a.template value<5>(), s);
        }),
    row<CRsaLoginRequest, CRsaLoginAnswer>(
        [](CServerSession& session, CUnixFileSystem&, auto& r, auto& a, EErrorCode& s) {
          session.rsaLogin(r.template value<1>(), r.template value<2>(), a.template value<3>(), a.template value<4>(),
                           s);
        }),
    row<CServerSetupRequest, CServerSetupAnswer>(
        [](CServerSession& session, CUnixFileSystem&, auto& r, auto&, EErrorCode& s) {
          // The settings are shared by all sessions and the service threads, so the change and its
          // save happen under one hold of the lock. If the save fails, the client is told, while
          // the new value stays in force in memory.
          CTyLockGuard guard(session.m_settings->m_lock);
          session.m_settings->m_bremoteAccess = r.template value<1>() != 0;
          session.m_settings->save(s);
        }),
    row<CGetAclRequest, CGetAclAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      fs.getAcl(r.template value<1>(), a.template value<3>(), a.template value<4>(), a.template value<5>(), s);
    }),
    row<CNextUsnRequest, CNextUsnAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto&, EErrorCode& s) {
      // The file system gives no values here; the answer carries zeros.
      int64_t first = 0, second = 0;
      // Both numbers are dropped after the call; only its status reaches the client.
      fs.nextUsn(r.template value<1>(), first, second, s);
    }),
    row<CQueryUsnRequest, CQueryUsnAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      int64_t next = 0;
      // The entries go into the answer's first own field. The position returned in next is not
      // sent; the client gets 0 in its place.
      fs.queryUsn(r.template value<1>(), r.template value<2>() != 0, r.template value<3>(), r.template value<4>(),
                  a.template value<3>(), next, s);
      a.template value<4>() = 0;
    }),
    row<CRestartRequest, CRestartAnswer>([](CServerSession& session, CUnixFileSystem&, auto&, auto&, EErrorCode& s) {
      // Only raises a flag, which may be read from another thread and is therefore stored
      // atomically. Because nothing is stopped here, serve still goes on to send the answer to
      // this request.
      session.m_daemon->m_brestart.store(true);
      s.clear();
    }),
    row<CFileIdRequest, CFileIdAnswer>([](CServerSession&, CUnixFileSystem& fs, auto& r, auto& a, EErrorCode& s) {
      fs.fileId(r.template value<1>(), a.template value<3>(), s);
      // Replaces whatever the lookup wrote with a default SFileId, so the client learns from the
      // status whether the lookup worked but does not get the identifier.
      a.template value<3>() = SFileId();
    }),
    row<CLocalOnlyRequest, CLocalOnlyAnswer>(
        [](CServerSession&, CUnixFileSystem&, auto&, auto&, EErrorCode& s) { s.clear(); }),
};

// Searches the table from the top and runs the first row with the request's identifier, so a
// second row for the same identifier would not be reached. The row's function checks the class
// again through serve, because the identifier alone does not prove which class the object has. The
// reference returned is the caller's own status.
EErrorCode& CServerSession::dispatchCommand(CDataCommand* request, EErrorCode& status) {
  for (const SServedRequest& served : s_servedRequests)
    if (served.m_identifier == request->id()) return served.m_serve(*this, request, status);
  // Registered but not served here (the discovery query, answers): no answer, the session goes on.
  status.clear();
  return status;
}
