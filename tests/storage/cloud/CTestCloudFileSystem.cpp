/*
 * Provides an in-memory cloud service and a back end for it, so the shared cloud file system code
 * can be tested with failures at chosen points. A back-end hook first passes through begin(),
 * which counts the call and takes the next scripted fault; most then send a real HTTP request
 * through exchange() to the loopback peer. Uploads and downloads reach the store through the peer,
 * while listings, folders, deletes, moves and copies use a "/ping" request and then work on the
 * store directly. Store, peer and back end are used from several threads, so each guards its state
 * with its own lock.
 */
#include "tests/storage/cloud/CTestCloudFileSystem.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "net/urlcoding.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificateAuthority.h"

namespace cloudtest {

namespace {

// Copies by length, not up to the first zero byte, so file contents and names come through whole.
std::string text(const TString& value) { return std::string(value.data(), static_cast<size_t>(value.length())); }

// "/a/b" gives "/a", and "/a" gives "/". The root is its own parent, so callers that walk or
// compare paths must treat "/" separately.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The character after the folder's name must be a slash: "/ab" starts with "/a", but its third
// character is "b", so it is not below it. The root needs its own rule because its name already
// ends in the slash. A path is not below itself.
bool isBelow(const std::string& path, const std::string& folder) {
  if (folder == "/") return path != "/";
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The path part of a storage URL, "/" for the root.
std::string pathPart(const TString& url) {
  std::string path = text(urlPath(url));
  if (path.empty()) path = "/";
  // Store keys have no trailing slash, so "/a/" must become "/a" to be found. The length check
  // keeps "/" from becoming empty.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// ---- the store --------------------------------------------------------------------------------------

CTestCloudStore::CTestCloudStore() {
  // put() refuses an item whose parent is missing, so without this entry nothing could be stored.
  // The id must match the one rootFolderId() returns.
  SStoredItem root;
  root.type = node_folder;
  root.id = "root";
  m_items["/"] = root;
}

bool CTestCloudStore::exists(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_items.count(path) != 0;
}

// Hands out a copy made under the lock, so the caller can go on using it while other threads
// change the store. On false, item is left as it was.
bool CTestCloudStore::get(const std::string& path, SStoredItem& item) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_items.find(path);
  if (found == m_items.end()) return false;
  item = found->second;
  return true;
}

// Returns the item's id, or an empty string when the parent does not exist. Overwriting keeps the
// id, as the later checks of path against id rely on.
std::string CTestCloudStore::put(const std::string& path, ENodeType type, const std::string& content) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_items.count(parentOf(path))) return std::string();
  SStoredItem& item = m_items[path];
  // The lookup above creates a missing entry with an empty id, which is how a new item is told
  // from an overwritten one.
  if (item.id.empty()) item.id = "id" + std::to_string(m_nextId++);
  item.type = type;
  item.content = content;
  item.mtime = time(nullptr);
  return item.id;
}

// Takes the item with everything below it. The root itself stays, so removing "/" empties the
// store but keeps it usable; an unknown path changes nothing.
void CTestCloudStore::remove(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_items.begin(); it != m_items.end();) {
    if (it->first != "/" && (it->first == path || isBelow(it->first, path))) it = m_items.erase(it);
    else ++it;
  }
}

void CTestCloudStore::move(const std::string& from, const std::string& to, bool copy) {
  std::lock_guard<std::mutex> guard(m_lock);
  // The affected entries are copied out first, because the map must not be changed while it is
  // being searched.
  std::vector<std::pair<std::string, SStoredItem>> moving;
  for (auto& [path, item] : m_items)
    if (path == from || isBelow(path, from)) moving.emplace_back(path, item);
  if (!copy) {
    for (auto& [path, item] : moving) m_items.erase(path);
  }
  for (auto& [path, item] : moving) {
    // A move keeps each id and a copy hands out new ones, so one id never names two paths.
    SStoredItem placed = item;
    if (copy) placed.id = "id" + std::to_string(m_nextId++);
    // Swaps the leading part of the path: moving "/a" to "/b" turns "/a/x" into "/b" plus "/x".
    // For the item itself the rest is empty.
    m_items[to + path.substr(from.size())] = placed;
  }
}

// Direct children only, each with the last part of its path as the name. The root passes neither
// test for its own listing, although it is its own parent.
std::vector<std::pair<std::string, SStoredItem>> CTestCloudStore::children(const std::string& folder) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::pair<std::string, SStoredItem>> found;
  for (auto& [path, item] : m_items) {
    if (!isBelow(path, folder) || parentOf(path) != folder) continue;
    found.emplace_back(path.substr(path.rfind('/') + 1), item);
  }
  return found;
}

