// The environment observer in a private mount and network namespace, the USB volume list from a
// fixture sysfs tree, and the filter of running applications by owner.
#include "app/shell/EnvironmentChanged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/userapplications.h"
#include "app/ui/Application.h"
#include "platform/clock.h"
#include "tests/support/FixtureSysfs.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace {

using testsupport::CFixtureSysfs;
using testsupport::CTempFolder;
using testsupport::CTmpfsMount;
using testsupport::writeFileBytes;

// A target that counts the calls of its action.
class CCountingTarget : public ui::Object {
 public:
  // Ties the name "environmentChanged:" to the member function, so the tests can hand the observer
  // a target and an action name instead of a function pointer. The info is built once, on the
  // first call.
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CCountingTarget>("CCountingTarget", &ui::Object::staticClassInfo())
                                          .action("environmentChanged:", &CCountingTarget::environmentChanged)
                                          .build();
    return info;
  }
  // Answers the same info through a plain ui::Object reference, where the static function of this
  // class cannot be reached.
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  void environmentChanged(ui::Object*) { ++m_calls; }
  int m_calls = 0;
};

// Turns the application's loop in `mode` until the target was called `calls` times or ten seconds
// of real time passed, then serves what is still queued; answers the count.
int serve(ui::Application& app, CCountingTarget& target, int calls, ui::RunLoopModes mode) {
  // Ten seconds in nanoseconds, on the real monotonic clock. With `calls` at 0 the waiting loop
  // below never runs, and only the three short turns after it are served.
  const int64_t deadline = platform::monotonicNanoseconds() + 10000000000LL;
  while (target.m_calls < calls && platform::monotonicNanoseconds() < deadline) app.runLoop().runOnce(mode, 0.1, nullptr);
  // Anything queued beside it is served in these turns (the loop polls its sources only when given
  // some time, and serves one source a turn).
  for (int turn = 0; turn < 3; ++turn) app.runLoop().runOnce(mode, 0.02, nullptr);
  // May be more than `calls`: the extra turns also count a second call for the same change, which
  // a test expecting exactly 1 then reports.
  return target.m_calls;
}

// Runs real mounts and link changes inside two nested namespaces, so the computer's own mounts and
// network stay as they are. The observer is made inside both, since it has to see the changes made
// there.
TEST(EnvironmentChanged, EachMountUnmountAndLinkChangeCallsTheTargetOnce) {
  std::string reason;
  // Set only by the inner call: it stays false when the network namespace could not be entered,
  // and the test is then skipped with the reason.
  bool ranInner = false;
  const bool ran = testsupport::runInOwnNetworkNamespace(
      [&] {
        ranInner = testsupport::runInOwnMountNamespace(
            [] {
              ui::Application app;
              CCountingTarget target;
              EErrorCode status;
              // The table is read through thread-self, which follows the mount namespace of the
              // calling thread; /proc/self would follow that of the process's main thread.
              std::unique_ptr<EnvironmentChanged> observer = EnvironmentChanged::environmentChanged(
                  &target, "environmentChanged:", "/proc/thread-self/mountinfo", status);
              ASSERT_TRUE(observer) << status.m_message.c_str();
              // Declared outside the steps because one step mounts the volume with emplace and a
              // later one unmounts it with reset.
              std::optional<CTmpfsMount> volume;
              std::string why;
              struct SStep {
                const char* what;
                std::function<bool()> change;
                ui::RunLoopModes mode;  // the turns that serve it
              };
              // The order matters: env0 must exist before it gets an address, and env1 before it
              // is deleted.
              const SStep steps[] = {
                  {"a volume is mounted", [&] { return volume.emplace().mounted(); }, ui::kDefaultRunLoopMode},
                  {"a link is added", [&] { return testsupport::addStandaloneLink("env0", why); },
                   ui::kDefaultRunLoopMode},
                  {"a second link is added", [&] { return testsupport::addStandaloneLink("env1", why); },
                   ui::kDefaultRunLoopMode},
                  {"an address is added while a modal window is up",
                   [&] { return testsupport::addIpv4Address("env0", "10.66.0.1", 24, why); },
                   ui::kModalPanelRunLoopMode},
                  {"the volume is unmounted",
                   [&] {
                     volume.reset();
                     return true;
                   },
                   ui::kDefaultRunLoopMode},
                  // A link without an address: deleting one with its address is two kernel messages,
                  // which a slow turn may serve apart.
                  {"a link is deleted", [&] { return testsupport::deleteLink("env1", why); },
                   ui::kDefaultRunLoopMode},
              };
              for (const SStep& step : steps) {
                // Cleared before the change, so that the count belongs to this step alone.
                target.m_calls = 0;
                ASSERT_TRUE(step.change()) << step.what << ": " << why;
                EXPECT_EQ(serve(app, target, 1, step.mode), 1) << step.what;
              }
              // After invalidate nothing reaches the target.
              observer->invalidate();
              target.m_calls = 0;
              // Both kinds of change are made again, a mount and a link, so a source still
              // connected after invalidate would show in the count.
              volume.emplace();
              ASSERT_TRUE(testsupport::addStandaloneLink("env2", why)) << why;
              EXPECT_EQ(serve(app, target, 0, ui::kDefaultRunLoopMode), 0);
              volume.reset();
            },
            reason);
      },
      reason);
  if (!ran || !ranInner) GTEST_SKIP() << reason;
}

