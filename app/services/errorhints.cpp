#include "app/services/errorhints.h"

#include <cerrno>
#include <cstring>
#include <string>

const char* const kShareUnreachableHint =
    "the share's server cannot be reached: check that it runs and that this computer reaches it";
const char* const kSignInAgainHint =
    "the service no longer takes the storage's sign-in: sign in again in the storage's set-up";
const char* const kServerUnreachableHint =
    "the storage's server cannot be reached: check that it runs and that this computer reaches it";
const char* const kLoginRefusedHint =
    "the server refused the storage's user name or password: check them in the storage's set-up";

namespace {

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// A share's file system answers these when its server stopped or cannot be reached.
bool shareUnreachable(const std::string& text) {
  for (int code : {EIO, ENOTCONN, ECONNREFUSED, EHOSTUNREACH, EHOSTDOWN, ENETUNREACH, ETIMEDOUT, ECONNRESET,
                   ECONNABORTED}) {
    if (holds(text, std::string("(") + std::strerror(code) + ")")) return true;
  }
  return false;
}

// The sign-in refused by a cloud service: its token revoked or expired (400 invalid_grant, 401).
bool signInRefused(const std::string& text) {
  const std::string low = lowered(text);
  if (!holds(low, "cannot authorize google") && !holds(low, "cannot authorize dropbox")) return false;
  return holds(low, " - 400") || holds(low, " - 401") || holds(low, "invalid_grant");
}

// No connection to the storage's server could be made at all (the socket's own failure).
bool serverUnreachable(const std::string& text) { return holds(text, "cannot connect socket"); }

// The server answered and refused the login: FTP's 530, SSH's refusal, HTTP's 401 outside a cloud
// sign-in (which signInRefused covers).
bool loginRefused(const std::string& text) {
  if (holds(text, "Login incorrect") || holds(text, "(530)") || holds(text, "Wrong username, password")) return true;
  return holds(text, "Unauthorized - 401") && !holds(lowered(text), "cannot authorize");
}

}  // namespace

void addActionHint(EErrorCode& status, const TString& storageUrl) {
  if (status.isSuccess()) return;
  const std::string text = status.m_message.c_str();
  const std::string url = lowered(storageUrl.c_str());
  const char* hint = nullptr;
  if (url.rfind("smb://", 0) == 0 && shareUnreachable(text)) hint = kShareUnreachableHint;
  else if (signInRefused(text)) hint = kSignInAgainHint;
  else if (serverUnreachable(text)) hint = kServerUnreachableHint;
  else if (loginRefused(text)) hint = kLoginRefusedHint;
  if (!hint || holds(text, hint)) return;
  status.m_message = TString("%s; %s", status.m_message.c_str(), hint);
}
