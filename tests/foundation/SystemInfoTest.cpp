#include "foundation/systeminfo.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/CSortedStringSet.h"
#include "platform/childprocess.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TimeLimits.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using platform::ESystemTool;
using testsupport::CFakeTool;

namespace {

const std::string kPrefix = "cannot respect ownership os x volume, ";

struct SOwnership {
  bool enabled = true;  // set the other way round, to see that the call sets both
  bool noEntry = true;
  EErrorCode status;
};

SOwnership ownership(bool enable, const char* volume) {
  SOwnership r;
  r.status.setFailure("old");
  enableVolumeOwnership(enable, volume, r.enabled, r.noEntry, r.status);
  return r;
}

bool noFlag(const EErrorCode& s) {
  return !s.m_bAccessDenied && !s.m_bNetwork && !s.m_bDiskFull && !s.m_bRelogin && !s.m_bNoRetry;
}

double secondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n;
}

// Waits (bounded) until the process is gone from the process table: reaped, not a zombie.
bool reapedWithin(pid_t pid, int seconds) {
  std::string entry = "/proc/" + std::to_string(pid);
  for (int i = 0; i < seconds * 100; ++i) {
    struct stat st;
    if (stat(entry.c_str(), &st) != 0) return true;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

TEST(VolumeOwnership, CheckModeReadsTheToolsAnswerInAnyCase) {
  struct SCase {
    const char* printed;
    bool enabled, noEntry;
  } cases[] = {
      {"Permissions on '/Volumes/x' are ENABLED.\\n", true, false},
      {"permissions are Enabled", true, false},
      {"No Entry Found for '/Volumes/x'.\\n", false, true},
      {"Permissions on '/Volumes/x' are disabled.\\n", false, false},
      {"", false, false},
  };
  for (const SCase& c : cases) {
    CFakeTool tool(ESystemTool::volumeOwnership, CFakeTool::record() + "printf \"" + c.printed + "\"\n");
    SOwnership r = ownership(false, "/Volumes/x");
    EXPECT_TRUE(r.status.isSuccess()) << c.printed << ": " << testsupport::text(r.status.m_message);
    EXPECT_EQ(testsupport::text(r.status.m_message), "");
    EXPECT_EQ(r.enabled, c.enabled) << c.printed;
    EXPECT_EQ(r.noEntry, c.noEntry) << c.printed;
    EXPECT_EQ(tool.recordedArguments(), (std::vector<std::string>{tool.path(), "-c", "/Volumes/x"}));
  }
}

TEST(VolumeOwnership, EnableModeSucceedsOnlyWhenTheToolIsSilent) {
  {
    CFakeTool tool(ESystemTool::volumeOwnership, CFakeTool::record() + "exit 1\n");  // the exit code is not read
    SOwnership r = ownership(true, "");
    EXPECT_TRUE(r.status.isSuccess());
    EXPECT_TRUE(r.enabled);
    EXPECT_FALSE(r.noEntry);
    // An empty path means the system's volume.
    EXPECT_EQ(tool.recordedArguments(), (std::vector<std::string>{tool.path(), "-a", "/"}));
  }
  {
    CFakeTool tool(ESystemTool::volumeOwnership, "printf 'a\\nb\\r'\n");
    SOwnership r = ownership(true, "/v");
    EXPECT_EQ(r.status.m_level, 2);
    EXPECT_EQ(testsupport::text(r.status.m_message), kPrefix + "error a;b ");
    EXPECT_TRUE(noFlag(r.status));
    EXPECT_FALSE(r.enabled);
    EXPECT_FALSE(r.noEntry);
  }
}

TEST(VolumeOwnership, ToolsThatCannotRunOrDieFail) {
  {
    testsupport::CTempFolder folder;
    platform::setToolPath(ESystemTool::volumeOwnership, folder.sub("missing"));
    SOwnership r = ownership(true, "/v");
    platform::setToolPath(ESystemTool::volumeOwnership, "");
    EXPECT_EQ(testsupport::text(r.status.m_message), kPrefix + "error can not send run bless, error 2 ;");
    EXPECT_TRUE(noFlag(r.status));
  }
  {
    CFakeTool tool(ESystemTool::volumeOwnership, "printf 'dying\\n'\nkill -KILL $$\n");
    SOwnership r = ownership(false, "/v");
    EXPECT_EQ(testsupport::text(r.status.m_message), kPrefix + "vsdbutil command failed, error dying;");
    EXPECT_EQ(r.status.m_level, 2);
    EXPECT_FALSE(r.enabled);
  }
}

TEST(VolumeOwnership, OutputLargerThanThePipeDoesNotHang) {
  CFakeTool tool(ESystemTool::volumeOwnership, "head -c 1048576 /dev/zero | tr '\\0' x\n");
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  SOwnership r = ownership(true, "/v");
  EXPECT_LT(secondsSince(start), testsupport::realTimeLimit(2.0));
  // What the tool printed beyond the first 64 KiB is read and dropped.
  EXPECT_EQ(testsupport::text(r.status.m_message), kPrefix + "error " + std::string(65536, 'x'));
}

TEST(VolumeOwnership, AToolStillRunningAfterFiveSecondsCountsAsSuccessAndIsReapedLater) {
  CFakeTool tool(ESystemTool::volumeOwnership, "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 10\n");
  int descriptors = openDescriptors();
  SOwnership r;
  int64_t waited = 0;
  {
    // The wait's five seconds pass on virtual time.
    testsupport::CFakeClock clock;
    const int64_t start = clock.monotonicMilliseconds();
    r = ownership(false, "/v");
    waited = clock.monotonicMilliseconds() - start;
  }
  EXPECT_TRUE(r.status.isSuccess()) << r.status.m_message.c_str();
  EXPECT_FALSE(r.enabled);
  EXPECT_FALSE(r.noEntry);
  EXPECT_GE(waited, 4500);
  EXPECT_LT(waited, 8000);

  std::string pidText;
  for (int i = 0; i < 500 && !(testsupport::readFileBytes(tool.file("pid"), pidText) && pidText.find('\n') != std::string::npos); ++i) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  ASSERT_FALSE(pidText.empty());
  pid_t pid = std::stoi(pidText);
  // Nobody waits on it now; once it ends, it is reaped and its pipe closed.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_TRUE(reapedWithin(pid, 5));
  for (int i = 0; i < 500 && openDescriptors() > descriptors; ++i) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(openDescriptors(), descriptors);
}

namespace {
int g_waitAnswer = 0;  // 0 another process, 1 stopped, 2 continued, 3 failing wait
pid_t fakeWait(pid_t pid, int* status, int) {
  switch (g_waitAnswer) {
    case 0: *status = 0; return pid + 100000;
    case 1: *status = (SIGSTOP << 8) | 0x7f; return pid;
    case 2: *status = 0xffff; return pid;
    default: errno = ECHILD; return -1;
  }
}
ssize_t failingRead(int, void*, size_t) {
  errno = EACCES;
  return -1;
}
}  // namespace

TEST(VolumeOwnership, UnexpectedAnswersOfTheSystemFail) {
  CFakeTool tool(ESystemTool::volumeOwnership, "exit 0\n");
  testsupport::CRecordedSleeps sleeps;
  platform::WaitFunction oldWait = platform::setToolWaitFunction(fakeWait);
  struct SCase {
    int answer;
    std::string message;
    int slept;
  } cases[] = {
      {0, "internal error - please send this to support", 1},
      {1, kPrefix + "vsdbutil command stops, error ", 0},
      {2, "internal error - please send this to support", 1},
      {3, kPrefix + "can not waitpid (" + strerror(ECHILD) + " (error " + std::to_string(ECHILD) + "))", 0},
  };
  for (const SCase& c : cases) {
    g_waitAnswer = c.answer;
    sleeps.clear();
    SOwnership r = ownership(false, "/v");
    EXPECT_EQ(testsupport::text(r.status.m_message), c.message);
    EXPECT_EQ(r.status.m_level, 2);
    EXPECT_TRUE(noFlag(r.status));
    EXPECT_FALSE(r.enabled);
    EXPECT_EQ(sleeps.totalSeconds(), c.slept) << c.answer;
  }
  platform::setToolWaitFunction(oldWait);

  // A pipe that cannot be read: the errno rule decides the flags.
  platform::ReadFunction oldRead = platform::setToolReadFunction(failingRead);
  CFakeTool talking(ESystemTool::volumeOwnership, "echo something\n");
  SOwnership r = ownership(false, "/v");
  platform::setToolReadFunction(oldRead);
  EXPECT_EQ(testsupport::text(r.status.m_message), "can not read result (" + std::string(strerror(EACCES)) + " (error " +
                                    std::to_string(EACCES) + "))");
  EXPECT_TRUE(r.status.m_bAccessDenied);
}

TEST(VolumeOwnership, TheProjectsOwnToolAnswersForMountedVolumes) {
  std::string toolPath = testsupport::toolPath("vsdbutil");
  if (access(toolPath.c_str(), X_OK) != 0) GTEST_SKIP() << "the tool is not built: " << toolPath;
  platform::setToolPath(ESystemTool::volumeOwnership, toolPath);
  // The system's volume honours owners; a folder that is no volume has no entry.
  SOwnership root = ownership(false, "/");
  EXPECT_TRUE(root.status.isSuccess()) << root.status.m_message.c_str();
  EXPECT_TRUE(root.enabled);
  SOwnership enabling = ownership(true, "/");
  EXPECT_TRUE(enabling.status.isSuccess()) << enabling.status.m_message.c_str();
  EXPECT_TRUE(enabling.enabled);
  testsupport::CTempFolder folder;
  SOwnership plain = ownership(false, folder.path().c_str());
  EXPECT_TRUE(plain.status.isSuccess());
  EXPECT_TRUE(plain.noEntry);
  EXPECT_FALSE(plain.enabled);
  platform::setToolPath(ESystemTool::volumeOwnership, "");
}

TEST(SystemInfo, ComputerNameComesFromTheMachineInformationOrTheHostName) {
  testsupport::CRedirectedSystem system;
  char host[4096] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(defaultComputerName(), host);
  EXPECT_EQ(computerName(), host);  // nothing configured

  ASSERT_EQ(mkdir((system.root() + "/etc").c_str(), 0755), 0);
  std::string file = system.root() + "/etc/machine-info";
  struct SCase {
    const char* content;
    std::string name;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Anna's \\\"Desk\\\"\"\nCHASSIS=desktop\n", "Anna's \"Desk\""},
      {"CHASSIS=laptop\n  PRETTY_HOSTNAME='Bob $HOME'\n", "Bob $HOME"},
      {"PRETTY_HOSTNAME=Plain\\ Name\n", "Plain Name"},
      {"PRETTY_HOSTNAME=\n", host},
      {"ICON_NAME=computer\n", host},
  };
  for (const SCase& c : cases) {
    ASSERT_TRUE(testsupport::writeFileBytes(file, c.content));
    EXPECT_EQ(computerName(), c.name.c_str()) << c.content;
  }
}

TEST(SystemInfo, VersionTextNamesTheSystemAndItsKernel) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  std::string expected = std::string("Mac OSX 0.0.0  (") + names.sysname + " " + names.version + " " +
                         names.machine + ")";
  EXPECT_EQ(osVersionText(), expected.c_str());
}

