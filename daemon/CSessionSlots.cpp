/*
 * Counts sessions under one lock: take checks the total and per-account limits before raising any
 * count, and loggedIn and giveBack lower them again, so they need the same peer values take saw.
 */
#include "daemon/CSessionSlots.h"

bool CSessionSlots::take(const SSessionPeer& peer, int32_t beforeLogin, TString& refusal) {
  CTyLockGuard guard(m_lock);
  // With 256 and 64, peers that are not kept stop at 192 sessions together, kept ones only at 256
  // overall.
  if (m_live >= m_most || (!peer.m_bkept && m_others >= m_most - m_kept)) {
    refusal = "too many clients";
    return false;
  }
  if (countsBeforeLogin(peer)) {
    int& waiting = m_beforeLogin[peer.m_uid];
    if (waiting >= (beforeLogin < 1 ? 1 : beforeLogin)) {
      if (waiting == 0) m_beforeLogin.erase(peer.m_uid);
      refusal.format("too many connections of the account %u before login", static_cast<unsigned>(peer.m_uid));
      return false;
    }
    ++waiting;
  }
  ++m_live;
  if (!peer.m_bkept) ++m_others;
  return true;
}

void CSessionSlots::loggedIn(const SSessionPeer& peer) {
  if (!countsBeforeLogin(peer)) return;
  CTyLockGuard guard(m_lock);
  auto found = m_beforeLogin.find(peer.m_uid);
  // Erasing at zero leaves entries only for accounts with sessions still waiting.
  if (found != m_beforeLogin.end() && --found->second <= 0) m_beforeLogin.erase(found);
}

void CSessionSlots::giveBack(const SSessionPeer& peer, bool loggedIn) {
  // A session that never logged in still holds its pre-login slot.
  if (!loggedIn) this->loggedIn(peer);
  CTyLockGuard guard(m_lock);
  --m_live;
  if (!peer.m_bkept) --m_others;
}

int CSessionSlots::live() {
  CTyLockGuard guard(m_lock);
  return m_live;
}
