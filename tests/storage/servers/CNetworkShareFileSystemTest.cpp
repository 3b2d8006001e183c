// The share storage on the stand-in mounter (tests/support/CFolderShareMounter.h) and on tmpfs mounts
// posing as mounted shares: name lookups, mountDriveNow, the mount registry and its refusals.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "net/netbioslookup.h"
#include "platform/servicelookup.h"
#include "storage/servers/share/CNetbiosLookupOperation.h"
#include "storage/servers/share/CNetworkShareFileSystem.h"
#include "storage/servers/share/mountDriveNow.h"
#include "tests/support/CFolderShareMounter.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeTool.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TmpfsMount.h"

using testsupport::CFakeTool;
using testsupport::CFolderShareMounter;

namespace {

// The local network's service discovery, answering what a test sets and recording what it was asked.
class CFakeServiceResolver : public platform::IServiceResolver {
 public:
  // Installs itself as the process-wide resolver and keeps the one it replaced, which the
  // destructor puts back. Nested fakes must therefore end in reverse order of creation, as scoped
  // locals do.
  CFakeServiceResolver() { m_previous = platform::setServiceResolver(this); }
  ~CFakeServiceResolver() override { platform::setServiceResolver(m_previous); }
  // Records the question as "name type domain" separated by spaces, then copies the prepared
  // answer over the whole result. The unnamed int is ignored, so a lookup through this fake
  // returns at once.
  void resolve(const std::string& name, const std::string& type, const std::string& domain, int,
               platform::SServiceLookup& result) override {
    m_asked.push_back(name + " " + type + " " + domain);
    result = m_answer;
  }
  // Left untouched, this is a default SServiceLookup, neither found nor failed by a code; the
  // address test expects the "cannot CFNetServiceCreate" text for it.
  platform::SServiceLookup m_answer;
  std::vector<std::string> m_asked;

