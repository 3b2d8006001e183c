// The run-log clean-up on real files aged with utimes under a virtual clock, and the promotion box on a
// recording port with a recording page opener.
#include "app/services/housekeeping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "filesystem/CAppSettings.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeTool.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"

using testsupport::CFakeClock;
using testsupport::CRecordingUiPort;
using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::writeFileBytes;

namespace {

// The virtual clock stands at this second and every age is counted back from it, so the results do
// not depend on the day of the run.
constexpr int64_t kNow = 1800000000;

// A file (or, with `link`, a link to it) whose own modification time lies `age` seconds before kNow.
void agedFile(const std::string& path, int64_t age) {
  // The content is written first, because writing sets the modification time and would undo the
  // age given by utimes.
  ASSERT_TRUE(writeFileBytes(path, "log"));
  struct timeval times[2] = {{static_cast<time_t>(kNow - age), 0}, {static_cast<time_t>(kNow - age), 0}};
  ASSERT_EQ(0, utimes(path.c_str(), times));
}
void agedLink(const std::string& path, const std::string& target, int64_t age) {
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  struct timeval times[2] = {{static_cast<time_t>(kNow - age), 0}, {static_cast<time_t>(kNow - age), 0}};
  // lutimes changes the link itself. utimes would follow it and age the target instead.
  ASSERT_EQ(0, lutimes(path.c_str(), times));
}

// The error code keeps a missing folder from throwing, so an empty set means either an empty
// folder or none.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) names.insert(item.path().filename().string());
  return names;
}

// Each test gets a new fixture, and so a redirected home of its own and a clock that starts at
// kNow and works until told to fail.
class CleanupLogsTest : public ::testing::Test {
 protected:
  std::string logs() const { return m_redirect.home() + "/Library/Logs/Quorvel"; }
  CRedirectedSystem m_redirect;
  CFakeClock m_clock{kNow};
};

}  // namespace

TEST_F(CleanupLogsTest, DeletesWhatIsOlderThanThirtyDaysInEveryBatch) {
  // The folder is about 104 days old (9000000 / 86400), far past the limit, and still has to stay:
  // age alone does not make a folder go.
  std::filesystem::create_directories(logs() + "/old folder");
  struct timeval times[2] = {{static_cast<time_t>(kNow - 9000000), 0}, {static_cast<time_t>(kNow - 9000000), 0}};
  ASSERT_EQ(0, utimes((logs() + "/old folder").c_str(), times));
  std::set<std::string> kept = {"old folder"};
  for (int i = 0; i < 2500; ++i) {
    const std::string name = "run" + std::to_string(i) + ".log";
    // Files with an even number are exactly at the limit and stay, and those with an odd number
    // are one second past it and go. Of the 2500 files 1250 remain, so a clean-up that stopped
    // early or was off by one second would show.
    const bool old = i % 2 == 1;
    agedFile(logs() + "/" + name, old ? kRunLogAgeLimit + 1 : kRunLogAgeLimit);
    if (!old) kept.insert(name);
  }
  // Called directly and not on a thread of its own, so the deleting is over when the folder is
  // read.
  EXPECT_EQ(cleanupLogsThread(nullptr), nullptr);
  EXPECT_EQ(namesIn(logs()), kept);
}

TEST_F(CleanupLogsTest, NothingOutsideTheHomeFolderIsDeleted) {
  CTempFolder outside;
  // Well past the limit, so only its place outside the home folder can be what keeps it.
  agedFile(outside.sub("elsewhere.log"), 9000000);
  std::filesystem::create_directories(logs());
  // An old link in the folder goes, as a link; the file it points to stays.
  agedLink(logs() + "/link.log", outside.sub("elsewhere.log"), 9000000);
  EXPECT_EQ(cleanupLogsThread(nullptr), nullptr);
  EXPECT_TRUE(namesIn(logs()).empty());
  EXPECT_EQ(namesIn(outside.path()), std::set<std::string>{"elsewhere.log"});

  // A log folder that is itself a link out of the home folder: nothing in it is touched.
  std::filesystem::remove_all(logs());
  // The target still holds the old file. Followed through this link, it would look like an expired
  // log inside the log folder.
  ASSERT_EQ(0, symlink(outside.path().c_str(), logs().c_str()));
  EXPECT_EQ(cleanupLogsThread(nullptr), nullptr);
  EXPECT_EQ(namesIn(outside.path()), std::set<std::string>{"elsewhere.log"});
}

