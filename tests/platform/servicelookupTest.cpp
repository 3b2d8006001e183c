// The local network's service resolution against a real discovery daemon: avahi-daemon in network and
// mount namespaces of the test's own, publishing a file server's services on its host and an SMB
// service of another host. The fakes of the share storage's tests stand in for the answers the daemon
// never gives.
#include "platform/servicelookup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/AvahiDaemon.h"

namespace {

std::string addressesOf(const platform::SServiceLookup& lookup) {
  std::string text;
  for (const platform::SServiceAddress& address : lookup.addresses)
    text += (address.family == AF_INET ? "v4 " : "other ") + address.text + ";";
  return text;
}

}  // namespace

TEST(ServiceLookup, ARealDiscoveryDaemonResolvesWhatIsPublishedAndTimesOutOnTheRest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the daemon runs in namespaces of the test's own";
  std::string why;
  if (!testsupport::avahiDaemonAvailable(why)) GTEST_SKIP() << why;
  testsupport::SAvahiPublication publication;
  publication.hostName = "tyfiler";
  publication.address = "10.77.0.2";
  publication.hosts = {{"tyother.local", "10.77.0.9"}};
  publication.services = {{"tyfiler", "_afpovertcp._tcp", 548, ""},
                          {"Tyfiler share", "_smb._tcp", 445, ""},
                          {"Tyother share", "_smb._tcp", 445, "tyother.local"}};
  const bool ran = testsupport::runWithAvahiDaemon(publication, [] {
    struct SCase {
      const char* name;
      const char* type;
      const char* addresses;
    } cases[] = {
        // The computer's name as the share storage asks for it.
        {"tyfiler", "_afpovertcp._tcp", "v4 10.77.0.2;"},
        {"Tyfiler share", "_smb._tcp", "v4 10.77.0.2;"},
        // A service whose host is another published host: that host's address.
        {"Tyother share", "_smb._tcp", "v4 10.77.0.9;"},
    };
    for (const SCase& c : cases) {
      SCOPED_TRACE(c.name);
      platform::SServiceLookup lookup;
      platform::resolveService(c.name, c.type, "local", 20, lookup);
      EXPECT_EQ(lookup.outcome, platform::EServiceOutcome::found);
      EXPECT_EQ(addressesOf(lookup), c.addresses);
    }
    // A name nobody publishes, and a published name of another type: the time-out's code.
    for (const char* type : {"_smb._tcp", "_afpovertcp._tcp"}) {
      SCOPED_TRACE(type);
      platform::SServiceLookup lookup;
      platform::resolveService(std::string(type) == "_smb._tcp" ? "nobody" : "Tyfiler share", type, "local", 2, lookup);
      EXPECT_EQ(lookup.outcome, platform::EServiceOutcome::failed);
      EXPECT_EQ(lookup.domain, platform::serviceErrorNetServices);
      EXPECT_EQ(lookup.code, platform::kServiceErrorTimeout);
      EXPECT_TRUE(lookup.addresses.empty());
    }
  }, why);
  EXPECT_TRUE(ran) << why;
}
