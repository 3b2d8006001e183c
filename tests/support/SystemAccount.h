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

}  // namespace testsupport