// Searches all items for the id. An unknown id gives an empty string, which equals no parent path,
// so the hooks' parent checks fail on it.
std::string CTestCloudStore::pathOf(const std::string& id) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& [path, item] : m_items)
    if (item.id == id) return path;
  return std::string();
}

// Only notes the target path; no file exists until the last chunk arrives. Items and sessions draw
// on the same counter, so their numbers do not repeat either.
std::string CTestCloudStore::startSession(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_lock);
  const std::string name = "s" + std::to_string(m_nextId++);
  m_sessions[name].path = path;
  return name;
}

// Accepts bytes at or before the end of what is held, so a client may send a part again after a
// broken connection. Returns false for an unknown session or a gap.
bool CTestCloudStore::storeChunk(const std::string& session, int64_t offset, const std::string& bytes, bool last) {
  std::string path;
  std::string content;
  {
    // The lock ends with this block because put() takes the same mutex, which a thread may not
    // lock twice. Path and content are copied out for that reason.
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sessions.find(session);
    if (found == m_sessions.end()) return false;
    SSession& s = found->second;
    const int64_t held = static_cast<int64_t>(s.bytes.size());
    if (offset > held) return false;
    // Counts bytes sent again. With 10 held, a chunk of 8 at offset 6 adds min(4, 8) = 4; the
    // buffer then grows to 14 and the 8 bytes are written from position 6.
    m_duplicates += std::min<int64_t>(held - offset, static_cast<int64_t>(bytes.size()));
    if (offset + static_cast<int64_t>(bytes.size()) > held) s.bytes.resize(static_cast<size_t>(offset) + bytes.size());
    s.bytes.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    if (!last) return true;
    s.complete = true;
    path = s.path;
    content = s.bytes;
  }
  put(path, node_file, content);
  return true;
}

// An unknown session reports -1 held bytes, one that has been started but has no data reports 0.
void CTestCloudStore::sessionState(const std::string& session, int64_t& held, bool& complete) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto found = m_sessions.find(session);
  held = found == m_sessions.end() ? -1 : static_cast<int64_t>(found->second.bytes.size());
  complete = found != m_sessions.end() && found->second.complete;
}

int64_t CTestCloudStore::duplicateBytes() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_duplicates;
}

// ---- the peer ---------------------------------------------------------------------------------------

namespace {

// One connection, plain or TLS, read in short polls so the peer's end is seen.
struct SStream {
  int fd = -1;
  SSL* ssl = nullptr;
  std::atomic<bool>* stop = nullptr;

  // Appends what arrives to `into`; false when the connection ended or the peer stops.
  bool readMore(std::string& into) {
    char buffer[65536];
    for (;;) {
      // Looked at before each wait of at most 100 ms, so an idle connection ends soon after the
      // peer is told to stop.
      if (stop->load()) return false;
      // TLS may have decrypted more than the last read took. Those bytes no longer show on the
      // socket, so polling for them could wait for data that is already here.
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0) return false;
        if (ready == 0) continue;
      }
      const int n = ssl ? SSL_read(ssl, buffer, sizeof buffer) : static_cast<int>(recv(fd, buffer, sizeof buffer, 0));
      if (n <= 0) return false;
      into.append(buffer, static_cast<size_t>(n));
      return true;
    }
  }
  bool write(const std::string& bytes) {
    return ssl ? testsupport::tlsWriteAll(ssl, bytes.data(), bytes.size())
               : testsupport::sendAllBytes(fd, bytes.data(), bytes.size());
  }
};

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Undoes the encoding the hooks apply to X-Path, which lets a path hold characters that a header
// line could not carry.
std::string decoded(const std::string& value) {
  TString out;
  EErrorCode status;
  urlDecode(TString(value.c_str()), out, status);
  return text(out);
}

}  // namespace

// State shared by the connection handlers: lock guards tokens, and stop is atomic so that it can
// be read without it. Only one of plain and tls is set, depending on the constructor's flag.
struct CTestCloudPeer::SImpl {
  SImpl(CTestCloudStore& s, CTestCloudPeer& p) : store(s), peer(p) {}
  CTestCloudStore& store;
  CTestCloudPeer& peer;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> tokens;
  std::unique_ptr<testsupport::CLoopbackServer> plain;
  std::unique_ptr<testsupport::CTlsTestServer> tls;

