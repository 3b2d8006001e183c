// Name resolution in a thread of its own, so that a stop request can abandon a slow lookup.
#pragma once

#include <cstdint>

#include "foundation/CAsyncOperation.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;

// Resolves one host text to a dotted IPv4 address. A numeric text is taken as it is; anything
// else goes to the system resolver (IPv4, TCP). Failures: "cannot resolve domain name %s, port
// %i, ..." with the resolver's text and code, level 2 and only the network-problem flag; an
// answer of another family or size, level 2 without flags.
class CResolveHostOperation : public CCancellableOperation {
 public:
  CResolveHostOperation(const TString& host, int32_t port);
  ~CResolveHostOperation() override;

  void run(EErrorCode& result) override;

  TString m_host;
  int32_t m_port;
  TString m_address;  // the result, valid once the run succeeded
};

// Resolves `host` (with `port` for the resolver's service) into `address`, waiting in one-second
// steps that ask the feedback whether to stop (a null feedback waits until the lookup ends). On a
// stop the lookup is abandoned, finishes in the background and frees itself; the status holds
// the stop. On success the status is cleared (a note is dropped). Any thread may call it once
// CSocket::initilization has filled the resolver texts.
void resolveHost(const TString& host, int port, TString& address, COperationFeedback* feedback, EErrorCode& status);
