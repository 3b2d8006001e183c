// The server storages `make run STORAGE=<kind>` backs up to: one table row per kind, each starting its
// server through the fixture the tests use, with its configuration, data and logs kept in a folder of
// its own (run/servers/<kind>) between runs.
//
// Threads: the main thread of tessaly-run-server.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace runservers {

// A started server and the storage on it.
struct SRunStorage {
  std::string url;       // the storage URL the job names
  std::string user;      // the server's login name
  std::string password;  // the login's password or "usekey://<key file>"; goes to "jobs.settings" only
  std::string onDisk;    // where the storage's files lie on this machine
  std::vector<std::string> logs;  // the server's log files
  std::string note;      // one line a newcomer should read (how a share is mounted), or empty
  int pid = 0;           // the server's main process (its sessions and workers are its children)
  std::string host;      // "127.0.0.1:<port>" for a plain client of the same server, or empty
  std::string path;      // the storage's path on the server, for a plain client
  std::shared_ptr<void> server;   // the fixture; the server stops when the last reference goes
  // Called before the server stops (a daemon whose log is kept in memory writes it out); may be empty.
  void (*beforeStop)(SRunStorage& storage) = nullptr;
  // The service's own account of what the storage holds, one line (Swift's listing of the container,
  // the stand-in's count of items); may be empty.
  std::string (*listing)(SRunStorage& storage) = nullptr;
  // Makes one more storage folder at `url` (beside the first) through the product's back-end; empty
  // for a storage that lies in a folder of this machine (made there beside onDisk).
  bool (*makeStorage)(SRunStorage& storage, const std::string& url, std::string& reason) = nullptr;
  // A kind that signs in through the product's own sign-in: signs in again (the consent page in the
  // browser) and sets user and password to what it handed out; false with the reason. Empty otherwise.
  std::function<bool(SRunStorage& storage, std::string& reason)> signIn;
  // Makes the storage's kept token void at the service (revoked, as when the user withdrew the
  // application's access); false when the service did not take it. Empty for a kind without one.
  bool (*voidToken)(SRunStorage& storage) = nullptr;
  // Mounts the share for a plain client (the benchmark's `cp -a`) by the road the program's own share
  // storage takes, and answers the share's root folder; the mount stays until unmountForClient (the
  // server's stop calls it). Empty for a storage that is no share.
  bool (*mountForClient)(SRunStorage& storage, std::string& mountPoint, std::string& reason) = nullptr;
  std::string clientMount;  // the plain client's mount, once made
};

// Unmounts the plain client's mount of the share, when one was made.
void unmountForClient(SRunStorage& storage);

// What a row's start function is given.
struct SRunPlace {
  std::string folder;   // run/servers/<kind>, made by the caller
  std::string wardend;  // the wardend program of this build
  std::string home;     // the run's home folder (HOME of the application), for a trusted authority
  std::string root;     // the run's TESSALY_ROOT
};

struct SRunKind {
  const char* name;  // the value of STORAGE=
  const char* what;  // a few words for the usage text
  // Starts the server and fills `storage`; false with the reason (one line) when it cannot run.
  bool (*start)(const SRunPlace& place, SRunStorage& storage, std::string& reason);
};

// Every kind, in the order STORAGE=all runs them.
const std::vector<SRunKind>& runKinds();

}  // namespace runservers
