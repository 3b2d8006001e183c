// CHttpDialog: one HTTP/1.1 conversation over one connection. It builds and sends requests (head,
// then a counted or chunked body), reads answers (status line, headers, and a body that is
// counted, chunked or ended by the connection), follows redirects within the same server and
// hands large bodies to the caller piece by piece. The server role of the loopback sign-in and
// the status page reads one request and answers it with one HTML page.
//
// The socket arrives connected (with TLS when the connection asked for it): the dialog does no
// name resolution, TLS, reconnecting or retrying, never closes its connection, and reports every
// failure in the caller's status. After a failure the connection's state is undefined and the
// owner drops it before trying again. A response whose keep-alive flag is off is left to the
// caller, which drops the connection before its next request.
//
// Bounds on what a peer sends: a response or request head of at most 64 KiB and lines of at most
// 16 KiB; a body read whole of at most 64 MiB when it ends with the connection, and of at most
// what one text holds (2 GiB less 64 bytes) when it is counted or chunked, taken in steps of at
// most 1 MiB so an announced length alone never decides the memory; a Content-Length below -1 or
// above INT32_MAX and chunks above INT32_MAX bytes refused; a request body of at most 512 KiB.
//
// Threads: a dialog belongs to one thread and takes no lock.
#pragma once

#include <climits>
#include <cstdint>

#include "foundation/ItemTraits.h"
#include "foundation/map.h"
#include "net/CBaseDialog.h"

// Header names compared without regard to case.
typedef map<TString, TString, CItemStringTrait<> > THttpHeaderMap;

struct SHttpRequest {
  TString m_host;                 // value of the Host line; set by the first request of a connection
  bool m_authorizationOn = false;
  TString m_authorizationScheme;  // "Basic", "Bearer", ...
  TString m_authorizationValue;
  bool m_proxyAuthorizationOn = false;
  TString m_proxyAuthorizationScheme;
  TString m_proxyAuthorizationValue;
  TString m_version{"HTTP/1.1"};  // empty: a request line of two words
  TString m_charset;              // emptied by request() before every request
  TString m_method;
  TString m_url;                  // the target as sent: encoded path plus suffix
  TString m_cookie;               // no Cookie line when empty
  int64_t m_contentLength = -1;   // -1: no length line
  TString m_contentType;          // no Content-Type line when empty
  bool m_chunked = false;
  bool m_keepAlive = true;        // Connection: Keep-Alive / Close
  bool m_noConnectionLine = false;
  bool m_noUserAgentLine = false;
  TString m_body;                 // server role only: the body of a received request
  TString m_urlSuffix;            // appended unencoded to the next request's path, then emptied
};

// One call of CHttpDialog::request: what goes out, and whether a 200's body is read whole.
struct SHttpCall {
  TString m_server;
  TString m_method;
  TString m_url;
  TString m_extraHeaders;         // one or more lines separated by LF or CR LF; none when empty
  TString m_body;                 // none when empty
  bool m_bReadBody = true;        // off: a 200's body stays on the connection for readBodyData
  TString m_contentType;          // no Content-Type line when empty
};

struct SHttpResponse {
  TString m_version;
  int32_t m_statusCode = 0;       // -1 while a parse is under way
  int64_t m_contentLength = -1;   // -1: no Content-Length header
  bool m_chunked = false;
  bool m_keepAlive = true;
  TString m_server;
  TString m_body;                 // the body when it was read whole
  bool m_hasLocation = false;
  TString m_location;
};

class CHttpDialog : public CBaseDialog {
 public:
  static constexpr int32_t maxHeadLength = 65536;
  // A body that ends with the connection has nothing that says how long it is: it is capped.
  static constexpr int64_t maxUntilCloseBodyLength = 64 * 1024 * 1024;
  // Counted and chunked bodies read whole are held in one text, which cannot grow beyond this.
  static constexpr int64_t maxFramedBodyLength = INT32_MAX - 64;
  static constexpr int64_t maxRequestBodyLength = 524288;

  // Sends the request (head, then the body when it is not empty, then one flush) and reads the
  // response; a 301, 302, 303 or 307 whose location names the same server (any letter case; a
  // relative location counts as "localhost") is followed up to five times with the same method,
  // body, content type and extra text. A redirect that is not followed (another server, the
  // limit, an undecodable path, no Location) is returned with its has-location flag for the
  // caller. Afterwards the response record, and the map when one is given, describe the last
  // response. readBody off leaves a 200's body on the connection for readBodyData.
  void request(const SHttpCall& call, EErrorCode& status, THttpHeaderMap* headers = nullptr);
  // The same with the call's fields one by one, for the callers that do not build the record yet.
  void request(const TString& server, const TString& method, const TString& url, const TString& extraHeaders,
               const TString& body, bool readBody, EErrorCode& status, const TString& contentType = TString(),
               THttpHeaderMap* headers = nullptr);

  // Builds the request head and puts it into the write buffer without flushing. The first request
  // of a connection fixes the server text and the Host line (with the connected port unless it is
  // 80 or 443); a later request naming another server fails with "http servers not equal" and
  // sends nothing. The URL is percent-encoded with the default set and followed by the request's
  // URL suffix, which is then emptied. A line break in the method, URL, suffix or a header value,
  // or an empty line, a lone CR or a line end at either end of the extra header text, is refused
  // with "cannot send http request, line break in <field>" and nothing is buffered. The extra
  // header text is one or more lines separated by LF or CR LF.
  void sendRequestHeader(const TString& server, const TString& method, const TString& url, int64_t contentLength,
                         const TString& extraHeaders, EErrorCode& status);

