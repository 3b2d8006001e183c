// CBaseDialog: a 32 KiB read buffer and a 32 KiB write buffer in front of a CSocket, so that
// line-oriented protocols read a line at a time and write many small pieces with few system calls.
// Its subclasses are the HTTP conversation (CHttpDialog) and the FTP control connection
// (CFtpSessionDialog).
//
// The socket is not owned: it belongs to a session, and the owner attaches it with setSocket.
// Replacing the socket keeps the buffers and their contents. Every operation fills the caller's
// status; without a socket it fails with "CBaseDialog::<operation> socket is empty" (level 2, no
// flag); every other failure is the socket's status passed on unchanged with its flags.
//
// Time-out arguments are handed to CSocket::receiveSome: seconds, -1 for the socket's own time-out.
//
// Threads: one thread uses a dialog at a time; nothing is locked.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CSocket;

class CBaseDialog {
 public:
  static constexpr int32_t bufferSize = 32768;
  // The longest line readLine accepts; a peer never makes a line grow without bound.
  static constexpr int32_t maxLineLength = 16384;

  // Both buffers empty; no socket.
  CBaseDialog();
  // Frees both buffers and leaves the socket alone.
  virtual ~CBaseDialog();
  CBaseDialog(const CBaseDialog&) = delete;
  CBaseDialog& operator=(const CBaseDialog&) = delete;

  CSocket* socket() const { return m_socket; }
  // Attaches a socket (null detaches); the buffers and their contents stay.
  void setSocket(CSocket* socket) { m_socket = socket; }
  // Empties both buffers, dropping unread and unsent bytes (a new connection starts clean).
  void discardBuffers();
  // Bytes received and not yet taken.
  int32_t bufferedCount() const { return static_cast<int32_t>(m_readEnd - m_readPos); }
  // Bytes waiting in the write buffer.
  int32_t pendingCount() const { return static_cast<int32_t>(m_writePos - m_writeBuffer); }

  // When the read buffer is empty, fills it with one read of up to 32,768 bytes. Bytes still
  // buffered make it do nothing. A failure leaves the buffer empty.
  void refill(EErrorCode& status, int32_t timeout = -1);

  // The next byte as 0..255, refilling first; -1 when nothing arrived (status then holds the
  // read's failure).
  void readByte(int32_t& byte, EErrorCode& status, int32_t timeout = -1);

  // Exactly length bytes into buffer: the buffered ones first, the rest straight from the socket
  // (CSocket::receive). A failure leaves the buffer's content undefined.
  void receiveData(void* buffer, int32_t length, EErrorCode& status);

  // Sends the write buffer. On failure the unsent bytes stay buffered.
  void flush(EErrorCode& status);

  // Appends the text to the write buffer, flushing each time it fills; a text that exactly fills
  // it stays buffered until the next flush. When a flush fails the unsent rest of the text is
  // dropped. Urgent text goes out at once as out-of-band data (CSocket::sendUrgent), bypassing the
  // buffer, whose bytes are neither sent first nor discarded.
  void sendString(const TString& text, EErrorCode& status, bool urgent = false);

  // The next line without its terminator (LF, CR LF or a lone CR). After a CR that was the last
  // buffered byte it waits for the next byte (up to the time-out) to see whether an LF follows.
  // When the data ends before a line end (end of stream, time-out or a failed read), gotLine is
  // false, the line holds the bytes read so far and the status is cleared; only a stop request
  // and a missing socket come back as failures. A line longer than maxLineLength fails with
  // "cannot read line, the line is longer than 16384 bytes" (level 2, no flag).
  void readLine(TString& line, bool& gotLine, EErrorCode& status, int32_t timeout = -1);

 protected:
  CSocket* m_socket = nullptr;
  char* m_readBuffer;
  char* m_readPos;
  char* m_readEnd;
  char* m_writeBuffer;
  char* m_writePos;
  char* m_writeEnd;
};
