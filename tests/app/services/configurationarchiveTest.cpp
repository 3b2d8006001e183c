// The configuration archive the whole way a person takes it, on this computer's real helper: the save
// the window's command runs, the archive read back with the archive library itself (not through our
// ZIP file system that wrote it), then the built program started with "-restore-configuration" after
// the folders changed. Both folders come back as saved, the daemon runs again with its settings, and
// the program starts the application anew.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/services/configurationrestore.h"
#include "app/services/helperinstall.h"
#include "engine/records/CComputer.h"
#include "platform/bundle.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/JobRoot.h"
#include "tests/support/NoDesktopSession.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace {

struct SArchived {
  int type = 0;  // AE_IFREG, AE_IFDIR, AE_IFLNK
  std::string bytes;
};

// Every entry of the ZIP archive at `path` by name, with its type and, for a file, its bytes; false
// (and `error` says why) when the library cannot read it to its end.
bool readWithLibrary(const std::string& path, std::map<std::string, SArchived>& entries, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path;
    return false;
  }
  struct archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  bool whole = archive_read_open_fd(reader, fd, 16384) == ARCHIVE_OK;
  struct archive_entry* entry = nullptr;
  int result = ARCHIVE_OK;
  while (whole && (result = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    SArchived& one = entries[archive_entry_pathname(entry)];
    one.type = static_cast<int>(archive_entry_filetype(entry));
    char buffer[4096];
    la_ssize_t got = 0;
    while ((got = archive_read_data(reader, buffer, sizeof(buffer))) > 0) one.bytes.append(buffer, static_cast<size_t>(got));
    whole = got == 0;
  }
  whole = whole && result == ARCHIVE_EOF;
  if (!whole) error = archive_error_string(reader) ? archive_error_string(reader) : "the archive ends early";
  archive_read_free(reader);
  close(fd);
  return whole;
}

int modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::string readText(const std::string& path) {
  std::string bytes;
  return testsupport::readFileBytes(path, bytes) ? bytes : "<missing>";
}

// The instances on the account's bus (their pids), the test's own runs left out.
std::set<pid_t> instancesOf(const std::string& home, pid_t except) {
  std::set<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home + "/.tessaly-instances", error)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry.path().filename().c_str()));
    if (pid > 0 && pid != except) pids.insert(pid);
  }
  return pids;
}

}  // namespace

