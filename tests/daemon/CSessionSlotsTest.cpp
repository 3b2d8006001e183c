// The counts behind the command port's caps, without a daemon: the paths the real daemon's tests
// cannot reach from one machine (a counted account that logs in, other computers).
#include "daemon/CSessionSlots.h"

#include <gtest/gtest.h>

#include <string>

namespace {

SSessionPeer account(uid_t uid, bool kept = false) {
  SSessionPeer peer;
  peer.m_bknownAccount = true;
  peer.m_uid = uid;
  peer.m_bkept = kept;
  return peer;
}

}  // namespace

TEST(SessionSlots, AnAccountGetsItsPreLoginSlotsBackByLoggingInOrLeaving) {
  CSessionSlots slots;
  TString refusal;
  const SSessionPeer other = account(1000);
  ASSERT_TRUE(slots.take(other, 2, refusal));
  ASSERT_TRUE(slots.take(other, 2, refusal));
  EXPECT_FALSE(slots.take(other, 2, refusal));
  EXPECT_EQ(std::string(refusal.c_str()), "too many connections of the account 1000 before login");
  // Another account has slots of its own; a setting below 1 counts as 1.
  EXPECT_TRUE(slots.take(account(1001), 0, refusal));
  EXPECT_FALSE(slots.take(account(1001), 0, refusal));

  // A login frees the slot at once, its end nothing more; a session that never logged in frees it at its end.
  slots.loggedIn(other);
  EXPECT_TRUE(slots.take(other, 2, refusal));
  slots.giveBack(other, true);
  EXPECT_FALSE(slots.take(other, 2, refusal));
  slots.giveBack(other, false);
  EXPECT_TRUE(slots.take(other, 2, refusal));
  EXPECT_EQ(slots.live(), 3);
}

TEST(SessionSlots, OtherComputersAndOtherAccountsShareWhatRootAndOwnersLeave) {
  CSessionSlots slots;
  TString refusal;
  const SSessionPeer remote;  // no account on this computer: no per-account count
  for (int i = 0; i < kMaxServerSessions - kKeptServerSessions; ++i) ASSERT_TRUE(slots.take(remote, 8, refusal)) << i;
  EXPECT_FALSE(slots.take(remote, 8, refusal));
  EXPECT_EQ(std::string(refusal.c_str()), "too many clients");
  EXPECT_FALSE(slots.take(account(1000), 8, refusal));
  EXPECT_EQ(std::string(refusal.c_str()), "too many clients");
  // Root and the owners take the kept ones, and no more than all.
  for (int i = 0; i < kKeptServerSessions; ++i) ASSERT_TRUE(slots.take(account(i % 2 ? 0 : 1002, true), 8, refusal));
  EXPECT_FALSE(slots.take(account(0, true), 8, refusal));
  EXPECT_EQ(slots.live(), kMaxServerSessions);
  // A shared one given back is there for the next comer.
  slots.giveBack(remote, true);
  EXPECT_TRUE(slots.take(remote, 8, refusal));
}
