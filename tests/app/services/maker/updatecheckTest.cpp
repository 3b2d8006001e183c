// The update check: the walk over "version.txt", and whole checks against the maker's stand-in over
// TLS with images signed by a test key (made by the system's openssl).
#include "app/services/updatecheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/services/makersettings.h"
#include "engine/records/CComputer.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/systeminfo.h"
#include "foundation/threads.h"
#include "tests/support/DaemonMakerServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UpdateSigningKey.h"

using testsupport::CMakerServerStandIn;
using testsupport::CRecordingUiPort;

namespace {

const char* const kMd5 = "0123456789abcdef0123456789abcdef";

TEST(FindNewerVersion, WalksTheLinesAsTheCheckDoes) {
  const std::string longWord(1024, 'x');
  struct SCase {
    const char* name;
    std::string text;
    const char* offer;  // null: no offer
    const char* md5;
  };
  const SCase cases[] = {
      {"same minor is not newer", "osx 2.5.999999 m\n", nullptr, ""},
      {"a newer line after an equal one", "osx 2.5.1 m1\nosx 2.6.0 m2\n",
       "osx 2.6.0\n\nChanges: \nminor fixes", "m2"},
      {"an older line ends the walk", "osx 2.4.0 m1\nosx 3.0.0 m2\n", nullptr, ""},
      {"other systems, two words, two numbers skipped",
       "linux 3.0.0 m1\nosx 3.0.0\nosx 3.0 m2\nosx 2.6.0 ABC New!look#Faster!backups\n",
       "osx 2.6.0\n\nChanges: \nNew look\nFaster backups", "ABC"},
      {"a newer major", "osx 3.0.0 m1 x\n", "osx 3.0.0\n\nChanges: \nx", "m1"},
      {"no line end, carriage returns", "osx 2.5.0 m0\r\nosx 2.7.1 m1", "osx 2.7.1\n\nChanges: \nminor fixes", "m1"},
      {"a word over 1023 bytes drops its line", "osx 2.6.0 m1 " + longWord + "\nosx 2.7.0 m2\n",
       "osx 2.7.0\n\nChanges: \nminor fixes", "m2"},
      {"a word of 1023 bytes is read", "osx 2.6.0 " + longWord.substr(1) + "\n", "osx 2.6.0\n\nChanges: \nminor fixes",
       nullptr},
      {"a line ends at a zero byte", std::string("osx 2.6.0\0 m1\nosx 2.8.0 m2\n", 27),
       "osx 2.8.0\n\nChanges: \nminor fixes", "m2"},
      {"no osx line", "linux 9.0.0 m\n\n", nullptr, ""},
  };
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    TString offer, md5;
    const bool offered =
        findNewerVersion(TString::fromBytes(one.text.data(), static_cast<int32_t>(one.text.size())), "2.5.104242", offer, md5);
    EXPECT_EQ(one.offer != nullptr, offered);
    if (one.offer) {
      EXPECT_STREQ(one.offer, offer.c_str());
      if (one.md5) {
        EXPECT_STREQ(one.md5, md5.c_str());
      }
    }
  }
}

const testsupport::SUpdateSigningKey& testKeys() { return testsupport::updateSigningKey(); }

std::string signFile(const std::string& path, const std::string& key = "") { return testsupport::signUpdateFile(path, key); }

std::string md5Of(const std::string& path) {
  std::string out;
  FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
  char buffer[64] = {};
  if (pipe && fgets(buffer, sizeof buffer, pipe)) out.assign(buffer, 32);
  if (pipe) pclose(pipe);
  return out;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testKeys().ok) << "openssl could not make the test keys";
    CComputer::resetInstance();
    std::string reason;
    ASSERT_TRUE(m_server.start(reason)) << reason;
    writeMakerFile("host=" + m_server.host() + "\ntls=on\nupdate-key=" + testKeys().publicOneLine + "\n");
    m_settings.m_promotion.m_installTime = 1700000123;
  }
  void TearDown() override { CComputer::resetInstance(); }

  void writeMakerFile(const std::string& text, mode_t mode = 0644) {
    const std::string folder = m_system.root() + "/etc/tessaly";
    ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
    ASSERT_TRUE(testsupport::writeFileBytes(folder + "/maker.conf", text));
    chmod((folder + "/maker.conf").c_str(), mode);
  }
  // Puts an image (and, unless told otherwise, its signature) on the server with a version line.
  void serveImage(const std::string& image, const std::string& lineMd5, bool signature = true,
                  const std::string& key = "") {
    const std::string path = m_server.root() + "/tessaly.dmg";
    ASSERT_TRUE(testsupport::writeFileBytes(path, image));
    if (signature) {
      ASSERT_FALSE(signFile(path, key).empty());
    }
    ASSERT_TRUE(testsupport::writeFileBytes(m_server.root() + "/version.txt",
                                            "osx 2.5.9 x\nosx 2.6.0 " + lineMd5 + " New!look#Faster!backups\n"));
  }
  std::string support() const { return m_system.home() + "/Library/Application Support/tessaly"; }
  std::vector<std::string> kinds() {
    std::vector<std::string> kinds;
    for (const auto& call : m_port.calls()) kinds.push_back(call.kind);
    return kinds;
  }

  testsupport::CRedirectedSystem m_system;
  CMakerServerStandIn m_server;
  CRecordingUiPort m_port;
  CAppSettings m_settings;
};

