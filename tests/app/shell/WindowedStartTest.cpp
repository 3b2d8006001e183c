// The built program's windowed start with settings files it cannot load, under a redirected home and
// root. The box stands in the window (what a person sees in the page), which the test reads and
// answers over the page's own address: a settings file or job list that cannot be read ends the start
// through its box and is left exactly as it was; a damaged job list is kept aside, told in the window,
// and the start goes on with a new list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NoDesktopSession.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RawClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace {

using testsupport::CProgramRun;
using testsupport::waitFor;

// The page of a started program, reached as the page reaches it: the token of the printed entry
// address as its cookie.
class CProgramPage {
 public:
  explicit CProgramPage(const std::string& entry) {
    const std::smatch found = match(entry, std::regex("^http://127\\.0\\.0\\.1:([0-9]+)/\\?t=([0-9a-f]+)$"));
    if (found.empty()) return;
    m_port = std::stoi(found[1].str());
    m_token = found[2].str();
  }
  bool valid() const { return m_port > 0; }
  std::string snapshot() const { return body(exchange("GET /snapshot HTTP/1.1\r\n" + headers() + "\r\n")); }
  // A click on a view of a window, as the page sends it; true when the program took it.
  bool click(const std::string& window, const std::string& view) const {
    const std::string event = "{\"type\":\"click\",\"window\":" + window + ",\"view\":" + view + "}";
    const std::string answer = exchange("POST /event HTTP/1.1\r\n" + headers() +
                                        "Content-Type: application/json\r\nContent-Length: " +
                                        std::to_string(event.size()) + "\r\n\r\n" + event);
    return answer.rfind("HTTP/1.1 204", 0) == 0;
  }

 private:
  static std::smatch match(const std::string& text, const std::regex& pattern) {
    std::smatch found;
    std::regex_search(text, found, pattern);
    return found;
  }
  std::string headers() const {
    return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\nCookie: tessaly_ui=" + m_token + "\r\n";
  }
  std::string exchange(const std::string& request) const {
    const int fd = testsupport::connectToLoopback(m_port);
    if (fd < 0) return std::string();
    std::string response;
    if (testsupport::sendAllBytes(fd, request.data(), request.size()))
      testsupport::waitForPeerClose(fd, 20, &response);
    close(fd);
    return response;
  }
  static std::string body(const std::string& response) {
    const size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
  }

  int m_port = -1;
  std::string m_token;
};

// The box a snapshot shows as the modal window: its window, caption, text and default button.
struct SShownBox {
  std::string window, caption, text, button, buttonTitle;
};

