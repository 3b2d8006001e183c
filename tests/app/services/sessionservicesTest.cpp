// Login items on a temporary autostart folder, the keychain in a temporary home, and the throttles in a
// child running as a real account without root.
#include "app/services/sessionservices.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/services/CKeychainFile.h"
#include "filesystem/CAppSettings.h"
#include "platform/bundle.h"
#include "platform/loginitems.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

using testsupport::CRecordingUiPort;
using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

namespace {

constexpr const char* kIdentifier = "com.tessaly.quorvel";

// A bundle folder with an Info.plist (with the identifier when not empty) and its program.
void makeBundle(const std::string& path, const std::string& identifier) {
  std::filesystem::create_directories(path + "/Contents/MacOS");
  std::string list = "<plist><dict><key>CFBundleExecutable</key><string>Tessaly</string>";
  if (!identifier.empty()) list += "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
  ASSERT_TRUE(writeFileBytes(path + "/Contents/Info.plist", list + "</dict></plist>"));
  ASSERT_TRUE(writeFileBytes(path + "/Contents/MacOS/Tessaly", "#!/bin/sh\n"));
}

// A temporary home, XDG_CONFIG_HOME and main bundle for the test's life.
class LoginItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    m_hadConfig = old != nullptr;
    if (old) m_oldConfig = old;
    setenv("XDG_CONFIG_HOME", m_folder.sub("config").c_str(), 1);
    m_bundle = m_folder.sub("Applications/Tessaly.app");
    makeBundle(m_bundle, kIdentifier);
    platform::setMainBundlePath(m_bundle);
  }
  void TearDown() override {
    platform::setMainBundlePath("");
    if (m_hadConfig) setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }

  std::string autostart() const { return m_folder.sub("config/autostart"); }
  // An entry file with the given lines after the group line.
  void entry(const std::string& name, const std::string& lines) {
    std::filesystem::create_directories(autostart());
    ASSERT_TRUE(writeFileBytes(autostart() + "/" + name, "[Desktop Entry]\nType=Application\n" + lines));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(autostart(), error))
      names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The snapshot's entries that resolve to the current bundle.
  int entriesOfThisBundle() {
    std::vector<platform::SLoginItem> items;
    EXPECT_TRUE(platform::loginItemsSnapshot(items));
    return static_cast<int>(std::count_if(items.begin(), items.end(),
                                          [&](const platform::SLoginItem& item) { return item.target == m_bundle; }));
  }

  CRedirectedSystem m_redirect;
  CTempFolder m_folder;
  std::string m_bundle;
  std::string m_oldConfig;
  bool m_hadConfig = false;
};

}  // namespace

