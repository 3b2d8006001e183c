// What the SFTP storage's tests share: the test account (one per test process, a random name), an
// sshd of the test's own on 127.0.0.1, a storage folder on it that the account owns, and the fixed
// paths and home redirected into temporary folders (the pinned host keys land there).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/TString.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/SshServer.h"
#include "tests/support/SshStandIn.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// The account the SFTP tests log in with, made by the first call of the process and removed when the
// process ends. Check ok() before use.
CSystemAccount& sftpAccount();

// Makes the folder (and its missing parents) and gives it to the test account, mode 0755.
bool makeAccountFolder(const std::string& path);

// The scriptable SSH server's script (tests/support/sshstandin.py).
std::string sshStandInScript();

}  // namespace testsupport

class SftpTest : public ::testing::Test {
 protected:
  // Skips the test with the reason when the account or sshd cannot be had here.
  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts) sshd with these authentication methods; false with the reason in `m_why`.
  bool startServer(const std::string& methods);
  // "sftp://127.0.0.1:<port>" + the storage folder + "/" + relative ("" for the folder itself).
  TString url(const std::string& relative = "") const;
  // The storage folder's local path + "/" + relative.
  std::string local(const std::string& relative) const;
  // A set-up file system on the storage folder with the account's password and the feedback; the
  // append probe is skipped unless `probe`.
  void setUpFileSystem(CSshFileSystem& fs, bool probe = false);
  // Writes a local file in the storage folder, owned by the account.
  bool putFile(const std::string& relative, const std::string& bytes);
  // Starts the scripted server (user "u", password "p", then `arguments`) and sets `fs` up on its root
  // with the feedback, the append probe skipped unless `probe`. False with the reason in `m_why`.
  bool startStandIn(testsupport::CSshStandIn& server, CSshFileSystem& fs,
                    const std::vector<std::string>& arguments = {}, bool probe = false);
  // "sftp://<the scripted server's address>/" + path.
  static TString standInUrl(const testsupport::CSshStandIn& server, const std::string& path = "");

  testsupport::CRedirectedSystem m_system;
  testsupport::CSshServer m_server;
  testsupport::CTempFolder m_storage;  // the storage folder lives below it, owned by the account
  testsupport::CRecordingFeedback m_feedback;
  std::string m_folder;  // the storage folder's local path
  std::string m_why;
};

// A status's message as a std::string.
inline std::string text(const EErrorCode& status) { return status.m_message.c_str(); }

// The messages of a recording feedback that contain `text`.
int countMessages(testsupport::CRecordingFeedback& feedback, const std::string& text);
