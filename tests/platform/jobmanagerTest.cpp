/*
 * Takes the job manager from reading a helper's job description out of an ELF section to
 * installing the helper and running it under a supervisor process or through systemctl. The tests
 * of parsing and of ownership work on single files; the others bless a bundle into a root of their
 * own, set up by CJobRoot, and then look at the installed files, the recorded state and the
 * running processes until the job is removed. Refusals are checked by their error text and mostly
 * by code, and partly by what must not exist on disk. Tests that change owners or install need
 * root and are skipped otherwise.
 */
#include "platform/jobmanager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/authorization.h"
#include "platform/elfsection.h"
#include "platform/toolpaths.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/JobRoot.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"

using namespace platform;
using testsupport::CFakeTool;
using testsupport::CJobRoot;
using testsupport::CTempFolder;

namespace {

// The label is also a file name: the helper in the bundle, its installed copy, the property list,
// the systemd unit and the state file are all named after it.
const std::string kLabel = "com.tessaly.wardend";
const std::string kBundle = testsupport::bundleDir();
// Starts with the value of kBundle, so it has to stay below it: such globals are initialised in
// the order in which they are defined.
const std::string kBundleHelper = kBundle + "/Contents/Library/LaunchServices/com.tessaly.wardend";
const std::string kSupervisor = testsupport::toolPath("supervisor");

// The result of the read is not passed on, so a caller notices a failed read only by the text it
// gets back.
std::string readFile(const std::string& path) {
  std::string bytes;
  testsupport::readFileBytes(path, bytes);
  return bytes;
}

// A copy of a small ELF program with a section "__launchd_plist" holding `description` (none when
// `description` is null).
std::string helperWithDescription(const CTempFolder& folder, const std::string& name, const std::string* description) {
  const std::string path = folder.sub(name);
  EXPECT_TRUE(testsupport::runTool({"cp", "/bin/true", path}));
  if (description) {
    // objcopy takes the contents of a new section from a file, so the description is first written
    // beside the program. With no output name given, objcopy then changes the copy in place.
    const std::string text = folder.sub(name + ".section");
    EXPECT_TRUE(testsupport::writeFileBytes(text, *description));
    EXPECT_TRUE(testsupport::runTool({"objcopy", "--add-section", "__launchd_plist=" + text, path}));
  }
  return path;
}

// The arrays are the value of a second key, after a correct label, and are properly closed. 1000
// levels add 15000 bytes (7 to open and 8 to close each), well below the size limit, so depth
// alone is left as the ground for refusal.
std::string nested(int levels) {
  std::string text = "<?xml version=\"1.0\"?><plist><dict><key>Label</key><string>com.tessaly.wardend</string><key>x</key>";
  for (int i = 0; i < levels; ++i) text += "<array>";
  for (int i = 0; i < levels; ++i) text += "</array>";
  return text + "</dict></plist>";
}

// Only answers the question. The skip stands in the tests themselves because GTEST_SKIP returns
// from the function it is written in.
bool requireRoot() { return geteuid() == 0; }

}  // namespace