TEST_F(LoginItemsTest, WhichEntriesBelongToThisApplication) {
  makeBundle(m_folder.sub("Elsewhere/Copy.app"), kIdentifier);
  makeBundle(m_folder.sub("Elsewhere/Anonymous.app"), "");
  makeBundle(m_folder.sub("Elsewhere/Other.app"), "org.example.other");
  std::filesystem::create_directories(m_folder.sub("Elsewhere/Plain"));
  struct Case {
    const char* what;
    std::string lines;
    int found;         // findLoginItems(false)
    int foundRemoved;  // findLoginItems(true)
  };
  const Case cases[] = {
      {"this bundle by its key", "Name=Tessaly\nX-Tessaly-Bundle=" + m_bundle + "\n", 0, 0},
      {"this bundle by Exec's program", "Name=x\nExec=" + m_bundle + " --hidden\n", 0, 0},
      {"a copy elsewhere", "Name=x\nX-Tessaly-Bundle=" + m_folder.sub("Elsewhere/Copy.app") + "\n", 0, 0},
      {"a bundle without identifier", "Name=Tessaly\nX-Tessaly-Bundle=" + m_folder.sub("Elsewhere/Anonymous.app") + "\n", -1, -1},
      {"another bundle", "Name=Tessaly\nX-Tessaly-Bundle=" + m_folder.sub("Elsewhere/Other.app") + "\n", -1, -1},
      {"a plain folder", "Name=Tessaly\nExec=" + m_folder.sub("Elsewhere/Plain") + "\n", -1, -1},
      {"another program", "Name=Other\nExec=/bin/true\n", -1, -1},
      {"unresolvable, named in capitals", "Name=TESSALY\nX-Tessaly-Bundle=" + m_folder.sub("Gone.app") + "\n", -1, 0},
      {"unresolvable, another name", "Name=Tessaly Helper\nExec=/nonexistent/tessaly\n", -1, -1},
      {"unresolvable, no name", "Exec=/nonexistent/tessaly\n", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(autostart());
    entry("a.desktop", c.lines);
    EXPECT_EQ(findLoginItems(false), c.found);
    EXPECT_EQ(files().size(), 1u) << "looking removes nothing";
    EXPECT_EQ(findLoginItems(true), c.foundRemoved);
    EXPECT_EQ(files().size(), c.foundRemoved == -1 ? 1u : 0u);
  }
}

TEST_F(LoginItemsTest, PositionsReferToTheSnapshot) {
  entry("1.desktop", "Name=Tessaly\nX-Tessaly-Bundle=" + m_bundle + "\n");
  entry("2.desktop", "Name=Other\nExec=/bin/true\n");
  entry("3.desktop", "Name=Tessaly\nX-Tessaly-Bundle=" + m_bundle + "\n");
  entry("4.desktop", "Name=Other\nExec=/bin/true\n");
  EXPECT_EQ(findLoginItems(false), 2);
  EXPECT_EQ(findLoginItems(true), 2);
  EXPECT_EQ(files(), (std::vector<std::string>{"2.desktop", "4.desktop"}));
  EXPECT_EQ(findLoginItems(true), -1);
}

TEST_F(LoginItemsTest, AddLeavesOneEntryForTheCurrentBundleAndOthersUntouched) {
  makeBundle(m_folder.sub("Old/Tessaly.app"), kIdentifier);
  entry("a-old.desktop", "Name=Tessaly\nX-Tessaly-Bundle=" + m_folder.sub("Old/Tessaly.app") + "\n");
  entry("b-current.desktop", "Name=Tessaly\nX-Tessaly-Bundle=" + m_bundle + "\n");
  entry("c-other.desktop", "Name=Other\nExec=/bin/true\n");
  std::string other;
  ASSERT_TRUE(readFileBytes(autostart() + "/c-other.desktop", other));

  addLoginItem(true);
  EXPECT_EQ(files(), (std::vector<std::string>{"c-other.desktop", "tessaly-login.desktop"}));
  EXPECT_EQ(entriesOfThisBundle(), 1);
  std::string after;
  ASSERT_TRUE(readFileBytes(autostart() + "/c-other.desktop", after));
  EXPECT_EQ(after, other);

  addLoginItem(false);
  EXPECT_EQ(files(), (std::vector<std::string>{"c-other.desktop", "tessaly-login.desktop"}));
}

TEST_F(LoginItemsTest, OnlyIfPresentAddsNothingWithoutAnEntry) {
  addLoginItem(true);
  EXPECT_TRUE(files().empty());
  entry("c-other.desktop", "Name=Other\nExec=/bin/true\n");
  addLoginItem(true);
  EXPECT_EQ(files(), std::vector<std::string>{"c-other.desktop"});
  addLoginItem(false);
  EXPECT_EQ(entriesOfThisBundle(), 1);
  EXPECT_EQ(findLoginItems(false), 1);
}

TEST_F(LoginItemsTest, FirstEntryMakesAnOwnerOnlyFolder) {
  addLoginItem(false);
  EXPECT_EQ(files(), std::vector<std::string>{"tessaly-login.desktop"});
  struct stat facts {};
  ASSERT_EQ(0, stat(autostart().c_str(), &facts));
  EXPECT_EQ(facts.st_mode & 07777, 0700u);
}

TEST_F(LoginItemsTest, AwkwardBundlePathsAreQuotedOrRefused) {
  // Blanks, quotes, "$", "%" and a backslash survive both the bundle key and Exec's quoting.
  const std::string odd = m_folder.sub("Odd $HOME \"x\" 100% \\b/Tessaly.app");
  makeBundle(odd, kIdentifier);
  platform::setMainBundlePath(odd);
  addLoginItem(false);
  ASSERT_EQ(files(), std::vector<std::string>{"tessaly-login.desktop"});
  std::string written;
  ASSERT_TRUE(readFileBytes(autostart() + "/tessaly-login.desktop", written));
  std::vector<platform::SLoginItem> items;
  ASSERT_TRUE(platform::loginItemsSnapshot(items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].target, odd);
  EXPECT_EQ(items[0].displayName, "Tessaly");
  // Without our key the entry still resolves, to the program, through Exec alone.
  const size_t key = written.find("X-Tessaly-Bundle=");
  ASSERT_NE(key, std::string::npos);
  ASSERT_TRUE(writeFileBytes(autostart() + "/tessaly-login.desktop", written.substr(0, key)));
  ASSERT_TRUE(platform::loginItemsSnapshot(items));
  EXPECT_EQ(items[0].target, odd + "/Contents/MacOS/Tessaly");

  // A line feed in the path could add lines of its own to the entry: nothing is added.
  std::filesystem::remove_all(autostart());
  const std::string broken = m_folder.sub("Bad\nExec=/bin/evil\n/Tessaly.app");
  makeBundle(broken, kIdentifier);
  platform::setMainBundlePath(broken);
  addLoginItem(false);
  EXPECT_TRUE(files().empty());
}

namespace {

// The Exec value of an entry as the session runs it: the desktop-entry string escapes undone, then
// split into words (a quoted word with "\"", "\`", "\$", "\\" escaped), "%%" a plain "%"; no shell.
std::vector<std::string> sessionExecWords(const std::string& entryText) {
  const size_t key = entryText.find("\nExec=");
  if (key == std::string::npos) return {};
  const size_t start = key + 6;
  const std::string raw = entryText.substr(start, entryText.find('\n', start) - start);
  std::string value;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[++i];
      value += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      value += raw[i];
    }
  }
  std::vector<std::string> words;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        word += value[i];
      }
      ++i;
    } else {
      for (; i < value.size() && value[i] != ' '; ++i) word += value[i];
    }
    std::string plain;
    for (size_t k = 0; k < word.size(); ++k) {
      plain += word[k];
      if (word[k] == '%' && k + 1 < word.size() && word[k + 1] == '%') ++k;
    }
    words.push_back(plain);
  }
  return words;
}

}  // namespace

