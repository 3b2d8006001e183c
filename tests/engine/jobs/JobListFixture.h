// A job list bound to "jobs.settings" in a redirected home, with a recording UI port.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/crypto.h"
#include "tests/support/HexBytes.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class JobListFixture : public ::testing::Test {
 protected:
  std::string folder() const { return m_redirect.home() + "/Library/Application Support/tessaly"; }
  std::string file() const { return folder() + "/jobs.settings"; }

  // Binds a list to the fixture's file and port.
  void bind(CBackupList& list) {
    list.m_fileSystem = CLocalFileSystem::instance();
    list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    list.m_pUiPort = &m_port;
  }
  std::string fileBytes() {
    std::string bytes;
    EXPECT_TRUE(readFileBytes(file(), bytes));
    return bytes;
  }
  // The stream of the file (its 16-byte digest checked and dropped), as hex.
  std::string streamHex() {
    std::string bytes = fileBytes();
    if (bytes.size() < 16) return "short file";
    TString digest;
    EErrorCode status;
    md5Buffer(bytes.data() + 16, static_cast<uint32_t>(bytes.size() - 16), digest, status);
    EXPECT_EQ(hexOf(digest), hexOf(bytes.substr(0, 16)));
    return hexOf(bytes.substr(16));
  }
  // Writes a file in the plain frame around the stream given as hex.
  void writeStream(const std::string& hex) {
    std::vector<uint8_t> stream = bytesOfHex(hex);
    TString digest;
    EErrorCode status;
    md5Buffer(stream.data(), static_cast<uint32_t>(stream.size()), digest, status);
    std::string bytes(digest.data(), static_cast<size_t>(digest.length()));
    bytes.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    ::mkdir((m_redirect.home() + "/Library").c_str(), 0700);
    ::mkdir((m_redirect.home() + "/Library/Application Support").c_str(), 0700);
    ::mkdir(folder().c_str(), 0700);
    ASSERT_TRUE(writeFileBytes(file(), bytes));
  }

  CRedirectedSystem m_redirect;
  CRecordingUiPort m_port;
};

}  // namespace testsupport
