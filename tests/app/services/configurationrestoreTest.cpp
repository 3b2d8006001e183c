// The restore of a saved configuration: a whole archive replaces both folders and the computer's
// record, with one authorization for the helper's bless, removal and bless; a bad archive or path
// removes nothing. Every way ends in a new instance.
#include "app/services/configurationrestore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/services/helperinstall.h"
#include "app/services/startservices.h"
#include "daemon/CServerSessings.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CLocalServerSettings.h"
#include "filesystem/nodecopy.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "storage/servers/zip/CZipFileSystem.h"
#include "tests/app/services/RecordingStartServices.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/JobRoot.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using testsupport::CRecordingStartServices;
using testsupport::CRecordingUiPort;
using testsupport::CTempFolder;

namespace {

// Kept as the absolute path the system uses, so it is appended straight to a redirected root, with
// no separator between.
const char* const kComputerSettings = "/Users/Shared/tessaly/computer.settings";

std::string sharedFolder(const testsupport::CRedirectedSystem& system) { return system.root() + "/Users/Shared/tessaly"; }
// This folder hangs from the redirected home, while the shared one above hangs from the redirected
// root.
std::string userFolder(const testsupport::CRedirectedSystem& system) {
  return system.home() + "/Library/Application Support/tessaly";
}

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the sticky
// bit, which the 01777 check below needs. A missing path gives -1, which equals no mode.
int modeOf(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The identifier of the computer record the process reads now.
std::string computerIdentifier() {
  // Goes through the process-wide instance, so a test that switches to another root calls
  // CComputer::resetInstance first, or it may get the earlier computer's record. A null instance
  // gives an empty string, which is why the caller checks for emptiness before comparing.
  EErrorCode status;
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), &g_calculate, nullptr, status);
  return computer ? std::string(computer->m_identifier.c_str(), computer->m_identifier.length()) : "";
}

// Daemon settings of another computer as its daemon saved them: one user "restored" whose password is
// "restored password", handed over by the account 4242.
std::string daemonSettingsBytes() {
  // The settings class itself writes the file and the bytes are read back, so they have the form
  // that its own load reads.
  CTempFolder folder;
  CLocalFileSystem local;
  CServerSessings settings(TString(folder.sub("server.settings").c_str()), &local, nullptr, &g_calculate);
  TString digest;
  EErrorCode status;
  // 17 is the length of the text without its ending zero: 8 for "restored", 1 for the space, 8 for
  // "password". The digest is what gets stored; the login at the end of the real helper test sends
  // the plain password, so both texts must stay equal.
  sha256Buffer("restored password", 17, digest, status);
  settings.m_users[TString("restored")] = digest;
  // Keyed by the same name as the entry in m_users, which ties the owner to that user.
  settings.m_userOwners[TString("restored")] = TString("4242");
  settings.m_serverName = TString("elsewhere");
  settings.save(status);
  std::string bytes;
  // EXPECT and not ASSERT, because a fatal check returns without a value and this function must
  // return a string. After a failure the bytes may be empty, which the first test checks for.
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(testsupport::readFileBytes(folder.sub("server.settings"), bytes));
  return bytes;
}