TEST_F(LoginItemsTest, TheEntryStartsTheProgramMarkedAsALoginItem) {
  // The program records its own path, its arguments and the login-item mark. Its path holds every
  // character a shell would act on: run as the session runs it, none of them is interpreted.
  const std::string odd = m_folder.sub("Odd $HOME `id` \"x\" 100% \\b;x/Tessaly.app");
  makeBundle(odd, kIdentifier);
  const std::string record = m_folder.sub("record");
  const std::string program = odd + "/Contents/MacOS/Tessaly";
  ASSERT_TRUE(writeFileBytes(program, "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$#\" \"${TESSALY_LOGIN_ITEM-unset}\"; } > '" +
                                          record + "'\n"));
  ASSERT_EQ(0, chmod(program.c_str(), 0755));
  platform::setMainBundlePath(odd);
  addLoginItem(false);
  std::string written;
  ASSERT_TRUE(readFileBytes(autostart() + "/tessaly-login.desktop", written));
  const std::vector<std::string> words = sessionExecWords(written);
  ASSERT_EQ(words, (std::vector<std::string>{"/usr/bin/env", "TESSALY_LOGIN_ITEM=1", program}));

  unsetenv("TESSALY_LOGIN_ITEM");
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int result = 0;
  ASSERT_EQ(waitpid(child, &result, 0), child);
  ASSERT_TRUE(WIFEXITED(result) && WEXITSTATUS(result) == 0) << result;
  std::string recorded;
  ASSERT_TRUE(readFileBytes(record, recorded));
  EXPECT_EQ(recorded, program + "\n0\n1\n");
  // The entry still names this bundle, and this program through Exec alone.
  std::vector<platform::SLoginItem> items;
  ASSERT_TRUE(platform::loginItemsSnapshot(items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].target, odd);
}

