// Shared pieces of the dialog tests: a socket connected to a scripted loopback server, and a
// socket that records the size of every send.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/CSocket.h"
#include "tests/support/ScriptedServer.h"

namespace dialogtest {

// Ten seconds bound every wait, so a broken exchange fails instead of hanging.
constexpr int32_t kTimeout = 10;

inline void connectTo(CSocket& socket, int port, const char* host = "127.0.0.1") {
  EErrorCode status;
  socket.connect(TString(host), port, false, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
}

class CRecordingSocket : public CSocket {
 public:
  CRecordingSocket() : CSocket(kTimeout) {}
  void send(const void* buffer, int length, EErrorCode& status) override {
    m_sends.push_back(length);
    CSocket::send(buffer, length, status);
  }
  std::vector<int> m_sends;
};

inline std::string str(const TString& text) { return std::string(text.data(), static_cast<size_t>(text.length())); }

}  // namespace dialogtest
