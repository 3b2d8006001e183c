/*
 * Decides whether a system account may log in remotely. accountAccepted holds one process-wide
 * lock while it takes a PAM transaction from start to end, during which PAM calls back into
 * pamConversation for the name and password, and then looks up the group. The lock is held until
 * the return because getgrnam and getpwnam answer in static storage.
 */
#include "daemon/pamlogin.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex g_pamLock;

// Copies up to the first zero byte with malloc, since PAM releases the text with free. Answers
// null when memory runs out.
char* copyText(const TString& text) {
  const size_t length = std::strlen(text.c_str());
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy) std::memcpy(copy, text.c_str(), length + 1);
  return copy;
}

void discard(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp) {
      // explicit_bzero, unlike memset, is not optimised away before the free, so no password stays
      // behind in the heap.
      explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

// True when the account's primary group or one of its supplementary groups is the group.
bool inGroup(const char* user, const char* groupName) {
  const group* wanted = getgrnam(groupName);
  if (!wanted) return false;
  const gid_t target = wanted->gr_gid;
  const passwd* account = getpwnam(user);
  if (!account) return false;
  const gid_t primary = account->pw_gid;
  if (primary == target) return true;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // With more than 64 groups the call answers -1 and stores the number needed, for example 70; the
  // second call then has room for them.
  if (getgrouplist(user, primary, groups.data(), &count) == -1) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user, primary, groups.data(), &count) == -1) return false;
  }
  // Only the first count entries were filled in. The rest of the vector is zeros, which would
  // match group 0.
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == target) return true;
  return false;
}

}  // namespace

extern "C" int pamConversation(int count, const struct pam_message** messages, struct pam_response** responses,
                               void* data) {
  if (count <= 0 || !messages || !responses || !data) return PAM_CONV_ERR;
  const auto* credentials = static_cast<const SPamCredentials*>(data);
  // Zeroed memory lets discard walk the whole array even when only some messages have been
  // answered.
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    answers[i].resp_retcode = 0;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        answers[i].resp = copyText(credentials->password);
        break;
      case PAM_PROMPT_ECHO_ON:
        answers[i].resp = copyText(credentials->user);
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        answers[i].resp = nullptr;
        break;
      default:
        discard(answers, count);
        return PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

bool accountAccepted(const TString& user, const TString& password, const TString& remoteHost) {
  // A name with a zero byte would be checked as another, shorter name.
  if (user.isEmpty() || std::strlen(user.c_str()) != static_cast<size_t>(user.length())) return false;
  std::lock_guard<std::mutex> guard(g_pamLock);
  SPamCredentials credentials{user, password};
  const pam_conv conversation{pamConversation, &credentials};
  pam_handle_t* handle = nullptr;
  int result = pam_start("login", user.c_str(), &conversation, &handle);
  // No transaction was opened, so there is nothing for pam_end to close.
  if (result != PAM_SUCCESS) return false;
  // Set before authentication so that the PAM modules can see where the login comes from.
  result = pam_set_item(handle, PAM_RHOST, remoteHost.c_str());
  if (result == PAM_SUCCESS) result = pam_authenticate(handle, 0);
  // Remembered separately, because the account check overwrites result.
  const bool authenticated = result == PAM_SUCCESS;
  if (authenticated) result = pam_acct_mgmt(handle, 0);
  const bool accepted = authenticated && result == PAM_SUCCESS;
  // Reached on each path after a successful pam_start, so the handle is released after a refusal
  // too. It is given the last PAM result.
  if (pam_end(handle, result) != PAM_SUCCESS) return false;
  return accepted && inGroup(user.c_str(), kAdministratorsGroup);
}
