#include "tests/support/SystemAccount.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/SystemTools.h"

namespace testsupport {

namespace {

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

CSystemAccount::CSystemAccount(bool administrator) {
  if (geteuid() != 0) {
    m_why = "making system accounts needs root";
    return;
  }
  m_name = "tyt" + randomHex(5).substr(0, 9);
  m_password = "Pw-" + randomHex(12);
  if (m_name.size() != 12 || m_password.size() != 27) {
    m_why = "no random bytes";
    return;
  }
  std::vector<std::string> add = {"useradd", "-M", "-s", "/bin/sh"};
  if (administrator) {
    add.push_back("-G");
    add.push_back("sudo");
  }
  add.push_back(m_name);
  if (!runTool(add)) {
    m_why = "useradd " + m_name + " failed";
    return;
  }
  m_created = true;
  // The password travels on standard input, never on a command line.
  FILE* tool = popen("chpasswd", "w");
  if (!tool) {
    m_why = "cannot start chpasswd";
    return;
  }
  std::fprintf(tool, "%s:%s\n", m_name.c_str(), m_password.c_str());
  if (pclose(tool) != 0) m_why = "chpasswd failed";
}

CSystemAccount::~CSystemAccount() {
  if (m_created) runTool({"userdel", m_name});
}

bool CSystemAccount::expire() { return m_created && runTool({"chage", "-E", "0", m_name}); }

bool CSystemAccount::lock() { return m_created && runTool({"passwd", "-l", m_name}); }

}  // namespace testsupport
