/*
 * Turns reports from job threads into main-thread calls, with at most one progress refresh
 * outstanding. A progress report takes the may-post flag, and allowProgress gives it back.
 * Interface refreshes bypass the flag, since each carries its own reason.
 */
#include "app/shell/CTrayFeedback.h"

#include "app/shell/IAppHandBacks.h"
#include "app/shell/mainthreadhandoff.h"

void CTrayFeedback::progress(const TString&, int64_t, const int&) {
  {
    // Test and clear share one lock, so of several threads reporting together only one posts. The
    // scope ends before the hand-off because allowProgress takes the same lock.
    CTyLockGuard guard(m_lock);
    if (!m_bmayPost) return;
    m_bmayPost = false;
  }
  CGuiCommand* command = m_pCommand;
  const bool handed = command && handToMainThread(
                                     [command]() {
                                       if (handBacksAccepted() && command->app) command->app->updateTrayProgress();
                                     },
                                     false);
  // Nobody will refresh the item: the next report may try again.
  if (!handed) allowProgress();
}

void CTrayFeedback::updateInterface(const TString& reason) {
  CGuiCommand* command = m_pCommand;
  if (!command) return;
  handToMainThread(
      [command, reason]() {
        if (handBacksAccepted() && command->app) command->app->updateTrayInterface(reason);
      },
      false);
}

void CTrayFeedback::allowProgress() {
  CTyLockGuard guard(m_lock);
  m_bmayPost = true;
}

bool CTrayFeedback::mayPost() {
  CTyLockGuard guard(m_lock);
  return m_bmayPost;
}
