// The message boxes of the application: every error, notice and yes/no question put before the user
// goes through runAlert, showMessage, askQuestion and showErrorAndExit on the main thread, and through
// showAlertOnMainThread from any other thread. The functions add nothing to the caller's texts but the
// button titles named here; every text is shown as it stands ("%" signs and markup included).
//
// Captions are short lower-case statements of what failed ("cannot load backup list"); texts repeat
// them with the status record's message and level ("cannot load backup list, error: %s (%i)").
//
// Return codes are those of the three-button alert: 1 the default button, 0 the alternate button
// (always "Cancel"), -1 the other button; a box ended without a button (abortModal, its window's
// parent closed) answers 0.
//
// Threads: the first four run on the main thread only and block their caller, inside a modal run,
// until a button is pressed; work handed to the main thread in the common modes runs meanwhile.
// showAlertOnMainThread may be called from any thread and returns at once.
#pragma once

#include <cstdint>

#include "app/ui/RunLoop.h"
#include "foundation/TString.h"

namespace ui {
class Object;
class Window;
}  // namespace ui

// The modes every hand-back to the main thread passes: all of them, so the work also runs while a menu
// is tracked, a control dragged, or a modal window, sheet or message box is up.
constexpr ui::RunLoopModes kCommonModesArray = ui::kCommonRunLoopModes;

// Shows a box: caption, text, the default button titled `defaultButton`, "Cancel" as the alternate
// button with withCancel, and `otherButton` with withOther. With a window given, or else with the
// application's main window on screen, the box is a sheet on that window; with neither it is an
// application-modal dialog. Answers the pressed button's code.
int32_t runAlert(ui::Window* window, const char* caption, const TString& text, bool withCancel,
                 const TString& defaultButton, bool withOther, const TString& otherButton);

// runAlert with no window, no "Cancel", the button "OK" and no other button; the result is dropped.
void showMessage(const TString& caption, const TString& text);

// runAlert with no window, "Cancel", the named default button and no other button: 1 for the named
// button, 0 for "Cancel". Callers test the result for non-zero.
int32_t askQuestion(const TString& caption, const TString& text, const TString& button);

// The fatal box: askQuestion with the button "Exit"; whichever button is pressed, the application then
// terminates (Application::terminate: the ordinary end runs). In the program it does not come back to
// useful work; where termination is recorded instead (tests), it returns and the caller stops.
void showErrorAndExit(const TString& caption, const TString& text);

// From any thread: hands the caption and text to the target on the main thread in the common modes,
// without waiting; the target's showAlert: action gets a ShowAlert carrier (the application delegate
// answers it with showMessage). Returns at once; the pending hand-back keeps the carrier alive. The
// target must outlive the hand-back (the application delegate does).
void showAlertOnMainThread(ui::Object* target, const TString& caption, const TString& text);
