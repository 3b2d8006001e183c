/*
 * Makes and hands back the sign-in state value; the value is generated before the lock is taken,
 * so a failure returns early and leaves m_state untouched.
 */
#include "storage/cloud/COAuthConsentState.h"

#include "net/oauthredirect.h"

void COAuthConsentState::renew(TString& state, EErrorCode& status) {
  makeOAuthState(state, status);
  if (status.isFailure()) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_state = state;
  status.clear();
}

void COAuthConsentState::current(TString& state, EErrorCode& status) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    state = m_state;
  }
  if (state.isEmpty()) {
    status.setFailure("cannot do oauth2, no consent address was asked");
    return;
  }
  status.clear();
}
