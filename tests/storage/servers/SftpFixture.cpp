/*
 * Gives each SFTP test an sshd with a storage folder owned by the test account, or a scripted
 * server in its place. SetUp prepares the SSH library, the account, the folder and then the
 * server, and stops at the first step that cannot be had. Tests then place files locally and reach
 * the same files through the sftp URL, since both paths are built on m_folder.
 */
#include "tests/storage/servers/SftpFixture.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "tests/support/BuildPaths.h"

namespace testsupport {

CSystemAccount& sftpAccount() {
  static CSystemAccount account(false);
  return account;
}

bool makeAccountFolder(const std::string& path) {
  const passwd* entry = getpwnam(sftpAccount().name().c_str());
  if (!entry) return false;
  // Tries each prefix that ends before a slash or at the end: "/tmp/a/store" gives "/tmp",
  // "/tmp/a", then the whole. Starting at 1 keeps the leading slash from yielding an empty part.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    struct stat info;
    // What already exists keeps its owner and mode; only folders made here go to the account.
    if (::stat(part.c_str(), &info) == 0) continue;
    if (::mkdir(part.c_str(), 0755) != 0) return false;
    if (::chown(part.c_str(), entry->pw_uid, entry->pw_gid) != 0) return false;
  }
  return true;
}

std::string sshStandInScript() { return sourcePath("tests/support/sshstandin.py"); }

}  // namespace testsupport

void SftpTest::SetUp() {
  EErrorCode status;
  CSshFileSystem::initilization(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed (openssh-server)";
  testsupport::CSystemAccount& account = testsupport::sftpAccount();
  if (!account.ok()) GTEST_SKIP() << "no test account: " << account.why();
  m_folder = m_storage.sub("store");
  ASSERT_TRUE(testsupport::makeAccountFolder(m_folder));
  if (!startServer("password")) GTEST_SKIP() << m_why;
}

// GoogleTest calls this even when SetUp skipped, so stop() can be reached with no server started.
void SftpTest::TearDown() { m_server.stop(); }

bool SftpTest::startServer(const std::string& methods) {
  m_server.setAuthenticationMethods(methods);
  m_why.clear();
  // A test may call this again with other methods; a running sshd is then restarted.
  return m_server.pid() > 0 ? m_server.restart(false, m_why) : m_server.start(m_why);
}

TString SftpTest::url(const std::string& relative) const {
  std::string text = "sftp://" + m_server.address() + m_folder;
  if (!relative.empty()) text += "/" + relative;
  return TString(text.c_str());
}

std::string SftpTest::local(const std::string& relative) const { return m_folder + "/" + relative; }

void SftpTest::setUpFileSystem(CSshFileSystem& fs, bool probe) {
  fs.setup(CStorageLocation(url()), testsupport::sftpAccount().name().c_str(),
           testsupport::sftpAccount().password().c_str());
  fs.setFeedback(&m_feedback);
  if (!probe) fs.setTested();
}

bool SftpTest::putFile(const std::string& relative, const std::string& bytes) {
  const std::string path = local(relative);
  // local() puts a slash before the relative path, so one is always found.
  const size_t slash = path.rfind('/');
  if (!testsupport::makeAccountFolder(path.substr(0, slash))) return false;
  if (!testsupport::writeFileBytes(path, bytes)) return false;
  const passwd* entry = getpwnam(testsupport::sftpAccount().name().c_str());
  return entry && ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) == 0;
}

bool SftpTest::startStandIn(testsupport::CSshStandIn& server, CSshFileSystem& fs,
                            const std::vector<std::string>& arguments, bool probe) {
  std::vector<std::string> all = {"--user", "u", "--password", "p"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  m_why.clear();
  if (!server.start(testsupport::sshStandInScript(), all, m_why)) return false;
  fs.setup(CStorageLocation(standInUrl(server)), "u", "p");
  fs.setFeedback(&m_feedback);
  if (!probe) fs.setTested();
  return true;
}

TString SftpTest::standInUrl(const testsupport::CSshStandIn& server, const std::string& path) {
  return TString(("sftp://" + server.address() + "/" + path).c_str());
}

int countMessages(testsupport::CRecordingFeedback& feedback, const std::string& text) {
  int count = 0;
  // Adds 0 or 1 per message, so a message holding the text twice counts once.
  for (const std::string& message : feedback.texts()) count += message.find(text) != std::string::npos;
  return count;
}
