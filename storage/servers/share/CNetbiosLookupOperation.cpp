/*
 * Finds the IPv4 address of a share URL's server by trying several sources in turn.
 * lookupNetbiosName puts the URL into an operation on the heap and waits for it; the worker's run
 * tries the literal address, the NetBIOS tool, the service lookup and DNS until one succeeds. The
 * address passes through the operation's own field and reaches the caller after a successful end,
 * so a caller that gives up early shares no memory with the worker.
 */
#include "storage/servers/share/CNetbiosLookupOperation.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include <string>

#include "foundation/storageurl.h"
#include "net/CResolveHostOperation.h"
#include "platform/netbiostool.h"
#include "platform/servicelookup.h"

namespace {

const char kAfpService[] = "_afpovertcp._tcp";
constexpr int kResolveSeconds = 60;

// The texts of the service codes.
const char* netServicesText(int code) {
  switch (code) {
    case -72000: return "an unknown CFNetService error occurred.";
    case -72001: return "an attempt was made to use a name that is already in use.";
    case -72002: return "not used.";
    case -72003: return "a search is already in progress.";
    case -72004: return "a required argument was not provided.";
    case -72005: return "the search or service was canceled.";
    case -72006: return "invalid data was passed to a CFNetServices function.";
    case -72007: return "resolution failed because the timeout was reached.";
    default: return "a completely unknown CFNetService error occurred.";
  }
}

bool isIpv4Literal(const TString& server) {
  in_addr parsed;
  return inet_pton(AF_INET, server.c_str(), &parsed) == 1;
}

// The NetBIOS tool's answer, in its two-line form: the address after the second line's last ":" and
// one blank.
void lookupWithTool(const TString& server, TString& address, EErrorCode& status) {
  std::string output;
  // Starts as a failure, so that the output is parsed only once the tool has reported exit status
  // 0.
  int exitStatus = 1;
  platform::runNetbiosLookup(server.c_str(), output, exitStatus);
  if (exitStatus == 0) {
    const size_t firstEnd = output.find('\n');
    if (firstEnd != std::string::npos) {
      std::string second = output.substr(firstEnd + 1);
      second = second.substr(0, second.find('\n'));
      const size_t colon = second.rfind(':');
      if (colon != std::string::npos && colon + 2 <= second.size()) {
        address = second.substr(colon + 2).c_str();
        status.clear();
        return;
      }
    }
  }
  // The tool's output becomes part of the error text, so its lines are joined into one.
  for (char& c : output)
    if (c == '\n') c = ' ';
  status.setFailuref("cannot resolve computer name %s, error %s", server.c_str(), output.c_str());
  status.m_bNetwork = true;
}

}  // namespace

CNetbiosLookupOperation::~CNetbiosLookupOperation() = default;

void CNetbiosLookupOperation::run(EErrorCode& result) {
  const TString scheme = urlScheme(m_url);
  const TString server = urlServer(m_url);
  if (isIpv4Literal(server)) {
    m_address = server;
    result.clear();
    return;
  }
  // The port goes to the DNS step alone; the tool and the service lookup do not take one.
  int port = 548;
  if (scheme == "smb://") {
    lookupWithTool(server, m_address, result);
    // A stop ends the whole lookup instead of moving on to the slower sources. Another failure of
    // the tool is cleared, so that it does not show up in the joined message at the end.
    if (result.isSuccess() || result.isStopped()) return;
    result.clear();
    port = 445;
  }
  shares::lookupComputerName(m_url, m_address, result);
  if (result.isSuccess()) return;
  // DNS reports into a status of its own, so that the service lookup's failure is still there to
  // be joined with it when both fail.
  EErrorCode dns;
  resolveHost(server, port, m_address, nullptr, dns);
  if (dns.isSuccess()) {
    result.clear();
    return;
  }
  result.add(dns);
}

namespace shares {

void lookupNetbiosName(const TString& url, TString& address, COperationFeedback* feedback, EErrorCode& status) {
  // On the heap because it may outlive this call: when runAndWait answers false the worker still
  // uses it, and it must be neither read nor deleted here. After a true answer it belongs to this
  // function, which copies the address before the delete.
  CNetbiosLookupOperation* operation = new CNetbiosLookupOperation();
  operation->m_url = url;
  EErrorCode result;
  if (!CCancellableOperation::runAndWait(operation, feedback, result)) {
    status.add(result);  // the abandoned lookup frees itself
    return;
  }
  if (result.isSuccess()) address = operation->m_address;
  delete operation;
  status = result;
  if (status.isSuccess()) status.clear();
}

void lookupComputerName(const TString& url, TString& address, EErrorCode& status) {
  const TString server = urlServer(url);
  // "mac.example.org" is split into the name "mac" and the domain "example.org"; a plain "mac" is
  // looked for in "local".
  const int32_t dot = server.find('.');
  const TString name = dot >= 0 ? server.mid(0, dot) : server;
  const TString domain = dot >= 0 ? server.mid(dot + 1, server.length()) : TString("local");
  platform::SServiceLookup lookup;
  platform::resolveService(name.c_str(), kAfpService, domain.c_str(), kResolveSeconds, lookup);
  switch (lookup.outcome) {
    case platform::EServiceOutcome::noClient:
      status.setFailure("cannot lookupComputerName, cannot CFNetServiceCreate");
      return;
    case platform::EServiceOutcome::failed:
      netServiceErrorStatus(lookup.domain, lookup.code, server, status);
      return;
    case platform::EServiceOutcome::found: break;
  }
  // A service can be found and still come without an address, so this is a failure of its own.
  if (lookup.addresses.empty()) {
    status.setFailure("cannot lookupComputerName, cannot CFNetServiceGetAddressing");
    return;
  }
  for (const platform::SServiceAddress& found : lookup.addresses) {
    in_addr parsed;
    // Addresses of other families are passed over and the first IPv4 text that parses wins. A
    // computer that answers with IPv6 alone ends in the failure below the loop.
    if (found.family == AF_INET && inet_pton(AF_INET, found.text.c_str(), &parsed) == 1) {
      address = found.text.c_str();
      status.clear();
      return;
    }
  }
  status.setFailure("cannot lookupComputerName, returned length too small");
}

// The domain says how the code is to be read, as the same number means different things in
// different domains. The POSIX case leaves the flags to setErrno; the other cases set the network
// flag themselves, after the failure text.
void netServiceErrorStatus(int domain, int code, const TString& server, EErrorCode& status) {
  switch (domain) {
    case platform::serviceErrorSystemStatus:
      status.setFailure(osStatusMessage("cannot resolve computer name %s", code, server.c_str()));
      status.m_bNetwork = true;
      return;
    case platform::serviceErrorPosix:
      // The errno rule gives the flags: access denied, network, disk full.
      status.setErrno(errnoMessage("cannot resolve computer name %s", code, server.c_str()), code);
      return;
    case platform::serviceErrorNetServices:
      status.setFailuref("cannot resolve computer name %s, error: %s (code %i)", server.c_str(), netServicesText(code),
                         code);
      status.m_bNetwork = true;
      return;
    // An unknown domain has no texts to look up, so both numbers go into the message.
    default:
      status.setFailuref("cannot resolve computer name %s, (error %i, domain %i)", server.c_str(), code, domain);
      status.m_bNetwork = true;
      return;
  }
}

}  // namespace shares
