/*
 * Gathers log lines under a lock and asks the window, through the main thread, to come and fetch
 * them. The first report takes the may-post flag and posts; later ones only add their text until
 * refreshed empties the buffer and sets the flag again. Interface refreshes and access requests do
 * not use the flag, and only askAccess waits for its closure to run.
 */
#include "app/shell/CUserFeedback.h"

#include <memory>

#include "app/shell/IAppHandBacks.h"
#include "app/shell/IOwnerView.h"
#include "app/shell/mainthreadhandoff.h"
#include "filesystem/CAppSettings.h"

// Clears the flag even when it was clear already, so a second caller before the next refresh gets
// false and does not post.
bool CUserFeedback::takePostLocked() {
  const bool may = m_bmayPost;
  m_bmayPost = false;
  return may;
}

void CUserFeedback::postShowProgress() {
  CGuiCommand* command = m_pCommand;
  // The target is looked up when the closure runs, not when it is posted, so a window exchanged in
  // between is the one that refreshes.
  const bool handed = command && handToMainThread(
                                     [command]() {
                                       if (handBacksAccepted() && command->owner) command->owner->showProgress();
                                     },
                                     false);
  if (handed) return;
  // Nobody will refresh: the next report may try again.
  CTyLockGuard guard(m_lock);
  m_bmayPost = true;
}

void CUserFeedback::message(const int& level, bool, const TString& text) {
  bool post;
  {
    CTyLockGuard guard(m_lock);
    // Negative levels are tested first because the cast would make them huge: -1 becomes
    // 4294967295 and the line would be dropped. With a log level of 3, a level 4 line is not kept,
    // yet it still requests a refresh.
    if (level < 0 || static_cast<uint32_t>(level) <= interfaceLogLevel.load()) appendLocked(text);
    post = takePostLocked();
  }
  // Posted outside the lock's scope, since postShowProgress takes the same lock when the hand-off
  // fails.
  if (post) postShowProgress();
}

void CUserFeedback::progress(const TString&, int64_t, const int&) {
  bool post;
  {
    CTyLockGuard guard(m_lock);
    post = takePostLocked();
  }
  if (post) postShowProgress();
}

void CUserFeedback::updateInterface(const TString& reason) {
  CGuiCommand* command = m_pCommand;
  if (!command) return;
  handToMainThread(
      [command, reason]() {
        if (!handBacksAccepted()) return;
        // The two targets are tested separately, so the menu-bar item is refreshed even while no
        // window is open.
        if (command->owner) command->owner->updateInterface(reason);
        if (command->app) command->app->updateTrayInterface(reason);
      },
      false);
}

void CUserFeedback::backupInfoProvided(bool, const array<int64_t>&, const array<int64_t>&, const TString&, int64_t,
                                       int64_t) {
  CGuiCommand* command = m_pCommand;
  if (!command) return;
  handToMainThread(
      [command]() {
        if (handBacksAccepted() && command->owner)
          command->owner->updateInterface(TString("Update interface, reason: backup info provided"));
      },
      false);
}

bool CUserFeedback::askAccess(const TString& path, const TString& prompt, TString& user, TString& password) {
  CGuiCommand* command = m_pCommand;
  if (!command) return false;
  // The receiver writes into these, never into the caller's strings directly: a declined or lost
  // request leaves the caller's strings as they were.
  TString enteredUser = user, enteredPassword = password;
  bool granted = false;
  auto param = std::make_shared<AskAccessParam>();
  param->m_path = path;
  param->m_text = prompt;
  // These point at locals of this call, which is why the hand-off below has to wait for the
  // answer.
  param->m_puserName = &enteredUser;
  param->m_puserPassword = &enteredPassword;
  param->m_result = &granted;
  const bool ran = handToMainThread(
      [command, param]() {
        if (handBacksAccepted() && command->app) command->app->askAccess(*param);
      },
      true);
  // Both are needed: granted stays false when the closure ran but found no application to ask.
  if (!ran || !granted) return false;
  user = enteredUser;
  password = enteredPassword;
  return true;
}

void CUserFeedback::updateAccessParam(const TString& path, const TString& user, const TString& password) {
  CGuiCommand* command = m_pCommand;
  if (!command) return;
  // Holds copies, because this call returns without waiting and the caller's strings may be gone
  // when the closure runs.
  auto param = std::make_shared<UpdateAccessParam>();
  param->m_path = path;
  param->m_userName = user;
  param->m_password = password;
  handToMainThread(
      [command, param]() {
        if (handBacksAccepted() && command->app) command->app->updateAccessParam(*param);
      },
      false);
}

void CUserFeedback::refreshed(TString& text) {
  CTyLockGuard guard(m_lock);
  // Taking the text and setting the flag under one lock means a line added afterwards finds the
  // flag set and posts again, so it is not left behind unseen.
  text = m_pending;
  m_pending = TString();
  m_bmayPost = true;
}

bool CUserFeedback::mayPost() {
  CTyLockGuard guard(m_lock);
  return m_bmayPost;
}
