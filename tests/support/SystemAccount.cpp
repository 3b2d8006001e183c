/*
 * Makes and removes real system accounts by running the system's account tools. The constructor
 * works in steps and stops at the first that fails, leaving the reason in m_why; m_created records
 * separately that the account exists, so the destructor can remove it even when a later step
 * failed. One further account, with a home folder, is made on first use and shared by the whole
 * process, and storage folders for servers are created below that home.
 */
#include "tests/support/SystemAccount.h"

#include <openssl/rand.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "tests/support/SystemTools.h"

namespace testsupport {

namespace {

// Writes two digits per byte, high half first, so the byte 0x3F becomes "3f". `bytes` may be at
// most 32, the buffer's size.
std::string randomHex(int bytes) {
  unsigned char buffer[32];
  if (RAND_bytes(buffer, bytes) != 1) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    out += digits[buffer[i] >> 4];
    out += digits[buffer[i] & 15];
  }
  return out;
}

}  // namespace

CSystemAccount::CSystemAccount(bool administrator) : CSystemAccount(administrator, std::string()) {}

CSystemAccount::CSystemAccount(bool administrator, const std::string& home) {
  if (geteuid() != 0) {
    m_why = "making system accounts needs root";
    return;
  }
  // Five bytes give ten digits, of which nine are kept: 3 + 9 = 12 characters. The password has 3
  // + 24 = 27. When randomHex answers "", only the three-letter prefixes remain and the length
  // check below catches it.
  m_name = "tyt" + randomHex(5).substr(0, 9);
  m_password = "Pw-" + randomHex(12);
  if (m_name.size() != 12 || m_password.size() != 27) {
    m_why = "no random bytes";
    return;
  }
  std::vector<std::string> add = {"useradd", "-M", "-s", "/bin/sh"};
  if (!home.empty()) {
    add.push_back("-d");
    add.push_back(home);
  }
  if (administrator) {
    add.push_back("-G");
    add.push_back("sudo");
  }
  add.push_back(m_name);
  if (!runTool(add)) {
    m_why = "useradd " + m_name + " failed";
    return;
  }
  // Set before the password step: from here on the account exists and must be removed, even if
  // chpasswd fails and ok() is false.
  m_created = true;
  // The password travels on standard input, never on a command line.
  FILE* tool = popen("chpasswd", "w");
  if (!tool) {
    m_why = "cannot start chpasswd";
    return;
  }
  std::fprintf(tool, "%s:%s\n", m_name.c_str(), m_password.c_str());
  // pclose waits for chpasswd to end, so the password is in force once the constructor returns.
  if (pclose(tool) != 0) m_why = "chpasswd failed";
}

CSystemAccount::~CSystemAccount() {
  if (m_created) runTool({"userdel", m_name});
}

bool CSystemAccount::expire() { return m_created && runTool({"chage", "-E", "0", m_name}); }

bool CSystemAccount::lock() { return m_created && runTool({"passwd", "-l", m_name}); }

namespace {

// The account and its home, made together and gone together at the process's end.
struct SServerLoginAccount {
  std::string home;
  std::unique_ptr<CSystemAccount> account;
  uid_t uid = 0;
  gid_t gid = 0;

  SServerLoginAccount() {
    if (geteuid() != 0) {
      // Without root this account fails at once and carries the reason, so serverLoginAccount()
      // still has an object to return.
      account = std::make_unique<CSystemAccount>(false);
      return;
    }
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaly-login-XXXXXX";
    if (mkdtemp(pattern.data())) home = pattern;
    account = std::make_unique<CSystemAccount>(false, home);
    const passwd* entry = account->ok() ? getpwnam(account->name().c_str()) : nullptr;
    if (entry && !home.empty()) {
      uid = entry->pw_uid;
      gid = entry->pw_gid;
      // mkdtemp makes the folder 0700 and root's own, so the account could not use it as a home
      // without both calls. An empty `home` makes newServerLoginFolder answer "".
      if (chown(home.c_str(), uid, gid) != 0 || chmod(home.c_str(), 0755) != 0) home.clear();
    }
  }
  ~SServerLoginAccount() {
    // Reset by hand because a member is otherwise destroyed only after this body, when the home
    // would already be gone.
    account.reset();
    if (!home.empty()) runTool({"rm", "-rf", home});
  }
};

SServerLoginAccount& serverLogin() {
  static SServerLoginAccount login;
  return login;
}

}  // namespace

CSystemAccount& serverLoginAccount() { return *serverLogin().account; }

std::string newServerLoginFolder(const std::string& prefix) {
  SServerLoginAccount& login = serverLogin();
  if (!login.account->ok() || login.home.empty()) return std::string();
  std::string pattern = login.home + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(pattern.data())) return std::string();
  if (chown(pattern.c_str(), login.uid, login.gid) != 0 || chmod(pattern.c_str(), 0755) != 0) return std::string();
  return pattern;
}

}  // namespace testsupport
