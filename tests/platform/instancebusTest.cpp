// The account's instance bus on a temporary home: who counts as a running instance, what a post
// reaches, which folders are refused, and that a notice from another account is dropped.
#include "platform/instancebus.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

namespace {

// A datagram socket bound at `path`, as another instance would have it.
int bindAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

bool sendTo(const std::string& path, const std::string& notice) {
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool sent = sendto(fd, notice.data(), notice.size(), 0, reinterpret_cast<sockaddr*>(&address),
                           sizeof address) == static_cast<ssize_t>(notice.size());
  close(fd);
  return sent;
}

}  // namespace

TEST(InstanceBus, LiveStaleAndOthersSockets) {
  testsupport::CRedirectedSystem system;
  const std::string folder = system.home() + "/.tessaly-instances";
  platform::CInstanceBus bus;
  std::string reason;
  ASSERT_TRUE(bus.join(reason)) << reason;
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Alone: nobody to count and nothing posted.
  EXPECT_TRUE(bus.otherInstances().empty());
  EXPECT_EQ(bus.post("shutDownRequest", "1"), 0);

  close(bindAt(folder + "/99999991"));  // an instance that ended without leaving
  const int live = bindAt(folder + "/4242");
  const int foreign = bindAt(folder + "/4343");
  if (geteuid() == 0) {
    ASSERT_EQ(lchown((folder + "/4343").c_str(), 65534, 65534), 0);
  }
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/notes", "not an instance"));
  const auto others = bus.otherInstances();
  EXPECT_EQ(others, geteuid() == 0 ? std::vector<pid_t>{4242} : (std::vector<pid_t>{4242, 4343}));
  EXPECT_FALSE(std::filesystem::exists(folder + "/99999991"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes"));

  EXPECT_EQ(bus.post("shutDownRequest", "77"), 1);
  char received[64] = {};
  const ssize_t size = recv(live, received, sizeof received, MSG_DONTWAIT);
  EXPECT_EQ(std::string(received, size > 0 ? static_cast<size_t>(size) : 0), std::string("shutDownRequest\0" "77", 18));
  close(live);
  close(foreign);

  bus.leave();
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + std::to_string(getpid())));
}

TEST(InstanceBus, AFolderOpenToOthersOrAnothersIsRefused) {
  testsupport::CRedirectedSystem system;
  const std::string folder = system.home() + "/.tessaly-instances";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  platform::CInstanceBus bus;
  std::string reason;
  EXPECT_FALSE(bus.join(reason));
  EXPECT_NE(reason.find("belongs to another account or is open to others"), std::string::npos) << reason;
  EXPECT_FALSE(bus.joined());
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(bus.join(reason));
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + std::to_string(getpid())));
}

TEST(InstanceBus, ANoticeFromAnotherAccountIsDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  testsupport::CSystemAccount account(false);
  if (!account.ok()) GTEST_SKIP() << account.why();
  const passwd* entry = getpwnam(account.name().c_str());
  ASSERT_NE(entry, nullptr);
  testsupport::CRedirectedSystem system;
  const std::string folder = system.home() + "/.tessaly-instances";
  platform::CInstanceBus bus;
  std::string reason;
  ASSERT_TRUE(bus.join(reason)) << reason;
  // Opened up behind the bus's back, so that the other account can reach the socket at all.
  const std::string own = folder + "/" + std::to_string(getpid());
  ASSERT_EQ(chmod(system.home().c_str(), 0755), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(chmod(own.c_str(), 0777), 0);
  std::string output;
  ASSERT_TRUE(testsupport::runInChildAsAccount(entry->pw_uid, entry->pw_gid, [&] {
    return sendTo(own, std::string("shutDownRequest\0" "1", 17)) ? "sent" : "refused";
  }, output));
  EXPECT_EQ(output, "sent");
  std::string name, object;
  EXPECT_FALSE(bus.receive(300, name, object));
  // The same notice from this account comes through.
  ASSERT_TRUE(sendTo(own, std::string("shutDownRequest\0" "2", 17)));
  ASSERT_TRUE(bus.receive(2000, name, object));
  EXPECT_EQ(name, "shutDownRequest");
  EXPECT_EQ(object, "2");
}

// A wake reaches the bus's own receiver as an empty notice, so a thread waiting in receive ends its
// wait at once; a bus that was left wakes nobody.
TEST(InstanceBus, WakeGivesTheOwnReceiverAnEmptyNotice) {
  testsupport::CRedirectedSystem system;
  platform::CInstanceBus bus;
  std::string reason;
  ASSERT_TRUE(bus.join(reason)) << reason;
  EXPECT_TRUE(bus.wake());
  std::string name = "before", object = "before";
  EXPECT_TRUE(bus.receive(60000, name, object));
  EXPECT_EQ("", name);
  EXPECT_EQ("", object);
  bus.leave();
  EXPECT_FALSE(bus.wake());
}
