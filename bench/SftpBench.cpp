// The SFTP storage against a real OpenSSH on loopback (an sshd of its own, as the tests start it,
// logged in as a system account made for the run).
//   - Copy: 256 MiB (TESSALY_BENCH_SFTP_MIB to change it) up to the server and down again through
//     copyFileBetween (64 KiB blocks, the copy's size for storages that are no local disk); the
//     references are OpenSSH's own clients on the same sshd: `sftp -b` with put and get ("ref_MBps"),
//     and `scp` ("scp_MBps"). One run each.
//   - listFolderStat of a folder of 10,000 files in portions of 1000: the storage's own, which takes
//     type, size and time from the listing, against the storage interface's generic one, which asks
//     the server about every entry. "sent_per_entry" is what the client sent per entry (the kernel's
//     count of the connection's bytes): a request per entry would be tens of bytes.
#include <netinet/in.h>
#include <linux/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/BenchSupport.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/filecopy.h"
#include "platform/threadid.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "tests/support/SshServer.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

namespace {

int64_t copyBytes() {
  const char* mib = getenv("TESSALY_BENCH_SFTP_MIB");
  return static_cast<int64_t>(mib ? atoi(mib) : 256) << 20;
}

constexpr int kEntries = 10000;

struct SWorld {
  testsupport::CRedirectedSystem system;  // the pinned host key goes to a home of its own
  testsupport::CSystemAccount account{false};
  testsupport::CSshServer sshd;
  testsupport::CTempFolder folder;
  std::string store;  // owned by the account
  std::string key;    // the account's key for OpenSSH's clients
  std::string location;
};

void fail(const std::string& what) {
  fprintf(stderr, "%s\n", what.c_str());
  abort();
}

void check(const EErrorCode& status, const char* what) {
  if (status.isFailure()) fail(std::string(what) + " failed: " + status.m_message.c_str());
}

SWorld& world() {
  static SWorld* made = [] {
    auto* w = new SWorld();
    EErrorCode status;
    CSshFileSystem::initilization(status);
    check(status, "libssh2 set-up");
    if (!w->account.ok()) fail("no account: " + w->account.why());
    std::string reason;
    w->key = w->folder.sub("id_ed25519");
    if (!testsupport::makeSshKey("ed25519", w->key, reason)) fail(reason);
    if (!w->sshd.authorizeKey(w->account.name(), w->key + ".pub")) fail("cannot authorise the key");
    w->sshd.setAuthenticationMethods("password publickey");
    if (!w->sshd.start(reason)) fail("cannot start sshd: " + reason);
    w->store = w->folder.sub("store");
    mkdir(w->store.c_str(), 0755);
    const passwd* entry = getpwnam(w->account.name().c_str());
    if (!entry || chown(w->store.c_str(), entry->pw_uid, entry->pw_gid) != 0) fail("cannot give the store away");
    w->location = "sftp://" + w->sshd.address() + w->store;
    // The source of the copies.
    const std::string source = w->folder.sub("source");
    FILE* out = fopen(source.c_str(), "wb");
    if (!out) fail("cannot write the source");
    std::string block = bench::patternBytes(4 << 20, 17);
    for (int64_t written = 0; written < copyBytes(); written += static_cast<int64_t>(block.size())) {
      block[0] = static_cast<char>(written >> 22);
      if (fwrite(block.data(), 1, block.size(), out) != block.size()) fail("cannot write the source");
    }
    fclose(out);
    // The folder to list.
    const std::string many = w->store + "/many";
    mkdir(many.c_str(), 0755);
    for (int i = 0; i < kEntries; ++i) {
      FILE* file = fopen((many + "/entry-" + std::to_string(i)).c_str(), "wb");
      if (!file) fail("cannot fill the folder");
      fputs("x", file);
      fclose(file);
    }
    atexit([] { world().sshd.stop(); });
    return w;
  }();
  return *made;
}

void setUp(CSshFileSystem& fs) {
  SWorld& w = world();
  fs.setup(CStorageLocation(w.location.c_str()), w.account.name().c_str(), w.account.password().c_str());
  fs.setTested();
}

// OpenSSH's client, with the account's key, on the same sshd.
void runClient(const std::vector<std::string>& arguments, const char* what) {
  std::string output;
  if (testsupport::runToolCollecting(arguments, std::string(), output) != 0) fail(std::string(what) + ": " + output);
}

std::vector<std::string> clientOptions(const char* portOption) {
  SWorld& w = world();
  return {"-q", "-i", w.key, "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
          "BatchMode=yes", portOption, std::to_string(w.sshd.port())};
}

void sftpBatch(const std::string& command, const char* what) {
  SWorld& w = world();
  const std::string batch = w.folder.sub("batch");
  if (!testsupport::writeFileBytes(batch, command + "\n")) fail("cannot write the batch");
  std::vector<std::string> arguments = {"sftp"};
  for (const std::string& option : clientOptions("-P")) arguments.push_back(option);
  arguments.insert(arguments.end(), {"-b", batch, w.account.name() + "@127.0.0.1"});
  runClient(arguments, what);
}

void scp(const std::string& from, const std::string& to) {
  std::vector<std::string> arguments = {"scp"};
  for (const std::string& option : clientOptions("-P")) arguments.push_back(option);
  arguments.insert(arguments.end(), {from, to});
  runClient(arguments, "scp");
}

// {direction}: 0 up to the server, 1 down from it.
void BM_SftpCopy(benchmark::State& state) {
  SWorld& w = world();
  const bool up = state.range(0) == 0;
  const std::string source = w.folder.sub("source");
  const std::string stored = w.store + "/copy";
  const std::string back = w.folder.sub("back");
  CUnixFileSystem disk;
  disk.setup(CStorageLocation(w.folder.path().c_str()), "", "");
  CSshFileSystem fs;
  setUp(fs);
  const TString remote((w.location + "/copy").c_str());
  std::function<void()> ours = [&] {
    EErrorCode status;
    int64_t done = 0;
    bool end = false;
    if (up) {
      copyFileBetween(&disk, &fs, TString(source.c_str()), remote,
                      {.m_overwrite = true, .m_endOfFile = &end, .m_bytesDone = &done}, status);
    } else {
      copyFileBetween(&fs, &disk, remote, TString(back.c_str()),
                      {.m_overwrite = true, .m_endOfFile = &end, .m_bytesDone = &done}, status);
    }
    check(status, "copyFileBetween");
    if (done != copyBytes()) fail("short copy");
  };
  const std::string login = w.account.name() + "@127.0.0.1:";
  auto sftp = [&] {
    if (up) sftpBatch("put " + source + " " + stored, "sftp put");
    else sftpBatch("get " + stored + " " + back, "sftp get");
  };
  // The download needs the file there; each side removes what it made before the other runs.
  if (!up) {
    ours = [&, copy = ours] {
      unlink(back.c_str());
      copy();
    };
  }
  if (up) {
    EErrorCode status;
    copyFileBetween(&disk, &fs, TString(source.c_str()), remote, {.m_overwrite = true}, status);
  } else {
    sftpBatch("put " + source + " " + stored, "sftp put");
  }
  bench::SPairedTimes times;
  double scpSeconds = 0;
  for (auto _ : state) {
    times.run(ours, [&] {
      unlink(back.c_str());
      sftp();
    });
    unlink(back.c_str());
    scpSeconds += bench::secondsOf([&] {
      if (up) scp(source, login + stored);
      else scp(login + stored, back);
    });
  }
  EErrorCode status;
  fs.destroy(status);
  unlink(stored.c_str());
  unlink(back.c_str());
  state.SetLabel(TString("%s, copyFileBetween, %lld MiB", up ? "up" : "down", static_cast<long long>(copyBytes() >> 20))
                     .c_str());
  bench::reportPair(state, times, static_cast<double>(copyBytes()), 0);
  bench::setFigure(state, "scp_MBps",
                   scpSeconds > 0 ? static_cast<double>(copyBytes()) * static_cast<double>(times.iterations) /
                                        scpSeconds / 1e6
                                  : 0);
}
BENCHMARK(BM_SftpCopy)->Arg(0)->Arg(1)->ArgName("direction")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The bytes the kernel has sent on the calling thread's connection of the storage.
int64_t bytesSent(CSshFileSystem& fs) {
  SSshSession session;
  EErrorCode status;
  if (!fs.connections().findThreadSession(platform::currentThreadId(), session, status)) return -1;
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(session.m_socket->descriptor(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return static_cast<int64_t>(info.tcpi_bytes_sent);
}

// Lists the folder once with the storage's own listFolderStat (generic: the interface's); answers the
// bytes sent meanwhile.
int64_t listOnce(CSshFileSystem& fs, bool generic) {
  SWorld& w = world();
  EErrorCode status;
  const TString folder((w.location + "/many").c_str());
  int32_t handle = -1;
  fs.openFolder(folder, handle, status);
  check(status, "openFolder");
  const int64_t before = bytesSent(fs);
  bool finished = false;
  int64_t entries = 0;
  while (!finished) {
    list<SNameNode> items;
    if (generic) fs.CBaseFileSystem::listFolderStat(handle, folder, 1000, items, finished, status);
    else fs.listFolderStat(handle, folder, 1000, items, finished, status);
    check(status, "listFolderStat");
    entries += static_cast<int64_t>(items.count());
  }
  const int64_t sent = bytesSent(fs) - before;
  fs.closeFolder(handle, status);
  check(status, "closeFolder");
  if (entries != kEntries) fail("listed " + std::to_string(entries) + " entries");
  return sent;
}

void BM_SftpListFolderStat(benchmark::State& state) {
  CSshFileSystem fs;
  setUp(fs);
  listOnce(fs, false);  // logged in before the clock starts
  bench::SPairedTimes times;
  int64_t sent = 0;
  for (auto _ : state) {
    times.run([&] { sent = listOnce(fs, false); }, [&] { listOnce(fs, true); });
  }
  EErrorCode status;
  fs.destroy(status);
  state.SetLabel("10,000 entries, portions of 1000");
  bench::setFigure(state, "entries_per_s", times.subject > 0 ? kEntries * times.iterations / times.subject : 0);
  bench::setFigure(state, "ref_entries_per_s",
                   times.reference > 0 ? kEntries * times.iterations / times.reference : 0);
  bench::setFigure(state, "sent_per_entry", static_cast<double>(sent) / kEntries);
}
BENCHMARK(BM_SftpListFolderStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
