/*
 * Passes computer name lookups to a replaceable function held in one atomic pointer. The pointer
 * is never null, so a lookup can call it unchecked, even while another thread swaps it.
 */
#include "net/netbioslookup.h"

#include <atomic>

#include "net/CResolveHostOperation.h"

namespace {

void defaultLookup(const TString& url, TString& address, COperationFeedback* feedback, EErrorCode& status) {
  TString name = url;
  const int32_t scheme = name.find("://");
  if (scheme >= 0) name = name.mid(scheme + 3, name.length());
  resolveHost(name + ".local", 548, address, feedback, status);
  // A stop (or any failure that is not the resolver's) stands as it is.
  if (status.isSuccess() || !status.m_bNetwork) return;
  status.setFailuref("cannot resolve computer name %s", name.c_str());
  status.m_bNetwork = true;
}

std::atomic<LookupNetbiosNameFunction> g_lookup{&defaultLookup};

}  // namespace

void lookupNetbiosName(const TString& url, TString& address, COperationFeedback* feedback, EErrorCode& status) {
  g_lookup.load()(url, address, feedback, status);
}

LookupNetbiosNameFunction setLookupNetbiosName(LookupNetbiosNameFunction function) {
  return g_lookup.exchange(function ? function : &defaultLookup);
}
