// Where a connection goes: a host text tried first, a second host text tried when the first is
// empty or fails, the port and whether to speak TLS.
#pragma once

#include <cstdint>

#include "foundation/TString.h"

class CConnectionInformation {
 public:
  CConnectionInformation() = default;
  // host = hostWithoutPort(hostText), address = hostWithoutPort(addressText); the port is the
  // number after the first ':' of hostText (decimal, 0 octal, 0x hexadecimal) when one reads and
  // is not -1, else `defaultPort`. So "host:8080" gives host and 8080, "host:0x50" port 80,
  // "host:abc" stays whole with the default port, "fe80::1" stays whole. TLS off.
  CConnectionInformation(const TString& hostText, const TString& addressText, const TString& thirdText,
                         int32_t defaultPort);

  TString m_host;       // tried first
  TString m_address;    // tried when the host is empty or its connection fails
  TString m_third;      // kept as given; nothing reads it
  int32_t m_reserved = -1;  // always -1; nothing reads it
  int32_t m_port = 0;
  bool m_tls = false;
};

// The record for a server text: CConnectionInformation(server, "", "", defaultPort).
CConnectionInformation makeConnectionInformation(const TString& server, int32_t defaultPort);

// One record for the whole process, made by the first call (thread-safe) with host, address and
// third text "127.0.0.1" and that call's port; later calls return it whatever port they pass.
const CConnectionInformation& localhostConnectionInformation(int32_t port);
