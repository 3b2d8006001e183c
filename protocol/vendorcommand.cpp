#include "protocol/vendorcommand.h"

void sendVendorCommand(CZvfNetworkConnections& connections, EErrorCode& status, CDataCommand& request,
                       CVendorAnswer& answer) {
  connections.connect(status);
  if (status.m_level >= 2) return;
  request.send(status);
  if (status.m_level >= 2) {
    status.addPrefix("cannot send command: ");
    return;
  }
  answer.receive(status);
  if (status.m_level >= 2) {
    status.addPrefix("cannot receive command: ");
    return;
  }
  answer.copyStatusTo(status);
}