  void serve(SStream stream);
  // Answers one request: the code and body of the answer.
  void answer(const std::string& method, const std::string& target, std::map<std::string, std::string>& headers,
              const std::string& body, int& code, std::string& reply);
};

// Serves requests on one connection until the client leaves, the peer stops or a fault ends it.
// The X-Action header chooses the fault, and the place of each return decides what the store has
// seen by then: nothing for cut-before and drop, part of a chunk for cut-within, the whole request
// for cut-after.
void CTestCloudPeer::SImpl::serve(SStream stream) {
  peer.m_connections++;
  // Holds bytes that were read beyond the current request; they are the start of the next one, so
  // the buffer lives as long as the connection.
  std::string pending;
  for (;;) {
    size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos)
      if (!stream.readMore(pending)) return;
    const std::string head = pending.substr(0, headEnd);
    pending.erase(0, headEnd + 4);

    std::map<std::string, std::string> headers;
    std::string method, target;
    size_t start = 0;
    bool first = true;
    // After the last line start is one past the end of the head, which stops the loop.
    while (start <= head.size()) {
      size_t end = head.find('\n', start);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = end + 1;
      if (first) {
        first = false;
        // For "PUT /chunk HTTP/1.1" the spaces are at 3 and 10, so the method is the first 3
        // characters and the target the 6 from position 4.
        const size_t a = line.find(' ');
        const size_t b = line.find(' ', a + 1);
        method = line.substr(0, a);
        target = line.substr(a + 1, b - a - 1);
        continue;
      }
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Names are stored in lower case, so the lookups below must be written that way too. A
      // repeated header keeps its last value.
      headers[lower(line.substr(0, colon))] = value;
    }
    // Recorded before any fault is applied, so tokens() also shows the requests that were cut off
    // or dropped.
    if (headers.count("authorization")) {
      std::lock_guard<std::mutex> guard(lock);
      tokens.push_back(headers["authorization"]);
    }
    const std::string action = headers["x-action"];
    const size_t length = headers.count("content-length") ? std::stoul(headers["content-length"]) : 0;
    if (action == "cut-before") return;
    size_t wanted = length;
    // Only the given number of body bytes is waited for. The prefix "cut-within:" is 11 characters
    // long, and the count follows it.
    if (action.rfind("cut-within:", 0) == 0) wanted = std::stoul(action.substr(11));
    while (pending.size() < wanted)
      if (!stream.readMore(pending)) return;
    std::string body = pending.substr(0, wanted);
    pending.erase(0, wanted);
    if (action.rfind("cut-within:", 0) == 0) {
      // Part of a chunk reaches the store, then the connection breaks.
      store.storeChunk(headers["x-session"], std::stoll(headers["x-offset"]), body, false);
      return;
    }
    // The body has been read in full, but neither the store nor the client learns of it.
    if (action == "drop") return;
    int code = 200;
    std::string reply;
    answer(method, target, headers, body, code, reply);
    // The store has already changed, yet the client sees the same broken connection as with drop.
    // This is the case where a blind repeat would do the work twice.
    if (action == "cut-after") return;
    std::string response = "HTTP/1.1 " + std::to_string(code) + (code == 200 ? " OK" : " Failed") +
                           "\r\nContent-Length: " + std::to_string(reply.size()) + "\r\n";
    // close announces the end in the answer. idle-close ends the connection without a word, so the
    // client finds out when it next uses it.
    if (action == "close") response += "Connection: close\r\n";
    response += "\r\n" + reply;
    if (!stream.write(response)) return;
    if (action == "close" || action == "idle-close") return;
  }
}

