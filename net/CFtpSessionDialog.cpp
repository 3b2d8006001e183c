/*
 * Speaks the command and reply format of an FTP control connection on top of the buffered dialog.
 * sendCommand builds one line and flushes it at once, because the server answers only what has
 * reached it. receiveReply then collects the answer line by line through readReplyLine, where the
 * sign of the code says whether more lines follow. Each command's reply has to be read before the
 * next one's, since replies are matched by order alone.
 */
#include "net/CFtpSessionDialog.h"

#include "foundation/tracelog.h"

namespace {

bool holdsLineBreak(const TString& text) { return text.find('\r') >= 0 || text.find('\n') >= 0; }

}  // namespace

void CFtpSessionDialog::sendCommand(const TString& command, const TString& argument, const TString& second,
                                    EErrorCode& status, bool urgent) {
  if (holdsLineBreak(command) || holdsLineBreak(argument) || holdsLineBreak(second)) {
    status.setFailure("cannot send message, a command or name holds a line break");
    return;
  }
  TString line;
  if (argument.isEmpty()) line.format("%s\r\n", command.c_str());
  else if (second.isEmpty()) line.format("%s %s\r\n", command.c_str(), argument.c_str());
  else line.format("%s %s %s\r\n", command.c_str(), argument.c_str(), second.c_str());
  // The password never reaches the trace.
  if (command == "PASS") logMessage(kTraceDetail, "PASS ****\r\n");
  else logMessage(kTraceDetail, "%s", line.c_str());
  sendString(line, status, urgent);
  // sendString only fills the buffer, so without this flush the caller would wait for a reply to a
  // command that was never sent.
  if (status.isSuccess()) flush(status);
  if (status.isFailure()) status.addPrefix("cannot send message, ");
}

void CFtpSessionDialog::readReplyLine(TString& text, int32_t& code, EErrorCode& status, int32_t timeout) {
  bool noByte;
  readReplyLine(text, code, noByte, status, timeout);
}

void CFtpSessionDialog::readReplyLine(TString& text, int32_t& code, bool& noByte, EErrorCode& status,
                                      int32_t timeout) {
  code = 0;
  text = TString();
  int32_t byte;
  readByte(byte, status, timeout);
  noByte = byte < 0;
  if (byte < 0) {
    if (status.isStopped()) return;
    status.clear();
    return;
  }
  if (byte >= '0' && byte <= '9') {
    int32_t value = 0;
    int32_t digits = 0;
    // For "230-Hi" the loop reads 230 and also takes the '-' behind it, giving code -230 and the
    // text "Hi". For "2x" it stops with one digit, so the code stays 0.
    while (byte >= '0' && byte <= '9' && digits < 3) {
      value = value * 10 + (byte - '0');
      ++digits;
      readByte(byte, status, timeout);
      if (byte < 0) break;
    }
    if (byte < 0) {
      // The line ends right behind the digits.
      if (status.isStopped()) return;
      // The data ended behind the digits: "220" counts as a full reply, "22" as code 0.
      code = digits == 3 ? value : 0;
      status.clear();
      return;
    }
    // byte is the separator, already consumed.
    if (digits == 3) code = byte == '-' ? -value : value;
  }
  // A first byte that is not a digit is dropped, as is the separator.
  bool gotLine;
  readLine(text, gotLine, status, timeout);
  if (status.isFailure()) return;
  if (!gotLine) status.setFailure("line not received");
}

void CFtpSessionDialog::receiveReply(TString& text, int32_t& code, EErrorCode& status, int32_t timeout) {
  text = TString();
  code = -1;
  readReplyLine(text, code, status, timeout);
  if (status.isFailure()) {
    status.addPrefix("cannot receive status, ");
    return;
  }
  if (code < 0) {
    // Lines such as "230-Welcome" (-230) and " some text" (0) are passed over, and "230 Done" ends
    // the loop. Each line replaces the text of the one before.
    while (code < 1) {
      bool noByte;
      readReplyLine(text, code, noByte, status, timeout);
      if (status.isFailure()) return;
      // Without this the end of the data inside a multi-line reply would be read as an endless
      // run of code-0 lines.
      if (noByte) {
        status.setFailure("cannot receive status, the connection ended inside a multi-line reply");
        status.m_bNetwork = true;
        return;
      }
    }
  }
  logMessage(kTraceDetail, "%s", text.c_str());
  status.clear();
}