TEST_F(UpdateCheckTest, AcceptedUpdateIsVerifiedAndHandedOver) {
  const std::string image(300000, 'i');
  const std::string path = m_server.root() + "/tessaly.dmg";
  ASSERT_TRUE(testsupport::writeFileBytes(path, image));
  std::string md5 = md5Of(path);
  for (char& c : md5) c = static_cast<char>(toupper(c));  // capitals match too
  serveImage(image, md5);
  m_port.scriptAnswer("button");
  checkForUpdate(m_settings, m_port, true, 5);

  const auto calls = m_port.calls();
  ASSERT_EQ((std::vector<std::string>{"show application", "question", "progress", "stop progress", "update"}), kinds());
  EXPECT_EQ("Would you like to update?", calls[1].title);
  EXPECT_EQ("Would you like to update to the new version of Tessaly, osx 2.6.0\n\nChanges: \nNew look\nFaster backups",
            calls[1].message);
  EXPECT_EQ("Please wait while the new version is downloading.", calls[2].message);
  EXPECT_EQ(support() + "/tessaly.dmg", calls[4].message);
  std::string downloaded;
  ASSERT_TRUE(testsupport::readFileBytes(support() + "/tessaly.dmg", downloaded));
  EXPECT_EQ(image, downloaded);

  ASSERT_EQ(1u, m_server.texts().size());
  EErrorCode status;
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
  ASSERT_TRUE(computer);
  EXPECT_EQ(std::string(computer->m_identifier.data(), 32), m_server.texts()[0].computer);
  EXPECT_EQ("system=\"" + std::string(osVersionText().c_str()) + "\" product=\"2.5.104242\" installedOn=\"1700000123\"",
            m_server.texts()[0].text);
}

TEST_F(UpdateCheckTest, CancelDownloadsNothing) {
  serveImage("image", kMd5);
  checkForUpdate(m_settings, m_port, false, 5);  // the recording port answers "Cancel"
  EXPECT_EQ((std::vector<std::string>{"show application", "question"}), kinds());
  struct stat info;
  EXPECT_NE(0, stat((support() + "/tessaly.dmg").c_str(), &info));
}

TEST_F(UpdateCheckTest, ImagesThatFailTheirProofAreNotHandedOver) {
  const std::string image = "the real image";
  const std::string imagePath = m_server.root() + "/tessaly.dmg";
  struct SCase {
    const char* name;
    std::string served;   // the bytes on the server
    bool md5OfServed;     // the line's MD5 is that of the served bytes (else of the real image)
    int signature;        // 0 none, 1 the real image's by the test key, 2 the served bytes' by another key
    const char* text;     // the start of the notice's text
  };
  const SCase cases[] = {
      {"MD5 mismatch", "changed image", false, 1, "Md5 on server "},
      {"tampered image with a matching MD5 line", "tampered image", true, 1,
       "Cannot update: the image's signature was not made with the update key"},
      {"no signature", image, true, 0, "Cannot update: cannot download the image's signature: "},
      {"signature by another key", image, true, 2,
       "Cannot update: the image's signature was not made with the update key"},
  };
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    CRecordingUiPort port;
    unlink((imagePath + ".sig").c_str());
    ASSERT_TRUE(testsupport::writeFileBytes(imagePath, image));
    const std::string realMd5 = md5Of(imagePath);
    if (one.signature == 1) {
      ASSERT_FALSE(signFile(imagePath).empty());
    }
    ASSERT_TRUE(testsupport::writeFileBytes(imagePath, one.served));
    if (one.signature == 2) {
      ASSERT_FALSE(signFile(imagePath, testKeys().otherKey).empty());
    }
    const std::string lineMd5 = one.md5OfServed ? md5Of(imagePath) : realMd5;
    ASSERT_TRUE(testsupport::writeFileBytes(m_server.root() + "/version.txt", "osx 2.6.0 " + lineMd5 + "\n"));
    port.scriptAnswer("button");
    checkForUpdate(m_settings, port, false, 5);
    const auto calls = port.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("notice", calls.back().kind);
    EXPECT_EQ("Cannot update", calls.back().title);
    EXPECT_EQ(0u, calls.back().message.rfind(one.text, 0)) << calls.back().message;
    for (const auto& call : calls) EXPECT_NE("update", call.kind);
    if (one.signature != 1 || one.md5OfServed) {
      struct stat info;
      EXPECT_NE(0, stat((support() + "/tessaly.dmg").c_str(), &info)) << "a refused image stays";
    }
  }
  // The mismatch names both digests, the line's first.
  CRecordingUiPort port;
  ASSERT_TRUE(testsupport::writeFileBytes(imagePath, image));
  ASSERT_TRUE(testsupport::writeFileBytes(m_server.root() + "/version.txt", std::string("osx 2.6.0 ") + kMd5 + "\n"));
  port.scriptAnswer("button");
  checkForUpdate(m_settings, port, true, 5);
  EXPECT_EQ(std::string("Md5 on server ") + kMd5 + " not equal to local md5 " + md5Of(imagePath) + " - try again later",
            port.calls().back().message);
}