TEST_F(LoginItemsTest, AnUnreadableFolderFindsNothingAndAddsNothing) {
  // A folder its owner (nobody) may write into but not list.
  std::filesystem::create_directories(autostart());
  ASSERT_EQ(0, chmod(m_folder.path().c_str(), 0711));
  ASSERT_EQ(0, chmod(m_folder.sub("config").c_str(), 0711));
  ASSERT_EQ(0, chown(autostart().c_str(), testsupport::kNobodyId, testsupport::kNobodyId));
  ASSERT_EQ(0, chmod(autostart().c_str(), 0300));
  int found = 0;
  if (!testsupport::runAsNobody([&] {
        found = findLoginItems(true);
        addLoginItem(false);
      }))
    GTEST_SKIP() << "needs root to act as nobody";
  EXPECT_EQ(found, -1);
  EXPECT_TRUE(files().empty());
}

TEST(KeychainPasswordTest, StoringTwiceKeepsOneEntryWithTheNewPassword) {
  CRedirectedSystem redirect;
  EXPECT_EQ(storeKeychainPassword(TString("/storage/one"), TString("first")), 0);
  EXPECT_EQ(storeKeychainPassword(TString("/storage/one"), TString("second")), 0);
  CKeychainFile keychain;
  std::string password, image;
  EErrorCode status;
  EXPECT_TRUE(keychain.find("/storage/one", password, status));
  EXPECT_EQ(password, "second");
  ASSERT_TRUE(readFileBytes(keychain.path(), image));
  EXPECT_EQ(std::count(image.begin(), image.end(), '\n'), 1);
}

TEST(KeychainPasswordTest, ADamagedOrExposedKeychainIsRefusedAndKept) {
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
  };
  const Case cases[] = {
      {"damaged", "not hex at all\n", 0600},
      {"readable by others", "", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CRedirectedSystem redirect;
    CKeychainFile keychain;
    std::string bytes = c.bytes;
    if (bytes.empty()) {
      EErrorCode status;
      keychain.store("/storage/one", "old", status);
      ASSERT_TRUE(status.isSuccess());
      ASSERT_TRUE(readFileBytes(keychain.path(), bytes));
    } else {
      std::filesystem::create_directories(std::filesystem::path(keychain.path()).parent_path());
      ASSERT_TRUE(writeFileBytes(keychain.path(), bytes));
    }
    ASSERT_EQ(0, chmod(keychain.path().c_str(), c.mode));
    EXPECT_NE(storeKeychainPassword(TString("/storage/one"), TString("new")), 0);
    std::string after;
    ASSERT_TRUE(readFileBytes(keychain.path(), after));
    EXPECT_EQ(after, bytes);
  }
}