TEST_F(CleanupLogsTest, AFailingClockOrAMissingFolderDeletesNothing) {
  EXPECT_EQ(cleanupLogsThread(nullptr), nullptr) << "no folder at all";
  std::filesystem::create_directories(logs());
  agedFile(logs() + "/a.log", 9000000);
  // Without the current time no age can be known. The file is old enough to go under a working
  // clock, so its survival comes from the failure alone.
  m_clock.setWallFails(true);
  EXPECT_EQ(cleanupLogsThread(nullptr), nullptr);
  EXPECT_EQ(namesIn(logs()), std::set<std::string>{"a.log"});
}

namespace {

const char* const kFacebookPage = "https://tessaly.example/like";
const char* const kTwitterPage = "https://tessaly.example/follow";

// Answers the alert, and notes whether the promotion flag was already saved when the box came up.
class CSaveCheckingPort : public CRecordingUiPort {
 public:
  // Loads a fresh object from storage instead of looking at the one in use. The flag is thus seen
  // as a restart at this moment would see it, and the base class then records the box and gives
  // the scripted answer.
  int32_t runAlert(const TString& title, const TString& message, const TString& defaultButton,
                   const TString& otherButton) override {
    CAppSettings stored;
    EErrorCode status;
    stored.load(status);
    m_savedBeforeBox = status.isSuccess() && stored.m_promotion.m_facebookPromotion;
    return CRecordingUiPort::runAlert(title, message, defaultButton, otherButton);
  }
  bool m_savedBeforeBox = false;
};

class PromotionTest : public ::testing::Test {
 protected:
  // The two entries are written differently, one without spaces around the equals sign and one
  // with them, and a remark stands between them. An offer needs both pages, so the tests that
  // expect one also cover this reading.
  void SetUp() override { writeMaker(std::string("promotion_page=") + kFacebookPage + "\n# the maker's pages\ntwitter_page = " + kTwitterPage + "\n", 0644); }
  void writeMaker(const std::string& text, mode_t mode) {
    const std::string path = m_redirect.root() + "/etc/tessaly/maker.conf";
    std::filesystem::create_directories(m_redirect.root() + "/etc/tessaly");
    ASSERT_TRUE(writeFileBytes(path, text));
    // Set explicitly, because the umask limits the mode of a new file: under the common 022 a file
    // asked for with 0666 would get 0644.
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  // A settings object as a start makes it: installed `age` seconds ago.
  static void installedAgo(CAppSettings& settings, int64_t age) { settings.m_promotion.m_installTime = kNow - age; }

  CRedirectedSystem m_redirect;
  CFakeClock m_clock{kNow};
  // Records the arguments it is started with, so the tests can check the chosen page without a
  // browser.
  testsupport::CFakeTool m_opener{platform::ESystemTool::urlOpener, testsupport::CFakeTool::record()};
};

}  // namespace

TEST_F(PromotionTest, OfferedOnceAfterFiveDaysWithTheFlagSavedFirst) {
  CSaveCheckingPort port;
  CAppSettings settings;
  // Exactly at the delay there is no offer yet. One second more, as set further down, brings it.
  installedAgo(settings, kPromotionDelay);
  showPromotion(settings, &port);
  EXPECT_TRUE(port.calls().empty());
  EXPECT_FALSE(settings.m_promotion.m_facebookPromotion);

  installedAgo(settings, kPromotionDelay + 1);
  // The answer 0 stands for Cancel. 1 picks the first button and -1 the third, as the next test
  // shows.
  port.scriptAlert(0);
  showPromotion(settings, &port);
  const auto calls = port.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "alert");
  EXPECT_EQ(calls[0].title, "Would you like Tessaly?");
  EXPECT_EQ(calls[0].message,
            "Tessaly is completly free application. If you like it and find it reliable please like us on Facebook "
            "or Twitter.");
  EXPECT_TRUE(port.m_savedBeforeBox);
  EXPECT_TRUE(m_opener.recordedArguments().empty()) << "Cancel opens nothing";

  // Asked again with the same object, then with one loaded from storage as after a restart. The
  // count stays at one, so both the flag in memory and the saved one hold the offer back.
  showPromotion(settings, &port);
  CAppSettings restarted;
  restarted.loadSettings(&port);
  showPromotion(restarted, &port);
  EXPECT_EQ(port.calls().size(), 1u);
}

