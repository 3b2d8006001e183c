/*
 * Plays the daemon's side of the protocol inside the test process. One thread accepts connections
 * and starts a worker for each; the worker runs serve(), which reads a frame, acts on its
 * identifier and answers, until the peer leaves or a step fails. Login tickets and session secrets
 * live in the worker, so they belong to one connection. Settings, keys and the record of what was
 * received are shared, and m_lock guards them between the workers and the test's own calls. The
 * destructor stops and joins the threads.
 */
#include "tests/support/DaemonFakeWardend.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "foundation/crypto.h"
#include "protocol/loginsignature.h"
#include "protocol/answercommands.h"
#include "protocol/logincommands.h"
#include "protocol/requestcommands.h"

namespace testsupport {

namespace {

// Reads one whole frame. The fake reads frames itself rather than through the factory table, which
// it must leave as the application has it (identifier 0 only) when it runs in the application's tests.
bool receiveFrame(CSocket& socket, int& id, std::string& frame) {
  uint8_t header[kCommandHeaderSize];
  EErrorCode status;
  socket.receive(header, sizeof header, status);
  if (status.isFailure()) return false;
  // Bytes 5 to 8 hold the size word, lowest byte first. The decoded size includes the header,
  // hence the bounds check before anything is resized or subtracted.
  const uint32_t word = static_cast<uint32_t>(header[5]) | static_cast<uint32_t>(header[6]) << 8 |
                        static_cast<uint32_t>(header[7]) << 16 | static_cast<uint32_t>(header[8]) << 24;
  const uint32_t size = decodeSizeWord(word);
  if (size < kCommandHeaderSize || size > kMaxCommandSize) return false;
  frame.assign(reinterpret_cast<const char*>(header), sizeof header);
  frame.resize(size);
  if (size > kCommandHeaderSize) {
    socket.receive(frame.data() + kCommandHeaderSize, static_cast<int>(size - kCommandHeaderSize), status);
  }
  id = header[2];
  return status.isSuccess();
}

// The request of the frame, in its owning form; null when the frame does not read as one.
template <class TRequest>
std::unique_ptr<TOwnedCommand<TRequest>> readRequest(CSocket* socket, const std::string& frame) {
  auto request = std::make_unique<TOwnedCommand<TRequest>>(socket);
  // The frame is only borrowed for this call; the owning form keeps its own values, so the request
  // outlives it.
  if (!request->read(reinterpret_cast<const uint8_t*>(frame.data()), frame.size())) return nullptr;
  return request;
}

TString sha256(const TString& text) {
  TString digest;
  EErrorCode status;
  sha256Buffer(text.data(), static_cast<uint32_t>(text.length()), digest, status);
  return digest;
}

// Makes a new cipher instance for each call, so the two fields of a login are decrypted
// independently, each from the same starting state. When no instance can be made the result is
// empty.
TString decryptWith(const TString& secret, const TString& cipher) {
  EErrorCode status;
  SAesCtrInstance* instance = nullptr;
  createAesCtrInstance(secret, 0, false, instance, status);
  TString out;
  if (instance) aesCtrProcess(instance, cipher, out, status);
  delete instance;
  return out;
}

// Turns an answer into a refusal when the test named its identifier. It has to run after the
// normal fields are filled and before send(). Level 2 is the lowest that CDaemonClient::login()
// takes as a failure.
template <class TAnswer>
void refuseIf(int failAnswer, TAnswer& answer) {
  if (failAnswer == TAnswer::kIdentifier) {
    answer.m_level = 2;
    answer.m_message = "refused by the fake";
  }
}

}  // namespace

CFakeWardend::CFakeWardend(const char* address, const TString& user, const TString& password,
                           const TString& privateKey, const TString& publicKey)
    : m_user(user), m_password(password), m_privateKey(privateKey), m_publicKey(publicKey), m_listener(0) {
  // A time-out of 0 binds and listens, then gives up waiting at once: the port is known before the
  // accept thread starts.
  EErrorCode status;
  m_listener.prepareListening(address, 0, nullptr, status);
  CSocket ignored(0);
  if (status.isSuccess()) m_listener.listen(ignored, nullptr, status);
  m_port = m_listener.localPort();
  // A short time-out from here on makes listen() return regularly, so the accept loop gets to look
  // at m_stop.
  m_listener.setTimeout(1);
  // Started last, because the loop uses the listener and the members set up before it.
  m_acceptThread = std::thread([this] { acceptLoop(); });
}

CFakeWardend::~CFakeWardend() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock although it is read without it elsewhere: a worker that has just tested
    // its wait condition and is about to sleep would otherwise miss the notification.
    m_stop = true;
  }
  m_statReleased.notify_all();
  // The accept thread is joined first because it alone appends to m_workers; after that the list
  // can be walked without a lock. A worker blocked in a read ends when its peer closes or its
  // socket times out.
  m_acceptThread.join();
  for (auto& worker : m_workers) worker.join();
  EErrorCode ignored;
  m_listener.close(ignored);
}

