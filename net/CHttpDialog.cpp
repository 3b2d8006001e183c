/*
 * Holds an HTTP conversation over the buffered dialog, as client and as a small server. request
 * queues a head and body and flushes them; readResponse then parses the answer into m_response and
 * either reads the body or leaves it on the connection for readBodyData. m_request carries the
 * settings and m_response the results between these steps. The dialog stays bound to the first
 * server addressed until resetConnection. A body left unread must be consumed before the next
 * response is read, because both come from the same stream. For the server role, readRequest fills
 * m_request and sendHtmlReply answers.
 */
#include "net/CHttpDialog.h"

#include <arpa/inet.h>
#include <time.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/array.h"
#include "foundation/storageurl.h"
#include "foundation/textutil.h"
#include "foundation/timeutil.h"
#include "net/CSocket.h"
#include "net/urlcoding.h"

namespace {

// The tables are indexed with tm_wday, where 0 is Sunday, and tm_mon, where 0 is January, so their
// order must not change.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Received bodies grow in pieces of this size, so a peer's announced length alone never decides
// how much memory is taken.
constexpr int32_t kReceiveStep = 1024 * 1024;

bool holdsLineBreak(const TString& text) { return text.find('\r') >= 0 || text.find('\n') >= 0; }

// Extra header text is one or more lines separated by LF or CR LF: anything that would end the
// head early (an empty line) or hide a bare CR is refused.
bool wellFormedHeaderLines(const TString& text) {
  if (text.isEmpty()) return true;
  const char* p = text.data();
  int32_t n = text.length();
  // A line end at the close of the text is refused as well, because sendRequestHeader adds one
  // itself and a second would make the empty line that ends the head.
  if (p[0] == '\r' || p[0] == '\n' || p[n - 1] == '\r' || p[n - 1] == '\n') return false;
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] == '\r') {
      if (i + 1 >= n || p[i + 1] != '\n') return false;
    } else if (p[i] == '\n') {
      // "A: 1\r\nB: 2" passes, whereas in "A: 1\r\n\r\nB: 2" the first LF is followed by a CR and
      // the text is refused.
      if (i + 1 < n && (p[i + 1] == '\n' || p[i + 1] == '\r')) return false;
    }
  }
  return true;
}

// The current time as "%a, %d %b %Y %H:%M:%S GMT" with English names, whatever the locale.
TString httpDateNow() {
  EErrorCode clockStatus;
  int64_t now = getTickFromEpoch(clockStatus);
  struct tm fields;
  splitTime(now, fields);
  return TString("%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[fields.tm_wday % 7], fields.tm_mday,
                 kMonthNames[fields.tm_mon % 12], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                 fields.tm_sec);
}

int32_t connectedPort(const CSocket* socket) {
  if (!socket) return -1;
  // The socket address holds the port in network byte order.
  return ntohs(socket->address().sin_port);
}

// Makes room for `needed` bytes in text, growing geometrically so that repeated appends stay
// linear. Returns the writable characters.
char* reserveGeometric(TString& text, int64_t needed) {
  int64_t room = text.capacity();
  if (needed > room) {
    // Callers keep `needed` within one text's size (CHttpDialog::maxFramedBodyLength).
    int64_t grown = room * 2;
    // With room for 1,000 bytes, a need of 1,500 reserves 2,000 and a need of 5,000 reserves
    // 5,000. The cap is applied before the need, so the result is never smaller than what the
    // caller is about to write.
    if (grown > CHttpDialog::maxFramedBodyLength) grown = CHttpDialog::maxFramedBodyLength;
    if (grown < needed) grown = needed;
    return text.prepareWrite(static_cast<int32_t>(grown));
  }
  return text.prepareWrite(text.length());
}

