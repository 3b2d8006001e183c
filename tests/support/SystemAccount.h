// A system account made for one test with the system's own tools: a random name ("tyt" and 9 hex
// digits), a random password set through chpasswd, optionally a member of the group "sudo". The
// destructor removes exactly this account (and its group). Needs root: ok() is false otherwise, with
// the reason in why().
#pragma once

#include <string>

namespace testsupport {

class CSystemAccount {
 public:
  explicit CSystemAccount(bool administrator);
  // The same with this home folder (it must exist; useradd neither makes it nor gives it away).
  CSystemAccount(bool administrator, const std::string& home);
  ~CSystemAccount();
  CSystemAccount(const CSystemAccount&) = delete;
  CSystemAccount& operator=(const CSystemAccount&) = delete;

  bool ok() const { return m_created && m_why.empty(); }
  const std::string& why() const { return m_why; }
  const std::string& name() const { return m_name; }
  const std::string& password() const { return m_password; }

  // The account's expiry date in the past (chage -E 0), or its password locked (passwd -l).
  bool expire();
  bool lock();

 private:
  std::string m_name;
  std::string m_password;
  std::string m_why;
  bool m_created = false;
};

// The one account of this test process for the servers that log a system account in (FTP, SSH, SMB),
// made by the first call and removed, with its home, when the process ends: a random name, the shell
// /bin/sh (listed in /etc/shells, which PAM's shell check asks for) and a home folder of its own under
// the temporary folder (0755, owned by it; some servers change into it at login). ok() is false, with
// the reason, when not root. Every test process makes its own, so suites running at once never share one.
CSystemAccount& serverLoginAccount();

// A new empty folder below the server login account's home, owned by it (0755), for a server's storage;
// "" when the account or the folder cannot be made. It goes with the home at the process's end.
std::string newServerLoginFolder(const std::string& prefix);

}  // namespace testsupport