int CFakeWardend::lastStatForced() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lastStatForced;
}

void CFakeWardend::releaseStatAnswers() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Never reset, so once released, later stat requests are answered without waiting even with
    // holdStatAnswer set.
    m_bstatReleased = true;
  }
  m_statReleased.notify_all();
}

void CFakeWardend::setKnobs(const SKnobs& knobs) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Each worker copies the knobs after reading a frame, so a change applies from the next frame on
  // and never in the middle of an answer.
  m_knobs = knobs;
}

void CFakeWardend::setKeys(const TString& privateKey, const TString& publicKey) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_privateKey = privateKey;
  m_publicKey = publicKey;
}

bool CFakeWardend::waitForConnections(int n, int timeoutMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Dropped connections count too. The answer is false when the time runs out with fewer than n.
  return m_accepted.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_connections.load() >= n; });
}

std::vector<int> CFakeWardend::received() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_received;
}

std::map<std::string, std::string> CFakeWardend::usersList() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_usersList;
}

void CFakeWardend::lastExchange(TString& clientTicket, TString& signature, TString& encryptedSecret) {
  std::lock_guard<std::mutex> guard(m_lock);
  clientTicket = m_lastTicket;
  signature = m_lastSignature;
  encryptedSecret = m_lastSecret;
}

void CFakeWardend::acceptLoop() {
  while (!m_stop) {
    auto* socket = new CSocket(5);
    EErrorCode status;
    m_listener.listen(*socket, nullptr, status);
    // Reached on each idle time-out as well as on errors; the unused socket is discarded and the
    // loop tests m_stop again.
    if (status.isFailure() || !socket->isConnected()) {
      delete socket;
      continue;
    }
    bool drop = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Counts first, then compares: with dropConnections at 2, connections 1 and 2 are dropped
      // and the third is served.
      drop = ++m_connections <= m_knobs.dropConnections;
    }
    m_accepted.notify_all();
    if (drop) {
      delete socket;  // closes it: the peer's first read ends
      continue;
    }
    // The worker takes over the socket, and serve() deletes it at its end.
    m_workers.emplace_back([this, socket] { serve(socket); });
  }
}

