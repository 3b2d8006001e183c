// The share storage against a real smbd on loopback mounted through smbnetfs (the fixture of the
// tests): 256 MiB (TESSALY_BENCH_SHARE_MIB to change it) uploaded and downloaded by copyFileBetween
// between the local disk and the share file system; the references, in the same run, are `cp` of the
// same file onto and off the same mount, and smbclient's put and get straight to smbd (no FUSE).
// Needs root (smbd on port 445) and /dev/fuse.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/StorageBenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "net/CSocket.h"
#include "storage/servers/share/CNetworkShareFileSystem.h"
#include "tests/support/SambaServer.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

int64_t copyBytes() { return bench::copyBytesFrom("TESSALY_BENCH_SHARE_MIB"); }

struct SWorld {
  testsupport::SambaServer samba;
  std::string folder;  // the local side
  std::string authFile;  // smbclient's login (0600), so no password reaches an argument list
};

SWorld& world() {
  static SWorld* made = [] {
    auto* w = new SWorld();
    EErrorCode status;
    CSocket::initilization(status);
    std::string reason;
    if (status.isFailure() || !w->samba.start(reason)) {
      fprintf(stderr, "cannot start smbd: %s %s\n", status.m_message.c_str(), reason.c_str());
      abort();
    }
    w->folder = bench::makeSourceFolder("/var/tmp/tessaly-share-bench", copyBytes(), 17);
    w->authFile = w->folder + "/auth";
    const int fd = open(w->authFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::string auth = "username = " + w->samba.user() + "\npassword = " + w->samba.password() + "\n";
    if (fd < 0 || write(fd, auth.data(), auth.size()) != static_cast<ssize_t>(auth.size())) abort();
    close(fd);
    atexit([] { world().samba.stop(); });
    return w;
  }();
  return *made;
}

void run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = 0;
  const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!ok) {
    fprintf(stderr, "%s failed\n", arguments[0].c_str());
    abort();
  }
}

// {direction, reference}: 0 upload (local disk to the share), 1 download; 0 cp on the mount, 1 smbclient.
void BM_ShareCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool download = state.range(0) == 1;
  const bool viaClient = state.range(1) == 1;
  CNetworkShareFileSystem share;
  share.setup(CStorageLocation("smb://127.0.0.1/share"), w.samba.user().c_str(), w.samba.password().c_str());
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.c_str()), "", "");
  const TString source((w.folder + "/source").c_str());
  const TString stored("smb://127.0.0.1/share/stored");
  const TString fetched((w.folder + "/fetched").c_str());
  auto copy = [&](CBaseFileSystem* from, CBaseFileSystem* to, const TString& fromPath, const TString& toPath) {
    bench::copyWholeFile(from, to, fromPath, toPath, copyBytes());
  };
  copy(&disk, &share, source, stored);  // mounts the share; the download reads it
  EErrorCode status;
  const std::string mount = share.localPath("smb://127.0.0.1/share", nullptr, status).c_str();
  bench::checkStatus(status, "localPath");
  bench::SPairedTimes times;
  for (auto _ : state) {
    times.run(
        [&] {
          if (download) copy(&share, &disk, stored, fetched);
          else copy(&disk, &share, source, stored);
        },
        [&] {
          if (viaClient && download)
            run({"smbclient", "-s", "/dev/null", "-A", w.authFile, "//127.0.0.1/share", "-c",
                 "get stored " + w.folder + "/client-fetched"});
          else if (viaClient)
            run({"smbclient", "-s", "/dev/null", "-A", w.authFile, "//127.0.0.1/share", "-c",
                 "put " + std::string(source.c_str()) + " client-stored"});
          else if (download)
            run({"cp", mount + "/stored", w.folder + "/cp-fetched"});
          else
            run({"cp", source.c_str(), mount + "/cp-stored"});
        });
  }
  share.destroy(status);
  for (const char* name : {"/fetched", "/client-fetched", "/cp-fetched"}) unlink((w.folder + name).c_str());
  state.SetLabel(TString("%s, beside %s, %lld MiB", download ? "download" : "upload", viaClient ? "smbclient" : "cp",
                         static_cast<long long>(copyBytes() >> 20))
                     .c_str());
  bench::reportPair(state, times, static_cast<double>(copyBytes()), 0);
}
BENCHMARK(BM_ShareCopy)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