TEST(JobManager, TheHelpersJobDescriptionIsReadFromItsSectionWithinBounds) {
  {
    // The daemon as it was built, so this block checks the description it really carries, while
    // the table below uses made ones.
    const int fd = open(testsupport::wardendProgram(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SPropertyListValue job;
    std::string reason;
    EXPECT_TRUE(readJobDescription(fd, kLabel, job, reason)) << reason;
    close(fd);
    // An ASSERT, because the next line dereferences what find returns, which is null for a key
    // that is not there.
    ASSERT_NE(job.find("RunAtLoad"), nullptr);
    // A property list writes a boolean as an empty element, so its value is the element's name; a
    // string has its value in the text.
    EXPECT_EQ(job.find("RunAtLoad")->element, "true");
    EXPECT_EQ(job.find("StandardOutPath")->text, "/var/log/wardend.log");
  }
  CTempFolder folder;
  const std::string good = "<?xml version=\"1.0\"?>\n<plist><dict><key>Label</key><string>com.tessaly.wardend</string></dict></plist>\n";
  const std::string malformed = "<plist><dict><key>Label</key><string>com.tessaly.wardend</dict>";
  const std::string otherLabel = "<plist><dict><key>Label</key><string>org.example.other</string></dict></plist>";
  const std::string array = "<plist><array><string>com.tessaly.wardend</string></array></plist>";
  // Blanks after the closing tag are still well-formed XML, so the size is what gets this one
  // refused: the 65536 blanks reach the limit by themselves and the description comes on top.
  const std::string oversized = good + std::string(kMaxJobDescriptionSize, ' ');
  const std::string deep = nested(1000);
  // Adding a char appends one zero byte. The literal "\0" would append nothing, as it reads as an
  // empty C string.
  const std::string withZero = good + '\0';
  struct SCase {
    const char* name;
    const std::string* description;
    bool accepted;
    const char* reason;
  };
  const SCase cases[] = {
      {"good", &good, true, ""},
      {"zero", &withZero, true, ""},  // as the daemon carries it: a C string
      {"missing", nullptr, false, "no section __launchd_plist"},
      {"malformed", &malformed, false, "no readable property list"},
      {"deep", &deep, false, "no readable property list"},
      {"oversized", &oversized, false, "is larger than 65536 bytes"},
      {"label", &otherLabel, false, "not the one of com.tessaly.wardend"},
      {"array", &array, false, "no dictionary"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = helperWithDescription(folder, c.name, c.description);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    SPropertyListValue job;
    std::string reason;
    EXPECT_EQ(readJobDescription(fd, kLabel, job, reason), c.accepted);
    close(fd);
    // Accepted rows have an empty reason, which find locates in whatever text there is, so this
    // line says something about the refused rows alone.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(JobManager, TheElfReaderRefusesBrokenImages) {
  std::string image;
  ASSERT_TRUE(testsupport::readFileBytes(testsupport::wardendProgram(), image));
  // Long enough for the whole header, which points to a section table further back in the file
  // than these 4096 bytes.
  std::string cut = image.substr(0, 4096);
  // Both bytes set to 0xff make a count of 65535 sections.
  std::string hugeCount = image;
  hugeCount[0x3c] = '\xff';  // e_shnum of a 64-bit header
  hugeCount[0x3d] = '\xff';
  // Eight bytes of 0x7f make the offset 0x7f7f7f7f7f7f7f7f. It stays positive even as a signed
  // number, so it has to be caught by comparing it with the file's size and not by its sign.
  std::string farTable = image;
  for (int i = 0; i < 8; ++i) farTable[0x28 + i] = '\x7f';  // e_shoff
  struct SCase {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // The 20-byte row has the ELF magic number but not the full 64-byte header, which is why its
  // reason differs from that of the empty one.
  const SCase cases[] = {
      {"text", "#!/bin/sh\necho hi\n", "not an ELF file"},
      {"empty", "", "not an ELF file"},
      {"header only", image.substr(0, 20), "the ELF header is incomplete"},
      {"cut", cut, "the section table lies outside the file"},
      {"section count", hugeCount, "the section table is not usable"},
      {"table offset", farTable, "the section table lies outside the file"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with text in it, so the check below shows that a refusal empties the output.
    std::string contents = "left over", reason;
    EXPECT_FALSE(readElfSectionOfImage(c.bytes, "__launchd_plist", kMaxJobDescriptionSize, contents, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_TRUE(contents.empty());
  }
}

TEST(JobManager, OnlyFilesThatOnlyRootCanChangeAreTrusted) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: the files are given other owners";
  CTempFolder folder;
  const std::string file = folder.sub("program");
  ASSERT_TRUE(testsupport::writeFileBytes(file, "x"));
  std::string reason;
  EXPECT_TRUE(isRootOwnedPath(file, reason)) << reason;  // /tmp is a sticky folder of root's

  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  EXPECT_FALSE(isRootOwnedPath(file, reason));
  EXPECT_NE(reason.find("can be changed by an account other than root"), std::string::npos) << reason;
  ASSERT_EQ(chmod(file.c_str(), 0755), 0);
  // The mode is 0755 again, so the owner is the one thing wrong: an owner can write to the file or
  // change its mode.
  ASSERT_EQ(chown(file.c_str(), 65534, 0), 0);
  EXPECT_FALSE(isRootOwnedPath(file, reason));
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
  // The file is root's again, but whoever can write to its folder can rename it away and put
  // another in its place. The path is therefore judged together with the folder that holds it.
  ASSERT_EQ(chmod(folder.path().c_str(), 0777), 0);
  EXPECT_FALSE(isRootOwnedPath(file, reason));
  EXPECT_NE(reason.find("lies in the folder " + folder.path()), std::string::npos) << reason;
  // With the sticky bit, an entry can be removed or renamed only by its owner, the folder's owner
  // or root, so a folder open for writing is accepted.
  ASSERT_EQ(chmod(folder.path().c_str(), 01777), 0);
  EXPECT_TRUE(isRootOwnedPath(file, reason)) << reason;
  // A link is judged by what it leads to.
  ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
  CTempFolder open;
  ASSERT_EQ(chmod(open.path().c_str(), 0777), 0);
  ASSERT_EQ(symlink(file.c_str(), open.sub("link").c_str()), 0);
  EXPECT_TRUE(isRootOwnedPath(open.sub("link"), reason)) << reason;
  EXPECT_FALSE(isRootOwnedPath(folder.sub("missing"), reason));
}

TEST(JobManagerSupervised, BlessInstallsTheHelperAndTheSupervisorKeepsTheRealDaemonRunning) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: the helper is installed as root's";
  CJobRoot root(kSupervisor);
  std::unique_ptr<CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(CAuthorization::create(authorization, reason), kAuthorizationSuccess) << reason;
  SJobError error;
  ASSERT_TRUE(authorization->bless(kLabel, kBundle, error)) << error.description;

  const std::string installed = root.fixedPath("/Library/PrivilegedHelperTools/com.tessaly.wardend");
  struct stat st {};
  ASSERT_EQ(stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  // The owner may read and execute, the others may read, and there is no write bit even for root.
  // The mask 07777 takes in the setuid, setgid and sticky bits, which must be off.
  EXPECT_EQ(st.st_mode & 07777, 0544u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two whole binaries.
  EXPECT_TRUE(readFile(installed) == readFile(kBundleHelper));  // byte for byte, so the same SHA-256
  for (const char* folder : {"/Users/Shared", "/Users/Shared/tessaly"}) {
    ASSERT_EQ(stat(root.fixedPath(folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 01777u) << folder;
  }
  SPropertyListValue job;
  ASSERT_TRUE(readPropertyList(root.fixedPath("/Library/LaunchDaemons/com.tessaly.wardend.plist"), job));
  ASSERT_EQ(job.kind, SPropertyListValue::dictionary);
  // Program names the installed file with the root's folder in front, while the log paths stay as
  // the helper states them. The error log is nevertheless looked for below the root further down.
  const std::vector<std::pair<std::string, std::string>> strings = {{"Label", kLabel},
                                                                    {"StandardOutPath", "/var/log/wardend.log"},
                                                                    {"StandardErrorPath", "/var/log/wardenderror.log"},
                                                                    {"Program", installed}};
  for (const auto& [key, value] : strings) {
    ASSERT_NE(job.find(key), nullptr) << key;
    EXPECT_EQ(job.find(key)->text, value) << key;
  }
  ASSERT_NE(job.find("RunAtLoad"), nullptr);
  EXPECT_EQ(job.find("RunAtLoad")->element, "true");

  // The real daemon answers under the supervisor, from the installed file, its output in the logs.
  ASSERT_TRUE(testsupport::waitUntilListening(root.commandPort(), 30)) << readFile(root.fixedPath("/var/log/wardenderror.log"));
  pid_t supervisor = 0, daemon = 0;
  ASSERT_TRUE(root.readState(supervisor, daemon));
  // The state file has 0 for the daemon while none is running, and the checks below need a real
  // process number.
  ASSERT_GT(daemon, 0);
  // The program a process runs. The supervisor records a new daemon's number as it forks it, so for a
  // moment that process still runs the supervisor: wait (bounded) for the exec to be done.
  auto programOf = [](pid_t pid) {
    char target[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // process that is gone gives an empty string.
    ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
  };
  auto runsInstalled = [&](pid_t pid) {
    std::string seen;
    // Up to 1500 tries 20 ms apart, about 30 seconds. The last path seen is returned even when
    // time runs out, so the failing check prints what the process was running.
    for (int i = 0; i < 1500 && (seen = programOf(pid)) != installed; ++i) usleep(20000);
    return seen;
  };
  EXPECT_EQ(runsInstalled(daemon), installed);
  struct stat log {};
  EXPECT_EQ(stat(root.fixedPath("/var/log/wardenderror.log").c_str(), &log), 0);

  // A second bless starts no second supervisor; the new file runs.
  ASSERT_TRUE(authorization->bless(kLabel, kBundle, error)) << error.description;
  pid_t supervisorAfter = 0, daemonAfter = 0;
  // Waits for a daemon number that is neither the old one nor 0, since there may be a moment
  // between the two daemons when none is recorded. The supervisor's number is read along with it
  // and must not have changed.
  for (int i = 0; i < 1500 && (daemonAfter == 0 || daemonAfter == daemon); ++i) {
    root.readState(supervisorAfter, daemonAfter);
    usleep(20000);
  }
  EXPECT_EQ(supervisorAfter, supervisor);
  EXPECT_NE(daemonAfter, daemon);
  // The link in /proc gets " (deleted)" added once the file a process runs has been removed or
  // replaced, so an equal path means that the new copy is running.
  EXPECT_EQ(runsInstalled(daemonAfter), installed);  // not "(deleted)": the file now in place
  EXPECT_TRUE(testsupport::waitUntilListening(root.commandPort(), 30));

  // remove(wait) returns once both are gone; a second one finds no job.
  ASSERT_TRUE(authorization->remove(kLabel, true, error)) << error.description;
  EXPECT_TRUE(testsupport::processGone(supervisorAfter));
  EXPECT_TRUE(testsupport::processGone(daemonAfter));
  EXPECT_FALSE(authorization->remove(kLabel, true, error));
  EXPECT_EQ(error.code, kJobErrorNotLoaded);
  EXPECT_EQ(error.domain, kJobErrorDomain);
  // The files stay for the privileged run that deletes them.
  EXPECT_EQ(stat(installed.c_str(), &st), 0);
}

TEST(JobManager, AStaleStateFileMeansNoJobAndIsRemoved) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: the job manager runs as root";
  CJobRoot root(kSupervisor);
  // The fresh root may not have this folder yet, and the state file is written by hand below.
  ASSERT_TRUE(testsupport::runTool({"mkdir", "-p", root.fixedPath("/var/run")}));
  // A pid that runs, but not the supervisor (this test), and one that does not run.
  for (const std::string& state : {"supervisor " + std::to_string(getpid()) + "\nchild 0\n",
                                   std::string("supervisor 2147483646\nchild 0\n")}) {
    // A running number is not enough to count as a job. If it were, the first round would treat
    // this test's own process as the supervisor.
    ASSERT_TRUE(testsupport::writeFileBytes(root.statePath(), state));
    SJobError error;
    EXPECT_FALSE(removeJob(kLabel, true, error));
    EXPECT_EQ(error.code, kJobErrorNotLoaded);
    EXPECT_NE(error.description.find("stale state file"), std::string::npos) << error.description;
    // The call reports failure, yet it has removed the file, so a later bless does not run into
    // it.
    EXPECT_NE(access(root.statePath().c_str(), F_OK), 0);
  }
}

TEST(JobManager, ARefusedHelperIsNeverCopied) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: the helpers are given other owners";
  CJobRoot root(kSupervisor);
  CTempFolder bundles;
  const std::string good = "<plist><dict><key>Label</key><string>com.tessaly.wardend</string></dict></plist>";
  const std::string broken = "<plist><dict><key>Label</key>";
  struct SCase {
    const char* name;
    // "-" marks the row without a helper, since an empty description would still be a helper with
    // a section.
    std::string helper;  // the description of the helper ("-": no helper)
    bool foreignOwner;
    bool openFolder;
    const char* reason;
  };
  const SCase cases[] = {
      {"no helper", "-", false, false, "cannot be found"},
      {"foreign owner", good, true, false, "can be changed by an account other than root"},
      {"open folder", good, false, true, "which an account other than root can change"},
      {"broken description", broken, false, false, "no readable property list"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = bundles.sub(c.name);
    const std::string services = bundle + "/Contents/Library/LaunchServices";
    ASSERT_TRUE(testsupport::runTool({"mkdir", "-p", services}));
    if (c.helper != "-") {
      // The helper is put together in a folder of its own, so that the section file objcopy reads
      // does not end up in the bundle.
      CTempFolder scratch;
      const std::string made = helperWithDescription(scratch, "helper", &c.helper);
      ASSERT_TRUE(testsupport::runTool({"cp", made, services + "/" + kLabel}));
    }
    if (c.foreignOwner) {
      // Done after the copy, because cp run by root creates the file as root's.
      ASSERT_EQ(chown((services + "/" + kLabel).c_str(), 65534, 65534), 0);
    }
    if (c.openFolder) {
      ASSERT_EQ(chmod(services.c_str(), 0777), 0);
    }
    SJobError error;
    EXPECT_FALSE(blessJob(kLabel, bundle, error));
    EXPECT_EQ(error.code, kJobErrorInvalidHelper);
    EXPECT_NE(error.description.find(c.reason), std::string::npos) << error.description;
    // Nothing of the installation may be there, not even the folders that a successful bless
    // makes, so the helper has to be judged before the first write. The rows share one root, so a
    // leftover from an earlier row would show here too.
    EXPECT_NE(access(root.fixedPath("/Library").c_str(), F_OK), 0);
    EXPECT_NE(access(root.fixedPath("/Users").c_str(), F_OK), 0);
  }
}

TEST(JobManager, WithSystemdTheUnitIsWrittenAndDrivenThroughSystemctl) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: the helper is installed as root's";
  CJobRoot outer(kSupervisor);
  // A root path with a blank, which the unit must quote by systemd's rules.
  const std::string root = outer.root() + "/a root";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  // From here on the job manager works below the inner folder. The variable is set back at the end
  // of the test, while the outer root still exists.
  setenv("TESSALY_ROOT", root.c_str(), 1);
  // This folder is the usual sign that systemd runs the system. With it in the root, bless writes
  // a unit and calls systemctl instead of starting a supervisor.
  ASSERT_TRUE(testsupport::runTool({"mkdir", "-p", root + "/run/systemd/system"}));
  CFakeTool systemctl(ESystemTool::serviceControl, CFakeTool::record());

  SJobError error;
  ASSERT_TRUE(blessJob(kLabel, kBundle, error)) << error.description;
  const std::string installed = root + "/Library/PrivilegedHelperTools/com.tessaly.wardend";
  const std::string unitPath = root + "/etc/systemd/system/com.tessaly.wardend.service";
  const std::string unit = readFile(unitPath);
  // The program's path is quoted because ExecStart splits its value at blanks. The append: paths
  // contain the same blank but stand unquoted, as there the value runs to the end of the line.
  for (const std::string& line : {"ExecStart=\"" + installed + "\"\n", std::string("Restart=always\n"),
                                  std::string("RestartSec=1\n"), "StandardOutput=append:" + root + "/var/log/wardend.log\n",
                                  "StandardError=append:" + root + "/var/log/wardenderror.log\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  EXPECT_NE(access(root.c_str(), F_OK), -1);
  EXPECT_NE(access((root + "/var/run/com.tessaly.wardend.job").c_str(), F_OK), 0);  // no supervisor

  // systemd's own check, in a root of its own that holds the unit, the targets it depends on and the
  // helper where the unit names it.
  CTempFolder verify;
  const std::string units = verify.path() + "/etc/systemd/system";
  // The unit names the helper by its full path, which already includes the test's root, so that
  // whole path is built again below the verify folder.
  ASSERT_TRUE(testsupport::runTool({"mkdir", "-p", units, verify.path() + "/usr/lib/systemd/system",
                                    verify.path() + root + "/Library/PrivilegedHelperTools"}));
  ASSERT_TRUE(testsupport::runTool({"cp", unitPath, units + "/"}));
  ASSERT_TRUE(testsupport::runTool({"cp", installed, verify.path() + installed}));
  for (const char* target : {"sysinit.target", "basic.target", "shutdown.target"})
    ASSERT_TRUE(testsupport::runTool({"cp", std::string("/usr/lib/systemd/system/") + target,
                                      verify.path() + "/usr/lib/systemd/system/"}));
  std::string output;
  EXPECT_TRUE(testsupport::runToolOutput(
      {"systemd-analyze", "verify", "--root=" + verify.path(), "com.tessaly.wardend.service"}, output))
      << output;

  ASSERT_TRUE(removeJob(kLabel, true, error)) << error.description;
  EXPECT_NE(access(unitPath.c_str(), F_OK), 0);
  EXPECT_FALSE(removeJob(kLabel, true, error));
  EXPECT_EQ(error.code, kJobErrorNotLoaded);
  // The bless gives reload, enable and restart, in that order; the removal gives stop, disable and
  // another reload. The second removal adds no call, as it finds no job before it gets to
  // systemctl.
  const std::vector<std::string> expected = {
      systemctl.path(), "daemon-reload", systemctl.path(), "enable", "com.tessaly.wardend.service",
      systemctl.path(), "restart",       "com.tessaly.wardend.service", systemctl.path(), "stop",
      "com.tessaly.wardend.service", systemctl.path(), "disable", "com.tessaly.wardend.service",
      systemctl.path(), "daemon-reload"};
  EXPECT_EQ(systemctl.recordedArguments(), expected);

  // A failing systemctl is the bless error, with its output.
  CFakeTool refusing(ESystemTool::serviceControl, "echo 'Failed to connect to bus'\nexit 1\n");
  EXPECT_FALSE(blessJob(kLabel, kBundle, error));
  EXPECT_EQ(error.code, kJobErrorTool);
  EXPECT_NE(error.description.find("daemon-reload failed with exit code 1: Failed to connect to bus"),
            std::string::npos)
      << error.description;
  // Points the environment back at the outer root before that object is destroyed.
  setenv("TESSALY_ROOT", outer.root().c_str(), 1);
}

TEST(JobManagerSupervised, JobsOfTwoRootsNeverMeet) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: the helpers are installed as root's";
  CJobRoot first(kSupervisor);
  SJobError error;
  ASSERT_TRUE(blessJob(kLabel, kBundle, error)) << error.description;
  ASSERT_TRUE(testsupport::waitUntilListening(first.commandPort(), 30));
  pid_t firstSupervisor = 0, firstDaemon = 0;
  // Remembered for the checks after the block, by which time a second job has been started and
  // removed under the same label.
  ASSERT_TRUE(first.readState(firstSupervisor, firstDaemon));
  {
    CJobRoot second(kSupervisor);  // the environment points at the second root until it goes
    EXPECT_FALSE(removeJob(kLabel, true, error));  // the first root's job is not this root's
    EXPECT_EQ(error.code, kJobErrorNotLoaded);
    ASSERT_TRUE(blessJob(kLabel, kBundle, error)) << error.description;
    ASSERT_TRUE(testsupport::waitUntilListening(second.commandPort(), 30));
    pid_t secondSupervisor = 0, secondDaemon = 0;
    ASSERT_TRUE(second.readState(secondSupervisor, secondDaemon));
    EXPECT_NE(secondSupervisor, firstSupervisor);
    ASSERT_TRUE(removeJob(kLabel, true, error)) << error.description;
    EXPECT_TRUE(testsupport::processGone(secondSupervisor));
  }
  // The removal above named the same label, so these two still run only because a job is looked up
  // within its own root.
  EXPECT_FALSE(testsupport::processGone(firstSupervisor));
  EXPECT_FALSE(testsupport::processGone(firstDaemon));
  // The second root is gone and the environment points at the first again, so the same call now
  // finds the first job.
  ASSERT_TRUE(removeJob(kLabel, true, error)) << error.description;
  EXPECT_TRUE(testsupport::processGone(firstSupervisor));
}