TEST(ConfigurationArchive, ASavedConfigurationComesBackThroughTheProgramsRestore) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the restore installs the helper as root's";
  testsupport::CNoDesktopSession noDesktop;  // the relaunched application opens no browser
  testsupport::CJobRoot root(testsupport::toolPath("supervisor"));
  platform::setMainBundlePath(testsupport::bundleDir());
  const std::string home = getenv("HOME");
  const std::string shared = root.fixedPath("/Users/Shared/tessaly");
  const std::string user = home + "/Library/Application Support/tessaly";

  // This computer as it runs: its daemon installed with settings of its own, the account's files.
  EErrorCode status;
  blessHelperTool(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::string daemonSettings = readText(shared + "/server.settings");
  ASSERT_NE(daemonSettings, "<missing>");
  std::filesystem::create_directories(user + "/logs");
  ASSERT_TRUE(testsupport::writeFileBytes(shared + "/shared.marker", "shared"));
  ASSERT_TRUE(testsupport::writeFileBytes(user + "/jobs.marker", "jobs"));
  ASSERT_TRUE(testsupport::writeFileBytes(user + "/logs/a.log", "log"));
  ASSERT_TRUE(testsupport::writeFileBytes(user + "/tessaly.dmg", "downloaded image"));

  testsupport::CTempFolder saved;
  const std::string archive = saved.sub("configuration.conf");
  saveConfigurationArchive(TString(archive.c_str()), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(modeOf(archive), 0600);
  EXPECT_FALSE(std::filesystem::exists(user + "/tessaly.dmg"));

  std::map<std::string, SArchived> entries;
  std::string error;
  ASSERT_TRUE(readWithLibrary(archive, entries, error)) << error;
  struct SExpected {
    const char* name;
    int type;
    std::string bytes;
  } expected[] = {
      {"/configuration/", AE_IFDIR, ""},
      {"/configuration/system/", AE_IFDIR, ""},
      {"/configuration/user/", AE_IFDIR, ""},
      {"/configuration/system/shared.marker", AE_IFREG, "shared"},
      {"/configuration/system/server.settings", AE_IFREG, daemonSettings},
      {"/configuration/user/jobs.marker", AE_IFREG, "jobs"},
      {"/configuration/user/logs/a.log", AE_IFREG, "log"},
  };
  for (const SExpected& one : expected) {
    SCOPED_TRACE(one.name);
    auto found = entries.find(one.name);
    ASSERT_NE(found, entries.end()) << "no such entry";
    EXPECT_EQ(found->second.type, one.type);
    EXPECT_EQ(found->second.bytes, one.bytes);
  }
  for (const auto& [name, entry] : entries) {
    EXPECT_EQ(name.find("tessaly.dmg"), std::string::npos) << name;
    EXPECT_EQ(name.rfind("/configuration/", 0), 0u) << name;
  }

  // The folders change after the save; the restore through the built program brings the saved ones back.
  ASSERT_TRUE(testsupport::writeFileBytes(user + "/jobs.marker", "changed"));
  ASSERT_TRUE(testsupport::writeFileBytes(user + "/stray", "made after the save"));
  std::filesystem::remove(shared + "/shared.marker");
  // The program finds the test's supervisor through its own tool setting, as its start reads it.
  const char* kept = getenv("TESSALY_TOOL_SUPERVISOR");
  const std::string keptValue = kept ? kept : "";
  setenv("TESSALY_TOOL_SUPERVISOR", (testsupport::toolPath("supervisor")).c_str(), 1);
  testsupport::CProgramRun run(std::string(testsupport::bundleDir()) + "/Contents/MacOS/Tessaly",
                               {"-restore-configuration", archive});
  if (kept) setenv("TESSALY_TOOL_SUPERVISOR", keptValue.c_str(), 1);
  else unsetenv("TESSALY_TOOL_SUPERVISOR");
  int exitValue = -1;
  ASSERT_TRUE(run.ended(180, exitValue)) << "the restore did not end: " << run.output();
  EXPECT_EQ(exitValue, 0) << run.output();
  EXPECT_EQ(run.output().find("cannot"), std::string::npos) << run.output();

  // The program started the application again: it joins the account's bus; the test ends it.
  std::set<pid_t> relaunched;
  EXPECT_TRUE(testsupport::waitFor([&] { return !(relaunched = instancesOf(home, run.pid())).empty(); }, 120))
      << "no application instance was started after the restore";
  for (pid_t pid : relaunched) {
    kill(pid, SIGTERM);
    EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::processGone(pid); }, 60))
        << "the relaunched instance " << pid << " did not end on SIGTERM";
  }

  EXPECT_EQ(readText(user + "/jobs.marker"), "jobs");
  EXPECT_EQ(readText(user + "/logs/a.log"), "log");
  EXPECT_FALSE(std::filesystem::exists(user + "/stray"));
  EXPECT_EQ(readText(shared + "/shared.marker"), "shared");
  for (const char* secret : {"/jobs.marker", "/logs/a.log"}) EXPECT_EQ(modeOf(user + secret), 0600) << secret;
  // The daemon's settings are root's again, handed over by the helper, and the daemon answers.
  struct stat info {};
  ASSERT_EQ(lstat((shared + "/server.settings").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  testsupport::CDaemonClient client(root.commandPort());
  EXPECT_TRUE(client.ok()) << client.status().m_message.c_str();
  CComputer::resetInstance();
  platform::setMainBundlePath("");
}
