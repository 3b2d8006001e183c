// The set-up worker of a browser sign-in (the cloud kinds that sign in through the provider's consent
// page: Google Drive, Dropbox, Google Cloud Storage). It waits, on its own thread, for the browser to
// come back to the loopback sign-in listener, and hands out the account and the credential the storage
// will keep (a refresh or access token: a secret, never logged or shown in the clear).
//
// Use, on the main thread:
//   auto* signIn = new COAuth2Thread();
//   signIn->m_protocolIndex = kind;
//   TString consentUrl, message;
//   if (!signIn->requestConsent(consentUrl, message)) { ...show message...; delete signIn; }
//   ...open consentUrl in the browser...;
//   std::unique_ptr<CSetupThread> worker(signIn);
//   if (runSetupWait(controls, worker)) { ...read m_ok, m_user, m_password or m_error... }
// The consent address and the wait belong to one and the same worker: the sign-in's state (the value
// the provider sends back with the browser) is kept by the file system that handed out the address,
// and the wait refuses a browser that brings another.
//
// Stop: abandoning the worker (the modal wait's Stop, CSetupThread::finishedOrAbandoned with abandon)
// sets m_stopConsent; the back-end's wait asks checkStop and ends at once with "stopped by user",
// level 2, after which the thread frees the worker (CSetupThread.h). Nobody reads its outputs then.
//
// Threads: requestConsent and the inputs on the caller's (main) thread before start; run on the
// worker's thread; checkStop on the worker's thread; m_stopConsent set from the main thread (atomic);
// outputs read on the main thread after the wait saw the run finished.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/shell/CSetupWorker.h"
#include "foundation/COperationFeedback.h"
#include "foundation/TString.h"

class CBaseFileSystem;

class COAuth2Thread : public CSetupWorker, public COperationFeedback {
 public:
  COAuth2Thread() = default;
  // Ends and frees the sign-in's file system when run did not (a worker never started).
  ~COAuth2Thread() override;

  // Input: the storage kind (the set-up dialog's protocol index: 2, 3 or 8); -1 until set.
  int32_t m_protocolIndex = -1;
  // Set to end the wait for the browser; the modal wait sets it when it abandons the worker.
  std::atomic<bool> m_stopConsent{false};

  // Outputs. m_ok: m_user holds the signed-in account (empty for Google Cloud Storage, whose user name
  // is the project) and m_password the credential. Else m_error says why ("stopped by user" after Stop).
  TString m_user;
  TString m_password;

  // Before start, on the main thread: builds the file system of the kind's secured default URL and asks
  // it for the provider's consent address. True: `consentUrl` holds it and the worker keeps the file
  // system for its run. False: `message` holds the failure (the file-system factory's, "oauth2Request,
  // operation is not supported" for a kind without a browser sign-in, or the back-end's own), nothing
  // is kept, `consentUrl` is unchanged, and a run started anyway fails with the same message.
  bool requestConsent(TString& consentUrl, TString& message);

  // Waits for the browser (the back-end's oauth2 with this worker as its feedback) and fills the
  // outputs; the file system is ended and freed before it returns. Without a consent address asked
  // first it fails "cannot do oauth2, no consent address was asked".
  void run() override;
  // The caller abandons the worker: the browser's wait is ended.
  void stopRequested() override { m_stopConsent = true; }
  // True with "stopped by user", level 2, once m_stopConsent is set; else false, the status untouched.
  bool checkStop(EErrorCode& status) override;

 private:
  CBaseFileSystem* m_fileSystem = nullptr;  // owned; made by requestConsent, freed by run or the destructor
  TString m_consentFailure;                 // requestConsent's failure, which a run started anyway reports
};
