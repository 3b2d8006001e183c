// wardend: the helper daemon. It runs as root without arguments, serves the daemon protocol on TCP
// port 5642 until SIGINT, SIGTERM or a restart request stops it, and always ends with exit code 0
// (the service manager starts it again).
//
//   wardend -add-local-user <uid>   adds one local user to the settings while the daemon is stopped
//                                   (daemon/localuser.h) and ends; used by the job manager
//   wardend -restore-settings       replaces the settings by restored ones read from standard input
//                                   while the daemon is stopped (daemon/settingsrestore.h) and ends;
//                                   used by the job manager
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "catalogue/catalogue.h"
#include "daemon/CDaemonFeedback.h"
#include "daemon/CDiscoverySession.h"
#include "daemon/CPrepareProcess.h"
#include "daemon/CServerSession.h"
#include "daemon/CServerSessings.h"
#include "daemon/CStatusWebSession.h"
#include "daemon/CVolumeRecorders.h"
#include "daemon/awaitConnection.h"
#include "daemon/commandregistry.h"
#include "daemon/copyDataThreadSessionLoop.h"
#include "daemon/localuser.h"
#include "daemon/settingsrestore.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/threads.h"
#include "net/CSocket.h"
#include "platform/paths.h"

namespace {

// A failed start-up step: its prefix, a blank and its message.
int printFailure(const char* prefix, const EErrorCode& status) {
  printDaemonFailure(prefix, status);
  return 0;
}

// Session threads run detached and may still use these when main returns, so they are made once and
// never freed.
CUnixFileSystem* g_unixFileSystem = nullptr;
CServerSessings* g_serverSettings = nullptr;

}  // namespace

int main(int argc, char** argv) {
  fillMessageCatalogue();
  if (argc == 3 && std::string(argv[1]) == "-add-local-user") return addLocalUserFromCommandLine(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "-restore-settings") return restoreSettingsFromCommandLine();

  EErrorCode status;
  CPrepareProcess::initilization(status);
  if (status.isFailure()) return printFailure("CPrepareProcess::initilization error: ", status);

  std::srand(static_cast<unsigned>(std::time(nullptr)));

  CSocket::initilization(status);
  if (status.isFailure()) return printFailure("CSocket::initilization error: ", status);

  g_unixFileSystem = new CUnixFileSystem();
  g_unixFileSystem->setFeedback(&g_daemonFeedback);
  g_serverSettings =
      new CServerSessings(TString(platform::resolveFixedPath("/Users/Shared/tessaly/server.settings").c_str()),
                          g_unixFileSystem, &g_daemonFeedback, &g_calculate);
  g_serverSettings->load(status);
  if (status.isFailure()) return printFailure("unable to load settings: ", status);

  // The service threads: discovery (UDP 5645), the status page (TCP 8085), the copy transfers and the
  // volumes' change recorders. Each ends by itself once the stop flag is set; a thread that cannot be
  // started is reported and the daemon serves without it.
  void* (*const services[])(void*) = {localDiscoveryThread, statusWebThread, copyDataThreadSessionLoop,
                                      volumeRecorderThread};
  const char* const serviceNames[] = {"local discovery", "status web page", "copy transfers", "volume recorder"};
  SThreadHandle* threads[4] = {};
  for (int i = 0; i < 4; ++i) {
    threads[i] = startThread(services[i], g_serverSettings);
    if (!threads[i]) std::printf("cannot start the %s thread\n", serviceNames[i]);
  }
  std::fflush(stdout);

  awaitConnection(createServerSession, platform::fixedPort(5642), status, g_serverSettings, &g_daemonFeedback);

  // The service threads end on the stop flag; the accept loop's reason is the last line.
  g_daemonFeedback.m_bstop.store(true);
  for (SThreadHandle* thread : threads) {
    if (thread) joinThread(thread);
  }
  if (status.isFailure()) printFailure("CSession::awaitConnection error: ", status);
  // Connection threads run detached and are not waited for: the process ends without running the
  // destructors of its process-wide objects, which those threads may still be using.
  std::fflush(stdout);
  std::_Exit(0);
}
