// The authorization broker: how the application gets administrator rights once and uses them for the
// job manager's operations (platform/jobmanager.h), standing in for the system's authorization
// reference.
//
// A process running as root needs nobody's consent: its authorization serves each operation in a
// child forked for it. Any other process starts our broker program (the bundle's
// "Contents/MacOS/tessaly-broker", which must pass isRootOwnedPath) through the elevation tool
// (ESystemTool::elevation), which asks for an administrator's consent and runs it as root; the two
// talk over a socketpair that is the broker's standard input. Freeing the authorization closes the
// socket, and the broker ends.
//
// The broker serves only its fixed operations (bless, remove, run a program, add a local user, restore
// the helper's settings), each a request frame
// answered by one reply frame, both bounded (kMaxBrokerFrame), strings and argument vectors with
// lengths, never a shell line. An operation runs with real and effective ids 0, an empty signal
// mask, and a fixed environment: PATH, and HOME and every TESSALY_* variable only when the account
// that asked is root (the broker learns it from the socket's peer); a run it starts is reaped and
// killed after at most 60 s.
//
// One CAuthorization is used by one thread at a time; separate ones may be used at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/jobmanager.h"

namespace platform {

constexpr size_t kMaxBrokerFrame = 256 * 1024;

// The results of a failed CAuthorization::create.
enum EAuthorizationStatus {
  kAuthorizationSuccess = 0,
  kAuthorizationDenied = -60005,         // the elevation tool refused or the broker did not come up as root
  kAuthorizationToolMissing = -60031,    // no elevation tool to run, or the broker cannot be started
  kAuthorizationBrokerRefused = -60008,  // the broker program is not one that only root can change
};

// How long CAuthorization::create waits for the administrator's answer to the consent prompt.
constexpr int kConsentSeconds = 300;

class CAuthorization {
 public:
  // Gets the rights: at once as root; otherwise starts the broker through the elevation tool and
  // waits until it reports that it runs as root. The tool asks a person, who gets `consentSeconds`
  // (monotonic) to answer; a prompt nobody answers by then ends with the tool killed and reaped
  // (which takes its prompt away) and kAuthorizationDenied, "no answer to the consent prompt within
  // <n> s". Returns kAuthorizationSuccess with `authorization` set, or another status with `reason`
  // (also written to standard error) and `authorization` empty; nothing is written anywhere then.
  // `throughBroker` takes the broker's road even as root (tests of the broker program).
  static int create(std::unique_ptr<CAuthorization>& authorization, std::string& reason, bool throughBroker = false,
                    int consentSeconds = kConsentSeconds);
  // Frees the rights: closes the socket and reaps the broker (killing it when it does not end).
  ~CAuthorization();
  CAuthorization(const CAuthorization&) = delete;
  CAuthorization& operator=(const CAuthorization&) = delete;

  bool inProcess() const { return m_inProcess; }
  pid_t brokerPid() const { return m_broker; }

  // The job manager's operations, carried out as root. A broker that ends or answers nonsense fails
  // the operation with kJobErrorAuthorization ("the authorization broker ended ...") and stays failed.
  bool bless(const std::string& label, const std::string& bundlePath, SJobError& error);
  bool remove(const std::string& label, bool wait, SJobError& error);
  bool execute(const std::string& path, const std::vector<std::string>& arguments, int timeoutSeconds,
               SPrivilegedRun& run, SJobError& error);
  // addJobUser for the account of the process that calls this (the broker learns it from the ids
  // the kernel attaches to the request, so a socket handed to another account's process speaks for
  // that account). The digest travels on the socket only.
  bool addUser(const std::string& label, const std::string& bundlePath, const std::string& user,
               const std::string& digest, SJobError& error);
  // restoreJobSettings: the bytes of restored helper settings (at most kMaxJobSettingsSize) travel on
  // the socket; where they are written is the helper's fixed path, never part of the request.
  bool restoreSettings(const std::string& label, const std::string& bundlePath, const std::string& settings,
                       SJobError& error);

 private:
  CAuthorization() = default;
  bool exchange(const std::string& request, SPrivilegedRun* run, SJobError& error);

  bool m_inProcess = false;
  int m_socket = -1;
  pid_t m_broker = -1;
  bool m_broken = false;
};

// The broker's side of one connection (its socket `fd`): fixes the process's ids and environment for
// operations asked by `requesterUid`, then answers requests until the socket ends (or after one with
// `oneRequest`). The broker program calls it with its standard input, the in-process authorization
// in each forked child. Returns the process's exit code.
int serveAuthorizationBroker(int fd, uid_t requesterUid, bool oneRequest);

// The frames, exposed for the fuzz target and tests.
struct SBrokerRequest {
  enum EOperation : uint8_t { bless = 1, remove = 2, execute = 3, addUser = 4, restoreSettings = 5 };
  EOperation operation = bless;
  std::string label;       // bless, remove, addUser, restoreSettings
  std::string path;        // bless, addUser, restoreSettings: the bundle; execute: the program
  bool wait = false;       // remove
  int timeoutSeconds = 0;  // execute
  std::vector<std::string> arguments;  // execute
  std::string user;        // addUser: the local user's name
  std::string digest;      // addUser: the 32-byte SHA-256 digest of its password
  std::string settings;    // restoreSettings: the settings' bytes, 1 to kMaxJobSettingsSize
};
std::string encodeBrokerRequest(const SBrokerRequest& request);
// The frame's body (after its length word). False for anything but a well-formed request within
// the bounds (64 arguments, strings of at most 4096 bytes, settings of at most kMaxJobSettingsSize).
bool decodeBrokerRequest(const std::string& body, SBrokerRequest& request);

}  // namespace platform