 private:
  platform::IServiceResolver* m_previous = nullptr;
};

// The domain set here is the error's domain, which decides how the code is turned into text; it is
// not a DNS domain.
platform::SServiceLookup serviceFailure(int code) {
  platform::SServiceLookup lookup;
  lookup.outcome = platform::EServiceOutcome::failed;
  lookup.domain = platform::serviceErrorNetServices;
  lookup.code = code;
  return lookup;
}

// The address stays text and the family is given separately, so a test can offer an IPv6 answer
// that an IPv4 caller has to refuse.
platform::SServiceLookup serviceFound(int family, const char* address) {
  platform::SServiceLookup lookup;
  lookup.outcome = platform::EServiceOutcome::found;
  lookup.addresses.push_back({family, address});
  return lookup;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Copies the message into a std::string so that the checks compare characters, not pointers, and
// can search in it.
std::string text(const EErrorCode& status) { return status.m_message.c_str(); }

}  // namespace

// Runs the name lookup through its sources in order: a numeric address, the NetBIOS tool for smb,
// service discovery, then DNS. An error shows up only when the last source fails too, with the
// discovery and DNS texts joined by "(AND)".
TEST(ShareNameLookup, AddressesToolsDiscoveryAndDns) {
  // The script logs its arguments, then answers by the second one, the computer name. Only NAS is
  // known; another name prints the failure line and exits with 1.
  const std::string tool = CFakeTool::record() +
                           "case \"$2\" in NAS) echo \"querying NAS\"; echo \"198.51.100.7 NAS<20>\";; "
                           "*) echo \"name_query failed to find name $2\"; exit 1;; esac\n";
  struct SCase {
    const char* url;
    platform::SServiceLookup discovery;
    const char* address;  // null: a failure
    const char* message;  // the failure's text, or its beginning
    // Zero means the tool must not be started at all.
    int toolRuns;
  };
  // The two numeric hosts come back unchanged although discovery is set to fail, which shows that
  // they need no lookup.
  const SCase cases[] = {
      {"smb://192.0.2.9/share", serviceFailure(-72007), "192.0.2.9", "", 0},
      {"afp://192.0.2.9/share", serviceFailure(-72007), "192.0.2.9", "", 0},
      {"smb://NAS/share", serviceFailure(-72007), "198.51.100.7", "", 1},
      // The tool's failure is dropped; discovery answers.
      {"smb://mac/share", serviceFound(AF_INET, "192.0.2.44"), "192.0.2.44", "", 1},
      // Both fail: DNS finds the name.
      {"smb://localhost/share", serviceFailure(-72007), "127.0.0.1", "", 1},
      // AFP never asks the tool; discovery and DNS fail together.
      {"afp://no-such-host.invalid/x", serviceFailure(-72007), nullptr,
       "cannot resolve computer name no-such-host.invalid, error: resolution failed because the timeout was "
       "reached. (code -72007) (AND) ",
       0},
      {"afp://no-such-host.invalid/x", serviceFound(AF_INET6, "2001:db8::1"), nullptr,
       "cannot lookupComputerName, returned length too small (AND) ", 0},
      {"afp://no-such-host.invalid/x", platform::SServiceLookup(), nullptr,
       "cannot lookupComputerName, cannot CFNetServiceCreate (AND) ", 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.url);
    // A new tool and resolver for each case, so the recorded arguments belong to this case alone.
    CFakeTool fake(platform::ESystemTool::netbiosLookup, tool);
    CFakeServiceResolver resolver;
    resolver.m_answer = c.discovery;
    // A marker value, so that an address the lookup never wrote cannot pass for a result.
    TString address = "unset";
    EErrorCode status;
    shares::lookupNetbiosName(c.url, address, nullptr, status);
    // One run of the tool records three arguments: a case with one run expects 3, a case with none
    // expects 0.
    EXPECT_EQ(static_cast<int>(fake.recordedArguments().size()), 3 * c.toolRuns);
    if (c.address) {
      EXPECT_TRUE(status.isSuccess()) << text(status);
      EXPECT_EQ(std::string(address.c_str()), c.address);
    } else {
      EXPECT_TRUE(status.isFailure());
      // rfind with position 0 can match only at the start, so this is a "begins with" test. The
      // expected texts end at "(AND) " because the DNS error after it depends on the system.
      EXPECT_EQ(text(status).rfind(c.message, 0), 0u) << text(status);
      EXPECT_TRUE(status.m_bNetwork);
    }
  }
}

// Checks only what discovery is asked. The host is cut at its first dot: mac.example.org becomes
// the name mac in the domain example.org, while a plain mac is looked for in the domain local.
TEST(ShareNameLookup, DiscoveryNamesTheComputerAndItsDomain) {
  CFakeServiceResolver resolver;
  resolver.m_answer = serviceFound(AF_INET, "192.0.2.1");
  TString address;
  EErrorCode status;
  shares::lookupComputerName("afp://mac.example.org/share", address, status);
  shares::lookupComputerName("afp://mac/share", address, status);
  EXPECT_EQ(resolver.m_asked, (std::vector<std::string>{"mac _afpovertcp._tcp example.org", "mac _afpovertcp._tcp local"}));
}

TEST(ShareNameLookup, AStopReturnsAtOnceAndTheLookupFreesItself) {
  // The tool sleeps for 3 seconds, so returning in under 2 proves that the caller did not wait for
  // it to end.
  CFakeTool fake(platform::ESystemTool::netbiosLookup, "sleep 3\n");
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(1);
  feedback.setStopLevel(EErrorCode::levelStopped | EErrorCode::levelFailure);
  TString address = "unset";
  EErrorCode status;
  const auto start = std::chrono::steady_clock::now();
  shares::lookupNetbiosName("smb://SLOW/share", address, &feedback, status);
  EXPECT_LT(secondsSince(start), 2.0);
  EXPECT_TRUE(status.isStopped());
  // A stopped lookup leaves the caller's address as it was.
  EXPECT_EQ(std::string(address.c_str()), "unset");
}

TEST(ShareNameLookup, ServiceErrorTexts) {
  struct SCase {
    int domain;
    int code;
    const char* message;
    bool network;
    bool denied;
  };
  // Expected texts that end in "(" leave out the system's own wording for the errno. EACCES counts
  // as access denied and not as a network failure, ECONNREFUSED the other way round. A domain
  // without known texts, such as 99, is reported by its bare numbers.
  const SCase cases[] = {
      {platform::serviceErrorNetServices, -72005, "cannot resolve computer name srv, error: the search or service was canceled. (code -72005)", true, false},
      {platform::serviceErrorNetServices, -1, "cannot resolve computer name srv, error: a completely unknown CFNetService error occurred. (code -1)", true, false},
      {platform::serviceErrorPosix, EACCES, "cannot resolve computer name srv (", false, true},
      {platform::serviceErrorPosix, ECONNREFUSED, "cannot resolve computer name srv (", true, false},
      {platform::serviceErrorSystemStatus, -36, "cannot resolve computer name srv (unknown error -36)", true, false},
      {99, 7, "cannot resolve computer name srv, (error 7, domain 99)", true, false},
  };
  for (const SCase& c : cases) {
    EErrorCode status;
    shares::netServiceErrorStatus(c.domain, c.code, "srv", status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(text(status).rfind(c.message, 0), 0u) << text(status);
    EXPECT_EQ(status.m_bNetwork, c.network) << c.message;
    EXPECT_EQ(status.m_bAccessDenied, c.denied) << c.message;
  }
}

TEST(MountDriveNow, TheUserPartStaysInTheShareUrlNotInTheMount) {
  CFolderShareMounter mounter;
  SMountedShare mounted;
  // Preset to the wrong value, so the check below shows that a new mount clears the flag instead
  // of leaving it alone.
  mounted.m_bFoundMounted = true;
  EErrorCode status;
  mountDriveNow("smb://bob@192.0.2.10/my share/a/b", "bob", "secret", mounted, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  EXPECT_FALSE(mounted.m_bFoundMounted);
  EXPECT_EQ(std::string(mounted.m_shareUrl.c_str()), "smb://bob@192.0.2.10/my share");
  // The mounter gets the share alone: the folders a/b are cut off, the user is passed separately,
  // and the space is escaped as %20. The share URL kept in the result has the user and the plain
  // space.
  EXPECT_EQ(mounter.mountedUrls(), (std::vector<std::string>{"smb://192.0.2.10/my%20share"}));
  EXPECT_EQ(mounter.users(), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(std::string(mounted.m_mountPoint.c_str()), mounter.mountPoints().at(0));
}

TEST(MountDriveNow, SharesMountedBeforeAreFoundAfterUnescaping) {
  struct SCase {
    const char* source;
    const char* location;
  };
  const SCase cases[] = {
      {"//127.0.0.1/pre", "smb://127.0.0.1/pre/backups"},
      {"smb://user@127.0.0.1/pre x", "smb://127.0.0.1/pre x"},
      {"smb://127.0.0.1/pre%20y", "smb://someone@127.0.0.1/pre y/a"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.source);
    testsupport::CTmpfsMount mount(1 << 20, c.source);
    // Mounting tmpfs needs rights that the test's user may lack, so the test is skipped then, not
    // failed.
    if (!mount.mounted()) GTEST_SKIP() << mount.reason();
    CFolderShareMounter mounter;
    SMountedShare mounted;
    EErrorCode status;
    mountDriveNow(c.location, "", "", mounted, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_TRUE(mounted.m_bFoundMounted);
    EXPECT_EQ(std::string(mounted.m_mountPoint.c_str()), mount.path());
    // No mount request reached the mounter, so the existing mount was really reused.
    EXPECT_TRUE(mounter.mountedUrls().empty());
  }
}

TEST(MountDriveNow, FailedMountsSayWhy) {
  struct SCase {
    const char* location;
    int mountError;
    const char* message;
    bool network;
    bool denied;
  };
  // The messages contain Linux errno values: EACCES is 13 and EHOSTUNREACH is 113. The AFP case
  // sets no mount error, since the refusal comes from the scheme.
  const SCase cases[] = {
      // A refused login is no network failure: the retry rule must not repeat it.
      {"smb://192.0.2.10/share", EACCES, "cannot mount network share smb://192.0.2.10/share, error 13 (", false, true},
      {"smb://192.0.2.10/share", EHOSTUNREACH, "cannot mount network share smb://192.0.2.10/share, error 113 (", true,
       false},
      {"afp://127.0.0.1/home", 0, "AFP shares cannot be mounted on this system", false, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.location);
    CFolderShareMounter mounter;
    mounter.failMounts(c.mountError);
    SMountedShare mounted;
    EErrorCode status;
    mountDriveNow(c.location, "user", "wrong", mounted, nullptr, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(text(status).rfind(c.message, 0), 0u) << text(status);
    EXPECT_EQ(status.m_bNetwork, c.network);
    EXPECT_EQ(status.m_bAccessDenied, c.denied);
    // The password given above must not leak into the error text.
    EXPECT_EQ(text(status).find("wrong"), std::string::npos);
  }
}

// Uses the real clock: the mount never finishes, so only the feedback's stop can end the call
// within a second.
TEST(MountDriveNow, AStopEndsTheWaitAtOnce) {
  CFolderShareMounter mounter;
  mounter.hangMounts(true);
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(2);
  SMountedShare mounted;
  EErrorCode status;
  const auto start = std::chrono::steady_clock::now();
  mountDriveNow("smb://192.0.2.10/share", "", "", mounted, &feedback, status);
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(text(status), "stopped");
}

// A mount that never answers is cancelled once 31 seconds have passed on the clock, not before.
TEST(MountDriveNow, AMountWithoutAnswerTimesOutAfter31Seconds) {
  CFolderShareMounter mounter;
  mounter.hangMounts(true);
  // Must exist before the call below, so that the 31 seconds pass on this clock and the test does
  // not really wait.
  testsupport::CFakeClock clock;
  const int64_t start = clock.monotonicMicroseconds();
  SMountedShare mounted;
  EErrorCode status;
  mountDriveNow("smb://192.0.2.10/share/backups", "", "", mounted, nullptr, status);
  const int64_t waited = clock.monotonicMicroseconds() - start;
  EXPECT_EQ(text(status), "cannot mount network share smb://192.0.2.10/share, timeout");
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(status.m_bNetwork);
  // In microseconds: the wait must be at least 31,000,000 and less than 32,000,000, so the timeout
  // may overshoot by less than one second.
  EXPECT_GE(waited, int64_t{31} * 1000000);
  EXPECT_LT(waited, int64_t{32} * 1000000);
  // The request is recorded even though it never finished, while no mount point came of it. A
  // single entry also shows that the timeout was not followed by another attempt.
  EXPECT_EQ(mounter.mountedUrls().size(), 1u);
  EXPECT_TRUE(mounter.mountPoints().empty());
}

// Objects that use the same share hold counted references to one registered mount. The user in the
// URL does not make it another share, and only the last destroy unmounts it.
TEST(CNetworkShareFileSystem, OneMountForEveryUserOfAShare) {
  // Declared before the file systems and so destroyed after them; their unmounts go through it.
  CFolderShareMounter mounter;
  testsupport::CRecordingFeedback feedback;
  CNetworkShareFileSystem first, second;
  first.setup(CStorageLocation("smb://bob@192.0.2.10/share/backups"), "bob", "secret");
  first.setFeedback(&feedback);
  second.setup(CStorageLocation("smb://192.0.2.10/share/other"), "", "");
  EErrorCode status;
  // The first request for a local path does the mounting; setup alone only stores the location and
  // login.
  const TString root = first.localPath("smb://bob@192.0.2.10/share", &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  ASSERT_EQ(mounter.mountPoints().size(), 1u);
  const std::string mountPoint = mounter.mountPoints()[0];
  EXPECT_EQ(std::string(root.c_str()), mountPoint);
  EXPECT_EQ(feedback.messages().at(0).second, "Connecting to 192.0.2.10 with username: bob");

  // Written without a user, yet it gets the folder that the first object mounted, with the rest of
  // the path appended.
  EXPECT_EQ(std::string(second.localPath("smb://192.0.2.10/share/other/x", nullptr, status).c_str()),
            mountPoint + "/other/x");
  std::unique_ptr<CBaseFileSystem> clone(first.clone());
  auto* cloned = static_cast<CNetworkShareFileSystem*>(clone.get());
  EXPECT_EQ(std::string(cloned->localPath("smb://bob@192.0.2.10/share/b", nullptr, status).c_str()), mountPoint + "/b");
  // The first object, the second and the clone hold one reference each.
  EXPECT_EQ(CNetworkShareFileSystem::registeredReferences(mountPoint.c_str()), 3);
  EXPECT_EQ(mounter.mountPoints().size(), 1u);

  first.destroy(status);
  EXPECT_TRUE(status.isSuccess());
  // Two of the three references are gone now, so the mount has to stay.
  cloned->destroy(status);
  EXPECT_TRUE(mounter.unmounted().empty());
  EXPECT_EQ(CNetworkShareFileSystem::registeredReferences(mountPoint.c_str()), 1);
  second.destroy(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(mounter.unmounted(), std::vector<std::string>{mountPoint});
  EXPECT_EQ(CNetworkShareFileSystem::registeredReferences(mountPoint.c_str()), 0);
  // Released and unbound: a second destroy has nothing to do.
  second.destroy(status);
  EXPECT_TRUE(status.isSuccess());
}

// A share that was found mounted belongs to someone else: it is used, but destroy must not unmount
// it.
TEST(CNetworkShareFileSystem, ASharesMountedBeforeStaysMounted) {
  testsupport::CTmpfsMount mount(1 << 20, "//127.0.0.1/kept");
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  CFolderShareMounter mounter;
  CNetworkShareFileSystem fs;
  fs.setup(CStorageLocation("smb://127.0.0.1/kept/backups"), "", "");
  // Starts as true, so the false expected below must have been written by createFolder.
  bool existed = true;
  EErrorCode status;
  fs.createFolder("smb://127.0.0.1/kept/backups", existed, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  EXPECT_FALSE(existed);
  struct stat st;
  EXPECT_EQ(stat((mount.path() + "/backups").c_str(), &st), 0);
  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(mounter.mountedUrls().empty());
  EXPECT_TRUE(mounter.unmounted().empty());
}

TEST(CNetworkShareFileSystem, LocationsOutsideTheBoundShareAreRefused) {
  CFolderShareMounter mounter;
  CNetworkShareFileSystem fs;
  fs.setup(CStorageLocation("smb://192.0.2.10/share"), "", "");
  EErrorCode status;
  fs.localPath("smb://192.0.2.10/share/a", nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  struct SCase {
    const char* location;
    const char* message;
  };
  // The name share2 begins with share, so comparing plain prefixes would accept it and append
  // "2/a" to the mount point.
  const SCase cases[] = {
      {"smb://10.0.0.1/share/a",
       "cannot request mount point for 10.0.0.1/share, because this mount point is already in use for 192.0.2.10/share"},
      // Another share of the bound server would land beside the mount point.
      {"smb://192.0.2.10/share2/a",
       "cannot request mount point for 192.0.2.10/share2, because this mount point is already in use for "
       "192.0.2.10/share"},
  };
  for (const SCase& c : cases) {
    const TString local = fs.localPath(c.location, nullptr, status);
    EXPECT_TRUE(local.isEmpty());
    EXPECT_EQ(text(status), c.message);
  }
  CNetworkShareFileSystem unbound;
  unbound.setup(CStorageLocation("smb:///share"), "", "");
  unbound.localPath("smb:///share/a", nullptr, status);
  EXPECT_EQ(text(status), "server name cannot be empty");
  // Still only the first request: neither the refused locations nor the empty server name got as
  // far as the mounter.
  EXPECT_EQ(mounter.mountedUrls().size(), 1u);
  fs.destroy(status);
}

// The reference is given up even when the unmount fails. Otherwise the registry would keep a
// record that no object owns, and later users of the share would be counted on top of it.
TEST(CNetworkShareFileSystem, ABusyUnmountStillReleasesTheRecord) {
  CFolderShareMounter mounter;
  mounter.failUnmounts(EBUSY);
  CNetworkShareFileSystem fs;
  fs.setup(CStorageLocation("smb://192.0.2.10/share"), "", "");
  EErrorCode status;
  const TString first = fs.localPath("smb://192.0.2.10/share", nullptr, status);
  fs.destroy(status);
  EXPECT_EQ(text(status).rfind("cannot destroy network filesystem, cannot unmount network drive, error (", 0), 0u)
      << text(status);
  EXPECT_EQ(CNetworkShareFileSystem::registeredReferences(first), 0);
  // A failed mount leaves the object unbound; the next operation tries again.
  mounter.failMounts(EHOSTUNREACH);
  fs.localPath("smb://192.0.2.10/share", nullptr, status);
  EXPECT_TRUE(status.isFailure());
  mounter.failMounts(0);
  const TString second = fs.localPath("smb://192.0.2.10/share", nullptr, status);
  // The status still held the failure of the call before, so this also shows that a successful
  // call clears it.
  EXPECT_TRUE(status.isSuccess());
  // With the old record released, the share is mounted anew on another folder instead of reusing
  // the one whose unmount failed.
  EXPECT_NE(std::string(first.c_str()), second.c_str());
  mounter.failUnmounts(0);
  fs.destroy(status);
  EXPECT_TRUE(status.isSuccess());
}

TEST(CNetworkShareFileSystem, ReadyIsPendingThenReportsTheLookup) {
  CNetworkShareFileSystem fs;
  fs.setup(CStorageLocation("smb://192.0.2.10/share"), "", "");
  bool ready = false;
  EErrorCode status;
  fs.ready("smb://192.0.2.10/share", ready, status);
  EXPECT_EQ(status.m_level, EErrorCode::levelPending);
  const auto start = std::chrono::steady_clock::now();
  // Polls every 10 milliseconds and gives up after 10 seconds, so a lookup that never ends fails
  // the checks below instead of hanging the run.
  do {
    usleep(10000);
    fs.ready("smb://192.0.2.10/share", ready, status);
  } while (status.m_level == EErrorCode::levelPending && secondsSince(start) < 10);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(ready);
}

TEST(CNetworkShareFileSystem, TheFactoryMakesItForBothSchemes) {
  EXPECT_EQ(CNetworkShareFileSystem().type(), 15);
  // Exactly the bits 0x100000 and 0x400; a capability added to or taken from the class has to be
  // changed here too.
  EXPECT_EQ(CNetworkShareFileSystem().capabilities(), 0x100400u);
  registerNetworkShareFileSystem();
  // An afp location still gets its file system object; the refusal comes only when the share is to
  // be mounted.
  for (const char* url : {"smb://h/share", "afp://h/share"}) {
    EErrorCode status;
    std::unique_ptr<CBaseFileSystem> made(createFileSystem(CStorageLocation(url), status));
    EXPECT_TRUE(status.isSuccess());
    // The cast gives null for another class as well as for a missing object, so both fail here.
    EXPECT_NE(dynamic_cast<CNetworkShareFileSystem*>(made.get()), nullptr) << url;
  }
  // The factory table and the lookup hook outlive this test, so both are set to null for the tests
  // that run later in the same process.
  registerFileSystemFactory("smb://", nullptr);
  setLookupNetbiosName(nullptr);
}