TEST(SystemInfo, MailAddressesFromBothAccountLists) {
  testsupport::CRedirectedSystem system;
  EXPECT_EQ(mailAccountAddresses(), "");  // no account list

  std::string folder = system.home() + "/Library/Mail/V2/MailData";
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directories(folder, error)) << error.message();
  std::string list = folder + "/Accounts.plist";
  ASSERT_TRUE(testsupport::writeFileBytes(
      list,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\"><dict>\n"
      " <key>DeliveryAccounts</key><array>\n"
      "  <dict><key>CanonicalEmailAddress</key><string>zoe@example.org</string></dict>\n"
      "  <dict><key>CanonicalEmailAddress</key><string>anna@example.org</string></dict>\n"
      "  <string>not an account</string>\n"
      "  <dict><key>CanonicalEmailAddress</key><integer>7</integer></dict>\n"
      " </array>\n"
      " <key>MailAccounts</key><array>\n"
      "  <dict><key>AccountName</key><string>x</string>"
      "<key>CanonicalEmailAddress</key><string>anna@example.org</string></dict>\n"
      "  <dict><key>CanonicalEmailAddress</key><string>B&amp;o@example.org</string></dict>\n"
      " </array>\n"
      "</dict></plist>\n"));
  EXPECT_EQ(mailAccountAddresses(), "B&o@example.org;anna@example.org;zoe@example.org;");

  CSortedStringSet set;
  userEmailAddresses("AccountName", "MailAccounts", set);
  EXPECT_EQ(set.count(), 1u);
  EXPECT_TRUE(set.contains("x"));

  // Lists that cannot be read add nothing.
  for (const char* content : {"bplist00\x01\x02", "<plist><dict><key>MailAccounts</key><array>", "<dict/>", ""}) {
    ASSERT_TRUE(testsupport::writeFileBytes(list, content));
    EXPECT_EQ(mailAccountAddresses(), "") << content;
  }
}

