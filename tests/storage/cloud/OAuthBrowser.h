// A test playing the browser of a cloud sign-in: it sends the redirect's request to the loopback sign-in
// port (platform::fixedPort(3534), which the suites move to a free port) once the sign-in listens, and
// answers what came back (empty when the sign-in refused the request without an answer).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/paths.h"

namespace cloudtest {

// Sends `request` to the loopback listener once it listens; answers what came back.
inline std::string playBrowser(const std::string& request) {
  const int port = platform::fixedPort(3534);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      (void)!write(fd, request.data(), request.size());
      std::string reply;
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<size_t>(n));
      close(fd);
      return reply;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return "cannot connect";
}

}  // namespace cloudtest