  // sendRequestHeader with content length 0 (so "Transfer-Encoding: chunked" when the request's
  // chunked flag is on), then a flush.
  void sendRequestHead(const TString& server, const TString& method, const TString& url, const TString& extraHeaders,
                       EErrorCode& status);

  // Puts one chunk ("%x\r\n", the data, "\r\n") into the write buffer; an empty text gives the
  // last chunk "0\r\n\r\n". The caller flushes after the last chunk.
  void sendChunk(const TString& data, EErrorCode& status);

  // Reads the status line and the headers (the data ending before any line: "empty http
  // response", network flag), parses them ("cannot parse http response %s" on failure), accepts
  // only "HTTP/1.1" and "HTTP/1.0" ("wrong response version %s"), then runs readResponseBody.
  void readResponse(bool readBody, EErrorCode& status, THttpHeaderMap* headers = nullptr);

  // Reads the body into the response record, or leaves it on the connection: 1xx, 204 and 304
  // have none (one announced fails with "response code %i does not have a body"), nor has the
  // answer to a HEAD; a 200 with readBody off stays for readBodyData; everything else is read
  // whole, every byte kept.
  void readResponseBody(bool readBody, EErrorCode& status);

  // The next part of a body left on the connection, at most size bytes, into buffer. Counted
  // bodies give min(rest, size) bytes per call and finished with the last; chunked bodies fill
  // the buffer across chunks, and finished comes with the call that meets the last chunk. Call it
  // until finished, then not again.
  void readBodyData(TString& buffer, int32_t size, bool& finished, EErrorCode& status);

  // The size of a chunk from its size line: hex digits (either case, blanks ignored) up to the
  // first other character, so an extension after ";" is ignored. No digit: "http empty chunk
  // size"; a value beyond 64 bits: "chunk length cannot be below zero: Internal Error"; a value
  // above INT32_MAX: "chunk length %lli is too big". Pure; any thread.
  static void readChunkSize(const TString& line, int64_t& size, EErrorCode& status);

  // Server role: reads one request line ("broken http" with fewer than three words), the headers
  // and a body of at most 512 KiB ("to big body length"; a negative length is refused) into the
  // request record, and hands out the method and the path with its query exactly as received.
  // The data ending before a line end fails with "cannot parse http header". With `headers`, the
  // request's header lines are handed out there as well (a later equal name replaces an earlier one).
  void readRequest(TString& method, TString& path, EErrorCode& status, THttpHeaderMap* headers = nullptr);

  // readRequest in two steps, so a server can judge the head before it takes the body:
  // readRequestHead does everything but reading the body (its length is checked and kept in the
  // request record, the body left empty); readRequestBody then reads that many bytes into the record.
  void readRequestHead(TString& method, TString& path, EErrorCode& status, THttpHeaderMap* headers = nullptr);
  void readRequestBody(EErrorCode& status);

  // Server role: writes "HTTP/1.1 200 OK" with LF-only header lines (two Content-Type lines, the
  // Server line "ty-server", the page's Content-Length, "Connection: close"), a blank line and the
  // page, then flushes.
  void sendHtmlReply(const TString& page, EErrorCode& status);

  // Forgets the connection: empty buffers, no server text, no socket, body countdown -1, not
  // connected. The request and response records stay.
  void resetConnection();

  TString m_server;              // the server text of the connection's first request
  int64_t m_bodyCountdown = -1;  // bytes left of the counted body or current chunk; -1 between
  // The owner's own bound on a body read whole (answers it reads as JSON, for example), below the
  // limits above: a longer one fails as they do, before it is held, the rest left on the connection.
  int64_t m_maxBodyLength = maxFramedBodyLength;
  bool m_connected = false;      // kept by the HTTP connection pool only
  SHttpRequest m_request;
  SHttpResponse m_response;

 private:
  void readWholeBody(EErrorCode& status);
  // Reads `count` bytes from the connection into `body` behind its first `have` bytes, a step of at
  // most a MiB at a time so a long body grows as it arrives; `have` follows what arrived and the
  // body's length is `have` on return, after a failure too (the rest stays unread).
  void receiveInSteps(TString& body, int64_t& have, int64_t count, EErrorCode& status);
  // Reads one line that must come: false with the status when the read failed or the connection
  // ended first (`atEnd`, level 2, no flag).
  bool readRequiredLine(TString& line, const char* atEnd, EErrorCode& status);
  void readHead(TString& head, bool& sawLine, EErrorCode& status);
};

// Fills the response record and the map from a header text: the first line's first word is the
// version and its second the status code; every further line with a colon is a header, with every
// blank removed from name and value (a later line of the same name wins). Content-Length,
// Connection, Server, Transfer-Encoding and Location fill the record. No line fails with "empty
// http response", fewer than two words on the status line with "wrong http response, %s" (both
// level 2, no flag). Pure; any thread.
void parseResponseHeaders(SHttpResponse& response, const TString& headerText, THttpHeaderMap& headers,
                          EErrorCode& status);
