// The real wardend under a login storm: 200 clients, each on a thread and a connection of its own,
// log in on the ticket road and make one statNode, all at once (the protocol client file system, as
// the application's threads use it). "storm_s" is the time from the start until the last client is
// done, "peak_MiB" wardend's peak resident memory during the storm (VmHWM, reset before it).
// {hostile} 1 does the same while another account (65534) holds 256 connections open that sent five
// header bytes and stall; "hostile_held" is how many of them wardend keeps (the rest it closes at
// once). Figures only; hostile needs root (to act as the other account).
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "net/CSocket.h"
#include "protocol/CZvfFileSystem.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RawClient.h"

namespace {

constexpr int kClients = 200;
constexpr int kHostile = 256;

// A "<key>: <number> kB" line of /proc/<pid>/status, in KiB; -1 when it is missing.
long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Starts the peak resident size afresh (the kernel's clear_refs value 5).
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

void BM_LoginStorm(benchmark::State& state) {
  static const bool initialised = [] {
    EErrorCode status;
    CSocket::initilization(status);
    return status.isSuccess();
  }();
  if (!initialised) {
    state.SkipWithError("cannot set up sockets");
    return;
  }
  const bool hostile = state.range(0) != 0;
  if (hostile && geteuid() != 0) {
    state.SkipWithError("needs root to hold connections as another account");
    return;
  }
  testsupport::CZvfWardend wardend{WARDEND_PROGRAM};
  std::string reason;
  if (!wardend.start(reason)) {
    state.SkipWithError(("cannot start wardend: " + reason).c_str());
    return;
  }
  testsupport::CWardendProcess& process = wardend.process();
  const pid_t pid = process.pid();

  std::vector<int> held;
  int kept = 0;
  if (hostile) {
    const std::string header("\xAA\xF0\x16\xAA\xF1", 5);
    testsupport::runAsNobody([&] {
      for (int i = 0; i < kHostile; ++i) {
        const int fd = testsupport::connectToLoopback(wardend.port());
        if (fd < 0) continue;
        held.push_back(fd);
        (void)!write(fd, header.data(), header.size());
      }
    });
    // Every one of them has a session or was turned away.
    for (int i = 0; i < 600; ++i) {
      kept = process.countLogLines("client has connected to ");
      if (kept + process.countLogLines("before login, the connection from ") >= kHostile) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const TString path(process.root().c_str());
  CZvfFileSystem zvf;
  zvf.setup(CStorageLocation(path), "", "");
  double seconds = 0;
  long peakKiB = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const int ended = process.countLogLines("socket closed");
    resetPeak(pid);
    std::latch ready(kClients), go(1);
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&] {
        ready.count_down();
        go.wait();
        EErrorCode status;
        SNode node;
        bool exists = false;
        zvf.statNode(path, node, exists, status);
        if (status.isFailure() || !exists) ++failed;
        zvf.destroyThread(status);
      });
    }
    ready.wait();
    const auto started = std::chrono::steady_clock::now();
    go.count_down();
    for (auto& client : clients) client.join();
    const double storm = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(storm);
    if (failed.load() > 0) {
      state.SkipWithError((std::to_string(failed.load()) + " clients failed").c_str());
      break;
    }
    seconds += storm;
    ++runs;
    const long peak = statusKiB(pid, "VmHWM");
    if (peak > peakKiB) peakKiB = peak;
    // The next storm starts once every session of this one has ended.
    process.waitForLogLines("socket closed", ended + kClients, 30);
  }
  EErrorCode status;
  zvf.destroy(status);
  for (int fd : held) close(fd);
  wardend.stop();
  if (runs == 0) return;
  state.SetLabel(hostile ? "200 clients, 256 stalled connections of another account" : "200 clients");
  bench::setFigure(state, "storm_s", seconds / static_cast<double>(runs));
  bench::setFigure(state, "logins_per_s", static_cast<double>(kClients * runs) / seconds);
  bench::setFigure(state, "peak_MiB", static_cast<double>(peakKiB) / 1024);
  if (hostile) bench::setFigure(state, "hostile_held", kept);
}
BENCHMARK(BM_LoginStorm)->Arg(0)->Arg(1)->ArgName("hostile")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
