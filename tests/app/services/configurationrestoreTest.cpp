// The restore of a saved configuration: a whole archive replaces both folders and the computer's
// record, with one authorization for the helper's bless, removal and bless; a bad archive or path
// removes nothing. Every way ends in a new instance.
#include "app/services/configurationrestore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/nodecopy.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "storage/servers/CZipFileSystem.h"
#include "tests/app/services/RecordingStartServices.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using testsupport::CRecordingStartServices;
using testsupport::CRecordingUiPort;
using testsupport::CTempFolder;

namespace {

const char* const kComputerSettings = "/Users/Shared/tessaly/computer.settings";

std::string sharedFolder(const testsupport::CRedirectedSystem& system) { return system.root() + "/Users/Shared/tessaly"; }
std::string userFolder(const testsupport::CRedirectedSystem& system) {
  return system.home() + "/Library/Application Support/tessaly";
}

int modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The identifier of the computer record the process reads now.
std::string computerIdentifier() {
  EErrorCode status;
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), &g_calculate, nullptr, status);
  return computer ? std::string(computer->m_identifier.c_str(), computer->m_identifier.length()) : "";
}

// A configuration as the main window saves it: the two folders of another computer and account,
// packed with the ZIP file system into `archive`.
void saveConfiguration(const std::string& archive, std::string& identifier) {
  CTempFolder other;
  {
    testsupport::CRedirectedSystem elsewhere;
    CComputer::resetInstance();
    identifier = computerIdentifier();
    CComputer::resetInstance();
    std::filesystem::create_directories(other.sub("configuration"));
    std::filesystem::copy(elsewhere.root() + "/Users/Shared/tessaly", other.sub("configuration/system"),
                          std::filesystem::copy_options::recursive);
  }
  std::filesystem::create_directories(other.sub("configuration/user/logs"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/system/server.settings"), "daemon"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/local.settings"), "settings"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/local.server"), "secret"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/jobs.settings"), "jobs"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/logs/a.log"), "log"));
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(TString(archive.c_str()), false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CLocalFileSystem local;
  copyFolderBetween(&local, TString(other.sub("configuration").c_str()), &zip, TString("/configuration"),
                    &g_defaultFeedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  zip.destroy(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

// This computer's folders before a restore, each with a file that must survive a refused one.
void plantCurrentConfiguration(const testsupport::CRedirectedSystem& system) {
  std::filesystem::create_directories(sharedFolder(system));
  std::filesystem::create_directories(userFolder(system));
  ASSERT_TRUE(testsupport::writeFileBytes(sharedFolder(system) + "/server.settings", "old daemon"));
  ASSERT_TRUE(testsupport::writeFileBytes(sharedFolder(system) + "/keep", "shared"));
  ASSERT_TRUE(testsupport::writeFileBytes(userFolder(system) + "/local.settings", "old settings"));
}

}  // namespace

TEST(RestoreConfiguration, AWholeArchiveReplacesBothFoldersAndTheComputersRecord) {
  testsupport::CRedirectedSystem system;
  CTempFolder folder;
  std::string restoredIdentifier;
  saveConfiguration(folder.sub("configuration.conf"), restoredIdentifier);
  plantCurrentConfiguration(system);
  CComputer::resetInstance();
  const std::string ownIdentifier = computerIdentifier();
  ASSERT_FALSE(ownIdentifier.empty());
  ASSERT_NE(ownIdentifier, restoredIdentifier);

  CRecordingStartServices services;
  CRecordingUiPort port;
  restoreConfiguration(TString(folder.sub("configuration.conf").c_str()), services, port);
  EXPECT_TRUE(port.calls().empty()) << port.calls()[0].message;
  EXPECT_EQ(services.calls, (std::vector<std::string>{"bless", "remove", "bless", "relaunch"}));
  // One authorization, made by the first bless and handed to the other two.
  EXPECT_EQ(services.authorizationsMade, 1);
  ASSERT_EQ(services.authorizations.size(), 3u);
  EXPECT_NE(services.authorizations[0], nullptr);
  EXPECT_EQ(services.authorizations[1], services.authorizations[0]);
  EXPECT_EQ(services.authorizations[2], services.authorizations[0]);

  EXPECT_EQ(computerIdentifier(), restoredIdentifier);
  EXPECT_FALSE(std::filesystem::exists(sharedFolder(system) + "/keep"));
  // The daemon's settings never come from this account's hands.
  EXPECT_FALSE(std::filesystem::exists(sharedFolder(system) + "/server.settings"));
  EXPECT_EQ(modeOf(sharedFolder(system)), 01777);
  EXPECT_EQ(modeOf(system.root() + kComputerSettings), 0644);
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(userFolder(system) + "/local.settings", bytes));
  EXPECT_EQ(bytes, "settings");
  for (const char* secret : {"/local.server", "/jobs.settings", "/local.settings", "/logs/a.log"}) {
    EXPECT_EQ(modeOf(userFolder(system) + secret), 0600) << secret;
  }
  EXPECT_EQ(modeOf(userFolder(system)), 0700);
  CComputer::resetInstance();
}

TEST(RestoreConfiguration, ABadPathOrArchiveRemovesNothing) {
  struct SCase {
    const char* name;
    const char* python;  // writes the archive to sys.argv[1]; nullptr: no file at all
    const char* message;  // the start of the text after "cannot restore configuration: "
  };
  const char* const header =
      "import sys, zipfile, stat\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "def link(name, target):\n"
      "  i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
      "  z.writestr(i, target)\n";
  const SCase cases[] = {
      {"no such path", nullptr, "cannot "},
      // The reader finds no entry in it, so neither folder.
      {"damaged", "open(sys.argv[1], 'wb').write(b'PK\\x03\\x04 not a zip at all')\n", "the archive holds no folder"},
      {"no user folder", "z.writestr('/configuration/system/computer.settings', 'x'); z.close()\n",
       "the archive holds no folder /configuration/user"},
      {"climbing entry",
       "z.writestr('/configuration/system/a', 'x'); z.writestr('/configuration/user/../evil', 'x'); z.close()\n",
       "cannot "},
      {"empty component",
       "z.writestr('/configuration/system/a', 'x'); z.writestr('/configuration/user//b', 'x'); z.close()\n",
       "the archive's entry \"/configuration/user//b\" does not name a place inside its folder"},
      {"dot component",
       "z.writestr('/configuration/system/a', 'x'); z.writestr('/configuration/./user/b', 'x'); z.close()\n",
       "the archive's entry \"/configuration/./user/b\" does not name a place inside its folder"},
      {"link to /etc",
       "z.writestr('/configuration/system/a', 'x'); z.writestr('/configuration/user/b', 'x');"
       " link('/configuration/user/etc', '/etc'); z.close()\n",
       "the archive's link /configuration/user/etc points outside its folder"},
      {"link climbing out",
       "z.writestr('/configuration/system/a', 'x'); z.writestr('/configuration/user/b', 'x');"
       " link('/configuration/user/sub/up', '../../system/a'); z.close()\n",
       "the archive's link /configuration/user/sub/up points outside its folder"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CRedirectedSystem system;
    plantCurrentConfiguration(system);
    CTempFolder folder;
    const std::string archive = folder.sub("configuration.conf");
    if (c.python) {
      ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("make.py"), std::string(header) + c.python));
      ASSERT_TRUE(testsupport::runTool({"python3", folder.sub("make.py"), archive}));
    }
    CRecordingStartServices services;
    CRecordingUiPort port;
    restoreConfiguration(TString(archive.c_str()), services, port);
    ASSERT_EQ(port.calls().size(), 1u);
    EXPECT_EQ(port.calls()[0].title, "cannot restore configuration");
    const std::string expected = std::string("cannot restore configuration: ") + c.message;
    EXPECT_EQ(port.calls()[0].message.rfind(expected, 0), 0u) << port.calls()[0].message;
    EXPECT_EQ(services.calls, (std::vector<std::string>{"bless", "relaunch"}));
    EXPECT_TRUE(std::filesystem::exists(sharedFolder(system) + "/server.settings"));
    EXPECT_TRUE(std::filesystem::exists(sharedFolder(system) + "/keep"));
    EXPECT_TRUE(std::filesystem::exists(userFolder(system) + "/local.settings"));
  }
}

TEST(RestoreConfiguration, ARefusedAuthorizationRemovesNothing) {
  testsupport::CRedirectedSystem system;
  plantCurrentConfiguration(system);
  CTempFolder folder;
  std::string identifier;
  saveConfiguration(folder.sub("configuration.conf"), identifier);
  CRecordingStartServices services;
  services.refuseBless = true;
  CRecordingUiPort port;
  restoreConfiguration(TString(folder.sub("configuration.conf").c_str()), services, port);
  ASSERT_EQ(port.calls().size(), 1u);
  EXPECT_EQ(port.calls()[0].message, "cannot restore configuration: cannot get authorization rights");
  EXPECT_EQ(services.calls, (std::vector<std::string>{"bless", "relaunch"}));
  EXPECT_TRUE(std::filesystem::exists(sharedFolder(system) + "/keep"));
  EXPECT_TRUE(std::filesystem::exists(userFolder(system) + "/local.settings"));
}
