/*
 * Serves the user interface to a browser on this computer over HTTP. An accept thread gives each
 * connection its own thread, where serve() checks origin and token before it acts on the path, and
 * stream() holds an event connection open. These threads do not read the model themselves: they
 * hand blocks to the main thread with performOnMain or queue an event, and publish() wakes the
 * streams from the main thread. m_lock guards the wake-up list, atomics carry the counts and the
 * stop flag, and the token and port are written only while no server thread runs.
 */
#include "app/ui/WebFrontEnd.h"

#include <jansson.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/ui/Application.h"
#include "app/ui/resources.h"
#include "app/ui/snapshot.h"
#include "foundation/COperationFeedback.h"
#include "net/CHttpDialog.h"
#include "net/localpage.h"

namespace ui {

namespace {

constexpr int32_t kMaxConnections = 64;
constexpr int32_t kRequestTimeout = 10;       // seconds a client has to send its request
constexpr int kHeartbeatSeconds = 15;
const char kCookieName[] = "tessaly_ui";
const char kModelMarker[] = "@model@";  // where the page's copy of the model goes

// With default-src 'none', each kind of resource the page loads needs its own directive here.
// Scripts and styles must be separate files of this server; inline ones are blocked. The last line
// ends in CRLF because reply() and stream() append further headers directly.
const char kSecurityHeaders[] =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n";

bool sendText(CSocket& socket, const std::string& text) {
  EErrorCode status;
  socket.send(text.data(), static_cast<int>(text.size()), status);
  return status.isSuccess();
}

void reply(CSocket& socket, const char* statusLine, const char* contentType, const std::string& body,
           const std::string& extraHeaders = std::string()) {
  // Each line in extraHeaders must bring its own CRLF, since the next header follows at once.
  std::string head = std::string("HTTP/1.1 ") + statusLine + "\r\n" + kSecurityHeaders + extraHeaders;
  if (contentType) head += std::string("Content-Type: ") + contentType + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  sendText(socket, head + body);
}

std::string header(const THttpHeaderMap& headers, const char* name) {
  // An absent header and an empty one both give an empty string, which serve() relies on for the
  // optional Sec-Fetch-Site.
  const TString* value = headers.lookup(name);
  return value ? std::string(value->c_str(), static_cast<size_t>(value->length())) : std::string();
}

std::string trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
}

// The value of our cookie in a Cookie line, or empty.
std::string cookieValue(const std::string& line) {
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(';', start);
    // For "a=1; b=2" the first ';' is at 3, so the first part is "a=1"; the second starts at 4 as
    // " b=2", and trimmed() takes off its space. The whole name must match, and the first match
    // wins.
    std::string part = trimmed(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    size_t equals = part.find('=');
    if (equals != std::string::npos && part.substr(0, equals) == kCookieName) return part.substr(equals + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

// One user event of the page as the run loop's event; false for anything malformed.
bool eventFromJson(const std::string& body, Event& event) {
  json_error_t error;
  json_t* root = json_loadb(body.data(), body.size(), 0, &error);
  if (!root) return false;
  bool ok = json_is_object(root);
  const char* type = ok ? json_string_value(json_object_get(root, "type")) : nullptr;
  struct SType {
    const char* name;
    EEventType type;
  } types[] = {{"click", EEventType::leftMouseDown}, {"step", EEventType::leftMouseDown},
               {"type", EEventType::typeText},       {"select", EEventType::selectItem},
               {"doubleClick", EEventType::doubleClick}, {"close", EEventType::closeWindow},
               {"key", EEventType::keyDown},         {"expand", EEventType::expandItem},
               {"scroll", EEventType::scrollRows},   {"edit", EEventType::editCell},
               {"divider", EEventType::dragDivider}, {"rightClick", EEventType::rightMouseDown},
               {"viewKey", EEventType::viewKeyDown}, {"check", EEventType::clickCheckCell}};
  ok = false;
  for (const SType& candidate : types)
    if (type && std::string(type) == candidate.name) {
      event.m_type = candidate.type;
      ok = true;
    }
  if (ok) {
    // json_object_get lends its result, so the text has to be copied into the event before
    // json_decref frees the tree.
    json_t* window = json_object_get(root, "window");
    json_t* view = json_object_get(root, "view");
    json_t* text = json_object_get(root, "text");
    json_t* index = json_object_get(root, "index");
    json_t* value = json_object_get(root, "value");
    event.m_window = json_is_integer(window) ? json_integer_value(window) : 0;
    event.m_view = json_is_integer(view) ? json_integer_value(view) : 0;
    event.m_text = json_is_string(text) ? std::string(json_string_value(text), json_string_length(text)) : std::string();
    event.m_index = json_is_integer(index) ? static_cast<int32_t>(json_integer_value(index)) : -1;
    event.m_value = json_is_integer(value) ? static_cast<int32_t>(json_integer_value(value)) : 0;
    json_t* key = json_object_get(root, "key");
    // Key 0 is valid, so -1 stands for no key: 7 stays 7, while -3, a string or a missing key
    // gives -1.
    event.m_rowKey = json_is_integer(key) && json_integer_value(key) >= 0 ? json_integer_value(key) : -1;
    // An event needs a target: {"type":"click","view":12} passes with window 0 and index -1, but
    // the same object without "view" is refused.
    ok = event.m_window > 0 || event.m_view > 0;
  }
  json_decref(root);
  return ok;
}

}  // namespace

// Carries m_stopping into the listener's blocking calls: once the flag is set, checkStop() answers
// true with a failed status, and acceptThread then sees the flag and ends.
class WebFrontEnd::CStopFeedback : public COperationFeedback {
 public:
  explicit CStopFeedback(std::atomic<bool>& stopping) : m_stopping(stopping) {}
  bool checkStop(EErrorCode& status) override {
    if (!m_stopping.load()) return false;
    status.setFailure(TString("window page stopped"));
    return true;
  }

 private:
  std::atomic<bool>& m_stopping;
};

struct WebFrontEnd::SConnection {
  WebFrontEnd* m_owner;
  CSocket m_socket{kRequestTimeout};
};

// m_feedback is declared before m_stopping, so the reference is bound before the flag is
// initialised. That is allowed as long as the CStopFeedback constructor does not read it.
WebFrontEnd::WebFrontEnd(Application& app) : m_app(app), m_feedback(std::make_unique<CStopFeedback>(m_stopping)) {}

WebFrontEnd::~WebFrontEnd() { stop(); }

void WebFrontEnd::start(int port, EErrorCode& status) {
  stop();
  // stop() has just set this flag; left set, the accept thread and every stream would end at once.
  // No server thread is running here, so the token can be replaced without a lock.
  m_stopping = false;
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) {
    status.setFailure(TString("cannot start the window page, no random token"));
    return;
  }
  static const char digits[] = "0123456789abcdef";
  m_token.clear();
  for (unsigned char byte : random) {
    // High half first: the byte 0xA7 adds "a7", and 16 bytes make 32 digits.
    m_token += digits[byte >> 4];
    m_token += digits[byte & 15];
  }
  OPENSSL_cleanse(random, sizeof random);

  m_listener.prepareListening("127.0.0.1", port, m_feedback.get(), status);
  if (status.isFailure()) return;
  // Binds and listens at once (a time-out of 0 returns from the first wait), so a taken port fails here.
  m_listener.setTimeout(0);
  CSocket unused;
  m_listener.listen(unused, m_feedback.get(), status);
  // With no client waiting, the first wait can report a failure although the socket is listening.
  // So isListening() decides here, and status is cleared at the end.
  if (!m_listener.isListening()) {
    status.addPrefix("cannot start the window page, ");
    EErrorCode ignored;
    m_listener.close(ignored);
    return;
  }
  m_listener.setTimeout(-1);
  // Read back from the socket, since a requested port of 0 does not tell which one was chosen.
  m_port = m_listener.localPort();
  m_printed = false;
  // Lower than any model version, so the first publish() after a start finds a change.
  m_published = 0;
  m_turnObserver = m_app.addTurnObserver([this] { publish(); });
  m_acceptThread = startThread(&WebFrontEnd::acceptThread, this);
  if (!m_acceptThread) {
    // Takes back what is already set up: the turn observer, the listener, the port and the token.
    stop();
    status.setFailure(TString("cannot start the window page, failed to create new thread"));
    return;
  }
  status.clear();
}

void WebFrontEnd::printAddress() {
  if (m_printed || m_port == 0) return;
  m_printed = true;
  // The token is shown only here, once: never to the trace log.
  printf("%s\n", entryAddress().c_str());
  // Output to a pipe or file is usually block buffered; without the flush its reader might not see
  // the address for a long time.
  fflush(stdout);
}

std::string WebFrontEnd::entryAddress() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/?t=" + m_token;
}

void WebFrontEnd::stop() {
  if (m_turnObserver) {
    m_app.removeTurnObserver(m_turnObserver);
    m_turnObserver = 0;
  }
  m_stopping = true;
  {
    CTyLockGuard guard(m_lock);
    for (CTyEvent* wakeup : m_wakeups) wakeup->set();
  }
  // Only the accept thread raises m_connections, so after the join the count can only fall and the
  // loop below can end. That thread makes no performOnMain call, so the main thread may block on
  // it.
  if (m_acceptThread) {
    joinThread(m_acceptThread);
    m_acceptThread = nullptr;
  }
  EErrorCode ignored;
  m_listener.close(ignored);
  // Requests under way may wait for the main thread: serve it until they are all gone.
  while (m_connections.load() > 0) {
    m_app.runLoop().runOnce(m_app.currentRunMode(), 0.05, nullptr);
    CTyLockGuard guard(m_lock);
    // Repeated on each pass, because a stream may add its event after the first round of wake-ups.
    for (CTyEvent* wakeup : m_wakeups) wakeup->set();
  }
  // Left until the count is 0, because connection threads read m_token without a lock.
  m_port = 0;
  m_token.clear();
}

void WebFrontEnd::publish() {
  uint64_t version = modelVersion();
  // Several changes in one turn cause one wake-up. Each stream then asks for everything since its
  // own version, so it need not know how many there were.
  if (version == m_published) return;
  m_published = version;
  CTyLockGuard guard(m_lock);
  for (CTyEvent* wakeup : m_wakeups) wakeup->set();
}

bool WebFrontEnd::tokenMatches(const std::string& candidate) const {
  // The sizes are compared first because CRYPTO_memcmp reads the same length from both sides; its
  // time does not depend on where they differ. Before a start and after stop() the token is empty,
  // and without the first test a request with no cookie would match it.
  return !m_token.empty() && candidate.size() == m_token.size() &&
         CRYPTO_memcmp(candidate.data(), m_token.data(), m_token.size()) == 0;
}

void* WebFrontEnd::acceptThread(void* self) {
  auto* owner = static_cast<WebFrontEnd*>(self);
  while (!owner->m_stopping.load()) {
    auto connection = std::make_unique<SConnection>();
    connection->m_owner = owner;
    EErrorCode status;
    owner->m_listener.listen(connection->m_socket, owner->m_feedback.get(), status);
    if (status.isFailure()) {
      if (owner->m_stopping.load()) break;
      continue;  // one failed accept is no reason to stop serving
    }
    // No other thread adds to the count, so it cannot pass the limit between this test and the
    // increment. With 64 connections open, the next one is dropped without a reply.
    if (owner->m_connections.load() >= kMaxConnections) continue;  // closed as it goes
    // Counted before the thread exists; otherwise stop() could see 0 while a connection was about
    // to begin.
    owner->m_connections.fetch_add(1);
    // The new thread takes ownership through the raw pointer. If it cannot be started, the object
    // is freed and the count taken back here.
    SConnection* raw = connection.release();
    SThreadHandle* handle = startThread(&WebFrontEnd::connectionThread, raw);
    if (!handle) {
      delete raw;
      owner->m_connections.fetch_sub(1);
      continue;
    }
    // Connection threads are not joined; stop() learns from m_connections that they are done.
    releaseThread(handle);
  }
  return nullptr;
}

void* WebFrontEnd::connectionThread(void* argument) {
  std::unique_ptr<SConnection> connection(static_cast<SConnection*>(argument));
  WebFrontEnd* owner = connection->m_owner;
  owner->serve(*connection);
  EErrorCode ignored;
  connection->m_socket.close(ignored, nullptr, 1);
  // The connection goes before the count falls. Once the count is 0, stop() can return and the
  // owner can be destroyed, so the decrement must stay the last use of owner.
  connection.reset();
  owner->m_connections.fetch_sub(1);
  return nullptr;
}

void WebFrontEnd::serve(SConnection& connection) {
  CSocket& socket = connection.m_socket;
  CHttpDialog dialog;
  dialog.setSocket(&socket);
  TString methodText, pathText;
  THttpHeaderMap headers;
  EErrorCode status;
  dialog.readRequest(methodText, pathText, status, &headers);
  if (status.isFailure()) return;
  const std::string method = methodText.c_str();
  const std::string path = pathText.c_str();
  const std::string fetchSite = header(headers, "Sec-Fetch-Site");
  // "/?t=" is 4 characters long, so substr(4) below is everything after it and must equal the
  // token exactly.
  const bool entry = method == "GET" && path.rfind("/?t=", 0) == 0;
  // A whole-window visit may also come from a page of this computer on another port: the page of an
  // earlier start that asked the person for the new address. It only shows the page (no frame, no
  // fetch, no event), and the token or the cookie is still the proof.
  const bool windowVisit = method == "GET" && header(headers, "Sec-Fetch-Mode") == "navigate" &&
                           header(headers, "Sec-Fetch-Dest") == "document";
  // A link followed from a page on another local port arrives as "same-site" with "navigate" and
  // "document" and passes; a fetch by that page's script has another mode and gets 403. A client
  // that sends no Sec-Fetch-Site still has to pass the other checks.
  bool allowed = postOriginAccepted(headers, socket, false) &&
                 (fetchSite.empty() || fetchSite == "same-origin" || fetchSite == "none" ||
                  (windowVisit && fetchSite == "same-site"));
  if (allowed) allowed = entry ? tokenMatches(path.substr(4)) : tokenMatches(cookieValue(header(headers, "Cookie")));
  if (!allowed) {
    m_refused.fetch_add(1);
    reply(socket, "403 Forbidden", "text/plain; charset=utf-8", "forbidden\n");
    return;
  }
  if (entry) {
    // The redirect takes the browser to an address without the token; from then on the cookie
    // carries it.
    reply(socket, "303 See Other", nullptr, std::string(),
          "Location: /\r\nSet-Cookie: " + std::string(kCookieName) + "=" + m_token +
              "; HttpOnly; SameSite=Strict; Path=/\r\n");
    return;
  }
  if (method == "GET") {
    struct SFile {
      const char* path;
      const char* resource;
      const char* type;
    } files[] = {{"/", "web/index.html", "text/html; charset=utf-8"},
                 {"/app.js", "web/app.js", "text/javascript; charset=utf-8"},
                 {"/app.css", "web/app.css", "text/css; charset=utf-8"}};
    for (const SFile& file : files)
      if (path == file.path) {
        const std::string* body = embeddedResource(file.resource);
        if (!body) {
          reply(socket, "404 Not Found", "text/plain; charset=utf-8", "not found\n");
          return;
        }
        // A copy, because the marker is replaced in it while the embedded original serves later
        // requests too.
        std::string text = *body;
        // The page carries the model as it stands, so its first paint shows the windows (a data block,
        // never run; the JSON escapes "<", so no text of it can end the element).
        size_t marker = path == "/" ? text.find(kModelMarker) : std::string::npos;
        if (marker != std::string::npos) {
          std::string json;
          // The block writes to this thread's json by reference, so the call must not return
          // success before the block has run. When it answers false there is no snapshot, and the
          // connection closes without a reply.
          if (!m_app.performOnMain([&] { json = modelSnapshotJson(m_app, 0); }, true)) return;
          text.replace(marker, std::strlen(kModelMarker), json);
        }
        reply(socket, "200 OK", file.type, text);
        return;
      }
    // The bundled images, by the names the windows give them; anything else (another folder, a name
    // not built in) is not found.
    if (path.rfind("/images/", 0) == 0) {
      // "/images/" is 8 characters long, so "/images/a.png" looks up "a.png".
      const std::string* image = bundledImage(path.substr(8));
      if (!image) reply(socket, "404 Not Found", "text/plain; charset=utf-8", "not found\n");
      else reply(socket, "200 OK", "image/png", *image);
      return;
    }
    if (path == "/snapshot") {
      std::string json;
      if (!m_app.performOnMain([&] { json = modelSnapshotJson(m_app, 0); }, true)) return;
      reply(socket, "200 OK", "application/json", json);
      return;
    }
    if (path == "/events") {
      stream(connection);
      return;
    }
  }
  if (method == "POST" && path == "/event") {
    Event event;
    const TString& body = dialog.m_request.m_body;
    if (!eventFromJson(std::string(body.c_str(), static_cast<size_t>(body.length())), event)) {
      reply(socket, "400 Bad Request", "text/plain; charset=utf-8", "bad event\n");
      return;
    }
    // The event is only queued here, so the 204 says that it was accepted, not that it has been
    // handled; its effect reaches the page through the stream.
    m_app.postEvent(event);
    reply(socket, "204 No Content", nullptr, std::string());
    return;
  }
  reply(socket, "404 Not Found", "text/plain; charset=utf-8", "not found\n");
}

void WebFrontEnd::stream(SConnection& connection) {
  CSocket& socket = connection.m_socket;
  // There is no Content-Length, as the body runs until the connection closes. "retry: 1000" has
  // the browser wait one second before it reconnects.
  std::string head = std::string("HTTP/1.1 200 OK\r\n") + kSecurityHeaders +
                     "Content-Type: text/event-stream\r\nConnection: close\r\n\r\nretry: 1000\n\n";
  if (!sendText(socket, head)) return;
  CTyEvent wakeup;
  {
    CTyLockGuard guard(m_lock);
    // Registered before the first snapshot is taken, so a change that comes right after the
    // snapshot finds this event and is not missed.
    m_wakeups.push_back(&wakeup);
  }
  m_streams.fetch_add(1);
  uint64_t since = 0;  // a new stream starts with the whole model
  SPageCopy copy;      // what this stream's page holds, so it gets only what changed of it
  while (!m_stopping.load()) {
    std::string json;
    uint64_t version = since;
    if (!m_app.performOnMain(
            [&] {
              json = modelSnapshotJson(m_app, since, copy);
              // Read in the same block as the snapshot, so both describe one state. Read later,
              // the version could include a change that the JSON lacks, and the next round would
              // skip it.
              version = modelVersion();
            },
            true))
      break;
    // A blank line ends an event in this format, so the JSON must stay on one line. Sending
    // happens on this thread, so a slow page does not hold up the main thread.
    if (m_stopping.load() || !sendText(socket, "data: " + json + "\n\n")) break;
    since = version;
    // Until the model changes; a comment line now and then finds a closed page.
    int waited = 0;
    bool changed = false;
    while (!m_stopping.load() && !changed) {
      changed = wakeup.wait(1);
      if (!changed && ++waited >= kHeartbeatSeconds) {
        waited = 0;
        if (!sendText(socket, ": ping\n\n")) break;
      }
    }
    // Still false only when the server is stopping or a ping could not be sent; a wake-up goes
    // round for the next snapshot.
    if (!changed) break;
  }
  {
    CTyLockGuard guard(m_lock);
    // The event lives on this stack, so its pointer must leave the list before the function
    // returns. Wake-ups are set under the same lock, so none can be using it after the erase.
    m_wakeups.erase(std::find(m_wakeups.begin(), m_wakeups.end(), &wakeup));
  }
  m_streams.fetch_sub(1);
}

}  // namespace ui
