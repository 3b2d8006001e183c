#include "app/shell/CAskAccessDelegate.h"

#include <algorithm>

#include "app/shell/setupwait.h"
#include "app/shell/storagekindlist.h"
#include "app/ui/Application.h"
#include "foundation/EErrorCode.h"
#include "foundation/systeminfo.h"

namespace {

// Ends the modal run of the sheet's own window, never one below it: the sheet may end twice (the
// window closed during the wait, then the wait's outcome), and a plain stopModal would then end the
// run of whatever window is under the sheet.
void endSheetRun(CGuiWindow& window) {
  ui::Application* app = ui::Application::shared();
  if (!app || !window.control()) return;
  app->endModalRunOf(*window.control(), ui::kModalResponseStop);
  app->runLoop().perform([] {}, false, ui::kCommonRunLoopModes);  // the run sees it at once
}

}  // namespace

CAskAccessDelegate::~CAskAccessDelegate() { stopCountdown(); }

void CAskAccessDelegate::askAccess(ui::ProgressIndicator* progress, ui::TextField* askText, ui::Window* window,
                                   ui::Button* stop, ui::Button* grantAccess, const TString& path,
                                   const TString& text) {
  m_progress.m_progessIndicator = progress;
  m_askText.m_ptextfield = askText;
  m_window.m_pwindow = window;
  m_stop.m_pbutton = stop;
  m_grantAccess.m_pbutton = grantAccess;
  m_path = path;
  m_granted = false;
  m_stopOperation = false;
  m_askText.setText(text);
  m_progress.show(true);
  m_progress.setIndeterminate(false);
  m_progress.setRange(0, kCountdownSeconds);
  m_progress.setValue(0);
  stopCountdown();
  ui::Application* app = ui::Application::shared();
  if (!app) return;
  m_countdownStart = app->runLoop().now();
  m_timerHold = ui::Timer::scheduledTimer(kTickSeconds, true, ui::kCommonRunLoopModes,
                                          [this](ui::Timer&) { updateTimer(); });
  m_timer.m_ptimer = m_timerHold.get();
}

void CAskAccessDelegate::updateTimer() {
  ui::Application* app = ui::Application::shared();
  if (!app || !m_timerHold) return;
  const double gone = static_cast<double>(app->runLoop().now() - m_countdownStart) / 1000.0;
  m_progress.setValue(std::min(gone, kCountdownSeconds));
  if (m_progress.value() < kCountdownSeconds - 0.01) return;
  stopCountdown();
  endSheetRun(m_window);
}

void CAskAccessDelegate::grantAccess() {
  m_granted = false;
  m_userName = TString();
  m_password = TString();
  m_progress.setIndeterminate(true);
  m_grantAccess.show(false);
  stopCountdown();

  std::unique_ptr<COAuth2Thread> signIn = m_makeWorker ? m_makeWorker() : std::make_unique<COAuth2Thread>();
  if (!signIn) {
    showFailure(TString("cannot start the sign-in"));
    return;
  }
  signIn->m_protocolIndex = storagekindlist::protocolIndexForOAuthUrl(m_path);
  // The consent address comes from the worker that then waits for the browser: the answer must carry
  // the state of that very address.
  TString consentUrl, message;
  if (!signIn->requestConsent(consentUrl, message)) {
    showFailure(message);
    return;
  }
  EErrorCode status;
  openUrl(consentUrl, status);
  if (status.m_level >= 2) {
    showFailure(status.m_message);
    return;
  }

  SSetupWaitControls controls;
  controls.window = &m_window;
  controls.progress = &m_progress;
  controls.stop = &m_stop;
  controls.stopFlag = &m_stopOperation;
  std::unique_ptr<CSetupThread> worker(signIn.release());
  if (!runSetupWait(controls, worker)) {
    // Stopped, or the window went: the abandoned worker frees itself.
    m_grantAccess.show(true);
    endSheetRun(m_window);
    return;
  }
  auto* finished = static_cast<COAuth2Thread*>(worker.get());
  if (!finished->m_ok) {
    // The sheet stays open with the reason and the grant button, to be read and tried again.
    showFailure(finished->m_error);
    return;
  }
  m_userName = finished->m_user;
  m_password = finished->m_password;
  m_granted = true;
  endSheetRun(m_window);
}

void CAskAccessDelegate::windowWillClose() {
  stopCountdown();
  if (ui::Window* window = m_window.control()) window->setDelegate(nullptr);
  endSheetRun(m_window);
}

bool CAskAccessDelegate::accessGranted(TString& userName, TString& password) const {
  userName = m_userName;
  password = m_password;
  return m_granted;
}

void CAskAccessDelegate::showFailure(const TString& message) {
  m_askText.setText(message);
  m_progress.show(false);
  m_progress.stop();
  m_grantAccess.show(true);
}

void CAskAccessDelegate::stopCountdown() {
  if (!m_timerHold) return;
  m_timer.stop();
  m_timer.m_ptimer = nullptr;
  m_timerHold.reset();
}
