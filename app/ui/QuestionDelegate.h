// The end handler of a message box shown as a sheet: it stores the button's code where the caller
// asked and ends the caller's modal run. Stateless.
#pragma once

#include <memory>

#include "app/ui/Object.h"

class QuestionDelegate : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // A new end handler (shared; the sheet's end closure keeps it while the box is up).
  static std::shared_ptr<QuestionDelegate> question();

  // Stores returnCode in *contextInfo (the caller's int result) and sends stopModal to the
  // application. Only a button's code (1, 0, -1) counts: a box ended without a button (its parent
  // window closed, abortModal) leaves the result as the caller set it (0, the "Cancel" answer), so a
  // caller that tests the result for non-zero never reads an abort as a yes, and stops nothing (whoever
  // aborted the box ended its run already). Main thread.
  void alertDidEnd(int32_t returnCode, int32_t* contextInfo);
};
