// Running a helper tool as a child process and collecting what it prints.
//
// The programs run a few system tools (a volume's ownership switch, making a volume startable, opening
// a web address) and judge them by what they print on standard output and standard error together.
// A run goes through these functions:
//   - startTool: a pipe and a fork; the child makes the pipe's writing end its standard output and
//     standard error, closes every other descriptor, empties its signal mask and executes the tool
//     with an argument vector (no shell). The child only makes async-signal-safe calls, so forking a
//     threaded process is safe.
//   - waitForTool: polls the child a fixed number of times, one second apart, and reads the pipe all
//     the while, so a tool that prints more than the pipe holds never blocks.
//   - then the caller judges the ending, closes the pipe (closeToolOutput) and gives up what is left
//     of a tool that is still running to a thread that reaps it (reapTool), so nothing waits on it.
//
// Every function may run on any thread; one SChildTool belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

class CTimeSource;

// A started tool: its process (-1 once reaped) and the reading end of its output pipe (-1 once closed).
struct SChildTool {
  pid_t pid = -1;
  int outputFd = -1;
  int endFd = -1;  // readable once the process has ended (-1 when the system offers no such descriptor)
};

// The step of startTool that failed.
enum class EToolStartStep {
  none,
  pipe,           // no pipe could be created
  fork,           // no process could be created (the pipe is closed again)
  closeWriteEnd,  // the parent could not close its copy of the writing end; the tool runs
};

// For a forked child about to exec another program: an empty signal mask and the default action of
// every signal, as a fresh process has (a blocked or ignored signal would survive exec; the programs
// block SIGPIPE for themselves). Async-signal-safe.
void resetSignalsForExec();

// Starts the tool argv[0] with the arguments argv (argv[0] included) and fills `tool`. Returns 0, or
// the errno of the failed step, named in `failedStep`. After a failure of closeWriteEnd the tool runs
// and `tool` is filled; otherwise `tool` is left empty.
// In the child, a failing step writes its text to the pipe (or, before the pipe is its standard output,
// to its standard output) and ends the child with exit code 1: "can not close reading end pipe\r\n",
// "can not send stdout to pipe\r\n", "can not send stderr to pipe\r\n", or, when the tool cannot be
// executed, "can not send run bless, error <errno>\r\n".
int startTool(const std::vector<std::string>& argv, SChildTool& tool, EToolStartStep& failedStep);

// The same, with `environment` ("NAME=value" texts) as the tool's whole environment instead of this
// process's.
int startTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment, SChildTool& tool,
              EToolStartStep& failedStep);

// This process's environment with `name` set to `value` (replaced, or added), for startTool.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

// Looks once, without waiting, whether the tool has ended, and appends what it printed so far to
// `output` (up to `outputLimit`). Answers true when it has ended (it is then reaped and its output read
// to the end, for at most about a second should another process hold the pipe); `waitStatus` is then
// the status waitpid reported. A failed poll counts as ended, with `waitStatus` -1. For callers that
// poll a tool between other work.
bool checkTool(SChildTool& tool, std::string& output, int& waitStatus, size_t outputLimit = 64 * 1024);

// Ends a tool that still runs: SIGKILL, then reapTool. Nothing when it has ended already.
void killTool(SChildTool& tool);

// How a wait ended.
enum class EToolEnd {
  exited,        // the tool ended by itself (it is reaped)
  signalled,     // the tool was ended by a signal (it is reaped)
  stopped,       // the tool was stopped by a signal (not reaped)
  continued,     // the tool was continued after a stop (not reaped)
  running,       // the tool still runs after the last poll (not reaped)
  otherProcess,  // a poll answered a process other than the tool (not reaped)
  waitFailed,    // a poll failed; `error` holds its errno (not reaped)
  readFailed,    // reading the pipe failed; `error` holds its errno (perhaps not reaped)
};

// The rules of one wait. A poll that finds the tool still running is followed by one second of
// reading, cut short when the tool ends.
struct SToolWaitRules {
  int polls = 5;
  // The clock and the waits of the wait (null: platform::processTime()); tests give a virtual one.
  CTimeSource* time = nullptr;
  // A poll that answers another process, or reports the tool continued: wait one second (on `time`)
  // and poll again (the poll counts) instead of ending the wait.
  bool pollAgainOnOtherProcess = false;
  bool pollAgainOnContinued = false;
  // After the last poll found the tool still running: read one more second before ending with
  // `running` (else end at once).
  bool readAfterLastPoll = false;
  // The output kept; what the tool prints beyond it is read and dropped.
  size_t outputLimit = 64 * 1024;
};

struct SToolWait {
  EToolEnd end = EToolEnd::running;
  int waitStatus = 0;  // the status the poll reported (exited, signalled, stopped, continued)
  int error = 0;       // the errno of waitFailed and readFailed
  std::string output;  // what the tool printed, up to the limit
};

// Waits for the tool as the rules say and reads its output. When the tool has ended (exited or
// signalled) the pipe is read to its end; should another process keep the pipe open, reading stops
// at the end of the time the polls allow (about one second per poll). The pipe stays open: the caller
// closes it. Never blocks for longer than about polls + 1 seconds.
void waitForTool(SChildTool& tool, const SToolWaitRules& rules, SToolWait& result);

// Closes the reading end of the tool's pipe (nothing when it is closed already). Returns 0 or errno;
// the descriptor counts as closed either way.
int closeToolOutput(SChildTool& tool);

// Blocks until the tool has ended: reads and drops its output, closes the pipe and reaps the process.
// Meant for a thread of its own, for a tool that a wait left behind. `tool` is empty afterwards.
void reapTool(SChildTool& tool);

// For tests: replaces the poll of waitForTool (waitpid with WNOHANG, WUNTRACED and WCONTINUED) and
// the read of its pipe for the whole process (null restores the system call). Returns the previous one.
// reapTool always uses the system calls.
using WaitFunction = pid_t (*)(pid_t pid, int* status, int options);
using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t size);
WaitFunction setToolWaitFunction(WaitFunction function);
ReadFunction setToolReadFunction(ReadFunction function);

}  // namespace platform
