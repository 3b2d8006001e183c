// The volume of the backup benchmark's journal rows: a loop-mounted ext4 file system (the tests'
// fixture) whose changes wardend's recorder keeps in its change journal, so that a backup of a tree
// on it replays the journal instead of scanning the whole tree.
//
//   tessaly-journal-volume --megabytes <n> --wardend <program> --root <folder> --home <folder>
//                          [--log <file>]
//
// wardend runs as the tests run it (its command, discovery and web ports moved to free ones), with
// TESSALY_ROOT and HOME in the given folders: the Tessaly runs that are to read the journal use the
// same two folders and the printed ports. Standard output gets "mount: <folder>", "env: <the ports'
// variables>", "wardend pid: <pid>" and, once the recorder holds the volume's journal, "ready"; the
// program then waits for SIGINT, SIGTERM or SIGHUP, or for its standard input to end, stops wardend
// (its output goes to --log) and unmounts the volume (the image goes with it). Needs root.
//
// Exit values: 0 after a stop, 1 when the volume or wardend cannot be made (one line on standard
// error says why), 2 for a wrong command line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/eventjournal.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"
#include "tests/support/program/stopwait.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tessaly-journal-volume --megabytes <n> --wardend <program> --root <folder> --home <folder>\n"
               "                              [--log <file>]\n");
  return 2;
}


}  // namespace

int main(int argc, char** argv) {
  int megabytes = 0;
  std::string wardend, root, home, logFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--megabytes") megabytes = std::atoi(argv[i + 1]);
    else if (option == "--wardend") wardend = argv[i + 1];
    else if (option == "--root") root = argv[i + 1];
    else if (option == "--home") home = argv[i + 1];
    else if (option == "--log") logFile = argv[i + 1];
    else return usage();
  }
  if (argc % 2 == 0 || megabytes <= 0 || wardend.empty() || root.empty() || home.empty()) return usage();
  if (::geteuid() != 0) {
    std::fprintf(stderr, "tessaly-journal-volume: a loop mount and wardend's recorder need root\n");
    return 1;
  }

  testsupport::CLoopMount volume(megabytes);
  if (!volume.mounted()) {
    std::fprintf(stderr, "tessaly-journal-volume: %s\n", volume.skipReason().c_str());
    return 1;
  }
  // The tree on it is written by the bench's account and read by every program it compares.
  ::chmod(volume.path().c_str(), 0755);
  testsupport::CWardendProcess daemon;
  if (!daemon.keepFoldersAt(root, home)) {
    std::fprintf(stderr, "tessaly-journal-volume: cannot make %s and %s\n", root.c_str(), home.c_str());
    return 1;
  }
  daemon.setRecordedVolumes(volume.path());
  auto keepLog = [&] {
    if (!logFile.empty()) testsupport::writeFileBytes(logFile, daemon.log());
  };
  if (!daemon.start(wardend)) {
    keepLog();
    std::fprintf(stderr, "tessaly-journal-volume: wardend did not start (its output: %s)\n", logFile.c_str());
    return 1;
  }

  // The journal counts once the recorder holds it: wait for its file to be written.
  struct stat mounted = {};
  ::stat(volume.path().c_str(), &mounted);
  setenv("TESSALY_ROOT", root.c_str(), 1);
  const std::string journal =
      platform::eventJournalPath(platform::eventJournalFolder(), platform::journalDeviceNumber(mounted.st_dev));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  struct stat written = {};
  while ((::stat(journal.c_str(), &written) != 0 || written.st_size == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (written.st_size == 0) {
    keepLog();
    std::fprintf(stderr, "tessaly-journal-volume: wardend's recorder did not start its journal %s\n", journal.c_str());
    return 1;
  }
  std::printf("mount: %s\nenv: TESSALY_PORT_5642=%d TESSALY_PORT_5645=%d TESSALY_PORT_8085=%d\nwardend pid: %d\n"
              "journal: %s\nready\n",
              volume.path().c_str(), daemon.commandPort(), daemon.discoveryPort(), daemon.webPort(),
              static_cast<int>(daemon.pid()), journal.c_str());
  std::fflush(stdout);

  runservers::waitForStopOrEnd();
  daemon.signal(SIGTERM);
  int code = 0;
  if (!daemon.waitForExit(20, code)) daemon.signal(SIGKILL), daemon.waitForExit(5, code);
  keepLog();
  return 0;
}