// The code stays at the 200 set by serve() unless a branch changes it. The headers are not const
// because looking up a missing one adds an empty entry.
void CTestCloudPeer::SImpl::answer(const std::string& method, const std::string& target,
                                   std::map<std::string, std::string>& headers, const std::string& body, int& code,
                                   std::string& reply) {
  const std::string path = decoded(headers["x-path"]);
  // Changes nothing: hooks that work on the store directly use it to send their token and fault
  // over a real connection.
  if (target == "/ping") return;
  if (target == "/start") {
    reply = store.startSession(path);
    return;
  }
  if (target == "/chunk") {
    if (!store.storeChunk(headers["x-session"], std::stoll(headers["x-offset"]), body, headers["x-last"] == "1")) {
      code = 400;
      reply = "gap in the upload";
    }
    return;
  }
  if (target == "/status") {
    int64_t held = -1;
    bool complete = false;
    store.sessionState(headers["x-session"], held, complete);
    // Two numbers with a space between, such as "14 0"; reconnectUpload() parses this form.
    reply = std::to_string(held) + " " + (complete ? "1" : "0");
    return;
  }
  if (target == "/file" && method == "PUT") {
    if (store.put(path, node_file, body).empty()) {
      code = 409;
      reply = "no parent";
    }
    return;
  }
  if (target == "/download") {
    SStoredItem item;
    // A folder is answered like a missing file, since only files have content to send.
    if (!store.get(path, item) || item.type != node_file) {
      code = 404;
      return;
    }
    reply = item.content;
    return;
  }
  code = 404;
}

CTestCloudPeer::CTestCloudPeer(CTestCloudStore& store, bool tls) : m_impl(new SImpl(store, *this)) {
  // The handlers capture the plain pointer to the state, so it must outlive both servers; the
  // destructor takes care of that order.
  SImpl* impl = m_impl.get();
  if (tls) {
    impl->tls = std::make_unique<testsupport::CTlsTestServer>("127.0.0.1", [impl](SSL* ssl, int fd) {
      impl->serve(SStream{fd, ssl, &impl->stop});
    });
    m_port = impl->tls->port();
  } else {
    impl->plain = std::make_unique<testsupport::CLoopbackServer>(
        "127.0.0.1", [impl](int fd) { impl->serve(SStream{fd, nullptr, &impl->stop}); });
    m_port = impl->plain->port();
  }
}

CTestCloudPeer::~CTestCloudPeer() {
  // The flag goes first, so handlers waiting in readMore() return at their next poll. The servers
  // are then destroyed while the flag, the lock and the token list still exist.
  m_impl->stop = true;
  m_impl->plain.reset();
  m_impl->tls.reset();
}

std::vector<std::string> CTestCloudPeer::tokens() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->tokens;
}

// ---- the pool ---------------------------------------------------------------------------------------

CTestCloudNetworkConnections::~CTestCloudNetworkConnections() {
  // Sessions are closed here, before this class's own members go. A destructor has nobody to
  // report to, so the status is dropped.
  EErrorCode ignored;
  CHttpNetworkConnections::closeSessions(ignored);
}

void CTestCloudNetworkConnections::authorize(EErrorCode& status) {
  // Each sign-in gives a new token, "token1", then "token2", so the peer's token list shows which
  // sign-in a request belongs to.
  const int n = ++m_authorizations;
  CTyLockGuard guard(m_lock);
  m_accessToken = TString("token%d", n);
  status.clear();
}

void CTestCloudNetworkConnections::forgetToken() {
  CTyLockGuard guard(m_lock);
  m_accessToken = TString();
}


// ---- the back-end -----------------------------------------------------------------------------------

CTestCloudFileSystem::CTestCloudFileSystem(CTestCloudStore& store, int32_t chunk, int32_t threshold)
    : m_pool(this), m_store(store), m_chunk(chunk), m_threshold(threshold) {}

CTestCloudFileSystem::~CTestCloudFileSystem() {
  // The background check uses this object; it must end before the members go.
  EErrorCode ignored;
  m_asyncStat.waitIfStarted(ignored);
}

void CTestCloudFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  // The base class takes the location first; then the pool gets the TLS choice and requests are
  // directed at the location's server, the test peer. m_btls must be set before this call.
  CGoogleDriveFileSystem::setup(location, user, password);
  m_pool.m_btls = m_btls;
  m_apiHost = location.server();
}

void CTestCloudFileSystem::destroy(EErrorCode& status) {
  // Runs before the base class tears anything down, so a test can look at the object while it is
  // still whole.
  if (m_onDestroy) m_onDestroy();
  CGoogleDriveFileSystem::destroy(status);
}

CBaseFileSystem* CTestCloudFileSystem::clone() {
  auto* copy = new CTestCloudFileSystem(m_store, m_chunk, m_threshold);
  // Set before setup(), which passes it on to the pool. The clone shares the store, but scripted
  // faults, actions and counters are not handed over.
  copy->m_btls = m_btls;
  copy->setup(CStorageLocation(m_location), m_user, m_password);
  return copy;
}

// Faults queue up per hook and each call of that hook takes one, so scripting two makes the first
// two calls fail and the third succeed, if both are failing kinds.
void CTestCloudFileSystem::script(const std::string& hook, const SFault& fault) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_faults[hook].push_back(fault);
}

