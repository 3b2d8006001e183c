// The windows drawn for a person as a local web page. The page gets a snapshot of the model, then
// live changes over a server-sent event stream, and posts clicks and typing into the run loop's event
// queue: the path of the test driver, so modal runs, sheets and refusals behave the same for both.
//
// Who may use it: the server listens on 127.0.0.1 only. Each start makes a token of 16 bytes from the
// system's secure generator; the entry address "http://127.0.0.1:<port>/?t=<token>" is printed once on
// standard output and never logged. The entry request trades the token for a cookie (HttpOnly,
// SameSite=Strict) and a redirect to the page; every later request must carry that cookie. Every
// request must name the server as a page of its own does (Host "127.0.0.1:<port>" or
// "localhost:<port>", an Origin, when sent, "http://" and that host; a Sec-Fetch-Site, when sent,
// "same-origin" or "none"), so another page of this computer, on another port, can neither read nor
// act (DNS rebinding, cross-site requests). A refused request gets 403 and changes nothing.
//
// Paths: GET "/" (the page), "/app.js", "/app.css", "/images/<name>" (a bundled image, resources.h's
// bundledImage; 404 for any other name), "/snapshot" (the whole model as JSON), "/events"
// (the stream: the whole model first, then the windows that changed; a stream dropped and opened
// again starts with the whole model), POST "/event" (one user event as JSON: "type" of "click",
// "type", "select", "doubleClick", "close", "key", "expand", "step", "scroll", "edit", "divider",
// "rightClick", "viewKey", "check"; "window", "view", "text", "index", "value", and for an event on
// a table row "key", the row's key as the model gave it: the program drops the event when the row of
// that number no longer has that key). Answers carry a strict
// content security policy; the page sets every model text as text, never as markup.
//
// Threads: start, stop and the destructor run on the main thread; the server's own threads read
// requests and hand every look at the model to the main thread (in the common modes, so the page
// stays live during modal runs), so two tabs see one model and their events are serialised there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CTyCriticalSection.h"
#include "foundation/CTyEvent.h"
#include "foundation/EErrorCode.h"
#include "foundation/threads.h"
#include "net/CSocket.h"

namespace ui {

class Application;

class WebFrontEnd {
 public:
  explicit WebFrontEnd(Application& app);
  // Stops the server (stop()).
  ~WebFrontEnd();
  WebFrontEnd(const WebFrontEnd&) = delete;
  WebFrontEnd& operator=(const WebFrontEnd&) = delete;

  // Listens on 127.0.0.1 at the port (0: one the system chooses), makes the token and starts serving.
  // A failure (the port is taken) leaves nothing running. Main thread.
  void start(int port, EErrorCode& status);
  // Prints the entry address on standard output, once per start. Main thread.
  void printAddress();
  // The entry address with its token (for the caller that opens a browser, and for tests).
  std::string entryAddress() const;
  int port() const { return m_port; }
  // Ends the server: no new connections, every stream closed, every thread of it ended. Serves
  // hand-backs to the main thread meanwhile, so a request waiting on the model cannot hold it up.
  void stop();

  // Requests refused with 403 since start (for tests and the log).
  int64_t refusedRequests() const { return m_refused.load(); }
  // The number of event streams open now.
  int32_t openStreams() const { return m_streams.load(); }

 private:
  struct SConnection;
  class CStopFeedback;
  static void* acceptThread(void* self);
  static void* connectionThread(void* connection);
  void serve(SConnection& connection);
  void stream(SConnection& connection);
  bool tokenMatches(const std::string& candidate) const;
  void publish();

  Application& m_app;
  std::unique_ptr<CStopFeedback> m_feedback;
  CSocket m_listener;
  SThreadHandle* m_acceptThread = nullptr;
  std::string m_token;
  int m_port = 0;
  bool m_printed = false;
  int m_turnObserver = 0;
  uint64_t m_published = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int64_t> m_refused{0};
  std::atomic<int32_t> m_connections{0};
  std::atomic<int32_t> m_streams{0};
  CTyCriticalSection m_lock;              // guards m_wakeups
  std::vector<CTyEvent*> m_wakeups;       // one per open stream, set when the model changed
};

}  // namespace ui