// Splits a header line at its first colon into a name and a value, each with every blank removed.
bool splitHeaderLine(const TString& line, TString& name, TString& value) {
  int32_t colon = line.find(':');
  if (colon < 0) return false;
  auto withoutBlanks = [](const char* p, int32_t n) {
    TString out;
    char* w = out.prepareWrite(n);
    int32_t at = 0;
    for (int32_t i = 0; i < n; ++i)
      if (p[i] != ' ') w[at++] = p[i];
    out.finishWrite(at);
    return out;
  };
  name = withoutBlanks(line.data(), colon);
  value = withoutBlanks(line.data() + colon + 1, line.length() - colon - 1);
  return true;
}

// A text that does not start with a number gives 0, and one too large for 64 bits saturates, so
// that the later range checks on a length still refuse it.
int64_t decimalValue(const TString& text) { return strtoll(text.c_str(), nullptr, 10); }

}  // namespace

// Every field is reset first, so a response that fails to parse leaves no values of the previous
// one behind. A length of -1 then stands for a missing Content-Length, and a missing Connection
// header leaves m_keepAlive true. The headers come in after the status line has been accepted, so
// a failure before that leaves the caller's map untouched.
void parseResponseHeaders(SHttpResponse& response, const TString& headerText, THttpHeaderMap& headers,
                          EErrorCode& status) {
  response.m_version = TString();
  response.m_server = TString();
  response.m_body = TString();
  response.m_location = TString();
  response.m_statusCode = -1;
  response.m_contentLength = -1;
  response.m_chunked = false;
  response.m_keepAlive = true;
  response.m_hasLocation = false;

  array<TString> allLines;
  linesWithText(headerText, allLines, true);
  array<TString> lines;
  for (const TString& line : allLines)
    if (!line.isEmpty()) lines.add(line);
  if (lines.isEmpty()) {
    status.setFailure("empty http response");
    return;
  }
  array<TString> words;
  stringsWithChar(lines[0], words, TString(" "));
  // The version and the code are required; the reason text behind them is optional and ignored.
  if (words.count() < 2) {
    status.setFailuref("wrong http response, %s", headerText.c_str());
    return;
  }
  response.m_version = words[0];
  long long code = strtoll(words[1].c_str(), nullptr, 10);
  // Clamping keeps the cast to 32 bits in range; a code that is not a number becomes 0.
  if (code > INT32_MAX) code = INT32_MAX;
  if (code < INT32_MIN) code = INT32_MIN;
  response.m_statusCode = static_cast<int32_t>(code);

  headers.removeAll();
  TString name, value;
  for (uint64_t i = 1; i < lines.count(); ++i) {
    if (!splitHeaderLine(lines[i], name, value)) continue;
    // A later line with the same name replaces the value of the earlier one.
    headers[name] = value;
  }
  if (const TString* v = headers.lookup("Content-Length")) response.m_contentLength = decimalValue(*v);
  // When the header is present, any value other than Keep-Alive turns the flag off.
  if (const TString* v = headers.lookup("Connection")) response.m_keepAlive = v->compareNoCase("Keep-Alive") == 0;
  if (const TString* v = headers.lookup("Server")) {
    response.m_server = *v;
    response.m_server.replace('\r', ' ');
    response.m_server.replace('\n', ' ');
  }
  if (const TString* v = headers.lookup("Transfer-Encoding")) response.m_chunked = v->compareNoCase("chunked") == 0;
  if (const TString* v = headers.lookup("Location")) {
    response.m_location = *v;
    response.m_hasLocation = true;
  }
  status.clear();
}

// Brings the dialog back to the state in which it can address another server: the name that binds
// it is cleared and leftover bytes of the old connection are dropped. The socket is only detached
// here, so closing it remains with its owner.
void CHttpDialog::resetConnection() {
  discardBuffers();
  m_server = TString();
  m_socket = nullptr;
  m_bodyCountdown = -1;
  m_connected = false;
}

void CHttpDialog::request(const TString& server, const TString& method, const TString& url,
                          const TString& extraHeaders, const TString& body, bool readBody, EErrorCode& status,
                          const TString& contentType, THttpHeaderMap* headers) {
  request(SHttpCall{server, method, url, extraHeaders, body, readBody, contentType}, status, headers);
}

