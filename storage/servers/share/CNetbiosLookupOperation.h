// Turning the server of a share URL into an IPv4 address text: a dotted address stands as it is; an
// SMB server is asked for by its NetBIOS name (the lookup tool of platform/netbiostool.h); any server
// is then resolved as the AFP service of that computer on the local network
// (platform/servicelookup.h); DNS is the last resort.
//
// The lookup runs in a thread of its own so that the caller can give up on a stop request; the socket
// layer reaches it through its lookup hook (net/netbioslookup.h) once registerNetworkShareFileSystem
// has installed it.
#pragma once

#include "foundation/CCancellableOperation.h"
#include "foundation/TString.h"

class COperationFeedback;

// One lookup: `m_url` in, `m_address` out. Run through lookupNetbiosName below.
class CNetbiosLookupOperation : public CCancellableOperation {
 public:
  CNetbiosLookupOperation() = default;
  ~CNetbiosLookupOperation() override;
  // The lookup itself: address literal, NetBIOS tool (smb:// only; its failure is dropped unless it
  // was a stop), service discovery, then DNS (port 445 after the tool, else 548); the failures of the
  // last two are joined by " (AND) ".
  void run(EErrorCode& result) override;

  TString m_url;
  TString m_address;
};

namespace shares {

// Resolves the server of `url` in a CNetbiosLookupOperation, waiting in one-second steps that ask
// `feedback` (may be null: then the wait lasts until the lookup ends) whether to stop. On success
// `address` is set and the status cleared; on a stop the status holds the stop, `address` is left as
// it was, and the abandoned lookup finishes and frees itself. Any thread.
void lookupNetbiosName(const TString& url, TString& address, COperationFeedback* feedback, EErrorCode& status);

// Resolves the server of `url` as the AFP service of that computer: the text before its first "." is
// the computer's name, the text after it the domain ("local" without a "."). Waits up to 60 seconds
// (no stop check). On success `address` is the first IPv4 address found and the status cleared.
// Runs on the calling thread.
void lookupComputerName(const TString& url, TString& address, EErrorCode& status);

// The status of a failed service lookup (platform::EServiceErrorDomain `domain`, `code`), naming
// `server`. Always level 2.
void netServiceErrorStatus(int domain, int code, const TString& server, EErrorCode& status);

}  // namespace shares
