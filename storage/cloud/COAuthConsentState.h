// The state value of a cloud storage's sign-in, kept between handing out the consent address and the
// browser's return, so that the wait accepts only the answer to the address handed out last.
#pragma once

#include <mutex>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

// Any thread; the value is kept under its own lock.
class COAuthConsentState {
 public:
  // A fresh state value (makeOAuthState) for a new consent address, kept in place of the last one. A
  // failure ("cannot generate random bytes") keeps the last one.
  void renew(TString& state, EErrorCode& status);
  // The value of the last consent address; fails "cannot do oauth2, no consent address was asked"
  // (level 2, no flag) before any was handed out.
  void current(TString& state, EErrorCode& status);

 private:
  std::mutex m_lock;
  TString m_state;
};