// Each round sends the full request and reads the full response on the same connection. The loop
// repeats only for a redirect that can be followed; any other response, error codes included, is
// returned as success with its code in m_response.
void CHttpDialog::request(const SHttpCall& call, EErrorCode& status, THttpHeaderMap* headers) {
  const TString& server = call.m_server;
  const TString& body = call.m_body;
  TString target = call.m_url;
  int redirects = 0;
  for (;;) {
    // The length of the body is known here, so it goes out with a Content-Length even if an
    // earlier use of the dialog had switched chunks on.
    m_request.m_chunked = false;
    m_request.m_contentType = call.m_contentType;
    m_request.m_charset = TString();
    sendRequestHeader(server, call.m_method, target, body.length(), call.m_extraHeaders, status);
    if (status.isFailure()) return;
    if (!body.isEmpty()) {
      sendString(body, status);
      if (status.isFailure()) return;
    }
    flush(status);
    if (status.isFailure()) return;
    readResponse(call.m_bReadBody, status, headers);
    if (status.isFailure()) return;

    int32_t code = m_response.m_statusCode;
    // The body of a redirect is read even when the caller asked for no body, because
    // readResponseBody leaves only a 200 unread. The connection therefore stands at the next
    // response when the request is repeated.
    bool redirect = code == 301 || code == 302 || code == 303 || code == 307;
    // A redirect to another server is not followed, since this connection and m_server belong to
    // the current one. After five redirects the sixth is handed back to the caller as the
    // response.
    if (redirect && m_response.m_hasLocation && redirects < 5 &&
        urlServer(m_response.m_location).compareNoCase(server) == 0) {
      // The query goes out as the server wrote it; only the path is decoded (and encoded again).
      TString path = urlPath(m_response.m_location);
      TString query;
      int32_t mark = path.find('?');
      if (mark >= 0) {
        // A location path "/a%20b?x=1%2B2" is split into "/a%20b" and "?x=1%2B2". The path is
        // decoded to "/a b" and encoded again when sent, while the query travels in m_urlSuffix,
        // which keeps its %2B from being encoded twice.
        query = path.mid(mark, path.length() - mark);
        path = path.left(mark);
      }
      if (path.isEmpty()) path = "/";
      TString decoded;
      EErrorCode decodeStatus;
      urlDecode(path, decoded, decodeStatus);
      // If the path cannot be decoded, the redirect itself becomes the result.
      if (decodeStatus.isSuccess()) {
        target = decoded;
        m_request.m_urlSuffix = query;
        ++redirects;
        continue;
      }
    }
    status.clear();
    return;
  }
}

