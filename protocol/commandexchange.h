// One request and its answer on the socket both are bound to: the step every caller of the daemon
// protocol repeats once its connection stands.
#pragma once

#include "foundation/EErrorCode.h"

// Sends `request` and receives `answer` (both bound to the same connected socket by the caller).
//   - A failed send gets "cannot send command: " in front, a failed receive "cannot receive command: ";
//     nothing else is touched and the connection is left as it is.
//   - Otherwise the status becomes the answer's level and message, its flags cleared.
// Any thread may call it for a connection it alone uses; it takes no lock.
template <class TRequest, class TAnswer>
void exchangeCommand(TRequest& request, TAnswer& answer, EErrorCode& status) {
  request.send(status);
  if (status.isFailure()) {
    status.addPrefix("cannot send command: ");
    return;
  }
  answer.receive(status);
  if (status.isFailure()) {
    status.addPrefix("cannot receive command: ");
    return;
  }
  answer.copyStatusTo(status);
}
