#include "daemon/CServerSessings.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "foundation/systeminfo.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::text;

namespace {

// A record that writes only some of the server settings' fields, to make files older or other
// writers could have left.
struct CPartialSettings : TSettingsFile<CPartialSettings> {
  CPartialSettings(const TString& location, CBaseFileSystem* fileSystem)
      : TSettingsFile<CPartialSettings>(location, fileSystem, nullptr, nullptr) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_users);
    visit('b', m_serverName);
    visit('e', m_bremoteAccess);
  }
  map<TString, TString> m_users;
  TString m_serverName;
  bool m_bremoteAccess = false;
};

class ServerSettings : public ::testing::Test {
 protected:
  std::string path() const { return m_folder.sub("shared/server.settings"); }
  CServerSessings* fresh() {
    m_objects.emplace_back(new CServerSessings(TString(path().c_str()), &m_fs, &m_feedback, nullptr));
    return m_objects.back().get();
  }
  // The names in the settings folder (no private folder may stay behind).
  std::vector<std::string> folderNames() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_folder.sub("shared").c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  void writePartial(const char* name, bool remote, const char* user) {
    CPartialSettings partial(TString(path().c_str()), &m_fs);
    partial.m_serverName = name;
    partial.m_bremoteAccess = remote;
    if (user) partial.m_users[user] = TString::fromBytes("\x01\x00\xAA\x02", 4);
    EErrorCode status;
    partial.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  testsupport::CTempFolder m_folder;
  CUnixFileSystem m_fs;
  testsupport::CRecordingFeedback m_feedback;
  std::vector<std::unique_ptr<CServerSessings>> m_objects;
};

}  // namespace

