// The FTP storage against vsftpd on loopback (started as the tests start it, logging in the test
// process's server login account; needs root).
//   - Transfers: 256 MiB (TESSALY_BENCH_FTP_MIB to change it) up from a local file and down into one,
//     through copyFileBetween (blocks of 64 KiB, what the copy uses for a storage that is no local
//     disk); the reference is curl -T and curl -o against the same server in the same run.
//   - Stats: every item of 10 folders of 1,000 files, stat'ed through one object; "lists" counts the
//     LIST commands vsftpd received (10: one per folder), "stat_us" the time per stat.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/filecopy.h"
#include "net/CSocket.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/SystemTools.h"
#include "tests/support/VsftpdServer.h"

namespace {

int64_t copyBytes() {
  const char* mib = getenv("TESSALY_BENCH_FTP_MIB");
  return static_cast<int64_t>(mib ? atoi(mib) : 256) << 20;
}

struct SWorld {
  testsupport::CVsftpdServer vsftpd;
  std::string local;  // a local folder holding the source file
};

bool giveToLogin(const std::string& path) {
  const passwd* entry = getpwnam(testsupport::serverLoginAccount().name().c_str());
  return entry && chown(path.c_str(), entry->pw_uid, entry->pw_gid) == 0;
}

// vsftpd with a local source file; made once, stopped at exit. Null (with the reason printed) when it
// cannot run here.
SWorld* world() {
  static SWorld* made = []() -> SWorld* {
    EErrorCode status;
    CSocket::initilization(status);
    auto* w = new SWorld();
    std::string reason;
    if (status.isFailure() || !w->vsftpd.start(reason)) {
      fprintf(stderr, "cannot start vsftpd: %s %s\n", status.m_message.c_str(), reason.c_str());
      return nullptr;
    }
    w->local = testsupport::newServerLoginFolder("local");
    const int fd = open((w->local + "/source").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    std::string block = bench::patternBytes(4 << 20, 7);
    for (int64_t written = 0; written < copyBytes(); written += static_cast<int64_t>(block.size())) {
      block[0] = static_cast<char>(written >> 22);
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) abort();
    }
    close(fd);
    giveToLogin(w->local + "/source");
    atexit([] {
      if (SWorld* running = world()) running->vsftpd.stop();
    });
    return w;
  }();
  return made;
}

// A URL for curl: "%2F" makes the path absolute (curl otherwise walks it from the login folder).
std::string curlUrl(SWorld& w, const std::string& relative) {
  const testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  return "ftp://" + account.name() + ":" + account.password() + "@127.0.0.1:" + std::to_string(w.vsftpd.port()) +
         "/%2F" + w.vsftpd.storage().substr(1) + "/" + relative;
}

// Ends the program after a failure, stopping vsftpd first.
[[noreturn]] void fail(const char* what, const char* detail = "") {
  fprintf(stderr, "%s %s\n", what, detail);
  if (SWorld* w = world()) w->vsftpd.stop();
  abort();
}

void copyOrDie(CBaseFileSystem& from, CBaseFileSystem& to, const std::string& source, const std::string& target) {
  EErrorCode status;
  bool end = false;
  int64_t done = 0;
  copyFileBetween(&from, &to, source.c_str(), target.c_str(),
                  {.m_overwrite = true, .m_endOfFile = &end, .m_bytesDone = &done}, status);
  if (status.isFailure() || done != copyBytes()) fail("copy failed:", status.m_message.c_str());
}

void curlOrDie(const std::vector<std::string>& arguments) {
  if (!testsupport::runTool(arguments)) fail("curl failed");
}

// {direction}: 0 up, 1 down.
void BM_FtpTransfer(benchmark::State& state) {
  SWorld* w = world();
  if (!w) {
    state.SkipWithError("vsftpd cannot run here (root, vsftpd)");
    return;
  }
  const bool up = state.range(0) == 0;
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w->local.c_str()), "", "");
  CFtpFileSystem ftp;
  ftp.setup(CStorageLocation(w->vsftpd.url().c_str()), w->vsftpd.user().c_str(), w->vsftpd.password().c_str());
  ftp.setTested();
  const std::string source = w->local + "/source";
  const std::string stored = w->vsftpd.url("stored");
  const std::string back = w->local + "/back";
  // The file to download is there before the clock starts.
  if (!up) copyOrDie(disk, ftp, source, stored);
  bench::SPairedTimes times;
  for (auto _ : state) {
    if (up) {
      state.SetIterationTime(times.run([&] { copyOrDie(disk, ftp, source, stored); },
                                       [&] { curlOrDie({"curl", "-sS", "-T", source, curlUrl(*w, "curled")}); }));
    } else {
      state.SetIterationTime(times.run([&] { copyOrDie(ftp, disk, stored, back); },
                                       [&] { curlOrDie({"curl", "-sS", "-o", back, curlUrl(*w, "stored")}); }));
    }
  }
  EErrorCode ignored;
  ftp.destroy(ignored);
  disk.destroy(ignored);
  state.SetLabel(TString("%s, %lli MiB", up ? "up" : "down", static_cast<long long>(copyBytes() >> 20)).c_str());
  bench::reportPair(state, times, static_cast<double>(copyBytes()), 0);
}
BENCHMARK(BM_FtpTransfer)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FtpStats(benchmark::State& state) {
  SWorld* w = world();
  if (!w) {
    state.SkipWithError("vsftpd cannot run here (root, vsftpd)");
    return;
  }
  const int kFolders = 10, kFiles = 1000;
  static bool made = [&] {
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string path = w->vsftpd.storage() + "/s" + std::to_string(folder);
      mkdir(path.c_str(), 0755);
      giveToLogin(path);
      for (int file = 0; file < kFiles; ++file) {
        const int fd = open((path + "/i" + std::to_string(file)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
      }
    }
    return true;
  }();
  (void)made;
  double seconds = 0;
  int lists = 0;
  for (auto _ : state) {
    CFtpFileSystem ftp;
    ftp.setup(CStorageLocation(w->vsftpd.url().c_str()), w->vsftpd.user().c_str(), w->vsftpd.password().c_str());
    ftp.setTested();
    w->vsftpd.clearLog();
    const double taken = bench::secondsOf([&] {
      for (int folder = 0; folder < kFolders; ++folder) {
        for (int file = 0; file < kFiles; ++file) {
          SNode node;
          bool exists = false;
          EErrorCode status;
          ftp.statNode(w->vsftpd.url("s" + std::to_string(folder) + "/i" + std::to_string(file)).c_str(), node,
                       exists, status);
          if (status.isFailure() || !exists) fail("stat failed:", status.m_message.c_str());
        }
      }
    });
    state.SetIterationTime(taken);
    seconds += taken;
    lists = w->vsftpd.count("LIST");
    EErrorCode ignored;
    ftp.destroy(ignored);
  }
  bench::setFigure(state, "lists", lists);
  bench::setFigure(state, "stat_us", seconds * 1e6 / (static_cast<double>(state.iterations()) * kFolders * kFiles));
}
BENCHMARK(BM_FtpStats)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
