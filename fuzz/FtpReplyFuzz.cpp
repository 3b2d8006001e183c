// FTP control-connection replies from a server: any bytes arrive on a loopback connection and are read
// as replies (multi-line ones included), and every reply's text goes through the EPSV and PASV port
// readers. Reading must end, stay within the line limit and never overrun.
//
// The first byte chooses how the data ends: 0xFF, the server side closes after it (a new connection per
// input, which is slow, so only that byte chooses it); any other, a marker reply of random text follows
// it on one connection kept for the whole run, and reading stops at the marker.
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "net/CFtpSessionDialog.h"
#include "storage/servers/ftp/ftpreplies.h"
#include "tests/support/LoopbackSocketPair.h"

namespace {

void checkText(const TString& text) {
  if (text.length() > CBaseDialog::maxLineLength) abort();
  const int32_t epsv = epsvPort(text);
  const int32_t pasv = pasvPort(text);
  if (epsv < 0 || epsv > 999999 || pasv < 0 || pasv > 65535 * 256 + 65535) abort();
}

TString& marker() {
  static TString text;
  if (text.isEmpty()) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) abort();
    text = "end-of-input-";
    for (unsigned char b : bytes) text.appendFormat("%02x", b);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool closes = data[0] == 0xFF;
  ++data;
  --size;
  static std::unique_ptr<testsupport::CLoopbackSocketPair> kept;
  static std::unique_ptr<CFtpSessionDialog> keptDialog;
  std::unique_ptr<testsupport::CLoopbackSocketPair> own;
  testsupport::CLoopbackSocketPair* pair;
  CFtpSessionDialog ownDialog;
  CFtpSessionDialog* dialog;
  if (closes) {
    own = std::make_unique<testsupport::CLoopbackSocketPair>("127.0.0.1", 5);
    pair = own.get();
    dialog = &ownDialog;
  } else {
    if (!kept) {
      kept = std::make_unique<testsupport::CLoopbackSocketPair>("127.0.0.1", 5);
      keptDialog = std::make_unique<CFtpSessionDialog>();
    }
    pair = kept.get();
    dialog = keptDialog.get();
  }
  if (!pair->connected()) abort();
  dialog->setSocket(&pair->client);
  EErrorCode status;
  if (size > 0) pair->server.send(data, static_cast<int>(size), status);
  if (status.isFailure()) abort();
  if (closes) {
    pair->server.close(status);
  } else {
    const TString end = "\r\n999 " + marker() + "\r\n";
    pair->server.send(end.data(), end.length(), status);
    if (status.isFailure()) abort();
  }
  // Each reply takes at least one byte, so the data runs out within size + 3 replies.
  bool reachedEnd = false;
  for (size_t reply = 0; reply <= size + 3; ++reply) {
    TString text;
    int32_t code = 0;
    dialog->receiveReply(text, code, status);
    if (status.isFailure()) break;
    checkText(text);
    if (closes && code == 0 && text.isEmpty()) {
      reachedEnd = true;
      break;
    }
    if (!closes && code == 999 && text == marker()) {
      reachedEnd = true;
      break;
    }
  }
  if (!closes && !reachedEnd) {
    // Whatever is left belongs to this input: start the next one on a new connection.
    keptDialog.reset();
    kept.reset();
  }
  return 0;
}
