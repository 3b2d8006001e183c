#include "net/rootcertificates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace {
std::string text(const EErrorCode& status) { return status.m_message.c_str(); }
}  // namespace

// The first start writes the whole file (CR LF lines, 0644) and makes the shared folder 01777;
// a second start leaves the file as it is; links planted at the old temporary name are never
// followed.
TEST(rootcertificatesTest, FirstStartWritesTheFileOnceAndWhole) {
  testsupport::CRedirectedSystem redirected;
  const std::string folder = redirected.root() + "/Users/Shared/tessaly";
  const std::string path = folder + "/rootCerts.pem";
  ASSERT_EQ(path, std::string(rootCertificatesPath().c_str()));

  EErrorCode status;
  installRootCertificates(status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(path, bytes));
  EXPECT_EQ(std::string(builtInRootCertificates(), builtInRootCertificatesSize()), bytes);
  EXPECT_EQ(0u, bytes.rfind("-----BEGIN CERTIFICATE-----\r\n", 0));
  size_t lf = 0, crlf = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ++lf;
      if (i > 0 && bytes[i - 1] == '\r') ++crlf;
    }
  }
  EXPECT_GT(lf, 1000u);
  EXPECT_EQ(lf, crlf);
  struct stat first {};
  ASSERT_EQ(0, lstat(path.c_str(), &first));
  EXPECT_EQ(0644u, first.st_mode & 07777);
  struct stat shared {};
  ASSERT_EQ(0, stat(folder.c_str(), &shared));
  EXPECT_EQ(01777u, shared.st_mode & 07777);
  // The folder above it too, as the start's mode check wants it.
  ASSERT_EQ(0, stat((redirected.root() + "/Users/Shared").c_str(), &shared));
  EXPECT_EQ(01777u, shared.st_mode & 07777);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(0, system(("test $(ls -A '" + folder + "' | wc -l) -eq 1").c_str()));

  // A user appended an authority: the next start keeps the file exactly.
  ASSERT_TRUE(testsupport::writeFileBytes(path + ".extra", "x"));
  installRootCertificates(status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  struct stat second {};
  ASSERT_EQ(0, lstat(path.c_str(), &second));
  EXPECT_EQ(first.st_ino, second.st_ino);
  EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
  EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
}

TEST(rootcertificatesTest, PlantedLinksAreNeverFollowed) {
  testsupport::CRedirectedSystem redirected;
  const std::string folder = redirected.root() + "/Users/Shared/tessaly";
  ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
  const std::string victim = redirected.root() + "/victim";
  ASSERT_TRUE(testsupport::writeFileBytes(victim, "precious"));
  // At the temporary name a careless writer would use: we write elsewhere and leave it alone.
  ASSERT_EQ(0, symlink(victim.c_str(), (folder + "/rootCerts.pem.tmp").c_str()));
  EErrorCode status;
  installRootCertificates(status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(victim, bytes));
  EXPECT_EQ("precious", bytes);
  struct stat st {};
  ASSERT_EQ(0, lstat((folder + "/rootCerts.pem").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // At the final name: an existing entry is left untouched, the link target too.
  ASSERT_EQ(0, unlink((folder + "/rootCerts.pem").c_str()));
  ASSERT_EQ(0, symlink(victim.c_str(), (folder + "/rootCerts.pem").c_str()));
  installRootCertificates(status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  ASSERT_TRUE(testsupport::readFileBytes(victim, bytes));
  EXPECT_EQ("precious", bytes);
}

TEST(rootcertificatesTest, UnwritableSharedFolderFailsWithPrefix) {
  testsupport::CRedirectedSystem redirected;
  ASSERT_TRUE(testsupport::writeFileBytes(redirected.root() + "/Users", "in the way"));
  EErrorCode status;
  installRootCertificates(status);
  EXPECT_EQ(0u, text(status).rfind("cannot install root certificates, ", 0)) << text(status);
  EXPECT_EQ(2, status.m_level);
}
