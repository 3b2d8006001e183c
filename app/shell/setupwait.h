// The modal wait of the storage set-up: while a set-up worker (CSetupThread.h) runs, the main thread
// keeps the dialog's own window alive and nothing else.
//
// The wait takes the focus off the window, hides the dialog's buttons (OK, Back, ...), shows the
// progress indicator and the Stop button, and disables every enabled control of the window but Stop.
// It starts the worker and then turns the loop in the modal-panel mode: events of the dialog's window
// (and the loop's own) are delivered, a click anywhere else beeps, any other event is dropped; every
// 10 ms without an event it asks the worker. It ends with the worker's result when the run has
// returned, or without one when Stop set the stop flag, the window left the screen or the program is
// ending (the worker is then abandoned and frees itself). Afterwards the progress indicator and Stop
// are hidden again, the controls it disabled are enabled and the buttons it hid are shown.
//
// Threads: main thread only (the application's).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "app/shell/CSetupThread.h"
#include "app/ui/CGuiButton.h"
#include "app/ui/CGuiProgressIndicator.h"
#include "app/ui/CGuiWindow.h"

// The controls a wait works on (wrappers of the waiting window; none is owned).
struct SSetupWaitControls {
  CGuiWindow* window = nullptr;
  std::vector<CGuiButton*> buttons;  // hidden during the wait
  CGuiProgressIndicator* progress = nullptr;
  CGuiButton* stop = nullptr;
  std::atomic<bool>* stopFlag = nullptr;  // set by the Stop button; cleared when the wait begins
};

// Runs `worker` under the wait. True: the run returned, `worker` still holds it (joined; its outputs
// may be read). False: the wait ended without a result, `worker` is empty and the worker destroys
// itself when its run returns. A worker that is null or a wait without its window answers false.
bool runSetupWait(const SSetupWaitControls& controls, std::unique_ptr<CSetupThread>& worker);
