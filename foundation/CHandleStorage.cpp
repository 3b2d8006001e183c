/*
 * Turns the outcomes of handle table calls into trace lines and failure statuses, and supplies the
 * thread id that the table stores as owner and later compares with the caller's.
 */
#include "foundation/CHandleStorage.h"

#include "foundation/tracelog.h"
#include "platform/threadid.h"

void traceHandleAdded(int32_t handle) { logMessage(kTraceInner, "addHandle = %i", handle); }

void traceHandleProvided(int32_t handle) { logMessage(kTraceInner, "provide handle %i", handle); }

void handleNotProvided(int32_t handle, EErrorCode& status) {
  logMessage(kTraceInner, "can not provide handle %i", handle);
  status.setFailure("cannot provide handle");
}

void traceHandleRemoved(int32_t handle) { logMessage(kTraceInner, "remove handle %i", handle); }

void handleNotRemoved(int32_t handle, EErrorCode& status) {
  (void)handle;
  status.setFailure("cannot remove handle");
}

// Both provideHandle and removeHandle end here for a foreign number; lookUpHandle then only puts
// its prefix in front, so the no-retry flag stays.
void handleOfAnotherThread(int32_t handle, EErrorCode& status) {
  logMessage(kTraceInner, "handle %i belongs to another thread", handle);
  status.setFailuref("handle %i was opened by another thread", handle);
  // Another attempt on this thread finds the same owner: never worth a reconnect.
  status.m_bNoRetry = true;
}

int32_t currentHandleOwner() { return platform::currentThreadId(); }
