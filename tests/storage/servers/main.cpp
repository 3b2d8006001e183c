// The suite's main: the system's fixed paths move into a temporary folder, the trust file there holds
// the built-in roots and the test authority (the servers over TLS use its certificate), and the socket
// layer's class-wide set-up runs before any test thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "net/CSocket.h"
#include "net/rootcertificates.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testsupport::CRedirectedSystem redirected;
  const testsupport::STestCertificates& certificates = testsupport::testCertificates();
  if (certificates.ok) {
    const std::string folder = redirected.root() + "/Users/Shared/tessaly";
    if (system(("mkdir -p '" + folder + "'").c_str()) == 0) {
      const std::string trust =
          std::string(builtInRootCertificates(), builtInRootCertificatesSize()) + certificates.caPem;
      testsupport::writeFileBytes(folder + "/rootCerts.pem", trust);
      chmod((folder + "/rootCerts.pem").c_str(), 0644);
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
