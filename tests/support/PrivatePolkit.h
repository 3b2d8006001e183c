// A consent prompt of the test's own: the system's authorization daemon (polkitd) on a private system
// bus, and its text agent (pkttyagent) on a pseudo-terminal answering for one process. Nothing of the
// machine changes: the bus, the daemon's rules and the bus's fixed address live in a mount namespace
// the test makes, over temporary folders. Needs root; the programs come from Debian's packages
// dbus-daemon, polkitd, pkexec.
//
// Threads: runWithPrivatePolkit runs its body on a thread of its own and waits for it; a CTextAgent
// answers on a thread of its own until it is destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class CTempFolder;

// Helpers of the private daemons' fixtures. Each starts a program in the calling thread's namespaces.
// Runs arguments[0] with the others, its output and errors going to the file `log`, its input read
// from the file `input` (nothing when empty); -1 when it cannot.
pid_t startLoggedProgram(const std::vector<std::string>& arguments, const std::string& log,
                         const std::string& input = {});
// Ends the program (SIGTERM, SIGKILL after 10 s) and reaps it; nothing for a pid <= 0.
void stopProgram(pid_t pid);
// A dbus-daemon of the system bus's kind, its configuration in `folder`, listening at `socketPath`
// and letting any account own any name; its pid once it listens, or -1 with the reason.
pid_t startPrivateSystemBus(const CTempFolder& folder, const std::string& socketPath, std::string& reason);
// The same of the session bus's kind (a desktop session's own bus), for the account running the test.
pid_t startPrivateSessionBus(const CTempFolder& folder, const std::string& socketPath, std::string& reason);

// Whether the programs are installed; false with the missing program and its package otherwise.
bool privatePolkitAvailable(std::string& reason);

// Runs body on a new thread that has moved into a mount namespace of its own, where
//   - a tmpfs lies over /run/dbus and a dbus-daemon with a configuration of its own listens at the
//     system bus's fixed address in it (set-user-id programs such as pkexec ignore the environment and
//     find the bus there);
//   - polkitd runs on that bus with one rule of a temporary folder laid over the machine's two rules
//     folders: `administrator` is the account whose password a prompt asks for.
// Processes that body starts inherit the namespace. The two programs are stopped after body. False
// with a reason, and body not run, when something could not be made or started. body gets the two
// programs' logs for its failure messages.
struct SPrivatePolkitLogs {
  std::string bus, polkitd;  // the files
  // Both logs' text, each under a heading.
  std::string text() const;
};
bool runWithPrivatePolkit(const std::string& administrator, const std::function<void(const SPrivatePolkitLogs&)>& body,
                          std::string& reason);

// pkttyagent registered for the process `subject`, run as the account uid/gid on a pseudo-terminal of
// its own; each password prompt it shows is answered with `answer` and a line end, or, with `cancel`,
// with the terminal's interrupt key (Ctrl-C), once the agent has turned echo off (it drops what was
// typed before). A prompt whose echo stays on for 30 s is left unanswered with a note on the screen.
// Call inside runWithPrivatePolkit's body.
class CTextAgent {
 public:
  // Starts the agent and waits (bounded) until it has registered; ok() is false with the reason when it
  // did not.
  CTextAgent(uid_t uid, gid_t gid, pid_t subject, const std::string& answer, bool cancel);
  // Stops the agent, the programs of its session and its reader.
  ~CTextAgent();
  CTextAgent(const CTextAgent&) = delete;
  CTextAgent& operator=(const CTextAgent&) = delete;

  bool ok() const { return m_why.empty(); }
  const std::string& why() const { return m_why; }
  // How many prompts were answered; what the agent printed so far.
  int prompts() const { return m_prompts.load(); }
  std::string screen();

 private:
  void readScreen();

  std::string m_answer;
  bool m_cancel = false;
  std::string m_why;
  int m_terminal = -1;
  pid_t m_agent = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_prompts{0};
  std::mutex m_screenLock;
  std::string m_screen;  // under m_screenLock
  std::thread m_reader;
};

}  // namespace testsupport
