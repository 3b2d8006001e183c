/*
 * Connects a loaded layout to the controller by name: the outlet strings fill the control
 * pointers, and the action strings route control messages to methods that forward to m_delegate.
 * The outlets must be filled before askAccess runs, because it hands their current pointers to the
 * delegate, null where the layout connected nothing.
 */
#include "app/shell/AskAccess.h"

const ui::ClassInfo& AskAccess::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<AskAccess>("AskAccess", &ui::Object::staticClassInfo())
                                        .outlet("m_progress", &AskAccess::m_progress)
                                        .outlet("m_askText", &AskAccess::m_askText)
                                        .outlet("m_window", &AskAccess::m_window)
                                        .outlet("m_stop", &AskAccess::m_stop)
                                        .outlet("m_grantAccess", &AskAccess::m_grantAccess)
                                        .action("grantAccess:", &AskAccess::grantAccess)
                                        .action("stopNow:", &AskAccess::stopNow)
                                        .action("updateTimer:", &AskAccess::updateTimer)
                                        .build();
  return info;
}

void AskAccess::askAccess(const TString& path, const TString& text) {
  m_delegate.askAccess(m_progress, m_askText, m_window, m_stop, m_grantAccess, path, text);
}