int CTestCloudFileSystem::calls(const std::string& hook) {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls[hook];
}

// Clears the counters and the chunk list only; queued faults and hook actions stay in force.
void CTestCloudFileSystem::resetCalls() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calls.clear();
  m_chunks.clear();
}

// Unlike a fault, an action is not used up: it runs at every call of the hook until it is
// replaced. An empty function turns it off.
void CTestCloudFileSystem::setHookAction(const std::string& hook, std::function<void()> action) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_actions[hook] = std::move(action);
}

// Adds a name to the listing without putting an item in the store, for names that a listing may
// show but put() would not produce.
void CTestCloudFileSystem::addListedName(const std::string& folder, const std::string& name) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_listedNames[folder].push_back(name);
}

// Returns -1 for a handle that is not found, so it differs from an empty buffer's 0.
int64_t CTestCloudFileSystem::bufferedBytes(int32_t handle) {
  CAutoRefPtr<SCBFileHandle> file;
  EErrorCode status;
  if (m_fileHandles.provideHandle(handle, file, status) != handle_found) return -1;
  return file->buffer.length();
}

// Sends what the handle has buffered at once, whatever its size, and marks it as the last part on
// request. The node and id that come back are not needed here.
void CTestCloudFileSystem::sendChunk(int32_t handle, bool last, EErrorCode& status) {
  CAutoRefPtr<SCBFileHandle> file;
  if (m_fileHandles.provideHandle(handle, file, status) != handle_found) return;
  SNode node;
  TString id;
  uploadBufferedChunk(*file, last, node, id, status);
}

void CTestCloudFileSystem::testFileSystem(EErrorCode& status) {
  // Counted before the refusal, so refused tests are included.
  ++m_tests;
  if (m_bfailTest) {
    status.setFailure("the test service refuses the first-use test");
    return;
  }
  CGoogleDriveFileSystem::testFileSystem(status);
}

std::vector<std::pair<int64_t, int64_t>> CTestCloudFileSystem::chunks() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_chunks;
}

// Common entry of the hooks. False means the scripted failure is already in status and the hook
// must return before it sends anything; other kinds of fault are handed back for exchange() or
// lostAnswer() to act on.
bool CTestCloudFileSystem::begin(const char* hook, SFault& fault, EErrorCode& status) {
  // Copied under the lock but run after it is released, so an action may itself call script() or
  // calls() without blocking on m_lock.
  std::function<void()> action;
  fault = SFault();
  fault.kind = fault_none;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_calls[hook];
    auto found = m_actions.find(hook);
    if (found != m_actions.end()) action = found->second;
    auto& queue = m_faults[hook];
    if (!queue.empty()) {
      fault = queue.front();
      queue.pop_front();
    }
  }
  if (action) action();
  // Cleared after the action, so the hook starts with a clean status whatever the caller passed
  // in.
  status.clear();
  if (fault.kind != fault_fail) return true;
  status.setFailure(fault.message.c_str());
  status.m_bNetwork = fault.network;
  status.m_bRelogin = fault.relogin;
  if (fault.relogin) {
    // As a service's answer check does: a refused token is forgotten, the next request gets a new one.
    m_pool.forgetToken();
  }
  return false;
}

void CTestCloudFileSystem::exchange(CHttpDialog* dialog, const char* method, const char* endpoint, const SFault& fault,
                                    const TString& headers, const TString& body, bool readBody, EErrorCode& status) {
  // Asked for with every request, so the first one after forgetToken() goes out with a new token.
  const TString token = m_pool.accessToken(status);
  if (status.isFailure()) return;
  // The header lines are joined by "\r\n" with none at the end, which is why each addition below
  // starts with one.
  TString extra("Authorization: Bearer %s", token.c_str());
  switch (fault.kind) {
    case fault_closeHeader: extra += "\r\nX-Action: close"; break;
    case fault_drop: extra += "\r\nX-Action: drop"; break;
    case fault_idleClose: extra += "\r\nX-Action: idle-close"; break;
    case fault_cutBefore: extra += "\r\nX-Action: cut-before"; break;
    case fault_cutWithin: extra.appendFormat("\r\nX-Action: cut-within:%lld", static_cast<long long>(fault.cut)); break;
    case fault_cutAfter: extra += "\r\nX-Action: cut-after"; break;
    default: break;
  }
  if (!headers.isEmpty()) extra += "\r\n" + headers;
  dialog->request(m_apiHost, method, endpoint, extra, body, readBody, status);
  if (status.isFailure()) return;
  // request() may succeed with any status code, so an answer other than 200 is turned into a
  // failure here.
  if (dialog->m_response.m_statusCode != 200) {
    status.setFailuref("test peer answered %d to %s", dialog->m_response.m_statusCode, endpoint);
  }
}

