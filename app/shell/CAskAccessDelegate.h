// The logic of the consent sheet (layout "askaccess", controller AskAccess): a cloud storage that signs
// in through its provider's consent page needs the user's consent again while a job runs. The sheet
// shows the request text and a 60-second countdown; the grant button opens the consent page in the
// browser and waits, under the set-up's modal wait (setupwait.h) with the sheet's own progress
// indicator and Stop button, for a sign-in worker (COAuth2Thread) that receives the provider's answer.
//
// Outcomes, each ending the sheet's modal run except the failures:
// - granted: the worker's account and credential are kept (accessGranted answers them);
// - the countdown runs out before the grant button is pressed, Stop during the wait, or the window
//   closed: no consent;
// - the worker fails, or no consent page can be asked for or opened: the text shows why, the grant
//   button is shown again and the sheet stays open, so the user can read it and try again or close
//   the sheet (a text set into a sheet that closes at once is never read).
// Pressing the grant button stops the countdown; the wait has no limit of its own.
//
// The countdown follows the run loop's monotonic clock: every 0.05-second tick sets the indicator to
// the seconds gone since the sheet was prepared, so a late or skipped tick never stretches the 60
// seconds.
//
// Threads: main thread only. The worker runs on its own thread and is only polled (setupwait.h); a
// worker abandoned by Stop or by the closed window frees itself when its run returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/shell/COAuth2Thread.h"
#include "app/ui/CGuiButton.h"
#include "app/ui/CGuiProgressIndicator.h"
#include "app/ui/CGuiTextField.h"
#include "app/ui/CGuiTimer.h"
#include "app/ui/CGuiWindow.h"
#include "app/ui/Timer.h"
#include "foundation/TString.h"

class CAskAccessDelegate {
 public:
  CAskAccessDelegate() = default;
  // Stops the countdown.
  ~CAskAccessDelegate();
  CAskAccessDelegate(const CAskAccessDelegate&) = delete;
  CAskAccessDelegate& operator=(const CAskAccessDelegate&) = delete;

  // The countdown's length and tick, in seconds.
  static constexpr double kCountdownSeconds = 60;
  static constexpr double kTickSeconds = 0.05;

  // Prepares the sheet (after its layout loaded, before it is shown): the wrappers take the controls,
  // the storage URL is kept, nothing is granted, the text field shows `text`, the indicator counts
  // from 0 to 60 and the countdown starts in the common modes (so it ticks in the sheet's modal run).
  void askAccess(ui::ProgressIndicator* progress, ui::TextField* askText, ui::Window* window, ui::Button* stop,
                 ui::Button* grantAccess, const TString& path, const TString& text);
  // A countdown tick: the indicator shows the seconds gone; at 59.99 the countdown stops and the modal
  // run ends without consent.
  void updateTimer();
  // The grant button: see the outcomes above.
  void grantAccess();
  // Stop during the wait: the wait ends at its next poll.
  void stopNow() { m_stopOperation = true; }
  // The window closes: the countdown stops, the window forgets its delegate, the modal run ends.
  void windowWillClose();
  // The account and credential received, and whether the consent succeeded.
  bool accessGranted(TString& userName, TString& password) const;

  bool countdownRunning() const { return m_timerHold != nullptr; }

  CGuiProgressIndicator m_progress;
  CGuiTextField m_askText;
  CGuiWindow m_window;
  CGuiButton m_stop;
  CGuiButton m_grantAccess;
  CGuiTimer m_timer;
  TString m_path;
  TString m_userName;
  TString m_password;  // a secret: never logged or shown
  bool m_granted = false;
  std::atomic<bool> m_stopOperation{false};

  // Makes the sign-in worker (the default: a COAuth2Thread); tests hand in their own.
  std::function<std::unique_ptr<COAuth2Thread>()> m_makeWorker;

 private:
  void stopCountdown();
  // A failed grant: the reason in the text field, the progress indicator hidden, the grant button
  // shown again; the sheet stays open.
  void showFailure(const TString& message);
  std::shared_ptr<ui::Timer> m_timerHold;
  int64_t m_countdownStart = 0;  // the run loop's monotonic milliseconds
};
