// The authorization broker (platform/authorization.h) as a program of its own, for an application that
// does not run as root: the elevation tool starts it as root with the application's end of a
// socketpair as its standard input, and it serves the job manager's operations over that socket until
// the application closes it.
//
//   tessaly-broker        (no arguments; standard input must be the socket)
//
// The account that asked is the socket's peer; only when that is root does an operation see its
// HOME and TESSALY_* variables. Exit code 0 when the socket ended, 1 after a failure (its reason on
// standard error), 2 when standard input is no such socket.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/authorization.h"

int main(int argc, char**) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (argc != 1 || getsockopt(STDIN_FILENO, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    fprintf(stderr, "tessaly-broker: standard input is not the application's socket\n");
    return 2;
  }
  // The socket moves off standard input, which becomes /dev/null: a program the broker runs inherits
  // standard input and must never reach the socket.
  const int socket = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (socket < 0 || null < 0 || dup2(null, STDIN_FILENO) < 0) {
    fprintf(stderr, "tessaly-broker: cannot set up its descriptors\n");
    return 1;
  }
  close(null);
  return platform::serveAuthorizationBroker(socket, peer.uid, false);
}