// Even seeds choose the first button and odd ones the third. The expected page follows from the
// label on that button, so a box with swapped labels but fixed pages would fail.
TEST_F(PromotionTest, TheChosenNetworksPageOpensAndBothOrdersOccur) {
  std::set<std::string> defaults;
  for (unsigned seed = 0; seed < 16; ++seed) {
    const int32_t answer = seed % 2 == 0 ? 1 : -1;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", answer " + std::to_string(answer));
    // Clears the settings the last round saved, so each round starts like a first run.
    std::filesystem::remove_all(m_redirect.home() + "/Library");
    // Arguments left from the last round would satisfy the wait below before the opener has run.
    std::filesystem::remove(m_opener.file("args"));
    CRecordingUiPort port;
    CAppSettings settings;
    installedAgo(settings, kPromotionDelay + 1);
    // Has to come before the offer, so that the order of the buttons is drawn from a known
    // sequence and a failing seed can be run again.
    srand(seed);
    port.scriptAlert(answer);
    showPromotion(settings, &port);
    const auto calls = port.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& buttons = calls[0].buttons;
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[1], "Cancel");
    // Compared as sets because either order is right here. The order itself is gathered in
    // `defaults`.
    EXPECT_EQ(std::set<std::string>({buttons[0], buttons[2]}), std::set<std::string>({"Facebook", "Twitter"}));
    defaults.insert(buttons[0]);
    // With seed 3 the answer is -1, so the label is taken from buttons[2]. With seed 4 it is 1 and
    // the label comes from buttons[0].
    const std::string chosen = buttons[answer == 1 ? 0 : 2];
    // The opener is a process of its own and may write its record after the offer has returned,
    // hence the wait for two entries: its own path and the page.
    EXPECT_EQ(m_opener.waitForArguments(2),
              (std::vector<std::string>{m_opener.path(), chosen == "Facebook" ? kFacebookPage : kTwitterPage}));
  }
  // Over the 16 rounds each network must have been the default at least once, so a fixed order
  // fails here.
  EXPECT_EQ(defaults, std::set<std::string>({"Facebook", "Twitter"}));
}

TEST_F(PromotionTest, NoOfferWithoutTrustedPagesOrAClock) {
  struct Case {
    const char* what;
    std::string maker;  // "-": no file
    mode_t mode;
    bool clockFails;
    // The default lets the rows that do not deal with ownership leave this value out.
    bool anotherOwner = false;
  };
  const Case cases[] = {
      {"no maker's file", "-", 0644, false},
      {"one page only", std::string("promotion_page=") + kFacebookPage + "\n", 0644, false},
      {"a file others may write", std::string("promotion_page=") + kFacebookPage + "\ntwitter_page=" + kTwitterPage + "\n", 0666, false},
      {"a failing clock", std::string("promotion_page=") + kFacebookPage + "\ntwitter_page=" + kTwitterPage + "\n", 0644, true},
      {"another account's file", std::string("promotion_page=") + kFacebookPage + "\ntwitter_page=" + kTwitterPage + "\n", 0644,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the file written by SetUp or by the row before, so the row marked "-" really has
    // none.
    std::filesystem::remove_all(m_redirect.root() + "/etc");
    if (c.maker != "-") writeMaker(c.maker, c.mode);
    if (c.anotherOwner) {
      // Only root can give a file away, so the row is passed over for other users.
      if (geteuid() != 0) continue;
      ASSERT_EQ(0, chown((m_redirect.root() + "/etc/tessaly/maker.conf").c_str(), 65534, 65534));
    }
    m_clock.setWallFails(c.clockFails);
    CRecordingUiPort port;
    CAppSettings settings;
    // Past the delay, so the missing offer must come from the row's condition and not from the age
    // of the install.
    installedAgo(settings, kPromotionDelay + 100);
    showPromotion(settings, &port);
    // The clock works again before the checks, so its failure covers only the call under test.
    m_clock.setWallFails(false);
    EXPECT_TRUE(port.calls().empty());
    EXPECT_FALSE(settings.m_promotion.m_facebookPromotion);
    CAppSettings stored;
    stored.loadSettings(&port);
    // A withheld offer must not be saved as made, or it could not come once the pages or the clock
    // are in order.
    EXPECT_FALSE(stored.m_promotion.m_facebookPromotion);
  }
}

TEST_F(PromotionTest, AFailedSaveShowsItsBoxAndTheOfferStillComes) {
  std::filesystem::create_directories(m_redirect.home() + "/Library/Application Support");
  // A plain file stands where the settings folder belongs, so the save fails even for root, whom
  // missing permissions would not stop.
  ASSERT_TRUE(writeFileBytes(m_redirect.home() + "/Library/Application Support/tessaly", "not a folder"));
  CRecordingUiPort port;
  CAppSettings settings;
  installedAgo(settings, kPromotionDelay + 1);
  showPromotion(settings, &port);
  const auto calls = port.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The save comes before the offer, so its error box is the first of the two.
  EXPECT_EQ(calls[0].title, "cannot save settings");
  EXPECT_EQ(calls[1].kind, "alert");
  // Nothing was stored, so only the flag in this object can keep the second call quiet.
  showPromotion(settings, &port);
  EXPECT_EQ(port.calls().size(), 2u) << "the flag holds for this run";
}
