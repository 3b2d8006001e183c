// The set-up of `make run STORAGE=<kind>`: starts the kind's server through the tests' fixture, writes
// the backup job to the storage on it into the run's job list, says where everything lies, and keeps
// the server running until it is told to stop.
//
//   tessaly-run-server --kind <kind> --folder <run/servers/kind> --name <job> --source <folder>
//                      [--threads <n>] [--wardend <program>] [--client-netrc <file>]
//   tessaly-run-server --list        prints the kinds, one a line
//
// HOME and TESSALY_ROOT name the run's folders. The storage's encryption password, when there is one,
// comes from TESSALY_PASSWORD; the server's login is made here and goes only into "jobs.settings".
// --client-netrc writes the login for a plain client of the same server (the backup benchmark's) into
// a new file of mode 0600 in the form of ~/.netrc. Standard output gets "key: value" lines and then
// "ready"; the program then waits for SIGINT, SIGTERM or SIGHUP, or for its standard input to end,
// and stops the server (a signal during the start stops it once started); whatever of the server is
// still running then is ended too, so that nothing of the run is left behind. Meanwhile a line "job <name> <folder>" on standard input sets up one more job
// to a storage folder beside the first (the crash campaign's fresh storages), a line "list" answers
// "listing: <the service's own account of the storage>", a line "mount" mounts a share for a plain
// client (the benchmark's `cp -a`) as the program mounts one and answers "mount: <the share's root
// folder>" or "mount failed: <reason>" (the mount goes when the server stops), and for a kind that signs
// in through the product's sign-in a line "void-token" makes the job's token void at the service ("token
// void", or "token not void: <reason>") and a line "sign-in" signs in again and gives the job the new
// token ("signed in again", or "sign-in failed: <reason>").
//
// Exit values: 0 after a stop, 1 when the server could not start or the job could not be written (one
// line on standard error says which and why), 2 for a wrong command line, 3 when another run holds
// the kind's folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/services/CHeadlessApplication.h"
#include "app/setup/jobsetup.h"
#include "tests/support/TempFolder.h"
#include "tests/support/program/runservers.h"
#include "tests/support/program/stopwait.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tessaly-run-server --kind <kind> --folder <folder> --name <job> --source <folder>\n"
               "                          [--threads <n>] [--wardend <program>]\nkinds:\n");
  for (const runservers::SRunKind& kind : runservers::runKinds()) std::fprintf(stderr, "  %-9s %s\n", kind.name, kind.what);
  return 2;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A storage folder beside the first one, as the first one's owner has it, with its ".computer".
