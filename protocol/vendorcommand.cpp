/*
 * Connects first, then exchanges one request for its answer; a failed connect ends the call.
 */
#include "protocol/vendorcommand.h"

#include "protocol/commandexchange.h"

void sendVendorCommand(CZvfNetworkConnections& connections, EErrorCode& status, CDataCommand& request,
                       CVendorAnswer& answer) {
  connections.connect(status);
  if (status.isFailure()) return;
  exchangeCommand(request, answer, status);
}