namespace {

// The distinct values of a per-thread reading, in the order first seen, as "a,b,...": one value when every
// thread agrees, whatever the number of threads (a sanitizer adds its own).
std::string distinctValues(const std::vector<std::string>& values) {
  std::string text;
  std::vector<std::string> seen;
  for (const std::string& value : values) {
    if (std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(value);
    text += (text.empty() ? "" : ",") + value;
  }
  return text;
}

// The nice values of the threads of this process, from /proc/self/task/*/stat, each distinct one once.
std::string threadNices() {
  std::vector<std::string> values;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return "?";
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string stat;
    if (!readFileBytes(std::string("/proc/self/task/") + entry->d_name + "/stat", stat)) return "?";
    // The fields after the command's closing parenthesis: state is field 3, nice field 19.
    size_t position = stat.rfind(')') + 2;
    for (int field = 3; field < 19; ++field) position = stat.find(' ', position) + 1;
    values.push_back(stat.substr(position, stat.find(' ', position) - position));
  }
  closedir(dir);
  return distinctValues(values);
}

// The I/O classes of the threads, as ionice reads them back, each distinct one once.
std::string threadIoClasses() {
  std::vector<std::string> values;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return "?";
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string command = std::string("ionice -p ") + entry->d_name + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "?";
    char line[256] = {0};
    if (!fgets(line, sizeof line, pipe)) line[0] = 0;
    pclose(pipe);
    std::string answer(line);
    values.push_back(answer.substr(0, answer.find('\n')));
  }
  closedir(dir);
  return distinctValues(values);
}

// A worker thread that waits until the body is done, so every check sees two threads.
struct SWorker {
  SWorker() : thread([this] { while (!done) usleep(1000); }) {}
  ~SWorker() {
    done = true;
    thread.join();
  }
  std::atomic<bool> done{false};
  std::thread thread;
};

std::string boxes(CRecordingUiPort& port) {
  std::string text;
  for (const auto& call : port.calls()) text += call.title + " / " + call.message + ";";
  return text;
}

}  // namespace

class ThrottleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as a fresh account";
    m_account = std::make_unique<testsupport::CSystemAccount>(false);
    if (!m_account->ok()) GTEST_SKIP() << m_account->why();
    struct passwd* entry = getpwnam(m_account->name().c_str());
    ASSERT_NE(entry, nullptr);
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
  }
  std::unique_ptr<testsupport::CSystemAccount> m_account;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
};

TEST_F(ThrottleTest, CpuThrottleReachesEveryThreadAndALoweringNeedsARestart) {
  std::string output;
  ASSERT_TRUE(testsupport::runInChildAsAccount(m_uid, m_gid, [] {
    SWorker worker;
    CAppSettings settings;
    CRecordingUiPort port;
    bool restart = true;
    std::string text;
    settings.m_throttleCpuUsage = 1;
    applyCpuThrottle(settings, &restart, &port);
    text += "1: " + threadNices() + " restart=" + std::to_string(restart) + ";";
    settings.m_throttleCpuUsage = 0;
    applyCpuThrottle(settings, &restart, &port);
    text += "0: " + threadNices() + " restart=" + std::to_string(restart) + " boxes=" + boxes(port) + ";";
    applyCpuThrottle(settings, nullptr, &port);
    text += "0 without: " + boxes(port);
    return text;
  }, output));
  EXPECT_EQ(output,
            "1: 7 restart=0;"
            "0: 7 restart=1 boxes=;"
            "0 without: Cannot throttle cpu / Cannot throttle cpu: cannot setpriority (Permission denied (error 13));");
}

TEST_F(ThrottleTest, IoThrottleReachesEveryThreadForEveryNonZeroIndex) {
  std::string output;
  ASSERT_TRUE(testsupport::runInChildAsAccount(m_uid, m_gid, [] {
    SWorker worker;
    CAppSettings settings;
    CRecordingUiPort port;
    std::string text;
    for (int index : {1, 0, 2, 0, 3}) {
      bool restart = true;
      settings.m_throttleIOUsage = index;
      applyIoThrottle(settings, &restart, &port);
      text += std::to_string(index) + ": " + threadIoClasses() + " restart=" + std::to_string(restart) + ";";
    }
    return text + " boxes=" + boxes(port);
  }, output));
  const std::string throttled = "best-effort: prio 7 restart=0;";
  const std::string none = "none: prio 0 restart=0;";
  EXPECT_EQ(output, "1: " + throttled + "0: " + none + "2: " + throttled + "0: " + none + "3: " + throttled + " boxes=");
}