TEST(SystemInfo, OpenUrlRunsTheOpenerWithTheAddressOnly) {
  testsupport::CRedirectedSystem system;  // no real opener can be reached
  {
    CFakeTool opener(ESystemTool::urlOpener, CFakeTool::record());
    EErrorCode status;
    status.setFailure("old");
    // Without a scheme, or with blanks or control characters, a text is no address.
    for (const char* bad : {"https://example.org/a?b=c d", "-x", "example.org", "", "1http://x", "ht tp://x", "http://x\n"}) {
      openUrl(bad, status);
      EXPECT_EQ(testsupport::text(status.m_message), std::string("cannot open ") + bad);
      EXPECT_TRUE(noFlag(status));
    }
    EXPECT_TRUE(opener.recordedArguments().empty());
    openUrl("https://example.org/a?b=c;d", status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(opener.recordedArguments(), (std::vector<std::string>{opener.path(), "https://example.org/a?b=c;d"}));
  }
  {
    CFakeTool opener(ESystemTool::urlOpener, "exit 4\n");
    EErrorCode status;
    openUrl("mailto:support@example.org", status);
    EXPECT_EQ(testsupport::text(status.m_message), "cannot open mailto:support@example.org");
    EXPECT_EQ(status.m_level, 2);
  }
  EErrorCode status;
  openUrl("https://example.org", status);  // the fixed opener lies under the redirected root: missing
  EXPECT_EQ(testsupport::text(status.m_message), "cannot open https://example.org");
}
