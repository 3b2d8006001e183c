// The report store: its file, its boxes handed to the main thread, and the crash-report and run-log
// uploads against the maker's stand-in over TLS, in a temporary home.
#include "engine/controller/CSubmitReport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/services/CHeadlessApplication.h"
#include "app/setup/jobsetup.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/records/CComputer.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/crypto.h"
#include "foundation/mainthreadwork.h"
#include "tests/support/DaemonMakerServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"

using testsupport::CMakerServerStandIn;
using testsupport::CRecordingUiPort;

namespace {

// Polls a condition the store exposes (its threads' running flags), at most `seconds`.
bool waitFor(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The names of the entries below a folder (not recursive), sorted by the shell.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  FILE* list = popen(("ls -A '" + folder + "' 2>/dev/null").c_str(), "r");
  char line[4096];
  while (list && fgets(line, sizeof line, list)) {
    std::string name = line;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  if (list) pclose(list);
  return names;
}

// "name<TAB>bytes" of every entry of a ZIP archive.
std::string zipEntries(const std::string& archive) {
  std::string out;
  const std::string command =
      "python3 -c 'import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nfor n in z.namelist(): "
      "print(n+\"\\t\"+z.read(n).decode())' '" +
      archive + "'";
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t got = 0;
  while (pipe && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (pipe) pclose(pipe);
  return out;
}

class SubmitReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    std::string reason;
    ASSERT_TRUE(m_server.start(reason)) << reason;
    ASSERT_EQ(0, mkdir((m_server.root() + "/tessaly_crashes").c_str(), 0755));
    ASSERT_EQ(0, mkdir((m_server.root() + "/tessaly_logs").c_str(), 0755));
    setenv("TMPDIR", m_tmp.path().c_str(), 1);
    runMainThreadWork();  // nothing of an earlier test left
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    CComputer::resetInstance();
  }

  void prepare(CSubmitReport& store) {
    store.m_pappSettings = &m_settings;
    store.m_makerHost = m_server.host();
    store.m_makerTimeout = 5;
    store.m_pUiPort = &m_port;
  }
  std::string reportsFile() const { return m_system.home() + "/Library/Application Support/tessaly/reports.settings"; }
  std::string crashFolder() const { return m_system.home() + "/Library/Logs/DiagnosticReports"; }
  std::string remoteLogName(const std::string& name) {
    EErrorCode status;
    CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    EXPECT_NE(nullptr, computer);
    TString encoded;
    base64Encode(computer->m_identifier.data(), static_cast<uint32_t>(computer->m_identifier.length()), encoded,
                 status);
    std::string text = std::string(encoded.c_str()).substr(0, 10);
    for (char& c : text) c = c == '/' ? '_' : c;
    return text + "-" + name + ".zip";
  }
  // Writes a reports file with the given field stream in a sound frame.
  void writeReportsStream(const std::string& stream) {
    CLocalFileSystem local;
    TString location(reportsFile().c_str()), target;
    EErrorCode status;
    prepareSettingsSave(location, &local, target, status);
    TString buffer;
    buffer.append(std::string(kPlainFrameHeader, '\0').c_str(), kPlainFrameHeader);
    buffer.append(stream.data(), static_cast<int32_t>(stream.size()));
    SEncryptionParams params;
    params.counterMode = 1;
    SSha256 sha;
    serializeSettingsStream({false, location, params, sha, &local, nullptr, nullptr}, buffer, status, true, false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  std::vector<CRecordingUiPort::SCall> boxesShown(CRecordingUiPort* port = nullptr) {
    runMainThreadWork();
    return (port ? *port : m_port).calls();
  }

  testsupport::CRedirectedSystem m_system;
  testsupport::CTempFolder m_tmp;  // TMPDIR: where "/tmp/uploadlog…" folders are made
  testsupport::CTempFolder m_files;
  CMakerServerStandIn m_server;
  CAppSettings m_settings;
  CRecordingUiPort m_port;
};

// A file that cannot be read ends the application through the fatal box on the main thread; the store
// then counts as loaded, sends nothing and never writes over the file.
TEST_F(SubmitReportTest, AnUnreadableFileEndsTheApplicationAndStaysUntouched) {
  struct SCase {
    const char* what;
    std::string stream;  // "" for a file that is no settings frame at all
    const char* message;
  };
  const SCase cases[] = {
      {"no frame", "", "(2)"},
      {"a string length past the end", "\xAA" "b" + le32(1) + "\xAA" "n" + le32(1000) + "\xAA" "nabc",
       "wrong serialize format"},
      {"a huge map", "\xAA" "a" + le32(0x7FFFFFFF), "wrong serialize format"},
  };
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.what);
    if (one.stream.empty()) {
      ASSERT_EQ(0, system(("mkdir -p '" + m_system.home() + "/Library/Application Support/tessaly'").c_str()));
      ASSERT_TRUE(testsupport::writeFileBytes(reportsFile(), "not a settings file, long enough to be read"));
    } else {
      writeReportsStream(one.stream);
    }
    std::string before;
    ASSERT_TRUE(testsupport::readFileBytes(reportsFile(), before));
    CRecordingUiPort port;
    CSubmitReport store;
    prepare(store);
    store.m_pUiPort = &port;
    // Loaded on an upload thread while the main thread adds a log: no deadlock, one box, shown by the
    // main thread once it drains its work.
    std::thread upload([&] { store.removeLog(TString("/nothing")); });
    store.addLog(TString(m_files.sub("run.log").c_str()));
    upload.join();
    EXPECT_TRUE(port.calls().empty());
    const auto boxes = boxesShown(&port);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("fatal", boxes[0].kind);
    EXPECT_EQ("cannot load submit report", boxes[0].title);
    EXPECT_EQ(0u, boxes[0].message.rfind("cannot load submit report, error: ", 0)) << boxes[0].message;
    EXPECT_NE(std::string::npos, boxes[0].message.find(one.message)) << boxes[0].message;
    EXPECT_TRUE(store.reportsLoaded());
    EXPECT_FALSE(store.logUploadThreadRunning());
    store.saveReports();
    std::string after;
    ASSERT_TRUE(testsupport::readFileBytes(reportsFile(), after));
    EXPECT_EQ(before, after);
    unlink(reportsFile().c_str());
  }
}

TEST_F(SubmitReportTest, AnUnreadableFileEndsTheProgramInAChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_EQ(0, system(("mkdir -p '" + m_system.home() + "/Library/Application Support/tessaly'").c_str()));
  ASSERT_TRUE(testsupport::writeFileBytes(reportsFile(), "not a settings file, long enough to be read"));
  EXPECT_EXIT(
      {
        CSubmitReport store;
        store.m_makerHost = m_server.host();
        store.m_pUiPort = consoleUiPort();
        store.startUploadThreads();  // the log sender reads the file
        waitFor([&] { return !store.logUploadThreadRunning() && !store.crashesThreadRunning(); });
        store.stopSenders();  // both have ended: joined before the fatal box ends the process
        runMainThreadWork();
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "cannot load submit report: cannot load submit report, error: .*\\(2\\)");
}

TEST_F(SubmitReportTest, AFailedSaveKeepsTheChangesForTheNextSave) {
  m_settings.m_checkImprovmentProgram = true;
  CSubmitReport store;
  prepare(store);
  store.m_makerHost = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  testsupport::CRecordedSleeps sleeps;
  // A folder where the new file is written first makes the save fail.
  ASSERT_EQ(0, system(("mkdir -p '" + reportsFile() + ".tmp'").c_str()));
  store.addLog(TString("/x/run.log"));
  store.stopSenders();
  const auto boxes = boxesShown();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ("message", boxes[0].kind);
  EXPECT_EQ("cannot save submit report", boxes[0].title);
  EXPECT_EQ(0u, boxes[0].message.rfind("cannot save submit report, error: ", 0)) << boxes[0].message;
  EXPECT_NE(std::string::npos, boxes[0].message.find("(2)")) << boxes[0].message;
  EXPECT_TRUE(store.m_pendingLogs.contains(TString("/x/run.log")));

  ASSERT_EQ(0, system(("rmdir '" + reportsFile() + ".tmp'").c_str()));
  store.saveReports();
  CSubmitReport next;
  next.loadReports();
  EXPECT_TRUE(next.m_pendingLogs.contains(TString("/x/run.log")));
}

// Only the application's own reports (regular files) go, under the version's name, once.
TEST_F(SubmitReportTest, CrashReportsGoOnceUnderTheVersionsName) {
  ASSERT_EQ(0, system(("mkdir -p '" + crashFolder() + "/tessaly_folder.crash'").c_str()));
  ASSERT_TRUE(testsupport::writeFileBytes(crashFolder() + "/Tessaly_2026-12-14-101010_host.crash", "crash one"));
  ASSERT_TRUE(testsupport::writeFileBytes(crashFolder() + "/tessaly.hang", "crash two"));
  ASSERT_TRUE(testsupport::writeFileBytes(crashFolder() + "/Other_2026-12-14-101010_host.crash", "not ours"));
  ASSERT_TRUE(testsupport::writeFileBytes(m_files.sub("private"), "secret"));
  ASSERT_EQ(0, chmod(m_files.sub("private").c_str(), 0600));
  ASSERT_EQ(0, symlink(m_files.sub("private").c_str(), (crashFolder() + "/tessaly_link.crash").c_str()));
  {
    CSubmitReport store;
    prepare(store);
    store.startUploadThreads();
    ASSERT_TRUE(waitFor([&] { return !store.crashesThreadRunning() && !store.logUploadThreadRunning(); }));
    EXPECT_EQ((std::vector<std::string>{"2.5.104242_Tessaly_2026-12-14-101010_host.crash", "2.5.104242_tessaly.hang"}),
              namesIn(m_server.root() + "/tessaly_crashes"));
    std::string sent;
    ASSERT_TRUE(testsupport::readFileBytes(m_server.root() + "/tessaly_crashes/2.5.104242_tessaly.hang", sent));
    EXPECT_EQ("crash two", sent);
    EXPECT_EQ(2u, store.m_sentCrashReports.count());
  }
  ASSERT_EQ(0, system(("rm -f '" + m_server.root() + "/tessaly_crashes/'*").c_str()));
  CSubmitReport next;  // the next start
  prepare(next);
  next.startUploadThreads();
  ASSERT_TRUE(waitFor([&] { return !next.crashesThreadRunning(); }));
  EXPECT_TRUE(namesIn(m_server.root() + "/tessaly_crashes").empty());
  EXPECT_TRUE(boxesShown().empty());
}

// Only a folder that cannot be listed reaches the box; reports that fail to go are tried next time.
TEST_F(SubmitReportTest, CrashFolderBoxOnlyForTheFolder) {
  {
    ASSERT_EQ(0, system(("mkdir -p '" + m_system.home() + "/Library/Logs'").c_str()));
    ASSERT_TRUE(testsupport::writeFileBytes(crashFolder(), "a file in the folder's place"));
    CSubmitReport store;
    prepare(store);
    store.startUploadThreads();
    ASSERT_TRUE(waitFor([&] { return !store.crashesThreadRunning(); }));
    const auto boxes = boxesShown();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("message", boxes[0].kind);
    EXPECT_EQ("cannot check CrashesThread", boxes[0].title);
    EXPECT_EQ(0u, boxes[0].message.rfind("cannot check CrashesThread, error: ", 0)) << boxes[0].message;
    unlink(crashFolder().c_str());
  }
  ASSERT_EQ(0, mkdir(crashFolder().c_str(), 0700));
  ASSERT_TRUE(testsupport::writeFileBytes(crashFolder() + "/Tessaly_1.crash", "crash"));
  CRecordingUiPort port;
  CSubmitReport store;
  prepare(store);
  store.m_pUiPort = &port;
  store.m_makerHost = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  store.startUploadThreads();
  ASSERT_TRUE(waitFor([&] { return !store.crashesThreadRunning(); }));
  EXPECT_TRUE(boxesShown(&port).empty());
  EXPECT_EQ(0u, store.m_sentCrashReports.count());
}

// A run log goes zipped under the computer's name; its pending entry and its temporary folder go.
TEST_F(SubmitReportTest, RunLogGoesZippedAndLeavesNothingBehind) {
  const std::string log = m_files.sub("run.log");
  ASSERT_TRUE(testsupport::writeFileBytes(log, "the run's lines"));
  EErrorCode status;
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
  ASSERT_NE(nullptr, computer);
  // Base64 "AbCdEfGhIjkl", then zero bytes; and one whose Base64 is all "/".
  auto identifier = [](const std::string& bytes) {
    TString text;
    text.append(bytes.data(), static_cast<int32_t>(bytes.size()));
    return text;
  };
  computer->m_identifier = identifier(std::string("\x01\xb0\x9d\x11\xf1\xa1\x22\x39\x25").append(23, '\0'));
  std::string remote = "AbCdEfGhIj-run.log.zip";
  ASSERT_EQ(remote, remoteLogName("run.log"));
  CSubmitReport store;
  prepare(store);
  store.addLog(TString(log.c_str()));
  store.addLog(TString(m_files.sub("deleted.log").c_str()));  // never there: dropped
  ASSERT_TRUE(waitFor([&] { return !store.logUploadThreadRunning(); }));
  computer->m_identifier = identifier(std::string(32, '\xff'));
  store.addLog(TString(log.c_str()));
  ASSERT_TRUE(waitFor([&] { return !store.logUploadThreadRunning(); }));
  EXPECT_EQ((std::vector<std::string>{remote, "__________-run.log.zip"}), namesIn(m_server.root() + "/tessaly_logs"));
  const std::string entries = zipEntries(m_server.root() + "/tessaly_logs/" + remote);
  // The one entry is named by the archive's own path and the log's name.
  EXPECT_NE(std::string::npos, entries.find("/run.log.zip/run.log\tthe run's lines\n")) << entries;
  EXPECT_EQ(1, std::count(entries.begin(), entries.end(), '\t')) << entries;
  EXPECT_NE(std::string::npos, entries.find(m_tmp.path() + "/uploadlog")) << entries;
  EXPECT_EQ(0u, store.m_pendingLogs.count());
  EXPECT_TRUE(namesIn(m_tmp.path()).empty());
  CSubmitReport reread;
  reread.loadReports();
  EXPECT_EQ(0u, reread.m_pendingLogs.count());
  EXPECT_TRUE(boxesShown().empty());
}

// A failing upload keeps the log pending (once, however often added) and tries again after ten
// one-second waits; the next start sends it.
TEST_F(SubmitReportTest, FailingUploadStaysPendingAndGoesAtTheNextStart) {
  const std::string log = m_files.sub("run.log");
  ASSERT_TRUE(testsupport::writeFileBytes(log, "lines"));
  {
    testsupport::CRecordedSleeps sleeps;
    CSubmitReport store;
    prepare(store);
    store.m_makerHost = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
    store.addLog(TString(log.c_str()));
    store.addLog(TString(log.c_str()));
    ASSERT_TRUE(waitFor([&] { return sleeps.sleeps().size() >= 20; }));
    store.stopSenders();
    const std::vector<int> waits = sleeps.sleeps();
    EXPECT_EQ(std::vector<int>(20, 1), std::vector<int>(waits.begin(), waits.begin() + 20));
    EXPECT_EQ(1u, store.m_pendingLogs.count());
    EXPECT_TRUE(namesIn(m_tmp.path()).empty());
  }
  EXPECT_TRUE(namesIn(m_server.root() + "/tessaly_logs").empty());
  CSubmitReport next;
  prepare(next);
  next.startUploadThreads();
  ASSERT_TRUE(waitFor([&] { return !next.logUploadThreadRunning() && !next.crashesThreadRunning(); }));
  EXPECT_EQ(std::vector<std::string>{remoteLogName("run.log")}, namesIn(m_server.root() + "/tessaly_logs"));
  EXPECT_EQ(0u, next.m_pendingLogs.count());
}

// Off (or no host): nothing is kept, counted, started or sent; pending logs wait in the file and go
// once it is on.
TEST_F(SubmitReportTest, TheProgrammeSwitch) {
  const std::string first = m_files.sub("first.log"), second = m_files.sub("second.log");
  ASSERT_TRUE(testsupport::writeFileBytes(first, "one"));
  ASSERT_TRUE(testsupport::writeFileBytes(second, "two"));
  writeReportsStream("\xAA" "b" + le32(1) + "\xAA" "n" + le32(static_cast<uint32_t>(first.size())) + "\xAA" "n" +
                     first + "\xAA" "n" + le32(static_cast<uint32_t>(first.size())) + "\xAA" "n" + first);
  std::string before;
  ASSERT_TRUE(testsupport::readFileBytes(reportsFile(), before));
  m_settings.m_checkImprovmentProgram = false;
  CSubmitReport store;
  prepare(store);
  store.startUploadThreads();
  store.addLog(TString(second.c_str()));
  store.addUserAction("backup");
  EXPECT_FALSE(store.logUploadThreadRunning() || store.crashesThreadRunning() || store.userActionSenderRunning());
  EXPECT_EQ(0, store.m_userActionCount);
  std::string after;
  ASSERT_TRUE(testsupport::readFileBytes(reportsFile(), after));
  EXPECT_EQ(before, after);

  // On, but no maker's host: the same.
  m_settings.m_checkImprovmentProgram = true;
  store.m_makerHost.clear();
  store.startUploadThreads();
  store.addLog(TString(second.c_str()));
  EXPECT_FALSE(store.logUploadThreadRunning() || store.crashesThreadRunning());
  ASSERT_TRUE(testsupport::readFileBytes(reportsFile(), after));
  EXPECT_EQ(before, after);

  store.m_makerHost = m_server.host();
  store.addLog(TString(second.c_str()));
  ASSERT_TRUE(waitFor([&] { return !store.logUploadThreadRunning(); }));
  EXPECT_EQ((std::vector<std::string>{remoteLogName("first.log"), remoteLogName("second.log")}),
            namesIn(m_server.root() + "/tessaly_logs"));
}

// Quitting during an upload ends the senders through the stop flags; the log stays pending.
TEST_F(SubmitReportTest, QuittingDuringAnUploadKeepsTheLogPending) {
  const std::string log = m_files.sub("run.log");
  ASSERT_TRUE(testsupport::writeFileBytes(log, std::string(1 << 20, 'x')));
  CMakerServerStandIn::SKnobs knobs;
  knobs.stall = true;
  m_server.setKnobs(knobs);
  CSubmitReport store;
  prepare(store);
  store.m_makerTimeout = 600;  // only the stop can end the transfer soon
  store.addLog(TString(log.c_str()));
  ASSERT_TRUE(waitFor([&] { return m_server.connections() > 0; }));
  const auto start = std::chrono::steady_clock::now();
  store.stopSenders();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  EXPECT_FALSE(store.logUploadThreadRunning());
  CSubmitReport reread;
  reread.loadReports();
  EXPECT_TRUE(reread.m_pendingLogs.contains(TString(log.c_str())));
  EXPECT_TRUE(namesIn(m_tmp.path()).empty());
}

// The first loading of the job lists starts the uploads; later loadings start nothing more.
TEST_F(SubmitReportTest, LoadingTheJobListsStartsTheUploadsOnce) {
  ASSERT_EQ(0, system(("mkdir -p '" + crashFolder() + "'").c_str()));
  ASSERT_TRUE(testsupport::writeFileBytes(crashFolder() + "/Tessaly_1.crash", "crash"));
  CBackupList local;
  CDPBackupList controller;
  controller.m_pLocalList = &local;
  controller.m_pUiPort = &m_port;
  controller.m_fileSystem = CLocalFileSystem::instance();
  controller.m_location = TString("~/Library/Application Support/tessaly/external_jobs.settings");
  controller.m_appSettings = &m_settings;
  controller.m_submitReport.m_makerHost = m_server.host();
  controller.m_submitReport.m_makerTimeout = 5;
  controller.loadBackupLists();
  ASSERT_TRUE(waitFor([&] { return !controller.m_submitReport.crashesThreadRunning(); }));
  EXPECT_EQ(std::vector<std::string>{"2.5.104242_Tessaly_1.crash"}, namesIn(m_server.root() + "/tessaly_crashes"));
  ASSERT_EQ(0, system(("rm -f '" + m_server.root() + "/tessaly_crashes/'*").c_str()));
  ASSERT_TRUE(testsupport::writeFileBytes(crashFolder() + "/Tessaly_2.crash", "crash"));
  controller.loadBackupLists();
  EXPECT_FALSE(controller.m_submitReport.crashesThreadRunning());
  EXPECT_TRUE(boxesShown().empty());
}

// The log of a failed run reaches the maker without the storage's login or its password. The process's
// job list is made once, so this is the suite's only test of the headless application.
TEST_F(SubmitReportTest, AFailedRunsLogGoesWithoutSecrets) {
  const std::string folder = m_system.root() + "/etc/tessaly";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/maker.conf", "host=" + m_server.host() + "\ntls=on\n"));
  ASSERT_EQ(0, chmod((folder + "/maker.conf").c_str(), 0644));
  const std::string source = m_files.sub("source");
  ASSERT_EQ(0, mkdir(source.c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(source + "/file", "data"));
  const std::string storage =
      "ftp://user:secret@127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "/backups";
  SJobSetup setup;
  setup.m_name = TString("Job");
  setup.m_source = TString(source.c_str());
  setup.m_storage = TString(storage.c_str());
  setup.m_password = TString("storage-pass-4711");
  setup.m_threads = 2;
  testsupport::CRecordedSleeps sleeps;  // the connection's retries
  CHeadlessApplication application;
  application.m_pProgress = nullptr;
  EErrorCode status;
  setUpJob(setup, application, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  application.start(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  application.m_submitReport.addUserAction("storage=%s", storage.c_str());
  SRunProblems problems;
  application.backupNow(TString("Job"), problems, status);
  ASSERT_TRUE(status.isFailure());
  ASSERT_TRUE(waitFor([&] {
    return !application.m_submitReport.logUploadThreadRunning() && !application.m_submitReport.userActionSenderRunning();
  }));
  application.stopUploads();
  const std::vector<std::string> logs = namesIn(m_server.root() + "/tessaly_logs");
  ASSERT_EQ(1u, logs.size());
  const std::string entries = zipEntries(m_server.root() + "/tessaly_logs/" + logs[0]);
  EXPECT_NE(std::string::npos, entries.find("127.0.0.1")) << entries;  // the run's own lines
  std::string everything = entries;
  for (const auto& text : m_server.texts()) everything += text.text + "\n";
  EXPECT_NE(std::string::npos, everything.find("userAction=\"storage=ftp://127.0.0.1:")) << everything;
  for (const char* secret : {"secret", "storage-pass-4711", "user:"}) {
    EXPECT_EQ(std::string::npos, everything.find(secret)) << secret << " in:\n" << everything;
  }
}

}  // namespace