bool makeSiblingStorage(const std::string& onDisk, const std::string& folder) {
  struct stat owner;
  if (::stat(onDisk.c_str(), &owner) != 0) return false;
  for (const std::string& made : {folder, folder + "/.computer"}) {
    if (::mkdir(made.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (::chown(made.c_str(), owner.st_uid, owner.st_gid) != 0) return false;
  }
  return true;
}

// One line of standard input: "job <name> <folder>" writes one more job of the source to the storage
// folder of that name beside the first storage (made when missing), and answers "job <name> ready" or
// "job <name> failed: <reason>" on standard output.
void handleLine(const std::string& line, SJobSetup& first, runservers::SRunStorage& storage,
                CHeadlessApplication& keychain) {
  if (line == "list") {
    std::printf("listing: %s\n", storage.listing ? storage.listing(storage).c_str() : "");
    std::fflush(stdout);
    return;
  }
  if (line == "void-token") {
    if (!storage.voidToken) std::printf("token not void: the %s storage has no token to void\n", storage.url.c_str());
    else if (!storage.voidToken(storage)) std::printf("token not void: the service did not take the request\n");
    else std::printf("token void\n");
    std::fflush(stdout);
    return;
  }
  if (line == "sign-in") {
    std::string reason;
    EErrorCode status;
    if (!storage.signIn) {
      status.setFailure("this storage has no sign-in");
    } else if (!storage.signIn(storage, reason)) {
      status.setFailure(TString(reason.c_str()));
    } else {
      first.m_user = TString(storage.user.c_str());
      first.m_serverPassword = TString(storage.password.c_str());
      setUpJob(first, keychain, status);
    }
    if (status.isFailure()) std::printf("sign-in failed: %s\n", status.m_message.c_str());
    else std::printf("signed in again\n");
    std::fflush(stdout);
    return;
  }
  if (line == "mount") {
    std::string mountPoint, reason = "this storage is no share";
    if (storage.mountForClient && storage.mountForClient(storage, mountPoint, reason))
      std::printf("mount: %s\n", mountPoint.c_str());
    else
      std::printf("mount failed: %s\n", reason.c_str());
    std::fflush(stdout);
    return;
  }
  if (line.rfind("job ", 0) != 0) return;
  const size_t space = line.rfind(' ');
  const std::string name = line.substr(4, space > 4 ? space - 4 : 0);
  const std::string folder = line.substr(space + 1);
  EErrorCode status;
  std::string url = storage.url;
  url = url.substr(0, url.rfind('/') + 1) + folder;
  std::string reason;
  if (name.empty() || folder.empty() || folder.find('/') != std::string::npos || folder[0] == '.') {
    status.setFailure("the line names no job and storage folder");
  } else if (storage.makeStorage ? !storage.makeStorage(storage, url, reason)
                                 : !makeSiblingStorage(storage.onDisk, storage.onDisk + "/../" + folder)) {
    status.setFailuref("cannot make the storage folder %s %s", folder.c_str(), reason.c_str());
  } else {
    SJobSetup setup = first;
    setup.m_name = TString(name.c_str());
    setup.m_storage = TString(url.c_str());
    setUpJob(setup, keychain, status);
  }
  if (status.isFailure()) std::printf("job %s failed: %s\n", name.c_str(), status.m_message.c_str());
  else std::printf("job %s ready\n", name.c_str());
  std::fflush(stdout);
}


// The login for a plain client, in a new file only its owner may read.
bool writeNetrc(const std::string& path, const runservers::SRunStorage& storage) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  for (const char* host : {"127.0.0.1", "localhost"})
    text += std::string("machine ") + host + " login " + storage.user + " password " + storage.password + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Stops the server (its fixture's stop), then ends whatever of it is still running; answers `exitValue`.
int stopServer(runservers::SRunStorage& storage, int exitValue) {
  runservers::unmountForClient(storage);
  if (storage.beforeStop) storage.beforeStop(storage);
  storage = runservers::SRunStorage();
  const std::string left = runservers::endDescendants(10);
  if (!left.empty()) std::fprintf(stderr, "tessaly-run-server: ended what the server left running: %s\n", left.c_str());
  return exitValue;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const runservers::SRunKind& kind : runservers::runKinds()) std::printf("%s\n", kind.name);
    return 0;
  }
  std::string kindName, folder, wardend, netrc;
  SJobSetup setup;
  setup.m_name = TString("Sample");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--kind") kindName = argv[i + 1];
    else if (option == "--folder") folder = argv[i + 1];
    else if (option == "--wardend") wardend = argv[i + 1];
    else if (option == "--client-netrc") netrc = argv[i + 1];
    else if (option == "--name") setup.m_name = TString(argv[i + 1]);
    else if (option == "--source") setup.m_source = TString(argv[i + 1]);
    else if (option == "--threads") setup.m_threads = std::atoi(argv[i + 1]);
    else return usage();
  }
  const runservers::SRunKind* kind = nullptr;
  for (const runservers::SRunKind& candidate : runservers::runKinds()) {
    if (kindName == candidate.name) kind = &candidate;
  }
  if (!kind || folder.empty() || folder[0] != '/' || setup.m_source.isEmpty()) return usage();

  // A stop signal from here on asks for the stop below, whichever thread it reaches; one that comes while
  // the server starts is answered once it runs. Whatever a server leaves running (a daemon whose parent
  // ended) comes to this process, which ends it with the run.
  runservers::catchStopSignals();
  runservers::adoptOrphans();

  // One run per kind folder at a time: the lock goes with this process.
  struct stat existing;
  const bool fresh = ::stat(folder.c_str(), &existing) != 0;
  testsupport::CTempFolder place;
  if (!place.keepAt(folder)) {
    std::fprintf(stderr, "tessaly-run-server: %s: cannot make %s: %s\n", kind->name, folder.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string lockPath = folder + "/.run.lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "tessaly-run-server: %s: another make run uses %s; wait for it or stop it\n", kind->name,
                 folder.c_str());
    return 3;
  }
  runservers::SRunPlace where{folder, wardend, environment("HOME"), environment("TESSALY_ROOT")};
  runservers::SRunStorage storage;
  std::string reason;
  const bool started = kind->start(where, storage, reason);
  // A fixture may point this process at folders of its own; the job goes into the run's list.
  setenv("HOME", where.home.c_str(), 1);
  setenv("TESSALY_ROOT", where.root.c_str(), 1);
  if (!started) {
    stopServer(storage, 1);
    // Nothing half made stays behind: a folder this attempt made goes with it.
    if (fresh) std::system(("rm -rf '" + folder + "'").c_str());
    std::fprintf(stderr, "tessaly-run-server: cannot start the %s server: %s\n", kind->name, reason.c_str());
    return 1;
  }
  for (const std::string& made : {where.home, where.root}) {
    testsupport::CTempFolder kept;
    if (made.empty() || !kept.keepAt(made)) {
      std::fprintf(stderr, "tessaly-run-server: cannot make the run's folder %s\n", made.c_str());
      return stopServer(storage, 1);
    }
  }

  setup.m_storage = TString(storage.url.c_str());
  setup.m_user = TString(storage.user.c_str());
  setup.m_serverPassword = TString(storage.password.c_str());
  if (const char* password = std::getenv("TESSALY_PASSWORD")) setup.m_password = TString(password);
  CHeadlessApplication keychain;
  EErrorCode status;
  setUpJob(setup, keychain, status);
  if (status.isFailure()) {
    std::fprintf(stderr, "tessaly-run-server: %s\n", status.m_message.c_str());
    return stopServer(storage, 1);
  }
  if (!netrc.empty() && !writeNetrc(netrc, storage)) {
    std::fprintf(stderr, "tessaly-run-server: cannot write %s\n", netrc.c_str());
    return stopServer(storage, 1);
  }
  std::printf("server: %s\nstorage url: %s\nstorage on disk: %s\nserver pid: %d\n", kind->what, storage.url.c_str(),
              storage.onDisk.c_str(), storage.pid);
  if (!storage.host.empty()) std::printf("server address: %s\n", storage.host.c_str());
  if (!storage.path.empty()) std::printf("server path: %s\n", storage.path.c_str());
  for (const std::string& log : storage.logs) std::printf("server log: %s\n", log.c_str());
  if (!storage.note.empty()) std::printf("note: %s\n", storage.note.c_str());
  std::printf("backup \"%s\": %s -> %s%s, due at once\nready\n", setup.m_name.c_str(), setup.m_source.c_str(),
              storage.url.c_str(), setup.m_password.isEmpty() ? "" : " (encrypted)");
  std::fflush(stdout);

  runservers::waitForStopOrEnd(
      [&](const std::string& line) { handleLine(line, setup, storage, keychain); });
  return stopServer(storage, 0);
}