// For the case where the service did the work but its answer was lost. Hooks call it last, when
// the store has changed, and it reports a network failure; an earlier failure is left as it is.
void CTestCloudFileSystem::lostAnswer(const SFault& fault, EErrorCode& status) {
  if (fault.kind != fault_failAfter || status.isFailure()) return;
  status.setFailure("connection lost after the request took effect");
  status.m_bNetwork = true;
}

// Fills in the item as the store now has it. If the path does not exist, node and id are left
// untouched.
void CTestCloudFileSystem::describe(const std::string& path, SNode& node, TString& id) {
  SStoredItem item;
  if (!m_store.get(path, item)) return;
  node = SNode{item.type, item.mtime, static_cast<int64_t>(item.content.size()), 0};
  id = item.id.c_str();
}

// Lists in pages, with the index of the next child as the page token. With 5 children and a page
// size of 2 the calls return items 0-1 with token "2", items 2-3 with token "4", then item 4 with
// complete set.
void CTestCloudFileSystem::fillCacheFolder(CHttpDialog* dialog, const TString& path, const TString&,
                                           map<TString, SCBItem>& items, bool* complete, TString& pageToken,
                                           EErrorCode& status) {
  SFault fault;
  if (!begin("fillCacheFolder", fault, status)) return;
  exchange(dialog, "GET", "/ping", fault, TString(), TString(), true, status);
  if (status.isFailure()) return;
  const std::string folder = pathPart(path);
  auto children = m_store.children(folder);
  const size_t first = pageToken.isEmpty() ? 0 : static_cast<size_t>(atol(pageToken.c_str()));
  const size_t end = std::min(children.size(), first + static_cast<size_t>(m_pageSize));
  for (size_t i = first; i < end; ++i) {
    const auto& [name, stored] = children[i];
    SCBItem* item = listedItem(items, TString::fromBytes(name.data(), static_cast<int32_t>(name.size())), path);
    // listedItem() can decline a name by returning null; the name is then skipped and the rest of
    // the page still counts.
    if (!item) continue;
    item->node = SNode{stored.type, stored.mtime, static_cast<int64_t>(stored.content.size()), 0};
    item->id = stored.id.c_str();
  }
  // Extra names come with the first page only, or each further page would list them again.
  if (first == 0) {
    std::vector<std::string> extra;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      extra = m_listedNames[folder];
    }
    for (const std::string& name : extra) {
      SCBItem* item = listedItem(items, TString::fromBytes(name.data(), static_cast<int32_t>(name.size())), path);
      if (item) item->node.type = node_file;
    }
  }
  // The items are already filled in, but neither complete nor the token is set, as when the answer
  // was lost on its way.
  if (fault.kind == fault_failAfter) {
    lostAnswer(fault, status);
    return;
  }
  if (end >= children.size()) *complete = true;
  else pageToken = TString("%zu", end);
}

void CTestCloudFileSystem::rootFolderId(TString& id, EErrorCode& status) {
  id = "root";
  status.clear();
}

// The false argument leaves the body unread on the connection, where continueDownload() fetches it
// piece by piece. The same dialog must therefore be used until closeDownload().
void CTestCloudFileSystem::openDownload(CHttpDialog* dialog, const TString& path, const TString&, EErrorCode& status) {
  SFault fault;
  if (!begin("openDownload", fault, status)) return;
  exchange(dialog, "GET", "/download", fault, "X-Path: " + urlEncodeComponent(TString(pathPart(path).c_str())),
           TString(), false, status);
}

void CTestCloudFileSystem::continueDownload(CHttpDialog* dialog, const TString&, int32_t size, TString& data, bool* end,
                                            EErrorCode& status) {
  SFault fault;
  if (!begin("continueDownload", fault, status)) return;
  bool finished = false;
  dialog->readBodyData(data, size, finished, status);
  *end = finished;
}