TEST(EnvironmentChanged, WithoutATableOrAnApplicationThereIsNoObserver) {
  CCountingTarget target;
  EErrorCode status;
  // Must come before the application below is constructed, as the expected message is the one for
  // no running application.
  EXPECT_FALSE(EnvironmentChanged::environmentChanged(&target, "environmentChanged:", status));
  EXPECT_EQ(std::string(status.m_message.c_str()), "cannot observe the environment, no application runs");
  ui::Application app;
  status.clear();
  EXPECT_FALSE(EnvironmentChanged::environmentChanged(&target, "environmentChanged:", "/nonexistent/mountinfo", status));
  EXPECT_EQ(std::string(status.m_message.c_str()), "cannot observe the environment, No such file or directory");
  status.clear();
  // The observer is a temporary and ends with this statement, while the target and the application
  // still exist.
  EXPECT_TRUE(EnvironmentChanged::environmentChanged(&target, "environmentChanged:", status));
}

TEST(EnvironmentChanged, EjectableMediaAreTheMountedUsbVolumes) {
  CFixtureSysfs sysfs;
  sysfs.disk("sda", "0");
  sysfs.partition("sda", "sda1", "8:1");
  sysfs.disk("sdb", "1", nullptr, testsupport::kUsbBus);
  sysfs.partition("sdb", "sdb1", "8:17", testsupport::kUsbBus);
  sysfs.disk("sdc", "1");  // removable, but inside the computer
  sysfs.partition("sdc", "sdc1", "8:33");
  sysfs.disk("sdd", "dir", nullptr, testsupport::kUsbBus);
  sysfs.partition("sdd", "sdd1", "8:49", testsupport::kUsbBus);
  CTempFolder folder;
  const std::string table = folder.sub("mountinfo");
  // The third field, such as 8:17, matches a mount to the partition with that device number in the
  // fixture tree. The \040 is mountinfo's octal escape for a space, so the path is expected back
  // as "My Stick".
  ASSERT_TRUE(writeFileBytes(table,
                             "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                             "30 22 8:33 / /media/u/CARD rw - vfat /dev/sdc1 rw\n"
                             "31 22 8:17 / /media/u/My\\040Stick rw - vfat /dev/sdb1 rw\n"
                             "32 22 8:49 / /media/u/Unreadable rw - vfat /dev/sdd1 rw\n"
                             "a line that is no mount\n"));
  array<TString> media = EnvironmentChanged::getListOfEjectableMedia(sysfs.root(), table);
  ASSERT_EQ(media.count(), 1u);
  EXPECT_STREQ(media[0].c_str(), "/media/u/My Stick");
  // A table that cannot be opened gives an empty list.
  EXPECT_EQ(EnvironmentChanged::getListOfEjectableMedia(sysfs.root(), folder.sub("none")).count(), 0u);
}

TEST(UserApplications, OnlyTheProcessesOfThisAccountAreKeptInTheirOrder) {
  CTempFolder proc;
  const uid_t own = getuid();
  struct SProcess {
    pid_t pid;
    std::string status;
  };
  // The first number after Uid: is the real user id, and it decides: 202 has only its effective id
  // in common with this account and is dropped, while 204 runs with effective id 0 and is kept.
  const SProcess processes[] = {
      {201, "Name:\tmine\nUid:\t" + std::to_string(own) + "\t" + std::to_string(own) + "\t0\t0\n"},
      {202, "Name:\tother\nUid:\t" + std::to_string(own + 1) + "\t" + std::to_string(own) + "\t0\t0\n"},
      {203, "Name:\tbroken\n"},
      {204, "Name:\tmine too\nUid:\t" + std::to_string(own) + "\t0\t0\t0\n"},
  };
  for (const SProcess& p : processes) {
    ASSERT_EQ(mkdir(proc.sub(std::to_string(p.pid)).c_str(), 0755), 0);
    ASSERT_TRUE(writeFileBytes(proc.sub(std::to_string(p.pid) + "/status"), p.status));
  }
  // Of the eight entries, 0, -5 and 299 have no folder here, 203 has no Uid line and 202 belongs
  // to another account. The repeated 204 stays twice, so the answer is 204, 201, 204.
  EXPECT_EQ(filterUserApplications({204, 0, 202, 201, -5, 203, 299, 204}, proc.path()),
            (std::vector<pid_t>{204, 201, 204}));
  // The real /proc: this process is its own account's.
  EXPECT_EQ(filterUserApplications({getpid()}), std::vector<pid_t>{getpid()});
}

}  // namespace