// A configuration as the main window saves it: the two folders of another computer and account,
// packed with the ZIP file system into `archive`.
// `daemonSettings` receives the daemon settings it holds.
void saveConfiguration(const std::string& archive, std::string& identifier, std::string* daemonSettings = nullptr) {
  // A failed ASSERT in here leaves this helper only, and the calling test runs on. The tree is
  // built in plain files first and packed at the end, so its files can be replaced or added until
  // then.
  CTempFolder other;
  {
    // The other computer lives only in this block, inside the redirection the caller may already
    // have. Whatever is needed from its root or home has to be copied out before the closing
    // brace.
    testsupport::CRedirectedSystem elsewhere;
    // Reset before, so the identifier is read under the other root, and again after, so the caller
    // does not go on with the other computer's record. The tests expect this identifier back from
    // the archive, so the record has to exist before the folder is copied.
    CComputer::resetInstance();
    identifier = computerIdentifier();
    CComputer::resetInstance();
    // The recursive copy creates the "system" folder itself but not that folder's parent.
    std::filesystem::create_directories(other.sub("configuration"));
    std::filesystem::copy(elsewhere.root() + "/Users/Shared/tessaly", other.sub("configuration/system"),
                          std::filesystem::copy_options::recursive);
    // The other account's credentials for its local daemon.
    CLocalServerSettings credentials;
    EErrorCode status;
    // Save runs only after a load that succeeded, so status keeps the first failure. It puts
    // local.server in place for the copy below, which throws if the file is missing.
    credentials.load(status);
    if (status.isSuccess()) credentials.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::filesystem::create_directories(other.sub("configuration/user"));
    std::filesystem::copy_file(elsewhere.home() + "/Library/Application Support/tessaly/local.server",
                               other.sub("configuration/user/local.server"));
  }
  // A nested folder, so that the copy into the archive and the restore out of it both have to
  // descend.
  std::filesystem::create_directories(other.sub("configuration/user/logs"));
  const std::string settings = daemonSettingsBytes();
  if (daemonSettings) *daemonSettings = settings;
  // Written after the system folder was copied, so these bytes are what the archive holds,
  // whatever the copy brought along.
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/system/server.settings"), settings));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/local.settings"), "settings"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/jobs.settings"), "jobs"));
  ASSERT_TRUE(testsupport::writeFileBytes(other.sub("configuration/user/logs/a.log"), "log"));
  CZipFileSystem zip;
  EErrorCode status;
  zip.openArchive(TString(archive.c_str()), false, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CLocalFileSystem local;
  // The tree goes in under "/configuration", which gives the two folders the restore looks for:
  // /configuration/system and /configuration/user.
  copyFolderBetween(&local, TString(other.sub("configuration").c_str()), &zip, TString("/configuration"),
                    &g_defaultFeedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Ends the archive before a test reads it. The status is checked again so that a failure here
  // shows up as one of saving, not as a puzzling restore error.
  zip.destroy(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

// This computer's folders before a restore, each with a file that must survive a refused one.
void plantCurrentConfiguration(const testsupport::CRedirectedSystem& system) {
  // "keep" is not in the saved archive, so its absence later shows that the folder was replaced
  // and not merged. "local.settings" is in both with different bytes, so its content tells which
  // one is there.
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
  std::string restoredIdentifier, daemonSettings;
  saveConfiguration(folder.sub("configuration.conf"), restoredIdentifier, &daemonSettings);
  ASSERT_FALSE(daemonSettings.empty());
  plantCurrentConfiguration(system);
  // Building the archive worked with another computer's record. The reset makes the next line read
  // this system's own, and the two must differ or the identifier check after the restore would
  // prove nothing.
  CComputer::resetInstance();
  const std::string ownIdentifier = computerIdentifier();
  ASSERT_FALSE(ownIdentifier.empty());
  ASSERT_NE(ownIdentifier, restoredIdentifier);

  CRecordingStartServices services;
  CRecordingUiPort port;
  restoreConfiguration(TString(folder.sub("configuration.conf").c_str()), services, port);
  // The text after << is evaluated only when the check fails, so calls()[0] is read only when
  // there is a call.
  EXPECT_TRUE(port.calls().empty()) << port.calls()[0].message;
  // The whole list is compared, so a call that is missing, repeated or moved fails the test. The
  // daemon settings are handed over between the removal and the second bless, and the new instance
  // comes last.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"bless", "remove", "settings", "bless", "relaunch"}));
  // One authorization, made by the first bless and handed to the other operations.
  EXPECT_EQ(services.authorizationsMade, 1);
  // Five calls but four authorizations, because the relaunch records none. The null check that
  // follows matters: four null pointers would also be equal to each other.
  ASSERT_EQ(services.authorizations.size(), 4u);
  EXPECT_NE(services.authorizations[0], nullptr);
  for (const platform::CAuthorization* authorization : services.authorizations)
    EXPECT_EQ(authorization, services.authorizations[0]);
  // The archive's daemon settings go to the helper as they are.
  EXPECT_EQ(services.restoredSettings, daemonSettings);

  // Read without a reset in the test, so it also shows that the restore leaves no stale record
  // behind in this process.
  EXPECT_EQ(computerIdentifier(), restoredIdentifier);
  EXPECT_FALSE(std::filesystem::exists(sharedFolder(system) + "/keep"));
  // The daemon's settings never come from this account's hands.
  EXPECT_FALSE(std::filesystem::exists(sharedFolder(system) + "/server.settings"));
  // Any account may create files here, but the sticky bit lets a file be removed or renamed only
  // by its owner, the folder's owner or root.
  EXPECT_EQ(modeOf(sharedFolder(system)), 01777);
  // Nothing of the private folder the copy was made in stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(system.root() + "/Users/Shared"),
                          std::filesystem::directory_iterator()),
            1);
  // The computer's record is readable by every account, unlike the user folder's files below,
  // which are the owner's alone.
  EXPECT_EQ(modeOf(system.root() + kComputerSettings), 0644);
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(userFolder(system) + "/local.settings", bytes));
  EXPECT_EQ(bytes, "settings");
  // "/logs/a.log" stands for files below the top level, so tightening just the folder's direct
  // files would not pass.
  for (const char* secret : {"/local.server", "/jobs.settings", "/local.settings", "/logs/a.log"}) {
    EXPECT_EQ(modeOf(userFolder(system) + secret), 0600) << secret;
  }
  EXPECT_EQ(modeOf(userFolder(system)), 0700);
  // Drops the record read from this redirected root, so that a later test in the same process does
  // not see it.
  CComputer::resetInstance();
}