void CTestCloudFileSystem::closeDownload(CHttpDialog*, bool finished, EErrorCode& status) {
  SFault fault;
  if (!begin("closeDownload", fault, status)) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // begin() has already counted the plain name; these two tell whether the download was read to
    // its end or given up.
    m_calls[finished ? "closeDownload:finished" : "closeDownload:unfinished"]++;
  }
  // The rest of an unread answer would stand in front of the next request.
  if (!finished) m_pool.closeThreadSession(status);
  // A failure to close the session does not make the finished hook fail.
  status.clear();
}

void CTestCloudFileSystem::uploadFile(CHttpDialog* dialog, const SCBPlace& place, const TString& data, SCBItem& made,
                                      EErrorCode& status) {
  const TString& path = place.path;
  const TString& parentId = place.parentId;
  SNode& node = made.node;
  TString& id = made.id;
  SFault fault;
  if (!begin("uploadFile", fault, status)) return;
  const std::string file = pathPart(path);
  // The id the caller remembered must name the folder the path lies in, so a stale or mixed-up id
  // shows up as a failure and not as a file in the wrong place.
  if (m_store.pathOf(text(parentId)) != parentOf(file)) {
    status.setFailuref("parent id %s does not name the folder of %s", parentId.c_str(), path.c_str());
    return;
  }
  exchange(dialog, "PUT", "/file", fault, "X-Path: " + urlEncodeComponent(TString(file.c_str())), data, true, status);
  if (status.isFailure()) return;
  // Read back after the request, because the store assigns the id and the time when the file
  // arrives.
  describe(file, node, id);
  lostAnswer(fault, status);
}

void CTestCloudFileSystem::startUpload(CHttpDialog* dialog, const TString& path, const TString&,
                                       const TString& parentId, TString& session, EErrorCode& status) {
  SFault fault;
  if (!begin("startUpload", fault, status)) return;
  const std::string file = pathPart(path);
  if (m_store.pathOf(text(parentId)) != parentOf(file)) {
    status.setFailuref("parent id %s does not name the folder of %s", parentId.c_str(), path.c_str());
    return;
  }
  exchange(dialog, "POST", "/start", fault, "X-Path: " + urlEncodeComponent(TString(file.c_str())), TString(), true,
           status);
  if (status.isFailure()) return;
  // The answer's body is the session's name, which later chunks send back as X-Session.
  session = dialog->m_response.m_body;
  lostAnswer(fault, status);
}

void CTestCloudFileSystem::uploadChunk(CHttpDialog* dialog, SCBChunk& chunk, SCBItem& made, EErrorCode& status) {
  SFault fault;
  if (!begin("uploadChunk", fault, status)) return;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Noted before the request, so chunks() also lists those whose request then broke; a chunk
    // refused by begin() is not in it.
    m_chunks.emplace_back(chunk.offset, chunk.data.length());
  }
  TString headers("X-Session: %s\r\nX-Offset: %lld\r\nX-Last: %d", chunk.session.c_str(),
                  static_cast<long long>(chunk.offset), chunk.last ? 1 : 0);
  exchange(dialog, "PUT", "/chunk", fault, headers, chunk.data, true, status);
  if (status.isFailure()) return;
  // The file appears in the store only with the last chunk, so there is nothing to describe
  // earlier.
  if (chunk.last) describe(pathPart(chunk.path), made.node, made.id);
  lostAnswer(fault, status);
}

void CTestCloudFileSystem::reconnectUpload(CHttpDialog* dialog, const SCBChunk& chunk, int64_t& held, bool& finished,
                                           SCBItem& made, EErrorCode& status) {
  SFault fault;
  if (!begin("reconnectUpload", fault, status)) return;
  exchange(dialog, "GET", "/status", fault, TString("X-Session: %s", chunk.session.c_str()), TString(), true, status);
  if (status.isFailure()) return;
  // Lets a test make the service claim any number of held bytes, whatever the session really has.
  if (fault.kind == fault_report) {
    held = fault.cut;
    return;
  }
  long long count = -1;
  int complete = 0;
  sscanf(dialog->m_response.m_body.c_str(), "%lld %d", &count, &complete);
  // As a service that answers "nothing yet" without a count.
  if (count > 0) held = count;
  // Both must hold: the session has received its final chunk, and the chunk being recovered is
  // that one. Only then is there a file to describe, and nothing is left to send.
  if (complete && chunk.last) {
    finished = true;
    describe(pathPart(chunk.path), made.node, made.id);
  }
}

