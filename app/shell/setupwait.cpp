#include "app/shell/setupwait.h"

#include "app/ui/Application.h"
#include "app/ui/Controls.h"
#include "app/ui/RunLoop.h"
#include "app/ui/Window.h"

namespace {

// The poll of the worker while no event comes.
constexpr double kPollSeconds = 0.010;

bool isEventOf(const ui::Event& event, ui::Window& window) {
  if (event.m_window) return event.m_window == window.objectId();
  return event.m_view && window.findViewWithId(event.m_view);
}

}  // namespace

bool runSetupWait(const SSetupWaitControls& controls, std::unique_ptr<CSetupThread>& worker) {
  ui::Application* app = ui::Application::shared();
  ui::Window* window = controls.window ? controls.window->control() : nullptr;
  if (!worker || !app || !window) return false;
  std::shared_ptr<ui::Object> keep = window->shared_from_this();

  if (controls.stopFlag) *controls.stopFlag = false;
  window->makeFirstResponder(nullptr);
  std::vector<bool> hiddenBefore;
  for (CGuiButton* button : controls.buttons) {
    hiddenBefore.push_back(button->isHidden());
    button->show(false);
  }
  if (controls.progress) {
    controls.progress->show(true);
    controls.progress->start();
  }
  ui::Control* stop = controls.stop ? controls.stop->control() : nullptr;
  if (controls.stop) {
    controls.stop->show(true);
    controls.stop->enable(true);
  }
  // The controls disabled here, held so that a view the wait's events remove cannot dangle.
  std::vector<std::shared_ptr<ui::Control>> disabled;
  for (ui::View* view : window->allSubviews()) {
    auto* control = dynamic_cast<ui::Control*>(view);
    if (!control || control == stop || !control->isEnabled()) continue;
    disabled.push_back(std::static_pointer_cast<ui::Control>(control->shared_from_this()));
    control->setEnabled(false);
  }

  // Delivers the dialog's events, beeps at a click elsewhere and drops the rest.
  auto handle = [&](const ui::Event& event) {
    if (event.m_type == ui::EEventType::appKitDefined || isEventOf(event, *window))
      app->sendEvent(event);
    else if (event.m_type == ui::EEventType::leftMouseDown)
      app->beep();
  };
  worker->start();
  bool result = false;
  for (;;) {
    ui::Event event;
    const bool got = app->runLoop().nextEvent(ui::kAnyEventMask, kPollSeconds, ui::kModalPanelRunLoopMode, true, event);
    if (got) handle(event);
    // The window page shows the wait, and whatever the event changed.
    app->turnEnded();
    if (got) continue;
    const bool giveUp = (controls.stopFlag && controls.stopFlag->load()) || !window->isVisible() ||
                        app->isTerminating();
    const CSetupThread::EState state = worker->finishedOrAbandoned(giveUp);
    if (state == CSetupThread::EState::running) continue;
    result = state == CSetupThread::EState::finished;
    if (!result) (void)worker.release();  // the worker's thread destroys it
    // Events that came in during the wait (up to the run's end) still follow its rules: a click into
    // another window made meanwhile must not reach that window once the wait is over.
    while (app->runLoop().nextEvent(ui::kAnyEventMask, 0.0, ui::kModalPanelRunLoopMode, true, event)) handle(event);
    app->turnEnded();
    break;
  }

  if (controls.progress) {
    controls.progress->show(false);
    controls.progress->stop();
  }
  if (controls.stop) {
    controls.stop->show(false);
    controls.stop->enable(false);
  }
  for (const auto& control : disabled) control->setEnabled(true);
  for (size_t i = 0; i < controls.buttons.size(); ++i)
    if (!hiddenBefore[i]) controls.buttons[i]->show(true);
  return result;
}
