// CHttpNetworkConnections: the connection pool of the REST cloud back-ends. Besides each thread's
// CSession it keeps each thread's CHttpDialog over that session's socket, each thread's download
// channel (a second dialog with a connection of its own that stays open between the reads of one
// download), and the account state the back-ends' authorisation shares (access token, credential,
// path rewriting). Every back-end derives from it and supplies authorize.
//
// Threads: every map is read and changed under the base pool's recursive lock; dialog releases it
// while it connects and authorises, so threads do that in parallel. A thread uses only its own
// dialog and channel. The access token and the credential are guarded by the same lock.
#pragma once

#include <cstdint>

#include "foundation/CStorageLocation.h"
#include "foundation/map.h"
#include "net/CHttpDialog.h"
#include "net/CSession.h"
#include "protocol/CZvfNetworkConnections.h"

class CBaseFileSystem;

// One thread's download channel: a dialog and the connection it reads from. A new channel is
// unconnected; the back-end connects its session (initiateConnection), points the dialog at the
// session's socket and marks the dialog connected. Destruction closes the channel's socket.
class CCBDownload {
 public:
  CHttpDialog m_dialog;
  CSession m_session;
};

class CHttpNetworkConnections : public CZvfNetworkConnections {
 public:
  // Port 443 and TLS on; the owner is not owned.
  explicit CHttpNetworkConnections(CBaseFileSystem* owner);
  // Releases the texts, closes every download channel, forgets every dialog, then the base's end.
  ~CHttpNetworkConnections() override;

  // Also closes every download channel and forgets every dialog; a result below level 2 is cleared.
  void closeSessions(EErrorCode& status) override;
  // Also resets the thread's dialog (new empty buffers, no server text, no socket, not connected) but
  // keeps it; the thread's download channel stays. A result below level 2 is cleared.
  void closeThreadSession(EErrorCode& status) override;
  // Gets the thread's dialog, sets its request host, keeps the password as the credential and calls
  // authorize. The answer stays empty.
  void login(const TString& server, const TString& userName, const TString& password, TString& answer,
             CSession* session, bool& reconnect, EErrorCode& status) override;

  // Fills the cut path, url path and access token from the service's authentication endpoint. This
  // pool: "updateServerPath is not supported".
  virtual void updateServerPath(EErrorCode& status);
  // Makes the access token valid, taking the pool lock itself; fills the status on failure.
  virtual void authorize(EErrorCode& status) = 0;
  // The calling thread's dialog, connected to `server` and authorised. A connected dialog is returned
  // at once (the server text is then not looked at). On failure (another bound server, a connection
  // or authorisation failure) the process-wide placeholder dialog, which is never connected and must
  // not be used for an exchange; after a failed authorisation the next call connects and authorises
  // again. The dialog belongs to the pool.
  virtual CHttpDialog* dialog(const TString& server, EErrorCode& status);
  // The calling thread's download channel, made unconnected when absent. Owned by the pool.
  virtual CCBDownload* download();
  // Destroys the calling thread's download channel, if any (closing its socket).
  void releaseDownload();

  // The access token the requests carry ("Authorization: Bearer %s"): under the lock, an empty token
  // is first obtained with authorize, which runs with the lock held, so one thread obtains or renews
  // it while the others wait. Empty when authorize failed (the failure is in the status).
  TString accessToken(EErrorCode& status);

  // The request path of a storage path. A pool that does not rewrite paths answers the path itself.
  // A rewriting pool (m_brewritePaths) runs updateServerPath while it has no url path, then answers
  // the url path followed by what the storage path holds after its first n bytes, n being the length
  // of the cut path. Failures: updateServerPath's; "url path is not initialized" and "cut path is not
  // initialized" (level 2) when the sign-in did not give both. Any thread.
  void requestPath(const TString& path, TString& request, EErrorCode& status);

  // The dialog returned with a failure.
  static CHttpDialog* placeholderDialog();

  CBaseFileSystem* m_owner;
  TString m_accessToken;
  TString m_credential;
  bool m_baccessRefused = false;
  bool m_brewritePaths = false;
  TString m_cutPath;
  TString m_urlPath;
  TString m_location;
  CStorageLocation m_storageLocation;  // m_location parsed, as the file system's setup gave it
  TString m_locationPath;

 protected:
  // The calling thread's dialog, made when absent. Call under the lock.
  CHttpDialog* threadDialog();

  map<int32_t, CHttpDialog*> m_dialogs;
  map<int32_t, int64_t> m_counts;  // declared for the back-ends; nothing fills it
  map<int32_t, CCBDownload*> m_downloads;

 private:
  void removeDownloadsAndDialogs();
};