// Checks all texts, builds the head and puts it into the write buffer. The caller must flush,
// which lets a short head and its body leave in one send.
void CHttpDialog::sendRequestHeader(const TString& server, const TString& method, const TString& url,
                                    int64_t contentLength, const TString& extraHeaders, EErrorCode& status) {
  // These values each end up within a single line of the head, where a line break would start a
  // header of its own. They are checked before any state changes, so a refused request leaves the
  // buffer and m_server as they were.
  struct {
    const TString& value;
    const char* name;
  } singleLines[] = {
      {server, "server"},
      {method, "method"},
      {url, "URL"},
      {m_request.m_urlSuffix, "URL suffix"},
      {m_request.m_version, "version"},
      {m_request.m_authorizationScheme, "Authorization"},
      {m_request.m_authorizationValue, "Authorization"},
      {m_request.m_proxyAuthorizationScheme, "Proxy-Authorization"},
      {m_request.m_proxyAuthorizationValue, "Proxy-Authorization"},
      {m_request.m_cookie, "Cookie"},
      {m_request.m_contentType, "Content-Type"},
      {m_request.m_charset, "Content-Type"},
  };
  for (auto& field : singleLines) {
    if (holdsLineBreak(field.value)) {
      status.setFailuref("cannot send http request, line break in %s", field.name);
      return;
    }
  }
  if (!wellFormedHeaderLines(extraHeaders)) {
    status.setFailure("cannot send http request, line break in extra header text");
    return;
  }

  // The first request binds the dialog to its server. The Host line is made once from the name
  // without its port and the port the socket is connected to, and is reused until resetConnection.
  if (m_server.isEmpty()) {
    m_server = server;
    int32_t colon = server.find(':');
    TString host = colon >= 0 ? server.left(colon) : server;
    formatHostPort(m_request.m_host, host, connectedPort(m_socket));
  } else if (m_server.compare(server) != 0) {
    status.setFailure("http servers not equal");
    return;
  }
  // Forgets what was left of an earlier body, so that readBodyData starts with the length of the
  // new response.
  m_bodyCountdown = -1;
  m_request.m_method = method;
  urlEncode(url, m_request.m_url, TString(), TString());
  m_request.m_url += m_request.m_urlSuffix;
  // The suffix serves one request; left in place, it would be attached to the next URL as well.
  m_request.m_urlSuffix = TString();
  m_request.m_contentLength = contentLength;

  TString lines;
  lines.appendFormat("Host: %s\r\n", m_request.m_host.c_str());
  lines.appendFormat("Date: %s\r\n", httpDateNow().c_str());
  if (m_request.m_authorizationOn)
    lines.appendFormat("Authorization: %s %s\r\n", m_request.m_authorizationScheme.c_str(),
                       m_request.m_authorizationValue.c_str());
  if (m_request.m_proxyAuthorizationOn)
    lines.appendFormat("Proxy-Authorization: %s %s\r\n", m_request.m_proxyAuthorizationScheme.c_str(),
                       m_request.m_proxyAuthorizationValue.c_str());
  if (!m_request.m_cookie.isEmpty()) lines.appendFormat("Cookie: %s\r\n", m_request.m_cookie.c_str());
  // A length of -1 leaves out both framing lines, while 0 still sends "Content-Length: 0". With
  // m_chunked set, the value of the length is not used.
  if (contentLength != -1) {
    if (m_request.m_chunked) lines.append("Transfer-Encoding: chunked\r\n");
    else lines.appendFormat("Content-Length: %lli\r\n", static_cast<long long>(contentLength));
  }
  if (!m_request.m_contentType.isEmpty()) {
    if (!m_request.m_charset.isEmpty())
      lines.appendFormat("Content-Type: %s; charset=\"%s\"\r\n", m_request.m_contentType.c_str(),
                         m_request.m_charset.c_str());
    else
      lines.appendFormat("Content-Type: %s; charset=utf-8\r\n", m_request.m_contentType.c_str());
  }
  if (!m_request.m_noConnectionLine)
    lines.append(m_request.m_keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n");
  lines.append("Cache-Control: no-cache\r\n");
  lines.append("Pragma: no-cache\r\n");
  if (!m_request.m_noUserAgentLine) lines.append("User-Agent: tessaly-1.0\r\n");
  if (!extraHeaders.isEmpty()) {
    lines.append(extraHeaders);
    lines.append("\r\n");
  }

  // The header lines already end in CR LF, so the extra CR LF in both formats forms the empty line
  // that closes the head.
  TString head;
  if (m_request.m_version.isEmpty())
    head.format("%s %s\r\n%s\r\n", method.c_str(), m_request.m_url.c_str(), lines.c_str());
  else
    head.format("%s %s %s\r\n%s\r\n", method.c_str(), m_request.m_url.c_str(), m_request.m_version.c_str(),
                lines.c_str());
  sendString(head, status);
  if (status.isFailure()) return;
  status.clear();
}

// Sends a head without a body and flushes it. With m_request.m_chunked set beforehand the head
// announces chunks, which the caller then supplies through sendChunk; otherwise it announces a
// length of 0.
void CHttpDialog::sendRequestHead(const TString& server, const TString& method, const TString& url,
                                  const TString& extraHeaders, EErrorCode& status) {
  sendRequestHeader(server, method, url, 0, extraHeaders, status);
  if (status.isFailure()) return;
  flush(status);
}

void CHttpDialog::sendChunk(const TString& data, EErrorCode& status) {
  // The size is written in hexadecimal, so 255 bytes start with "ff". Empty data gives
  // "0\r\n\r\n", which is the final chunk: pass it once to end the body and never in between. The
  // chunk stays in the write buffer until it fills or is flushed.
  TString chunk("%x\r\n", static_cast<unsigned>(data.length()));
  chunk.append(data);
  chunk.append("\r\n");
  sendString(chunk, status);
}

// Collects lines up to and including the empty one. If the data ends earlier, the lines read so
// far are returned as success, and with no line at all the head is empty, which readResponse
// reports as a network failure.
void CHttpDialog::readHead(TString& head, bool& sawLine, EErrorCode& status) {
  head = TString();
  sawLine = false;
  TString line;
  for (;;) {
    bool gotLine;
    readLine(line, gotLine, status);
    if (status.isFailure()) return;
    if (!gotLine) break;
    sawLine = true;
    // The 2 stands for the CR LF added below, so the stored head stays within the limit.
    if (head.length() + line.length() + 2 > maxHeadLength) {
      status.setFailuref("cannot read http head, the head is longer than %i bytes", maxHeadLength);
      return;
    }
    head.append(line);
    head.append("\r\n");
    if (line.isEmpty()) break;
  }
  status.clear();
}

void CHttpDialog::readResponse(bool readBody, EErrorCode& status, THttpHeaderMap* headers) {
  TString head;
  bool sawLine;
  readHead(head, sawLine, status);
  if (status.isFailure()) return;
  if (head.isEmpty()) {
    status.setFailure("empty http response");
    status.m_bNetwork = true;
    return;
  }
  THttpHeaderMap ownHeaders;
  THttpHeaderMap& map = headers ? *headers : ownHeaders;
  parseResponseHeaders(m_response, head, map, status);
  if (status.isFailure()) {
    status.setFailuref("cannot parse http response %s", head.c_str());
    return;
  }
  if (m_response.m_version.compare("HTTP/1.1") != 0 && m_response.m_version.compare("HTTP/1.0") != 0) {
    status.setFailuref("wrong response version %s", m_response.m_version.c_str());
    return;
  }
  readResponseBody(readBody, status);
}

void CHttpDialog::readResponseBody(bool readBody, EErrorCode& status) {
  m_response.m_body = TString();
  int32_t code = m_response.m_statusCode;
  // Responses with these codes end with their head. A length or chunks announced all the same
  // would leave it unclear where the next response starts, so that is a failure.
  if ((code >= 100 && code <= 199) || code == 204 || code == 304) {
    if ((m_response.m_contentLength != 0 && m_response.m_contentLength != -1) || m_response.m_chunked) {
      status.setFailuref("response code %i does not have a body", code);
      return;
    }
    status.clear();
    return;
  }
  // An answer to HEAD may state the length of a body that is not sent, and reading it would wait
  // for bytes that never come. For a 200 with readBody false, the body stays on the connection for
  // readBodyData.
  if (m_request.m_method.compareNoCase("HEAD") == 0 || (code == 200 && !readBody)) {
    status.clear();
    return;
  }
  readWholeBody(status);
}

void CHttpDialog::readWholeBody(EErrorCode& status) {
  TString& body = m_response.m_body;
  // The caller's limit can only lower the fixed ones.
  const int64_t framedLimit = m_maxBodyLength < maxFramedBodyLength ? m_maxBodyLength : maxFramedBodyLength;
  const int64_t untilCloseLimit = m_maxBodyLength < maxUntilCloseBodyLength ? m_maxBodyLength : maxUntilCloseBodyLength;
  if (m_response.m_chunked) {
    TString line;
    for (;;) {
      if (!readRequiredLine(line, "http received eof until final chunk", status)) return;
      int64_t size;
      readChunkSize(line, size, status);
      if (status.isFailure()) return;
      if (size == 0) {
        if (!readRequiredLine(line, "http received eof on final chunk", status)) return;
        break;
      }
      int64_t have = body.length();
      // The second test counts the CR LF behind the chunk, because it is received into the body
      // too before being cut off.
      if (have + size > framedLimit || have + size + 2 > maxFramedBodyLength) {
        status.setFailuref("cannot read http response, the body is longer than %lli bytes",
                           static_cast<long long>(framedLimit));
        return;
      }
      // The chunk and the CR LF behind it, which is not examined.
      receiveInSteps(body, have, size + 2, status);
      if (status.isFailure()) return;
      // Cuts the CR LF off again. The next round takes its start from body.length(), so the next
      // chunk overwrites those two bytes.
      body.finishWrite(static_cast<int32_t>(have - 2));
    }
    status.clear();
    return;
  }

  int64_t length = m_response.m_contentLength;
  if (length == -1) {
    // Until the connection ends.
    int64_t have = 0;
    for (;;) {
      refill(status);
      int32_t buffered = bufferedCount();
      if (buffered == 0) {
        // Apart from a stop request, a failed read counts as the end of the body just as a closed
        // connection does, and the bytes so far are the result.
        if (status.isStopped()) return;
        break;
      }
      if (have + buffered > untilCloseLimit) {
        status.setFailuref("cannot read http response, the body is longer than %lli bytes",
                           static_cast<long long>(untilCloseLimit));
        return;
      }
      char* out = reserveGeometric(body, have + buffered);
      memcpy(out + have, m_readPos, static_cast<size_t>(buffered));
      // The bytes must be marked as taken, because refill does nothing while unread ones remain.
      m_readPos += buffered;
      have += buffered;
      body.finishWrite(static_cast<int32_t>(have));
    }
    status.clear();
    return;
  }

  // The checks come before memory is reserved, and they keep the later casts to 32 bits in range.
  if (length < -1 || length > INT32_MAX) {
    status.setFailuref("cannot read http response, wrong content length %lli", static_cast<long long>(length));
    return;
  }
  if (length > framedLimit) {
    status.setFailuref("cannot read http response, the body is longer than %lli bytes",
                       static_cast<long long>(framedLimit));
    return;
  }
  int64_t have = 0;
  receiveInSteps(body, have, length, status);
  if (status.isFailure()) return;
  status.clear();
}

// readLine reports the end of the data as success without a line. Where the protocol demands a
// line, this turns that case into a failure with the caller's text.
bool CHttpDialog::readRequiredLine(TString& line, const char* atEnd, EErrorCode& status) {
  bool gotLine = false;
  readLine(line, gotLine, status);
  if (status.isFailure()) return false;
  if (!gotLine) {
    status.setFailure(atEnd);
    return false;
  }
  return true;
}

// Reserves memory only for the next step, so a count of 2.5 MiB is received as 1, 1 and 0.5 MiB
// and a peer that stops early has caused little to be taken. After each step, and on a failure,
// the body's length is set to the bytes that really arrived.
void CHttpDialog::receiveInSteps(TString& body, int64_t& have, int64_t count, EErrorCode& status) {
  while (count > 0) {
    const int32_t step = count < kReceiveStep ? static_cast<int32_t>(count) : kReceiveStep;
    char* out = reserveGeometric(body, have + step);
    receiveData(out + have, step, status);
    if (status.isFailure()) {
      body.finishWrite(static_cast<int32_t>(have));
      return;
    }
    have += step;
    count -= step;
    body.finishWrite(static_cast<int32_t>(have));
  }
}

// Hands out a body piece by piece, after readResponse has left it unread. m_bodyCountdown keeps
// the position between calls: the bytes left of the body or of the current chunk, or -1 when none
// is begun. After finished comes back true it is -1 again, so another call would start a new body;
// the caller has to stop there.
void CHttpDialog::readBodyData(TString& buffer, int32_t size, bool& finished, EErrorCode& status) {
  finished = false;
  if (!m_response.m_chunked) {
    // With a length of 100,000 and a size of 65,536, the first call gives 65,536 bytes and the
    // second the remaining 34,464 together with finished.
    if (m_bodyCountdown == -1) m_bodyCountdown = m_response.m_contentLength;
    if (m_bodyCountdown == 0) {
      buffer = TString();
      finished = true;
      m_bodyCountdown = -1;
      status.clear();
      return;
    }
    int64_t n = m_bodyCountdown < size ? m_bodyCountdown : size;
    // A response with neither chunks nor a length leaves -1 here and fails, so such a body has to
    // be read by readWholeBody.
    if (n < 0) {
      status.setFailure("cannot read negative data (content-length): internal error");
      return;
    }
    char* out = buffer.prepareWrite(static_cast<int32_t>(n));
    receiveData(out, static_cast<int32_t>(n), status);
    if (status.isFailure()) {
      // A failed receive leaves undefined bytes, so none of them are passed on.
      buffer.finishWrite(0);
      return;
    }
    buffer.finishWrite(static_cast<int32_t>(n));
    m_bodyCountdown -= n;
    if (m_bodyCountdown == 0) {
      m_bodyCountdown = -1;
      finished = true;
    }
    status.clear();
    return;
  }

  char* out = buffer.prepareWrite(size > 0 ? size : 0);
  int32_t filled = 0;
  TString line;
  // The empty line after a chunk's data or the final chunk; false, with the status saying which of the
  // two texts applies (or the read's failure), when it is not there.
  auto readEmptyLine = [&](const char* missing, const char* notEmpty) {
    if (!readRequiredLine(line, missing, status)) return false;
    if (!line.isEmpty()) {
      status.setFailure(notEmpty);
      return false;
    }
    return true;
  };
  // One call may gather several chunks, or only part of one. If the data fills the buffer exactly,
  // the final chunk has not been seen yet, and the next call returns no bytes with finished set.
  while (filled < size) {
    if (m_bodyCountdown == -1) {
      if (!readRequiredLine(line, "http received eof until final chunk", status)) break;
      readChunkSize(line, m_bodyCountdown, status);
      if (status.isFailure()) {
        // readChunkSize leaves 0 on a failure, which would look like an open chunk with nothing
        // left.
        m_bodyCountdown = -1;
        break;
      }
      if (m_bodyCountdown == 0) {
        m_bodyCountdown = -1;
        if (!readEmptyLine("http received eof on final chunk", "http received eof on final chunk empty line")) break;
        buffer.finishWrite(filled);
        finished = true;
        status.clear();
        return;
      }
    }
    int64_t room = size - filled;
    int64_t m = m_bodyCountdown < room ? m_bodyCountdown : room;
    if (m < 0) {
      status.setFailure("cannot read negative data (chunked): internal error");
      break;
    }
    receiveData(out + filled, static_cast<int32_t>(m), status);
    if (status.isFailure()) break;
    filled += static_cast<int32_t>(m);
    m_bodyCountdown -= m;
    if (m_bodyCountdown == 0) {
      if (!readEmptyLine("http received clrf. Chunk end not received", "http received clrf. Chunk end not empty"))
        break;
      // Only now, with the line behind the data consumed, may the next round read a size line.
      m_bodyCountdown = -1;
    }
  }
  // On a failure the bytes gathered before it stay in the buffer, and the status tells the caller
  // that the body is incomplete.
  buffer.finishWrite(filled);
  if (status.isFailure()) return;
  status.clear();
}

// Reads the hexadecimal size at the start of the line, ignoring blanks and case: "1A;name=x" gives
// 26. A sign is no digit, so "-5" fails as an empty size and the result is never negative.
void CHttpDialog::readChunkSize(const TString& line, int64_t& size, EErrorCode& status) {
  size = 0;
  TString copy;
  char* w = copy.prepareWrite(line.length());
  int32_t at = 0;
  for (int32_t i = 0; i < line.length(); ++i) {
    char c = line[i];
    if (c == ' ') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    w[at++] = c;
  }
  copy.finishWrite(at);
  if (at == 0) {
    status.setFailure("http empty chunk size");
    return;
  }
  int digits = 0;
  int64_t value = 0;
  for (int32_t i = 0; i < at; ++i) {
    char c = copy[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else break;  // an extension (";name=value") or anything else ends the size
    // Tested before multiplying, because overflow of a signed value is undefined in C++.
    if (value > (INT64_MAX - d) / 16) {
      status.setFailure("chunk length cannot be below zero: Internal Error");
      return;
    }
    value = value * 16 + d;
    ++digits;
  }
  if (digits == 0) {
    status.setFailure("http empty chunk size");
    return;
  }
  // Callers hold sizes in 32-bit values: 7fffffff still passes and 80000000 is refused.
  if (value > INT32_MAX) {
    status.setFailuref("chunk length %lli is too big", static_cast<long long>(value));
    return;
  }
  size = value;
  status.clear();
}

void CHttpDialog::readRequest(TString& method, TString& path, EErrorCode& status, THttpHeaderMap* headersOut) {
  readRequestHead(method, path, status, headersOut);
  // The body must not be read after a failed head, since m_contentLength may then be out of range
  // or belong to an earlier request.
  if (status.isFailure()) return;
  readRequestBody(status);
}

void CHttpDialog::readRequestHead(TString& method, TString& path, EErrorCode& status, THttpHeaderMap* headersOut) {
  TString line;
  if (!readRequiredLine(line, "cannot parse http header", status)) return;
  array<TString> words;
  stringsWithChar(line, words, TString(" "));
  // Method, path and version are required; further words are ignored.
  if (words.count() < 3) {
    status.setFailure("broken http");
    return;
  }
  method = words[0];
  path = words[1];
  m_request.m_method = words[0];
  m_request.m_url = words[1];
  m_request.m_version = words[2];

  THttpHeaderMap headers;
  // The request line counts towards the head limit, with 2 bytes for the line end of each line.
  int32_t headLength = line.length() + 2;
  TString name, value;
  for (;;) {
    if (!readRequiredLine(line, "cannot parse http header", status)) return;
    if (line.isEmpty()) break;
    headLength += line.length() + 2;
    if (headLength > maxHeadLength) {
      status.setFailuref("cannot read http head, the head is longer than %i bytes", maxHeadLength);
      return;
    }
    if (splitHeaderLine(line, name, value)) headers[name] = value;
  }
  const TString* lengthText = headers.lookup("Content-Length");
  // Without a Content-Length the request has no body.
  m_request.m_contentLength = lengthText ? decimalValue(*lengthText) : 0;
  if (m_request.m_contentLength > maxRequestBodyLength) {
    status.setFailure("to big body length");
    return;
  }
  if (m_request.m_contentLength < 0) {
    status.setFailuref("cannot read http request, negative body length %lli",
                       static_cast<long long>(m_request.m_contentLength));
    return;
  }
  m_request.m_body = TString();
  // The caller's map is filled only when the whole head was accepted.
  if (headersOut) *headersOut = headers;
  status.clear();
}

void CHttpDialog::readRequestBody(EErrorCode& status) {
  m_request.m_body = TString();
  if (m_request.m_contentLength > 0) {
    // The cast and the single allocation rely on readRequestHead having checked the length against
    // maxRequestBodyLength.
    int32_t length = static_cast<int32_t>(m_request.m_contentLength);
    char* out = m_request.m_body.prepareWrite(length);
    receiveData(out, length, status);
    if (status.isFailure()) {
      m_request.m_body.finishWrite(0);
      return;
    }
    m_request.m_body.finishWrite(length);
  }
  status.clear();
}

// Queues head and page, then flushes, because a page smaller than the write buffer would otherwise
// stay there. A larger one already goes out in parts during sendString.
void CHttpDialog::sendHtmlReply(const TString& page, EErrorCode& status) {
  TString head(
      "HTTP/1.1 %i OK\nContent-Type: text/html\nServer: ty-server\nContent-Type: text/html; "
      "charset=UTF-8\nContent-Length: %i\nConnection: close\n\n",
      200, page.length());
  sendString(head, status);
  if (status.isFailure()) return;
  sendString(page, status);
  if (status.isFailure()) return;
  flush(status);
}