TEST(RestoreConfiguration, ABadPathOrArchiveRemovesNothing) {
  struct SCase {
    const char* name;
    const char* python;  // writes the archive to sys.argv[1]; nullptr: no file at all
    const char* message;  // the start of the text after "cannot restore configuration: "
  };
  // Put in front of each case's script, which relies on `z` and `link`. In a ZIP entry,
  // create_system 3 marks Unix, which makes the upper 16 bits of external_attr the file mode.
  // S_IFLNK there turns the entry into a link whose target is the entry's data.
  const char* const header =
      "import sys, zipfile, stat\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "def link(name, target):\n"
      "  i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
      "  z.writestr(i, target)\n";
  // The limits are worth tracing. The oversized settings have 192 * 1024 + 1 = 196609 bytes, one
  // above the 196608 allowed. The link at /configuration/user/sub/up starts from
  // /configuration/user/sub: the first ".." gives /configuration/user, the second /configuration,
  // so it ends at /configuration/system/a. That entry exists in the archive, yet the link is
  // refused, because a link must stay within its own folder and not merely within the archive.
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
      {"damaged daemon settings",
       "z.writestr('/configuration/system/server.settings', 'daemon'); z.writestr('/configuration/user/b', 'x');"
       " z.close()\n",
       "the archive's server.settings cannot be read, "},
      {"daemon settings too large",
       "z.writestr('/configuration/system/server.settings', 'x' * (192 * 1024 + 1));"
       " z.writestr('/configuration/user/b', 'x'); z.close()\n",
       "the archive's server.settings is larger than 196608 bytes"},
      {"link climbing out",
       "z.writestr('/configuration/system/a', 'x'); z.writestr('/configuration/user/b', 'x');"
       " link('/configuration/user/sub/up', '../../system/a'); z.close()\n",
       "the archive's link /configuration/user/sub/up points outside its folder"},
  };
  // Each case gets a fresh system, archive and recorder, so what one case removed or reported
  // cannot affect the next.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CRedirectedSystem system;
    plantCurrentConfiguration(system);
    CTempFolder folder;
    const std::string archive = folder.sub("configuration.conf");
    // Without a script no file is made, and the path handed to the restore names nothing.
    if (c.python) {
      ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("make.py"), std::string(header) + c.python));
      ASSERT_TRUE(testsupport::runTool({"python3", folder.sub("make.py"), archive}));
    }
    CRecordingStartServices services;
    CRecordingUiPort port;
    restoreConfiguration(TString(archive.c_str()), services, port);
    // Fatal, because the lines below index the first call.
    ASSERT_EQ(port.calls().size(), 1u);
    EXPECT_EQ(port.calls()[0].title, "cannot restore configuration");
    const std::string expected = std::string("cannot restore configuration: ") + c.message;
    // rfind with position 0 can match only at the start, so this is a prefix test. Cases that give
    // just "cannot " accept any reason that begins so.
    EXPECT_EQ(port.calls()[0].message.rfind(expected, 0), 0u) << port.calls()[0].message;
    // The archive is judged after the authorization but before anything is taken away: "remove"
    // and "settings" must not appear. The relaunch happens even so.
    EXPECT_EQ(services.calls, (std::vector<std::string>{"bless", "relaunch"}));
    // The recorder sees only calls to the services, so the folders are also checked on disk.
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
  // The archive is a whole one, so the refused bless is the one reason left for the failure.
  saveConfiguration(folder.sub("configuration.conf"), identifier);
  CRecordingStartServices services;
  services.refuseBless = true;
  CRecordingUiPort port;
  restoreConfiguration(TString(folder.sub("configuration.conf").c_str()), services, port);
  ASSERT_EQ(port.calls().size(), 1u);
  EXPECT_EQ(port.calls()[0].message, "cannot restore configuration: cannot get authorization rights");
  // The refused bless is recorded too, and nothing but the relaunch follows it.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"bless", "relaunch"}));
  EXPECT_TRUE(std::filesystem::exists(sharedFolder(system) + "/keep"));
  EXPECT_TRUE(std::filesystem::exists(userFolder(system) + "/local.settings"));
}

