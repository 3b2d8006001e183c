// The frame the storage copy benchmarks share (a server of the tests on loopback, one big file copied
// up or down by copyFileBetween beside a plain client of the same server): the file's size, the trust
// of the tests' authority, the local folder with the source file, the whole copy, a process's CPU time,
// and one row's timing with its peak memory and the server's CPU time.
//
// Threads: a benchmark's thread. Every function aborts the program when it cannot do its part (a
// benchmark of a failed step would measure nothing).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/TString.h"

class CBaseFileSystem;

namespace bench {

// The bytes a copy benchmark moves: the MiB in the environment variable, else 256 MiB.
int64_t copyBytesFrom(const char* variable);

// Points TESSALY_ROOT at `root` and writes its "rootCerts.pem" (the built-in authorities and the tests'
// own), so the storages trust the tests' servers as the tests' programs do.
void trustTestAuthority(const std::string& root);

// A new folder "<prefix>-XXXXXX" holding the file "source" of `bytes` pattern bytes; removed with
// what it holds when the program ends.
std::string makeSourceFolder(const std::string& prefix, int64_t bytes, uint32_t seed);

// Processor seconds (user and system) a process has used so far; 0 when it cannot be read.
double cpuSeconds(pid_t pid);

// Copies a whole file with copyFileBetween; aborts when that fails or moves other than `bytes`.
void copyWholeFile(CBaseFileSystem* from, CBaseFileSystem* to, const TString& fromPath, const TString& toPath,
                   int64_t bytes);

// The subject of a copy row: the whole file `source` of the disk up to `stored` on the storage, or
// (download) `stored` down to `fetched` on the disk; both sides set up and kept by the caller.
std::function<void()> upOrDown(bool download, CBaseFileSystem& storage, CBaseFileSystem& disk, const TString& source,
                               const TString& stored, const TString& fetched, int64_t bytes);

// One copy row: each iteration runs `prepare` (untimed; may be empty), then `subject` and `reference`
// in turns (SPairedTimes), the subject's peak memory and, when `server` is a process, the server's CPU
// time during it measured; then the throughput counters for `bytes`, "peak_MiB" and, with a server,
// "proxy_cpu_s".
void runCopyRow(benchmark::State& state, int64_t bytes, pid_t server, const std::function<void()>& subject,
                const std::function<void()>& reference, const std::function<void()>& prepare = {});

}  // namespace bench