TEST_F(ServerSettings, FirstLoadCreatesAPrivateFileWithNameKeysAndRandomBytes) {
  CServerSessings* settings = fresh();
  EErrorCode status;
  settings->load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(settings->m_bloaded);
  EXPECT_EQ(text(settings->m_serverName), text(computerName()));
  EXPECT_TRUE(settings->m_privateKey.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
  EXPECT_TRUE(settings->m_publicKey.startsWith("-----BEGIN RSA PUBLIC KEY-----"));
  EXPECT_EQ(settings->m_randomBytes.length(), 32);
  EXPECT_EQ(settings->m_users.count(), 0u);
  EXPECT_FALSE(settings->m_bremoteAccess);

  struct stat st = {};
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(folderNames(), std::vector<std::string>{"server.settings"});

  // The next start reads them back and makes nothing new.
  CServerSessings* again = fresh();
  again->load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(again->m_bloaded);
  EXPECT_EQ(text(again->m_privateKey), text(settings->m_privateKey));
  EXPECT_EQ(text(again->m_publicKey), text(settings->m_publicKey));
  EXPECT_EQ(text(again->m_randomBytes), text(settings->m_randomBytes));
  EXPECT_EQ(text(again->m_serverName), text(settings->m_serverName));
}

TEST_F(ServerSettings, EveryFieldSurvivesSaveAndLoad) {
  CServerSessings* settings = fresh();
  EErrorCode status;
  settings->load(status);
  ASSERT_TRUE(status.isSuccess());
  settings->m_users["alice"] = TString::fromBytes("\xAA\xAA\x00\x01", 4);
  settings->m_users["bob"] = TString::fromBytes("\x00", 1);
  settings->m_userOwners["bob"] = "1000";
  settings->m_serverName = TString::fromBytes("name \xAA", 6);
  settings->m_bremoteAccess = true;
  settings->m_connectionsBeforeLogin = 3;
  settings->m_texts.add(TString("first"));
  settings->m_texts.add(TString());
  STransfer waiting;
  waiting.m_from = "/tmp/a b";
  waiting.m_to = TString::fromBytes("/tmp/\xAA\xA9", 7);
  waiting.m_status = "Wait";
  waiting.m_due = 1234;
  STransfer done;
  done.m_from = "/x";
  done.m_to = "/y";
  done.m_status = "Complete";
  done.m_bdone = true;
  settings->m_transfers.addTail(waiting);
  settings->m_transfers.addTail(done);
  settings->save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(folderNames(), std::vector<std::string>{"server.settings"});

  CServerSessings* again = fresh();
  again->load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(again->m_users.count(), 2u);
  EXPECT_EQ(text(*again->m_users.lookup("alice")), std::string("\xAA\xAA\x00\x01", 4));
  EXPECT_EQ(text(*again->m_users.lookup("bob")), std::string("\x00", 1));
  ASSERT_EQ(again->m_userOwners.count(), 1u);
  EXPECT_EQ(text(*again->m_userOwners.lookup("bob")), "1000");
  EXPECT_EQ(text(again->m_serverName), "name \xAA");
  EXPECT_TRUE(again->m_bremoteAccess);
  EXPECT_EQ(again->m_connectionsBeforeLogin, 3);
  ASSERT_EQ(again->m_texts.count(), 2u);
  EXPECT_EQ(text(again->m_texts[0]), "first");
  EXPECT_EQ(text(again->m_texts[1]), "");
  std::vector<std::vector<std::string>> transfers;
  for (STransfer& t : again->m_transfers)
    transfers.push_back({text(t.m_from), text(t.m_to), text(t.m_status), std::to_string(t.m_bdone),
                         std::to_string(t.m_due)});
  EXPECT_EQ(transfers, (std::vector<std::vector<std::string>>{{"/tmp/a b", "/tmp/\xAA\xA9", "Wait", "0", "0"},
                                                              {"/x", "/y", "Complete", "1", "0"}}));
}

TEST_F(ServerSettings, LoadStartsFromTheFileAloneForUsersTextsAndTransfers) {
  // A file with a name, a user and remote access on, but without keys, texts or transfers.
  writePartial("stored name", true, "carol");
  CServerSessings* settings = fresh();
  settings->m_users["stale"] = "x";
  settings->m_texts.add(TString("stale"));
  settings->m_transfers.addTail(STransfer());
  EErrorCode status;
  settings->load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(text(settings->m_serverName), "stored name");
  EXPECT_TRUE(settings->m_bremoteAccess);
  ASSERT_EQ(settings->m_users.count(), 1u);
  EXPECT_NE(settings->m_users.lookup("carol"), nullptr);
  EXPECT_EQ(settings->m_texts.count(), 0u);
  EXPECT_EQ(settings->m_transfers.count(), 0u);
  EXPECT_FALSE(settings->m_privateKey.isEmpty());

  // The completion was saved with the stored name.
  CServerSessings* again = fresh();
  again->load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(text(again->m_privateKey), text(settings->m_privateKey));
  EXPECT_EQ(text(again->m_serverName), "stored name");
}

TEST_F(ServerSettings, AFileOthersCouldHaveWrittenIsIgnoredWithOneLine) {
  struct SCase {
    const char* what;
    const char* line;
  };
  const SCase cases[] = {
      {"link", "it is a symbolic link"},
      {"writable", "other users can change it"},
      {"foreign", "it belongs to another user"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(path().c_str());
    const std::string planted = m_folder.sub("planted.settings");
    unlink(planted.c_str());
    if (std::string(c.what) == "link") {
      writePartial("planted", true, "mallory");
      ASSERT_EQ(rename(path().c_str(), planted.c_str()), 0);
      ASSERT_EQ(symlink(planted.c_str(), path().c_str()), 0);
    } else {
      writePartial("planted", true, "mallory");
      if (std::string(c.what) == "writable") {
        ASSERT_EQ(chmod(path().c_str(), 0666), 0);
      }
      if (std::string(c.what) == "foreign") {
        if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
        ASSERT_EQ(chmod(path().c_str(), 0600), 0);
        ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
      }
    }
    const size_t before = m_feedback.texts().size();
    CServerSessings* settings = fresh();
    EErrorCode status;
    settings->load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(settings->m_bloaded);
    EXPECT_EQ(settings->m_users.count(), 0u);
    EXPECT_FALSE(settings->m_bremoteAccess);
    EXPECT_EQ(text(settings->m_serverName), text(computerName()));
    const std::vector<std::string> lines = m_feedback.texts();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "server settings " + path() + " are ignored, " + c.line +
                                ": new keys are made and no user is known");

    // The completion's save replaced it with a private file of ours; a link's target stays as it was.
    struct stat st = {};
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    if (std::string(c.what) == "link") {
      CPartialSettings target(TString(planted.c_str()), &m_fs);
      target.load(status);
      ASSERT_TRUE(status.isSuccess());
      EXPECT_EQ(text(target.m_serverName), "planted");
    }
  }
}

TEST_F(ServerSettings, ReadAndWriteFailuresCarryTheirPrefix) {
  ASSERT_EQ(mkdir(m_folder.sub("shared").c_str(), 0755), 0);
  ASSERT_TRUE(testsupport::writeFileBytes(path(), "this is no settings frame at all"));
  ASSERT_EQ(chmod(path().c_str(), 0600), 0);
  CServerSessings* settings = fresh();
  EErrorCode status;
  settings->load(status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_TRUE(settings->m_bloaded == false);
  EXPECT_EQ(text(status.m_message).rfind("cannot load CServerSessings, ", 0), 0u) << status.m_message.c_str();

  CServerSessings relative(TString("relative/server.settings"), &m_fs, &m_feedback, nullptr);
  relative.save(status);
  EXPECT_EQ(text(status.m_message),
            "cannot save CServerSessings, cannot save settings relative/server.settings, not a valid path");
  relative.load(status);
  EXPECT_EQ(text(status.m_message),
            "cannot load CServerSessings, cannot load settings relative/server.settings, path is not valid");
}

TEST_F(ServerSettings, CredentialIsTheNameFollowedByTheStoredDigest) {
  CServerSessings* settings = fresh();
  settings->m_users["dave"] = TString::fromBytes("\x00\x01\x02", 3);
  TString credential("unchanged");
  EErrorCode status;
  settings->credentialForUser("dave", credential, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(text(credential), std::string("dave\x00\x01\x02", 7));

  credential = "unchanged";
  settings->credentialForUser("erin", credential, status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(text(status.m_message), "there is no user erin on this server");
  EXPECT_EQ(text(credential), "unchanged");
}

// wardend's own save of a local user while it is stopped ("-add-local-user <uid>", the user on
// standard input), run as the built program in a redirected root.
TEST(AddLocalUser, TheProgramAddsTheUserWithItsOwnerAndRefusesAnythingElse) {
  testsupport::CRedirectedSystem system;
  const std::string folder = system.root() + "/Users/Shared/tessaly";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(0, chmod(folder.c_str(), 01777));
  const std::string settingsPath = folder + "/server.settings";
  const std::string digestHex(64, 'a');
  auto run = [&](const std::string& input, const std::string& owner, std::string& output) {
    testsupport::CTempFolder scratch;
    const std::string file = scratch.sub("input");
    testsupport::writeFileBytes(file, input);
    const std::string command =
        std::string("'") + testsupport::wardendProgram() + "' -add-local-user '" + owner + "' < '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    output.clear();
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pipe ? pclose(pipe) : -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string output;
  ASSERT_EQ(0, run("first\n" + digestHex + "\n", "1234", output)) << output;
  EXPECT_EQ(output, "add-local-user-ok\n");
  ASSERT_EQ(0, run("second\n" + std::string(64, 'B') + "\n", "0", output)) << output;
  struct stat st {};
  ASSERT_EQ(0, stat(settingsPath.c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string before;
  testsupport::readFileBytes(settingsPath, before);
  {
    CUnixFileSystem fs;
    testsupport::CRecordingFeedback feedback;
    CServerSessings settings(TString(settingsPath.c_str()), &fs, &feedback, nullptr);
    EErrorCode status;
    settings.load(status);
    ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
    EXPECT_EQ(text(settings.m_users["first"]), std::string(32, '\xaa'));
    EXPECT_EQ(text(settings.m_users["second"]), std::string(32, '\xbb'));
    EXPECT_EQ(text(settings.m_userOwners["first"]), "1234");
    EXPECT_EQ(text(settings.m_userOwners["second"]), "0");
  }
  struct SBad {
    const char* name;
    std::string input;
    std::string owner;
  } bad[] = {
      {"no line end", "third\n" + digestHex, "5"},
      {"short digest", "third\n" + std::string(62, 'a') + "\n", "5"},
      {"not hex", "third\n" + std::string(63, 'a') + "g\n", "5"},
      {"empty name", "\n" + digestHex + "\n", "5"},
      {"control in the name", "th\x01ird\n" + digestHex + "\n", "5"},
      {"more after the digest", "third\n" + digestHex + "\nx", "5"},
      {"owner not a number", "third\n" + digestHex + "\n", "5x"},
      {"no owner", "third\n" + digestHex + "\n", ""},
  };
  for (const SBad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(1, run(c.input, c.owner, output));
    EXPECT_EQ(output.rfind("add-local-user-error: ", 0), 0u) << output;
    std::string after;
    testsupport::readFileBytes(settingsPath, after);
    EXPECT_EQ(after, before) << "nothing written";
  }
}