namespace {

// The real operations, but the new instance is only counted.
struct SRealServicesNoRelaunch : IStartServices {
  // A real relaunch would start the application from the test process. The other operations are
  // inherited and do their real work.
  void relaunchApplication() override { ++relaunches; }
  int relaunches = 0;
};

// Counts attempts, failed ones included, since the increment comes before the creation. The real
// result is passed through unchanged.
int g_authorizations = 0;
int countingCreator(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason) {
  ++g_authorizations;
  return platform::CAuthorization::create(authorization, reason);
}

}  // namespace

TEST(RestoreConfiguration, OnTheRealHelperTheArchivesDaemonSettingsReachTheDaemon) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the helper is installed as root's";
  testsupport::CJobRoot root(testsupport::toolPath("supervisor"));
  platform::setMainBundlePath(testsupport::bundleDir());
  // This computer's daemon runs with settings of its own.
  EErrorCode status;
  // Leaves a settings file made by the real daemon installation. Half of its bytes serve as a
  // damaged file at the end of the test.
  blessHelperTool(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  const std::string settingsPath = root.fixedPath("/Users/Shared/tessaly/server.settings");
  std::string ownSettings;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath, ownSettings));

  CTempFolder folder;
  std::string identifier;
  saveConfiguration(folder.sub("configuration.conf"), identifier);
  SRealServicesNoRelaunch services;
  CRecordingUiPort port;
  // Zeroed after the bless above, so that only authorizations made by the restore are counted.
  g_authorizations = 0;
  setAuthorizationCreator(countingCreator);
  restoreConfiguration(TString(folder.sub("configuration.conf").c_str()), services, port);
  // Taken out before the first fatal check that follows, so a failing test cannot leave the
  // counting creator in place.
  setAuthorizationCreator(nullptr);
  EXPECT_TRUE(port.calls().empty()) << port.calls()[0].message;
  EXPECT_EQ(g_authorizations, 1);
  EXPECT_EQ(services.relaunches, 1);
  EXPECT_EQ(computerIdentifier(), identifier);

  // The helper saved the archive's settings, root's alone, with this account's user added.
  struct stat info {};
  ASSERT_EQ(lstat(settingsPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  CLocalFileSystem local;
  // A new object loads the file from disk, so the checks below see what was really saved.
  CServerSessings saved(TString(settingsPath.c_str()), &local, nullptr, &g_calculate);
  saved.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_STREQ(saved.m_serverName.c_str(), "elsewhere");
  // Fatal, because the next line reads through the pointer. The owner must still be 4242, the
  // account in the archive, and not the one running the restore.
  ASSERT_NE(saved.m_userOwners.lookup("restored"), nullptr);
  EXPECT_STREQ(saved.m_userOwners.lookup("restored")->c_str(), "4242");
  // The archive held one user, and this account's makes two. For this reason the file cannot be
  // compared byte for byte with the archive's settings.
  EXPECT_EQ(saved.m_users.count(), 2u) << "the restored user and this account's";
  // The daemon runs with them: the restored user logs in with its password.
  testsupport::CDaemonClient client(root.commandPort());
  ASSERT_TRUE(client.ok()) << client.status().m_message.c_str();
  // Sends the plain password whose digest was put in the archive, so a successful login shows that
  // the running daemon uses the restored settings and not merely that the file is right.
  EXPECT_EQ(client.login(TString("restored"), TString("restored password")), 1)
      << client.loginAnswer().m_message.c_str();

  // The broker's own check: bytes that do not read as settings are refused and replace nothing.
  std::string before;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath, before));
  std::unique_ptr<platform::CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(platform::CAuthorization::create(authorization, reason), platform::kAuthorizationSuccess) << reason;
  // Two kinds of bad input: text that was never settings, and the first half of real ones, which
  // starts well and breaks off.
  for (const std::string& bad : {std::string("not settings"), ownSettings.substr(0, ownSettings.size() / 2)}) {
    restoreHelperSettings(bad, status, &authorization);
    EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot restore the helper tool's settings:", 0), 0u)
        << status.m_message.c_str();
    std::string after;
    ASSERT_TRUE(testsupport::readFileBytes(settingsPath, after));
    // Compared byte for byte after each refusal, so even saving the same settings again in another
    // form would be noticed.
    EXPECT_EQ(after, before);
  }
  authorization.reset();
  CComputer::resetInstance();
  platform::setMainBundlePath("");
}
