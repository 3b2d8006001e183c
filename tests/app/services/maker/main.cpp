// The suite's main: the system's fixed paths moved into a temporary folder, the test authority trusted
// next to the built-in certificates, then the socket layer's class-wide set-up, before any test thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "foundation/pathutil.h"
#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::CRedirectedSystem redirected;
  const testsupport::STestCertificates& authority = testsupport::testCertificates();
  if (authority.ok) {
    const std::string path = rootCertificatesPath().c_str();
    const std::string folder = parentFolder(rootCertificatesPath()).c_str();
    if (system(("mkdir -p '" + folder + "'").c_str()) == 0) {
      testsupport::writeFileBytes(
          path, std::string(builtInRootCertificates(), builtInRootCertificatesSize()) + authority.caPem);
      chmod(path.c_str(), 0644);
    }
  }
  EErrorCode status;
  CSocket::initilization(status);
  if (status.isFailure()) {
    printf("%s %s\n", "CSocket::initilization error: ", status.m_message.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
