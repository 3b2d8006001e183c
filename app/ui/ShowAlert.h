// The carrier of one message, or one question and its answer, across threads: a worker fills it and
// hands it to the main thread (showAlertOnMainThread, or a waiting showQuestion: hand-back); the main
// thread shows it and, for a question, sets m_ok. A new carrier holds three empty texts and false.
//
// Ownership: reference-counted (std::shared_ptr); the pending hand-back holds it until the main thread
// has run it. Threads: the worker writes it before the hand-back and reads m_ok only after a waiting
// hand-back returned; the main thread uses it in between.
#pragma once

#include "app/ui/Object.h"
#include "foundation/TString.h"

class ShowAlert : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  TString m_caption;  // the bold message text
  TString m_text;     // the informative text
  TString m_button;   // the title of a question's default button
  bool m_ok = false;  // a question's answer: true when the default button was pressed
};
