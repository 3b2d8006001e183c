// CHttpDialog against a real HTTP/1.1 server: Debian's nginx on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "net/CHttpDialog.h"
#include "net/CSocket.h"
#include "tests/net/DialogTestSupport.h"
#include "tests/support/NginxServer.h"

using dialogtest::connectTo;
using dialogtest::kTimeout;
using dialogtest::str;
using testsupport::NginxServer;

namespace {

std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace

TEST(CHttpDialogNginx, KeepAliveChunkedRedirectAndStreamedBodiesOnOneConnection) {
  NginxServer nginx;
  std::string big = pattern(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(nginx.putFile("small.txt", "hello nginx\n"));
  ASSERT_TRUE(nginx.putFile("big.bin", big));
  ASSERT_TRUE(nginx.putFile("dir/page.shtml", "<p>before</p><!--# echo var=\"DOCUMENT_URI\" --><p>after</p>"));
  std::string reason;
  if (!nginx.start(reason)) {
    if (NginxServer::program().empty()) GTEST_SKIP() << reason;
    FAIL() << reason;
  }
  CSocket socket(kTimeout);
  connectTo(socket, nginx.port());
  CHttpDialog dialog;
  dialog.setSocket(&socket);
  // Written as the back-ends do for a port of their own, so nginx's absolute Location names it too.
  TString server(("127.0.0.1:" + std::to_string(nginx.port())).c_str());
  EErrorCode status;

  dialog.request({server, "GET", "/small.txt", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(dialog.m_response.m_statusCode, 200);
  EXPECT_EQ(str(dialog.m_response.m_body), "hello nginx\n");
  EXPECT_TRUE(dialog.m_response.m_keepAlive);

  // Server-side includes make nginx answer chunked.
  THttpHeaderMap headers;
  dialog.request({server, "GET", "/dir/page.shtml", "", "", true, ""}, status, &headers);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(dialog.m_response.m_chunked);
  EXPECT_EQ(str(dialog.m_response.m_body), "<p>before</p>/dir/page.shtml<p>after</p>");
  EXPECT_EQ(str(headers.valueForKey("content-type")), "application/octet-stream");  // the default type

  // A redirect to the same server, followed on the same connection.
  dialog.request({server, "GET", "/redirect/small.txt", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(dialog.m_response.m_statusCode, 200);
  EXPECT_EQ(str(dialog.m_response.m_body), "hello nginx\n");

  // A large file handed out piece by piece.
  dialog.request({server, "GET", "/big.bin", "", "", false, ""}, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string got;
  bool finished = false;
  TString piece;
  while (!finished && status.isSuccess()) {
    dialog.readBodyData(piece, 100000, finished, status);
    got.append(piece.data(), static_cast<size_t>(piece.length()));
  }
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(got == big);

  dialog.request({server, "HEAD", "/big.bin", "", "", true, ""}, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(dialog.m_response.m_contentLength, static_cast<int64_t>(big.size()));

  dialog.request({server, "GET", "/missing", "", "", false, ""}, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(dialog.m_response.m_statusCode, 404);
  EXPECT_NE(str(dialog.m_response.m_body).find("404"), std::string::npos);

  // Still the one connection: one more plain request works.
  dialog.request({server, "GET", "/small.txt", "", "", true, ""}, status);
  EXPECT_EQ(str(dialog.m_response.m_body), "hello nginx\n");
}