void CTestCloudFileSystem::createFolderItem(CHttpDialog* dialog, const SCBPlace& place, SCBItem& made,
                                            bool& alreadyExisted, EErrorCode& status) {
  const TString& path = place.path;
  const TString& parentId = place.parentId;
  SNode& node = made.node;
  TString& id = made.id;
  SFault fault;
  if (!begin("createFolderItem", fault, status)) return;
  const std::string folder = pathPart(path);
  if (m_store.pathOf(text(parentId)) != parentOf(folder)) {
    status.setFailuref("parent id %s does not name the folder of %s", parentId.c_str(), path.c_str());
    return;
  }
  exchange(dialog, "POST", "/ping", fault, TString(), TString(), true, status);
  if (status.isFailure()) return;
  // An existing folder is not an error: it is left alone, reported through alreadyExisted, and
  // described with the id it already has.
  alreadyExisted = m_store.exists(folder);
  if (!alreadyExisted) m_store.put(folder, node_folder, std::string());
  describe(folder, node, id);
  lostAnswer(fault, status);
}

void CTestCloudFileSystem::deleteItem(CHttpDialog* dialog, const TString& path, const TString& id, bool isFile,
                                      bool& finished, map<TString, SCBItem>&, EErrorCode& status) {
  SFault fault;
  if (!begin("deleteItem", fault, status)) return;
  // Callers may give only the id; the path is then looked up from it. Either way the check below
  // requires that path and id belong together.
  const std::string item = path.isEmpty() ? m_store.pathOf(text(id)) : pathPart(path);
  SStoredItem stored;
  if (!m_store.get(item, stored) || stored.id != text(id)) {
    status.setFailuref("no item with id %s at %s", id.c_str(), path.c_str());
    return;
  }
  exchange(dialog, "DELETE", "/ping", fault, TString(), TString(), true, status);
  if (status.isFailure()) return;
  // With m_bunfinishedFileDelete set, deleting a file succeeds but reports more work to do, and
  // the file stays in the store.
  finished = !(isFile && m_bunfinishedFileDelete);
  if (!isFile && m_deleteStep > 0) {
    // Piece by piece, as a service that deletes a folder's contents in batches: the folder itself goes
    // with the call that finds it empty.
    auto children = m_store.children(item);
    for (int i = 0; i < m_deleteStep && i < static_cast<int>(children.size()); ++i)
      m_store.remove(item + "/" + children[i].first);
    // Judged by the children found at the start of this call. With 5 children and a step of 2,
    // three calls remove 2, 2 and 1, and the fourth finds none and removes the folder.
    finished = children.empty();
  }
  if (finished) m_store.remove(item);
  lostAnswer(fault, status);
}

void CTestCloudFileSystem::moveItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                                    const TString& sourceId, const TString&, const TString& destinationParentId,
                                    EErrorCode& status) {
  SFault fault;
  if (!begin("moveItem", fault, status)) return;
  const std::string from = pathPart(source), to = pathPart(destination);
  SStoredItem stored;
  // Checks both ends: the source's id must match what is stored, and the new parent's id must name
  // the folder of the destination path.
  if (!m_store.get(from, stored) || stored.id != text(sourceId) ||
      m_store.pathOf(text(destinationParentId)) != parentOf(to)) {
    status.setFailuref("ids do not match the move of %s", source.c_str());
    return;
  }
  exchange(dialog, "POST", "/ping", fault, TString(), TString(), true, status);
  if (status.isFailure()) return;
  // Everything below a folder moves along and keeps its ids, so ids remembered by the caller
  // remain valid under the new path.
  m_store.move(from, to, false);
  lostAnswer(fault, status);
}

void CTestCloudFileSystem::copyItem(CHttpDialog* dialog, const TString& source, const TString& destination,
                                    const TString& sourceId, const TString&, const TString& destinationParentId,
                                    EErrorCode& status) {
  SFault fault;
  if (!begin("copyItem", fault, status)) return;
  const std::string from = pathPart(source), to = pathPart(destination);
  SStoredItem stored;
  if (!m_store.get(from, stored) || stored.id != text(sourceId) ||
      m_store.pathOf(text(destinationParentId)) != parentOf(to)) {
    status.setFailuref("ids do not match the copy of %s", source.c_str());
    return;
  }
  exchange(dialog, "POST", "/ping", fault, TString(), TString(), true, status);
  if (status.isFailure()) return;
  // The true makes this a copy: the source stays, and each copied item gets an id of its own.
  m_store.move(from, to, true);
  lostAnswer(fault, status);
}

}  // namespace cloudtest