bool shownBox(const std::string& snapshot, SShownBox& box) {
  std::smatch found;
  if (!std::regex_search(snapshot, found, std::regex("\"modal\":\\[([0-9]+)"))) return false;
  box.window = found[1].str();
  const auto field = [&](const char* name, std::string& id, std::string& text) {
    const std::regex pattern(std::string("\\{\"id\":([0-9]+),\"kind\":\"[a-z]+\",\"name\":\"") + name +
                             "\"[^{}]*?\"text\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    std::smatch view;
    if (!std::regex_search(snapshot, view, pattern)) return false;
    id = view[1].str();
    text = view[2].str();
    return true;
  };
  std::string unused;
  return field("caption", unused, box.caption) && field("text", unused, box.text) &&
         field("default", box.button, box.buttonTitle);
}

std::string fileBytes(const std::string& path) {
  std::string bytes;
  testsupport::readFileBytes(path, bytes);
  return bytes;
}

class WindowedStartTest : public ::testing::Test {
 protected:
  std::string folder() const { return m_system.home() + "/Library/Application Support/tessaly"; }
  // Starts the program and waits for the box it shows in the window.
  void startAndReadTheBox(SShownBox& box) {
    m_run = std::make_unique<CProgramRun>(testsupport::tessalyProgram(), std::vector<std::string>{});
    const std::string entry = m_run->lineStartingWith("http://127.0.0.1:", 60);
    ASSERT_FALSE(entry.empty()) << m_run->output();
    m_page = std::make_unique<CProgramPage>(entry);
    ASSERT_TRUE(m_page->valid()) << entry;
    std::string seen;
    ASSERT_TRUE(waitFor([&] { return shownBox(seen = m_page->snapshot(), box); }))
        << "no box in the window; last snapshot: " << seen.substr(0, 2000) << "\noutput: " << m_run->output();
  }

  testsupport::CRedirectedSystem m_system;
  testsupport::CNoDesktopSession m_noDesktop;
  std::unique_ptr<CProgramRun> m_run;
  std::unique_ptr<CProgramPage> m_page;
};

TEST_F(WindowedStartTest, AFileThatCannotBeLoadedEndsTheStartThroughItsBoxAndStaysAsItWas) {
  const std::string damaged(64, '\x7f');
  struct SCase {
    const char* name;
    std::function<void(const std::string& folder)> make;
    const char* file;  // left as it was
    const char* caption;
    const char* textStart;
  } cases[] = {
      {"damaged settings",
       [&](const std::string& f) { ASSERT_TRUE(testsupport::writeFileBytes(f + "/local.settings", damaged)); },
       "local.settings", "cannot load settings", "cannot load settings, error: "},
      {"a job list that is a folder", [](const std::string& f) { ASSERT_EQ(mkdir((f + "/jobs.settings").c_str(), 0700), 0); },
       "jobs.settings", "cannot load backup list", "cannot load backup list, error: the backup list "},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_system.home() + "/Library");
    std::filesystem::create_directories(folder());
    c.make(folder());
    const std::string path = folder() + "/" + c.file;
    const bool isFolder = std::filesystem::is_directory(path);
    const std::string before = isFolder ? std::string() : fileBytes(path);

    SShownBox box;
    startAndReadTheBox(box);
    EXPECT_EQ(box.caption, c.caption);
    EXPECT_EQ(box.text.rfind(c.textStart, 0), 0u) << box.text;
    EXPECT_EQ(box.buttonTitle, "Exit");
    // Nothing runs behind the box: no job list is started.
    EXPECT_FALSE(std::filesystem::exists(folder() + "/jobs.settings") && !isFolder);

    ASSERT_TRUE(m_page->click(box.window, box.button));
    int exitValue = -1;
    ASSERT_TRUE(m_run->ended(60, exitValue)) << "the program did not end after Exit: " << m_run->output();
    EXPECT_EQ(exitValue, 0) << m_run->output();
    if (isFolder) EXPECT_TRUE(std::filesystem::is_directory(path));
    else EXPECT_EQ(fileBytes(path), before) << "the file was written over";
  }
}

TEST_F(WindowedStartTest, ADamagedJobListIsKeptAsideToldInTheWindowAndANewListStarted) {
  std::filesystem::create_directories(folder());
  const std::string damaged(64, '\x7f');
  ASSERT_TRUE(testsupport::writeFileBytes(folder() + "/jobs.settings", damaged));

  SShownBox box;
  startAndReadTheBox(box);
  EXPECT_EQ(box.caption, "cannot load backup list");
  EXPECT_NE(box.text.find("could not be loaded"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("jobs.settings.broken and a new list was started"), std::string::npos) << box.text;
  EXPECT_EQ(box.buttonTitle, "OK");
  EXPECT_EQ(fileBytes(folder() + "/jobs.settings.broken"), damaged);

  // Once answered the start goes on: the new list is saved and the program runs until it is stopped.
  ASSERT_TRUE(m_page->click(box.window, box.button));
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(folder() + "/jobs.settings"); })) << m_run->output();
  int exitValue = -1;
  EXPECT_FALSE(m_run->ended(0, exitValue)) << m_run->output();
  ASSERT_EQ(kill(m_run->pid(), SIGTERM), 0);
  ASSERT_TRUE(m_run->ended(60, exitValue)) << m_run->output();
  EXPECT_EQ(exitValue, 0) << m_run->output();
  EXPECT_EQ(fileBytes(folder() + "/jobs.settings.broken"), damaged);
  EXPECT_NE(fileBytes(folder() + "/jobs.settings"), damaged);
}

}  // namespace
