/*
 * Raises the stopped flag under the command's lock, so it cannot change while another holder of
 * that lock is working.
 */
#include "app/shell/IAsyncGuiCommand.h"

void IAsyncGuiCommand::stop() {
  CTyLockGuard guard(m_lock);
  m_stopped = true;
}
