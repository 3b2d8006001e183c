#include "platform/acltext.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

namespace {

constexpr char kDefaultPrefix[] = "default:";

// The node itself, opened without following a link and without needing read access; its
// /proc/self/fd name reaches exactly that node.
class CNodeReference {
 public:
  explicit CNodeReference(const char* path) {
    m_fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    m_error = m_fd < 0 ? errno : 0;
    if (m_fd >= 0 && fstat(m_fd, &m_st) != 0) m_error = errno;
    if (m_fd >= 0) snprintf(m_name, sizeof m_name, "/proc/self/fd/%d", m_fd);
  }
  ~CNodeReference() {
    if (m_fd >= 0) close(m_fd);
  }
  CNodeReference(const CNodeReference&) = delete;
  CNodeReference& operator=(const CNodeReference&) = delete;

  int error() const { return m_error; }
  bool isLink() const { return S_ISLNK(m_st.st_mode); }
  bool isFolder() const { return S_ISDIR(m_st.st_mode); }
  const char* name() const { return m_name; }

 private:
  int m_fd = -1;
  int m_error = 0;
  struct stat m_st = {};
  char m_name[40] = {};
};

bool keepsNoAcls(int error) { return error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

// Appends the text of `acl` (lines with `prefix`) to `text`. Returns 0 or an errno with the step.
int appendText(acl_t acl, const char* prefix, std::string& text, EAclStep& failedStep) {
  char* lines = acl_to_any_text(acl, prefix, '\n', TEXT_NUMERIC_IDS);
  if (!lines) {
    failedStep = aclStepText;
    return errno ? errno : EINVAL;
  }
  if (!text.empty()) text += '\n';
  text += lines;
  if (acl_free(lines) != 0) {
    failedStep = aclStepRelease;
    return errno;
  }
  return 0;
}

}  // namespace

int readAclText(const char* path, std::string& text, bool& present, EAclStep& failedStep) {
  present = false;
  failedStep = aclStepRead;
  CNodeReference node(path);
  if (node.error() == ENOENT) return 0;
  if (node.error()) return node.error();
  if (node.isLink()) return 0;

  acl_t access = acl_get_file(node.name(), ACL_TYPE_ACCESS);
  if (!access) {
    const int error = errno;
    return keepsNoAcls(error) || error == ENOENT ? 0 : error;
  }
  acl_t defaults = nullptr;
  if (node.isFolder()) {
    defaults = acl_get_file(node.name(), ACL_TYPE_DEFAULT);
    if (!defaults) {
      const int error = errno;
      acl_free(access);
      return keepsNoAcls(error) || error == ENOENT ? 0 : error;
    }
  }
  const bool hasDefaults = defaults && acl_entries(defaults) > 0;
  int result = 0;
  std::string collected;
  if (acl_equiv_mode(access, nullptr) != 0 || hasDefaults) {
    result = appendText(access, nullptr, collected, failedStep);
    if (result == 0 && hasDefaults) result = appendText(defaults, kDefaultPrefix, collected, failedStep);
  }
  const bool extended = result == 0 && !collected.empty();
  if (acl_free(access) != 0 && result == 0) {
    failedStep = aclStepRelease;
    result = errno;
  }
  if (defaults && acl_free(defaults) != 0 && result == 0) {
    failedStep = aclStepRelease;
    result = errno;
  }
  if (result != 0) return result;
  if (extended) {
    text = collected;
    present = true;
  }
  return 0;
}

int applyAclText(const char* path, const std::string& text, EAclStep& failedStep) {
  failedStep = aclStepRead;
  CNodeReference node(path);
  if (node.error()) return node.error();
  if (node.isLink()) return 0;

  std::string accessLines, defaultLines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::string& into = line.compare(0, sizeof kDefaultPrefix - 1, kDefaultPrefix) == 0 ? defaultLines : accessLines;
    if (&into == &defaultLines) line.erase(0, sizeof kDefaultPrefix - 1);
    if (!into.empty()) into += '\n';
    into += line;
  }

  // Both lists are parsed before anything is set, so a bad text changes nothing.
  failedStep = aclStepParse;
  acl_t access = nullptr, defaults = nullptr;
  if (!accessLines.empty() || defaultLines.empty()) {
    access = acl_from_text(accessLines.c_str());
    if (!access || acl_valid(access) != 0) {
      if (access) acl_free(access);
      return EINVAL;
    }
  }
  if (node.isFolder() && !defaultLines.empty()) {
    defaults = acl_from_text(defaultLines.c_str());
    if (!defaults || acl_valid(defaults) != 0) {
      if (defaults) acl_free(defaults);
      if (access) acl_free(access);
      return EINVAL;
    }
  }

  failedStep = aclStepApply;
  int result = 0;
  if (access && acl_set_file(node.name(), ACL_TYPE_ACCESS, access) != 0) result = errno;
  if (result == 0 && node.isFolder()) {
    if (defaults ? acl_set_file(node.name(), ACL_TYPE_DEFAULT, defaults) != 0
                 : acl_delete_def_file(node.name()) != 0)
      result = errno;
  }
  if (access && acl_free(access) != 0 && result == 0) {
    failedStep = aclStepRelease;
    result = errno;
  }
  if (defaults && acl_free(defaults) != 0 && result == 0) {
    failedStep = aclStepRelease;
    result = errno;
  }
  return result;
}

}  // namespace platform
