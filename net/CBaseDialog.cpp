/*
 * Puts two fixed heap buffers between line-oriented protocols and a socket. Unread bytes lie
 * between m_readPos and m_readEnd, and readByte, readLine and receiveData all take from there, so
 * their calls can be mixed without losing the order of the data. refill goes to the socket only
 * when that range is empty. In the other direction sendString gathers bytes up to m_writePos and
 * flush hands them over, so a caller that waits for an answer must flush first.
 */
#include "net/CBaseDialog.h"

#include <cstdlib>
#include <cstring>

#include "net/CSocket.h"

namespace {

char* allocateBuffer() {
  // Running out of memory ends the process here, so the other methods use both buffers without a
  // null check.
  auto* buffer = static_cast<char*>(malloc(CBaseDialog::bufferSize));
  if (!buffer) abort();
  return buffer;
}

// A failure that readLine hands back instead of treating it as the end of the data.
bool mustReport(const EErrorCode& status) { return status.isStopped(); }

}  // namespace

CBaseDialog::CBaseDialog()
    : m_readBuffer(allocateBuffer()),
      m_readPos(m_readBuffer),
      m_readEnd(m_readBuffer),
      m_writeBuffer(allocateBuffer()),
      m_writePos(m_writeBuffer),
      m_writeEnd(m_writeBuffer + bufferSize) {}

CBaseDialog::~CBaseDialog() {
  free(m_readBuffer);
  free(m_writeBuffer);
}

void CBaseDialog::discardBuffers() {
  m_readPos = m_readEnd = m_readBuffer;
  m_writePos = m_writeBuffer;
}

void CBaseDialog::refill(EErrorCode& status, int32_t timeout) {
  if (!m_socket) {
    status.setFailure("CBaseDialog::refill socket is empty");
    return;
  }
  if (m_readPos < m_readEnd) {
    status.clear();
    return;
  }
  m_readPos = m_readEnd = m_readBuffer;
  int32_t count = 0;
  m_socket->receiveSome(m_readBuffer, bufferSize, &count, status, timeout);
  // A count of 0 without a failure is the end of the stream; callers recognise it by the range
  // that stays empty.
  if (status.isFailure() || count <= 0) return;
  m_readEnd = m_readBuffer + count;
}

void CBaseDialog::readByte(int32_t& byte, EErrorCode& status, int32_t timeout) {
  refill(status, timeout);
  if (m_readPos >= m_readEnd) {
    byte = -1;
    return;
  }
  // The cast keeps bytes from 128 upwards positive, so that 0xFF is read as 255 and not as the -1
  // that means no byte.
  byte = static_cast<unsigned char>(*m_readPos++);
}

void CBaseDialog::receiveData(void* buffer, int32_t length, EErrorCode& status) {
  if (!m_socket) {
    status.setFailure("CBaseDialog::receiveData socket is empty");
    return;
  }
  auto* out = static_cast<char*>(buffer);
  int32_t buffered = bufferedCount();
  int32_t taken = length < buffered ? length : buffered;
  if (taken > 0) {
    memcpy(out, m_readPos, static_cast<size_t>(taken));
    m_readPos += taken;
  }
  if (taken == length) {
    status.clear();
    return;
  }
  m_socket->receive(out + taken, length - taken, status);
}

void CBaseDialog::flush(EErrorCode& status) {
  if (!m_socket) {
    status.setFailure("CBaseDialog::flush socket is empty");
    return;
  }
  int32_t pending = pendingCount();
  if (pending == 0) {
    status.clear();
    return;
  }
  m_socket->send(m_writeBuffer, pending, status);
  if (status.isFailure()) return;
  // The buffer is emptied only after the whole send succeeded.
  m_writePos = m_writeBuffer;
}

void CBaseDialog::sendString(const TString& text, EErrorCode& status, bool urgent) {
  if (!m_socket) {
    status.setFailure("CBaseDialog::sendString socket is empty");
    return;
  }
  if (urgent) {
    m_socket->sendUrgent(text.data(), text.length(), status);
    return;
  }
  const char* rest = text.data();
  int32_t restLength = text.length();
  // With 32,000 bytes waiting and a text of 1,000, the first 768 bytes fill the buffer and are
  // flushed, and the other 232 are stored behind the loop.
  while (static_cast<int32_t>(m_writeEnd - m_writePos) < restLength) {
    int32_t room = static_cast<int32_t>(m_writeEnd - m_writePos);
    memcpy(m_writePos, rest, static_cast<size_t>(room));
    m_writePos += room;
    rest += room;
    restLength -= room;
    flush(status);
    if (status.isFailure()) return;
  }
  if (restLength > 0) {
    memcpy(m_writePos, rest, static_cast<size_t>(restLength));
    m_writePos += restLength;
  }
  status.clear();
}

void CBaseDialog::readLine(TString& line, bool& gotLine, EErrorCode& status, int32_t timeout) {
  gotLine = false;
  line = TString();
  if (!m_socket) {
    status.setFailure("CBaseDialog::readLine socket is empty");
    return;
  }
  for (;;) {
    refill(status, timeout);
    if (m_readPos >= m_readEnd) {
      if (mustReport(status)) return;
      status.clear();
      return;
    }
    // Take the run of ordinary bytes up to the next CR or LF in one append.
    char* stop = m_readPos;
    while (stop < m_readEnd && *stop != '\n' && *stop != '\r') ++stop;
    int32_t run = static_cast<int32_t>(stop - m_readPos);
    // Checked before the append, so the line never exceeds the limit; exactly 16,384 bytes still
    // pass.
    if (line.length() + run > maxLineLength) {
      status.setFailuref("cannot read line, the line is longer than %i bytes", maxLineLength);
      return;
    }
    if (run > 0) line.append(m_readPos, run);
    m_readPos = stop;
    // The buffer ran out before a line end, so the loop refills it and goes on with the same line.
    if (stop == m_readEnd) continue;
    char terminator = *m_readPos++;
    if (terminator == '\r') {
      // A CR may stand alone or start CR LF: look at the next byte, waiting for it if need be.
      refill(status, timeout);
      if (m_readPos < m_readEnd && *m_readPos == '\n') ++m_readPos;
      // A time-out or the end of the data after the CR still completes the line; only a stop
      // request returns with gotLine false.
      if (mustReport(status)) return;
    }
    gotLine = true;
    status.clear();
    return;
  }
}
