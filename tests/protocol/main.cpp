// The suite's main: the socket layer's class-wide set-up runs first, before any test thread, with
// the system's fixed paths moved into a temporary folder. A child run of the suite (a test over TLS
// starts one that trusts the test authority) gets its folders from its parent instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "net/CSocket.h"
#include "tests/support/TempFolder.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::optional<testsupport::CRedirectedSystem> system;
  if (!getenv("TESSALY_NET_TESTS_CHILD")) system.emplace();
  EErrorCode status;
  CSocket::initilization(status);
  if (status.isFailure()) {
    printf("%s %s\n", "CSocket::initilization error: ", status.m_message.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
