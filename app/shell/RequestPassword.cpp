/*
 * Connects the password sheet's controls and carries the user's answer into the request.
 * setRequest has to come before setupGui, which takes the storage name from it; ok and cancel
 * write the answer first and end the modal run last, so it is complete when the run returns.
 */
#include "app/shell/RequestPassword.h"

#include "app/ui/Application.h"

const ui::ClassInfo& RequestPassword::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<RequestPassword>("RequestPassword", &ui::Object::staticClassInfo())
          .outlet("m_requestText", &RequestPassword::m_requestText)
          .outlet("m_password", &RequestPassword::m_password)
          .action("ok:", &RequestPassword::ok)
          .action("cancel:", &RequestPassword::cancel)
          .build();
  return info;
}

void RequestPassword::setupGui() {
  const TString storage = m_request ? m_request->m_backupStorage : TString();
  if (m_requestText)
    m_requestText->setStringValue(
        TString("Please enter the password for backup storage %s. The password provided is not valid.", storage.c_str())
            .c_str());
  if (m_password) m_password->setStringValue(std::string());
}

void RequestPassword::ok(ui::Object*) {
  if (m_request) {
    m_request->m_ok = true;
    const std::string& typed = m_password ? m_password->stringValue() : std::string();
    // The length is passed along, so the password is not cut at a zero byte.
    m_request->m_password = TString::fromBytes(typed.data(), static_cast<int32_t>(typed.size()));
  }
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}

void RequestPassword::cancel(ui::Object*) {
  if (m_request) m_request->m_ok = false;
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}