void CFakeWardend::serve(CSocket* socket) {
  // Both start empty and stay with this connection, so a login on another connection than its
  // ticket or key exchange is refused.
  TString ticket, secret;
  for (;;) {
    EErrorCode status;
    int id = 0;
    std::string frame;
    if (!receiveFrame(*socket, id, frame) || m_stop) break;
    // Works on copies taken under the lock, so that the slow cryptography and the sends below run
    // without holding it.
    SKnobs knobs;
    TString privateKey, publicKey;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_received.push_back(id);
      knobs = m_knobs;
      privateKey = m_privateKey;
      publicKey = m_publicKey;
    }
    // The identifier was recorded above, so received() shows the request even though the peer gets
    // no answer.
    if (id == knobs.closeAfterRequest) break;
    if (id == 46) {
      randomBytes32(ticket, status);
      TOwnedCommand<CLoginTicketAnswer> answer(socket);
      answer.value<3>() = ticket;
      answer.value<4>() = "fake wardend, local";
      refuseIf(knobs.failAnswer, answer);
      answer.send(status);
    } else if (id == 48) {
      auto request = readRequest<CTicketLoginRequest>(socket, frame);
      if (!request) break;
      TString expected = ticket;
      expected.append(m_user);
      expected.append(sha256(m_password));
      // An empty ticket means that no 46 came before on this connection or that the ticket is used
      // up; without this test a digest over an empty ticket would pass.
      const bool accepted = !ticket.isEmpty() && request->value<1>() == m_user &&
                            request->value<2>() == sha256(expected);
      ticket = TString();  // one use only
      if (knobs.omitAcceptedField) {
        // The bare answer type has the identifier 49 but lacks the accepted field, which lets a
        // test see how the client takes a short answer.
        TOwnedCommand<TAnswerCommand<49>> answer(socket);
        answer.send(status);
      } else {
        TOwnedCommand<CTicketLoginAnswer> answer(socket);
        answer.value<3>() = accepted ? 1 : 0;
        refuseIf(knobs.failAnswer, answer);
        answer.send(status);
      }
    } else if (id == 50) {
      auto request = readRequest<CUsersListRequest>(socket, frame);
      if (!request) break;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_usersList.clear();
        for (auto& node : request->value<1>()) {
          // The value is copied by length and may contain zero bytes; the key is taken as a C
          // string.
          m_usersList[node.m_key.c_str()] = std::string(node.m_value.data(), static_cast<size_t>(node.m_value.length()));
        }
      }
      TOwnedCommand<CUsersListAnswer> answer(socket);
      size_t index = 0;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // This request is already in m_received, so the first 50 gets index 0. The count spans
        // every connection of the fake, and requests beyond the scripted answers get the default
        // one.
        index = static_cast<size_t>(std::count(m_received.begin(), m_received.end(), 50)) - 1;
      }
      if (index < knobs.usersListAnswers.size()) {
        answer.m_level = knobs.usersListAnswers[index].level;
        answer.m_message = knobs.usersListAnswers[index].message;
      }
      refuseIf(knobs.failAnswer, answer);
      answer.send(status);
    } else if (id == 72) {
      auto request = readRequest<CRsaExchangeRequest>(socket, frame);
      if (!request) break;
      const TString clientTicket = request->value<1>();
      // Kept after the answer is sent, since the 74 that follows on this connection is encrypted
      // with it.
      randomBytes32(secret, status);
      TString encrypted, signature;
      rsaEncryptMessage(request->value<2>(), secret, encrypted, status);
      // The signature covers the client's ticket followed by the encrypted secret, which ties the
      // secret to this one exchange.
      TString signedBytes = clientTicket;
      signedBytes.append(encrypted);
      signLoginDigest(privateKey, sha256(signedBytes), signature, status);
      // Done after signing on purpose: flipping the lowest bit of byte 7, for example 0x40 to
      // 0x41, leaves a signature that no longer fits the bytes sent.
      if (knobs.tamperSecret && encrypted.length() > 0) {
        char* bytes = encrypted.prepareWrite(encrypted.length());
        bytes[7] = static_cast<char>(bytes[7] ^ 0x01);
      }
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Recorded after the tampering, so lastExchange() returns what the peer actually receives.
        m_lastTicket = clientTicket;
        m_lastSignature = signature;
        m_lastSecret = encrypted;
      }
      TOwnedCommand<CRsaExchangeAnswer> answer(socket);
      answer.value<3>() = signature;
      answer.value<4>() = encrypted;
      answer.value<5>() = publicKey;
      refuseIf(knobs.failAnswer, answer);
      answer.send(status);
    } else if (id == 74) {
      auto request = readRequest<CRsaLoginRequest>(socket, frame);
      if (!request) break;
      // The empty test comes first, so a 74 without a 72 before it is refused without decrypting
      // anything.
      const bool accepted = !secret.isEmpty() && decryptWith(secret, request->value<1>()) == m_user &&
                            decryptWith(secret, request->value<2>()) == m_password;
      // Cleared whether or not the login was accepted; another try needs a new key exchange.
      secret = TString();
      TOwnedCommand<CRsaLoginAnswer> answer(socket);
      answer.value<3>() = accepted ? 1 : 0;
      answer.value<4>() = "fake wardend, remote";
      refuseIf(knobs.failAnswer, answer);
      answer.send(status);
    } else if (id == 28) {
      auto request = readRequest<CStatNodeRequest>(socket, frame);
      if (!request) break;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored before the possible wait below, so a test can read it while the answer is still
        // held.
        m_lastStatForced = request->value<2>();
      }
      if (knobs.holdStatAnswer) {
        std::unique_lock<std::mutex> guard(m_lock);
        // Waiting gives up the lock, so other connections are still served. The stop flag is part
        // of the condition because the destructor joins this thread.
        m_statReleased.wait(guard, [this] { return m_bstatReleased || m_stop.load(); });
      }
      TOwnedCommand<CStatNodeAnswer> answer(socket);
      // Just the path "/exists" is reported as present, as a folder; "/other", for instance, gets
      // 0 and node_node.
      const bool exists = request->value<1>() == "/exists";
      answer.value<3>().type = exists ? node_folder : node_node;
      answer.value<4>() = exists ? 1 : 0;
      // The level comes straight from the knobs here, so a test can send any level with its
      // message; failAnswer has no effect on this answer.
      answer.m_level = knobs.statLevel;
      answer.m_message = knobs.statMessage;
      answer.send(status);
    } else if (id == 93) {
      TOwnedCommand<CRestartAnswer> answer(socket);
      refuseIf(knobs.failAnswer, answer);
      answer.send(status);
    }
    // Catches failed sends as well as failed cryptography above. An identifier with no branch
    // leaves status untouched, so it gets no answer and the connection stays open.
    if (status.isFailure()) break;
  }
  EErrorCode ignored;
  socket->close(ignored);
  delete socket;
}

}  // namespace testsupport