TEST_F(UpdateCheckTest, WhatManualAndTimerChecksShow) {
  const std::string tooLarge(kVersionFileMaximum + 1, ' ');
  struct SCase {
    const char* name;
    std::string makerFile;  // empty: the fixture's
    mode_t mode;
    std::string versionText;
    const char* caption;  // the manual check's notice; the timer's shows nothing
    const char* text;     // the start of its text
    bool sent;            // request 70 reached the server
  };
  const std::string down = "host=127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort()) + "\n";
  const SCase cases[] = {
      {"no osx line", "", 0644, "linux 9.0.0 m\n", "Your version is current.", "Your version is current.", true},
      {"version.txt over 1 MiB", "", 0644, tooLarge, "cannot read version.txt",
       "cannot read version.txt: the file is larger than 1048576 bytes", true},
      {"server down", down, 0644, "", "cannot download version file", "cannot download version file: ", false},
      {"no host", "tls=on\n", 0644, "", "cannot download version file",
       "cannot download version file: no maker's server is set", false},
      {"a maker's file others may write", "host=" + m_server.host() + "\n", 0666, "", "cannot download version file",
       "cannot download version file: no maker's server is set", false},
  };
  for (const SCase& one : cases) {
    for (bool manual : {true, false}) {
      SCOPED_TRACE(std::string(one.name) + (manual ? ", manual" : ", timer"));
      const size_t before = m_server.texts().size();
      writeMakerFile(one.makerFile.empty() ? "host=" + m_server.host() + "\n" : one.makerFile, one.mode);
      ASSERT_TRUE(testsupport::writeFileBytes(m_server.root() + "/version.txt", one.versionText));
      CRecordingUiPort port;
      checkForUpdate(m_settings, port, manual, 3);
      const auto calls = port.calls();
      EXPECT_EQ(one.sent ? before + 1 : before, m_server.texts().size());
      if (!manual) {
        EXPECT_TRUE(calls.empty());
        continue;
      }
      ASSERT_EQ(1u, calls.size());
      EXPECT_EQ("notice", calls[0].kind);
      EXPECT_EQ(one.caption, calls[0].title) << calls[0].message;
      EXPECT_EQ(0u, calls[0].message.rfind(one.text, 0)) << calls[0].message;
    }
  }
}

TEST_F(UpdateCheckTest, OneCheckAtATimeAndAStalledServerEndsIt) {
  CMakerServerStandIn::SKnobs stall;
  stall.stall = true;
  m_server.setKnobs(stall);
  ASSERT_TRUE(startUpdateCheck(m_settings, m_port, false, 1));
  EXPECT_FALSE(startUpdateCheck(m_settings, m_port, true, 1)) << "a second check while one runs";
  joinThread(m_settings.m_updateThread);  // the time-outs end it
  m_settings.m_updateThread = nullptr;
  EXPECT_TRUE(m_port.calls().empty());
  EXPECT_TRUE(m_server.texts().empty());

  m_server.setKnobs({});
  ASSERT_TRUE(testsupport::writeFileBytes(m_server.root() + "/version.txt", "osx 2.5.7 m\n"));
  ASSERT_TRUE(startUpdateCheck(m_settings, m_port, true, 5));
  joinThread(m_settings.m_updateThread);
  m_settings.m_updateThread = nullptr;
  ASSERT_EQ(1u, m_port.calls().size());
  EXPECT_EQ("Your version is current.", m_port.calls()[0].title);
}

}  // namespace
