// A fake wardend for tests of the logins and control requests: a thread that listens on a loopback
// address ("127.0.0.1" plays the local helper, "127.0.0.2" a remote computer) and serves requests 46,
// 48, 50, 72, 74 and 93 with the protocol's owning command classes, one thread per connection. It knows
// one user and an RSA key pair (PEM texts) given by the test, and has knobs to misbehave. It also
// answers request 28 (statNode: the path exists when it is "/exists"), with a level and message of the
// test's choice, and can hold that answer until the test releases it. Answer 51 can be scripted per
// request 50, and the first connections can be dropped unread, as by a daemon that is not up yet.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TString.h"
#include "net/CSocket.h"

namespace testsupport {

class CFakeWardend {
 public:
  // The answer to one request 50: its level and message.
  struct SUsersListAnswer {
    uint8_t level = 0;
    const char* message = "";
  };
  struct SKnobs {
    bool omitAcceptedField = false;  // answer 49 without its 'a'
    bool tamperSecret = false;       // change a byte of 73 'b' after signing it
    int failAnswer = 0;              // this answer (47, 49, 73, 75, 51, 94) reports "refused by the fake"
    int closeAfterRequest = 0;       // close the connection on receiving this request, unanswered
    bool holdStatAnswer = false;     // answer 28 only once releaseStatAnswers was called
    uint8_t statLevel = 0;           // the level and message of answer 29
    const char* statMessage = "";
    int dropConnections = 0;  // close this many first connections at once, reading nothing
    // Answer 51 to the first, second, ... request 50 (over all connections); past its end, and when
    // failAnswer is 51, as without a script.
    std::vector<SUsersListAnswer> usersListAnswers = {};
  };

  CFakeWardend(const char* address, const TString& user, const TString& password, const TString& privateKey,
               const TString& publicKey);
  // Stops accepting and waits for every connection thread.
  ~CFakeWardend();
  CFakeWardend(const CFakeWardend&) = delete;
  CFakeWardend& operator=(const CFakeWardend&) = delete;

  int port() const { return m_port; }
  // The forced flag ('b') of the last request 28; -1 before the first.
  int lastStatForced();
  // Lets every held answer 29 go, and those to come.
  void releaseStatAnswers();
  void setKnobs(const SKnobs& knobs);
  // The key the fake signs with and sends from now on.
  void setKeys(const TString& privateKey, const TString& publicKey);
  // Request identifiers received, in order, over all connections.
  std::vector<int> received();
  int connections() const { return m_connections.load(); }
  // Waits (at most timeoutMs) until n connections have been accepted; true when they have.
  bool waitForConnections(int n, int timeoutMs = 10000);
  // The last users list received (name to digest bytes).
  std::map<std::string, std::string> usersList();
  // The last 73 sent: the client ticket it answered, the signature and the (possibly tampered) 'b'.
  void lastExchange(TString& clientTicket, TString& signature, TString& encryptedSecret);

 private:
  void acceptLoop();
  void serve(CSocket* socket);

  TString m_user;
  TString m_password;
  std::mutex m_lock;
  TString m_privateKey;
  TString m_publicKey;
  SKnobs m_knobs;
  std::vector<int> m_received;
  std::map<std::string, std::string> m_usersList;
  TString m_lastTicket, m_lastSignature, m_lastSecret;
  CSocket m_listener;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::condition_variable m_accepted;
  std::condition_variable m_statReleased;
  bool m_bstatReleased = false;
  int m_lastStatForced = -1;
  std::thread m_acceptThread;
  std::vector<std::thread> m_workers;
};

}  // namespace testsupport
