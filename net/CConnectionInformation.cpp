/*
 * Turns server texts into connection records by separating host and port, and keeps one shared
 * loopback record for the process.
 */
#include "net/CConnectionInformation.h"

#include <cstdio>

#include "net/hostport.h"

CConnectionInformation::CConnectionInformation(const TString& hostText, const TString& addressText,
                                               const TString& thirdText, int32_t defaultPort)
    : m_host(hostWithoutPort(hostText)), m_address(hostWithoutPort(addressText)), m_third(thirdText) {
  m_port = defaultPort;
  const int32_t colon = hostText.find(':');
  int number = 0;
  // sscanf stops at the first character that does not fit, so "host:80x" gives port 80, while
  // "host:" reads no number and keeps the default.
  if (colon >= 0 && sscanf(hostText.c_str() + colon + 1, "%i", &number) == 1 && number != -1) m_port = number;
}

CConnectionInformation makeConnectionInformation(const TString& server, int32_t defaultPort) {
  return CConnectionInformation(server, TString(), TString(), defaultPort);
}

const CConnectionInformation& localhostConnectionInformation(int32_t port) {
  // Made once and kept to the end of the process: callers hold references to it.
  static const CConnectionInformation* record =
      new CConnectionInformation("127.0.0.1", "127.0.0.1", "127.0.0.1", port);
  return *record;
}
