// Who may hold a port's sessions (the command port's; the status page's with numbers of its own), so
// that no account of this computer can lock the others out by holding connections open:
//   - at most kMaxServerSessions sessions serve at once;
//   - the last kKeptServerSessions of them are kept for root and the accounts that own a daemon user
//     (they log the application in); connections of every other account and of other computers
//     together take at most the rest;
//   - every other account of this computer may hold only a few connections that have not logged in
//     yet (a setting of the server, 8 by default); a session that logs in gives its pre-login slot
//     back. Other computers have no account here and meet only the limits above.
//
// The object keeps counts only; the session finds out who connects (the kernel's socket table) and
// asks it first thing, and gives back what it took when it ends.
//
// Threads: any session thread may call it; one lock guards the counts.
#pragma once

#include <sys/types.h>

#include <map>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"

// The most sessions that serve at once, and how many of them only root and the owners of daemon users
// may take.
constexpr int kMaxServerSessions = 256;
constexpr int kKeptServerSessions = 64;

// The account behind a connection, as far as the slots care.
struct SSessionPeer {
  bool m_bknownAccount = false;  // the peer runs on this computer and its account was found
  uid_t m_uid = 0;               // that account
  bool m_bkept = false;          // root or the owner of a daemon user
};

class CSessionSlots {
 public:
  // Counts for at most `most` sessions at once, the last `kept` of them for root and the owners of daemon
  // users (the command port's numbers unless another port gives its own).
  explicit CSessionSlots(int most = kMaxServerSessions, int kept = kKeptServerSessions) : m_most(most), m_kept(kept) {}

  // Takes the slots a new session of `peer` needs and answers true, or takes nothing and answers
  // false with the reason: "too many clients" (every slot the peer may use is taken) or "too many
  // connections of the account %u before login" (its pre-login slots are taken; `beforeLogin` is
  // their number, below 1 counts as 1).
  bool take(const SSessionPeer& peer, int32_t beforeLogin, TString& refusal);
  // The session logged in: its pre-login slot comes free. At most once per taken session.
  void loggedIn(const SSessionPeer& peer);
  // The session ended: what it still holds comes free. `loggedIn` tells whether loggedIn was called.
  void giveBack(const SSessionPeer& peer, bool loggedIn);

  // The sessions that hold a slot now.
  int live();

 private:
  // A peer held to the per-account number.
  static bool countsBeforeLogin(const SSessionPeer& peer) { return peer.m_bknownAccount && !peer.m_bkept; }

  const int m_most;
  const int m_kept;
  CTyCriticalSection m_lock;
  int m_live = 0;
  int m_others = 0;                     // sessions of peers that are not kept
  std::map<uid_t, int> m_beforeLogin;   // per account held to the number: its sessions not logged in yet
};
