#include "net/oauthredirect.h"

#include "foundation/crypto.h"
#include "net/CHttpDialog.h"
#include "net/CSession.h"

namespace {

// The value of the query parameter `name` (matched as a whole name), or false when there is none.
bool queryParameter(const TString& target, const char* name, TString& value) {
  int32_t mark = target.find('?');
  if (mark < 0) return false;
  TString query = target.mid(mark + 1, target.length() - mark - 1);
  int32_t position = 0;
  TString wanted = TString(name) + "=";
  for (;;) {
    TString pair = query.tokenize("&", position);
    if (position < 0) return false;
    if (pair.startsWith(wanted.c_str())) {
      value = pair.mid(wanted.length(), pair.length() - wanted.length());
      return true;
    }
  }
}

}  // namespace

void makeOAuthState(TString& state, EErrorCode& status) {
  unsigned char bytes[32];
  randomBytes(bytes, sizeof bytes, status);
  if (status.isFailure()) return;
  TString text;
  base64EncodeLine(bytes, sizeof bytes, text, status);
  if (status.isFailure()) return;
  TString url;
  for (int32_t i = 0; i < text.length(); ++i) {
    char c = text[i];
    if (c == '=') break;
    url += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  state = url;
  status.clear();
}

void checkOAuthRedirect(const TString& method, const TString& target, const TString& state, TString& code,
                        EErrorCode& status) {
  code = TString();
  if (method.compare("GET") != 0) {
    status.setFailuref("cannot do oauth2, wrong method %s", method.c_str());
    return;
  }
  int32_t at = target.find("code=");
  TString received;
  if (target.find("error=") >= 0 || at < 0 || !queryParameter(target, "state", received) ||
      state.isEmpty() || !received.equalBytes(state)) {
    status.setFailuref("cannot do oauth2, wrong request %s", target.c_str());
    return;
  }
  int32_t start = at + 5;
  int32_t end = target.find('&', start);
  if (end < 0) end = target.length();
  if (end == start) {
    status.setFailuref("cannot do oauth2, wrong request %s", target.c_str());
    return;
  }
  code = target.mid(start, end - start);
  status.clear();
}

void receiveOAuthCode(const TString& state, const TString& page, TString& code, COperationFeedback* feedback,
                      EErrorCode& status) {
  code = TString();
  CSession session;
  acceptOAuthRedirect(session, feedback, status);
  if (status.isFailure()) return;
  CHttpDialog dialog;
  dialog.setSocket(session.socket());
  TString method, target;
  dialog.readRequest(method, target, status);
  if (status.isFailure()) return;
  TString received;
  checkOAuthRedirect(method, target, state, received, status);
  if (status.isFailure()) return;
  dialog.sendHtmlReply(page, status);
  if (status.isFailure()) return;
  code = received;
}
