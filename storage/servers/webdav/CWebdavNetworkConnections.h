// CWebdavNetworkConnections: the connection pool of one WebDAV storage. Each calling thread has its
// own connection and its own HTTP conversation (the HTTP pool's per-thread dialog), logged in with
// Basic authorisation: every request of the thread carries "Authorization: Basic <user:password in
// Base64 on one line>".
//
// The pool's first login (again after closeSessions) sends one HEAD on the storage's root path and
// keeps the server's self-description ("Server" header, "unknown" without one) for the log line of
// every later login. Any answer to that HEAD logs in; the first real request judges the credentials.
// A "Location" in that answer (a redirect the dialog does not follow: another scheme or port) moves
// the pool when it names the same host and keeps TLS: the credentials never go to another host nor
// from TLS to plain text. Such a Location fails the login (level 2, no flags, not retried).
//
// Threads: as CHttpNetworkConnections. The first login holds the pool lock across its HEAD, so
// threads that log in meanwhile wait for it and take the name it found.
#pragma once

#include <cstdint>

#include "protocol/CHttpNetworkConnections.h"

class CWebdavNetworkConnections : public CHttpNetworkConnections {
 public:
  // Port 443 and TLS on until the file system's setup says otherwise. The owner is not owned.
  explicit CWebdavNetworkConnections(CBaseFileSystem* owner);
  ~CWebdavNetworkConnections() override;

  // Also forgets the server's name (the next login sends the HEAD again) and every connection number.
  void closeSessions(EErrorCode& status) override;
  // Also forgets the calling thread's connection number.
  void closeThreadSession(EErrorCode& status) override;
  // Prepares the thread's dialog for Basic authorisation; the pool's first login sends the HEAD (see
  // above). `answer` gets the server's name when a feedback is set. Failures: the HEAD's transport
  // failure unchanged; "webdav server redirects to %s without TLS" and "webdav server redirects to %s,
  // another server" (level 2, no flags).
  void login(const TString& server, const TString& userName, const TString& password, TString& answer,
             CSession* session, bool& reconnect, EErrorCode& status) override;
  // Nothing to do: Basic authorisation needs no token.
  void authorize(EErrorCode& status) override;

  // The calling thread's dialog, connected and logged in (the HTTP pool's dialog).
  CHttpDialog* dialogForThread(const TString& server, EErrorCode& status) { return dialog(server, status); }

  // A number of the calling thread's current connection, new at every login and 0 while it has none:
  // an open transfer remembers it, so a transfer whose connection was given back meanwhile is known
  // to be lost.
  uint64_t connectionNumber();

  // The server's self-description from the first HEAD, and whether it was taken.
  bool serverKnown();
  TString serverName();

  // The path part of the storage URL, target of the HEAD ("/" when empty). Set by the file system's
  // setup before use.
  TString m_rootPath;

 private:
  bool m_bServerKnown = false;
  TString m_serverName;
  map<int32_t, uint64_t> m_connectionNumbers;
  uint64_t m_lastConnectionNumber = 0;
};

// The judgement of an HTTP status code shared by every WebDAV request: 408 "webdav forced relogin"
// (new-login-needed flag), 423 "webdav resource locked" and 500, 502, 504 "webdav server internal
// error" (new-login-needed and server-error flags), all level 2 with no other flag, so the retry rule
// repeats them on a new connection; any other code clears the status. Any thread.
void checkWebdavStatus(int32_t code, EErrorCode& status);
