// The sheet that asks for the password of an encrypted storage when the one a job has does not open
// it (layout "requestPassword"): it names the storage, takes the password in a secure field (its text
// never reaches the page or a log) and leaves the answer in the request the engine thread waits on.
//
// Threads: main thread only. Ownership: the layout's instance owns the controller; the request is not
// owned and outlives the sheet's modal run.
#pragma once

#include "app/shell/PasswordRequest.h"
#include "app/ui/Controls.h"
#include "app/ui/Object.h"

class RequestPassword : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  void awakeFromNib() override { m_awaked = true; }

  void setRequest(PasswordRequest* request) { m_request = request; }
  PasswordRequest* request() const { return m_request; }
  // The question: "Please enter the password for backup storage %s. The password provided is not
  // valid." with the request's storage; the field starts empty.
  void setupGui();
  // OK: m_ok true and the field's text (an empty one too) as the password; the modal run ends.
  void ok(ui::Object* sender);
  // Cancel: m_ok false, the request's password as it was; the modal run ends.
  void cancel(ui::Object* sender);

  bool m_awaked = false;
  ui::TextField* m_requestText = nullptr;
  ui::TextField* m_password = nullptr;

 private:
  PasswordRequest* m_request = nullptr;
};
