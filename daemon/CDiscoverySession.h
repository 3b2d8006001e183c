// The discovery responder on UDP port 5645: programs on the network send the query frame (request 91,
// no fields: AA F0 5B AA F1 09 00 00 00) and get one datagram back, answer 92 with the server's name
// and version ('a' the name, 'b' "2.5.104242"; with no name registered, level 2 and "no hostname
// registered for the server").
//
// Each datagram is read whole and stands alone: only a datagram that holds exactly one well-formed
// frame of request 91 is answered. Another registered command is decoded and dropped; a datagram that
// is no frame, holds a frame the registry does not know, or holds more or less than one frame is
// dropped with a log line. Nothing a peer sends stops the responder.
//
// Threads: localDiscoveryThread serves the port on its own thread; the server name is read under the
// settings lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "net/CSocket.h"

class CServerSessings;
class COperationFeedback;
class CUdpSocket;

// The frames of one datagram as a socket: receive hands out the datagram's bytes in order (a receive
// past its end fails with "the datagram ends inside its frame"), send collects the bytes to go back.
class CDiscoverySession : public CSocket {
 public:
  CDiscoverySession(const uint8_t* datagram, size_t length, CServerSessings* settings)
      : m_datagram(datagram), m_length(length), m_settings(settings) {}

  // Decodes the datagram's frame. For a query, fills m_answer with the answer frame and sets
  // m_banswer; another command leaves m_banswer false with success. Failures (a malformed frame,
  // an unknown identifier, bytes after the frame) come back in the status; nothing is answered.
  void run(EErrorCode& status);

  void receive(void* buffer, int length, EErrorCode& status) override;
  void send(const void* buffer, int length, EErrorCode& status) override;

  TString m_answer;       // the answer frame's bytes
  bool m_banswer = false;

 private:
  void answer(EErrorCode& status);

  const uint8_t* m_datagram;
  size_t m_length;
  size_t m_position = 0;
  CServerSessings* m_settings;  // not owned
};

// Serves the bound socket until the feedback reports a stop or receiving fails: each datagram gets a
// CDiscoverySession, a query is answered to its sender, a malformed one is logged through the feedback
// and dropped. The status holds why it ended ("stopped by user" at a daemon stop).
void serveDiscovery(CUdpSocket& socket, CServerSessings* settings, COperationFeedback* feedback, EErrorCode& status);

// The thread function started by main: binds UDP port 5645 (moved by TESSALY_PORT_5645) on every
// address, serves it until the daemon stops and prints "local discovery awaiting connection error: "
// with the reason. The argument is the CServerSessings. Answers null.
void* localDiscoveryThread(void* settings);
