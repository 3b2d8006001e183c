/*
 * Passes each lookup to a resolver held in an atomic pointer, or to the built-in one while that
 * pointer is null. With Avahi, the built-in resolver makes a poll loop, client and service
 * resolver for each call and turns the loop on the calling thread until the callback has filled
 * the caller's result or the deadline passes. Without Avahi it only resets the result.
 */
#include "platform/servicelookup.h"

#include <sys/socket.h>

#include <atomic>

#include "platform/timesource.h"

#ifdef TESSALY_HAVE_AVAHI
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#endif

namespace platform {

namespace {

std::atomic<IServiceResolver*> g_resolver{nullptr};

#ifdef TESSALY_HAVE_AVAHI

struct SResolution {
  bool done = false;
  SServiceLookup* result = nullptr;
};

void resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char*,
              const char*, const char*, const char*, const AvahiAddress* address, uint16_t, AvahiStringList*,
              AvahiLookupResultFlags, void* userData) {
  SResolution& resolution = *static_cast<SResolution*>(userData);
  // The first event settles the lookup; later ones must not add addresses or overwrite the
  // outcome.
  if (resolution.done) return;
  resolution.done = true;
  SServiceLookup& result = *resolution.result;
  if (event == AVAHI_RESOLVER_FOUND && address) {
    char text[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(text, sizeof text, address);
    result.outcome = EServiceOutcome::found;
    result.addresses.push_back({address->proto == AVAHI_PROTO_INET ? AF_INET : AF_INET6, text});
    return;
  }
  // Also reached by a found event that carries no address. Avahi's own timeout becomes -72007,
  // every other error -72000.
  const int error = avahi_client_errno(avahi_service_resolver_get_client(resolver));
  result.outcome = EServiceOutcome::failed;
  result.domain = serviceErrorNetServices;
  result.code = error == AVAHI_ERR_TIMEOUT ? kServiceErrorTimeout : kServiceErrorUnknown;
}

class CSystemResolver : public IServiceResolver {
 public:
  void resolve(const std::string& name, const std::string& type, const std::string& domain, int timeoutSeconds,
               SServiceLookup& result) override {
    // The reset sets the outcome to noClient, which is what the two early returns below leave for
    // the caller.
    result = SServiceLookup();
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) return;
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), static_cast<AvahiClientFlags>(0), nullptr,
                                           nullptr, &error);
    if (!client) {
      avahi_simple_poll_free(poll);
      return;
    }
    SResolution resolution;
    resolution.result = &result;
    AvahiServiceResolver* resolver =
        avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), type.c_str(),
                                   domain.c_str(), AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), resolved,
                                   &resolution);
    if (!resolver) {
      result.outcome = EServiceOutcome::failed;
      result.domain = serviceErrorNetServices;
      result.code = kServiceErrorUnknown;
    } else {
      CTimeSource& time = systemTime();
      // 1000LL makes the product 64-bit: 5 seconds gives a deadline 5000 ms ahead. With 0 the loop
      // never runs and the lookup ends as a timeout.
      const int64_t deadline = time.monotonicMilliseconds() + 1000LL * timeoutSeconds;
      while (!resolution.done && time.monotonicMilliseconds() < deadline) {
        // The callback runs inside this call, so `done` needs no lock. Waiting in slices of at
        // most 500 ms lets the loop recheck the clock when nothing arrives.
        if (avahi_simple_poll_iterate(poll, 500) != 0) break;
      }
      if (!resolution.done) {
        result.outcome = EServiceOutcome::failed;
        result.domain = serviceErrorNetServices;
        result.code = kServiceErrorTimeout;
      }
      avahi_service_resolver_free(resolver);
    }
    // Freed in reverse order of creation, since the client still uses the poll loop.
    avahi_client_free(client);
    avahi_simple_poll_free(poll);
  }
};

#else

class CSystemResolver : public IServiceResolver {
 public:
  void resolve(const std::string&, const std::string&, const std::string&, int, SServiceLookup& result) override {
    result = SServiceLookup();
  }
};

#endif

CSystemResolver& systemResolver() {
  static CSystemResolver resolver;
  return resolver;
}

}  // namespace

void resolveService(const std::string& name, const std::string& type, const std::string& domain, int timeoutSeconds,
                    SServiceLookup& result) {
  // Loaded once, so the null test and the call see the same pointer even if another thread swaps
  // it.
  IServiceResolver* installed = g_resolver.load();
  (installed ? *installed : static_cast<IServiceResolver&>(systemResolver()))
      .resolve(name, type, domain, timeoutSeconds, result);
}

// Ownership does not move: the installed resolver must outlive the lookups using it. Passing the
// returned pointer back restores the earlier state, null included.
IServiceResolver* setServiceResolver(IServiceResolver* resolver) { return g_resolver.exchange(resolver); }

}  // namespace platform
