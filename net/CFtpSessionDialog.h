// CFtpSessionDialog: the command and reply format of an FTP control connection over the buffered
// dialog. The FTP back-end keeps one per thread in its own connection pool.
#pragma once

#include "net/CBaseDialog.h"

class CFtpSessionDialog : public CBaseDialog {
 public:
  // Sends "command argument second\r\n" (both arguments given), "command argument\r\n" (only the
  // first) or "command\r\n" (the first empty, whatever the second), then flushes (also after an
  // urgent send). A command or argument holding CR or LF is refused before anything is sent,
  // so a name can never smuggle in a second command. The line is traced at level 5, the argument of
  // PASS masked. Failures get the prefix "cannot send message, ".
  void sendCommand(const TString& command, const TString& argument, const TString& second, EErrorCode& status,
                   bool urgent = false);

  // Reads one reply, multi-line replies included: lines are read while the code is below 1 after
  // a first line whose code was negative ("230-"); the reply's code and text are those of its last
  // line. A first line with code 0 ends the reply at once. A failure of the first line gets the
  // prefix "cannot receive status, "; the data ending inside a multi-line reply fails with
  // "cannot receive status, the connection ended inside a multi-line reply" (network flag).
  void receiveReply(TString& text, int32_t& code, EErrorCode& status, int32_t timeout = -1);

  // Reads one reply line: up to three leading digits are the code and the byte behind them its
  // separator ("-" makes the code negative); a line that does not start with three digits has
  // code 0. The text is the rest of the line. No byte at all is success with code 0; a line that
  // ends before its line end fails with "line not received" (level 2, no flag).
  void readReplyLine(TString& text, int32_t& code, EErrorCode& status, int32_t timeout = -1);

 private:
  // The same, telling whether the data ended before the line's first byte.
  void readReplyLine(TString& text, int32_t& code, bool& noByte, EErrorCode& status, int32_t timeout);
};
