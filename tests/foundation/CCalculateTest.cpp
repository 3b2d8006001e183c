#include "foundation/CCalculate.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/threads.h"

namespace {

const int64_t kPiece = kSha256PieceSize;

TString filled(size_t n, char c) {
  TString s;
  if (n == 0) return s;
  char* p = s.prepareWrite(static_cast<int32_t>(n));
  memset(p, c, n);
  s.finishWrite(static_cast<int32_t>(n));
  return s;
}

TString pattern(size_t n, uint32_t seed) {
  TString s;
  if (n == 0) return s;
  char* p = s.prepareWrite(static_cast<int32_t>(n));
  std::mt19937 random(seed);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(random());
  s.finishWrite(static_cast<int32_t>(n));
  return s;
}

// The piece digests of a stream, computed straight from the digest library as a reference.
std::vector<std::string> referenceDigests(const std::vector<TString>& blocks) {
  std::vector<std::string> digests;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  int64_t inPiece = 0;
  auto close = [&] {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    digests.emplace_back(reinterpret_cast<char*>(d), 32);
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    inPiece = 0;
  };
  for (const TString& block : blocks) {
    const char* p = block.data();
    int64_t left = block.length();
    while (left > 0) {
      int64_t n = std::min(left, kPiece - inPiece);
      EVP_DigestUpdate(ctx, p, static_cast<size_t>(n));
      p += n;
      left -= n;
      inPiece += n;
      if (inPiece == kPiece) close();
    }
  }
  if (inPiece > 0) close();
  EVP_MD_CTX_free(ctx);
  return digests;
}

std::vector<std::string> asVector(const array<TString>* digests) {
  std::vector<std::string> out;
  for (const TString& d : *digests) out.emplace_back(d.data(), static_cast<size_t>(d.length()));
  return out;
}

// Hashes a whole stream on an engine and answers its digests.
std::vector<std::string> hashStream(CCalculate& engine, const std::vector<TString>& blocks, EErrorCode& status) {
  SSha256 stream;
  for (const TString& block : blocks) {
    engine.add(&stream, block, status);
    if (status.isFailure()) return {};
  }
  array<TString>* digests = nullptr;
  status.clear();
  stream.finish(digests, status);
  return asVector(digests);
}

// An engine whose processor count, hashing and producer waits a test controls and observes.
class CTestCalculate : public CCalculate {
 public:
  ~CTestCalculate() override {
    openGate();
    EErrorCode ignored;
    stopThreads(ignored);
  }

  long m_processors = 4;
  int m_processorsErrno = 0;
  int m_failBlock = 0;  // the n-th hashed block (from 1) fails; 0: none

  // While closed, each hashed block needs one pass.
  void closeGate() {
    CTyLockGuard guard(m_gateLock);
    m_bgateOpen = false;
  }
  void openGate() {
    {
      CTyLockGuard guard(m_gateLock);
      m_bgateOpen = true;
    }
    m_gate.set();
  }
  void pass(int n) {
    {
      CTyLockGuard guard(m_gateLock);
      m_passes += n;
    }
    m_gate.set();
  }
  // Waits (up to 30 s) until n blocks have reached the hashing.
  bool waitEntered(int n) { return waitFor([&] { return m_entered >= n; }, m_enteredEvent); }
  // Waits (up to 30 s) until a producer waits for room.
  bool waitProducer() { return waitFor([&] { return m_waitingAt >= 0; }, m_producerEvent); }
  int64_t waitingAt() {
    CTyLockGuard guard(m_gateLock);
    return m_waitingAt;
  }
  int entered() {
    CTyLockGuard guard(m_gateLock);
    return m_entered;
  }

 protected:
  void hashBlock(SSha256Data& record, const TString& block, EErrorCode& status) override {
    int n;
    {
      CTyLockGuard guard(m_gateLock);
      n = ++m_entered;
    }
    m_enteredEvent.set();
    for (int waited = 0;; ++waited) {
      {
        CTyLockGuard guard(m_gateLock);
        if (m_bgateOpen) break;
        if (m_passes > 0) {
          --m_passes;
          break;
        }
      }
      if (waited > 60) break;  // a broken test must not hang the suite
      m_gate.wait(1);
    }
    m_gate.set();  // hand a pending wake-up on to any other waiting worker
    if (n == m_failBlock) {
      status.setFailure(TString("injected failure"));
      return;
    }
    CCalculate::hashBlock(record, block, status);
  }

  void producerWaiting(int64_t queued) override {
    {
      CTyLockGuard guard(m_gateLock);
      m_waitingAt = queued;
    }
    m_producerEvent.set();
  }

  bool onlineProcessors(long& count) override {
    count = m_processors;
    errno = m_processorsErrno;
    return m_processorsErrno == 0;
  }

 private:
  template <class Test>
  bool waitFor(Test test, CTyEvent& event) {
    for (int i = 0; i < 30; ++i) {
      {
        CTyLockGuard guard(m_gateLock);
        if (test()) return true;
      }
      event.wait(1);
    }
    return false;
  }

  CTyCriticalSection m_gateLock;
  bool m_bgateOpen = true;
  int m_passes = 0;
  int m_entered = 0;
  int64_t m_waitingAt = -1;
  CTyEvent m_gate, m_enteredEvent, m_producerEvent;
};

// One producer thread: hashes its stream on the engine.
struct SProducer {
  CCalculate* m_pEngine = nullptr;
  std::vector<TString> m_blocks;
  std::vector<std::string> m_digests;
  EErrorCode m_status;
  SThreadHandle* m_pThread = nullptr;

  static void* run(void* argument) {
    auto* self = static_cast<SProducer*>(argument);
    self->m_digests = hashStream(*self->m_pEngine, self->m_blocks, self->m_status);
    return nullptr;
  }
};

// Four streams of different shapes: across a piece boundary in 64 KiB blocks, 448 KiB blocks, odd
// sizes, and a tiny one between empty blocks.
std::vector<std::vector<TString>> fourStreams() {
  std::vector<std::vector<TString>> streams(4);
  TString block64 = pattern(0x10000, 1);
  for (int i = 0; i < 778; ++i) streams[0].push_back(block64);
  TString source = pattern(0x400000, 2);
  for (int i = 0; i < 9; ++i) streams[1].push_back(source.mid(i * 0x1000, 0x70000));
  std::mt19937 random(3);
  for (int i = 0; i < 60; ++i) {
    int32_t n = static_cast<int32_t>(random() % 70000);
    streams[2].push_back(source.mid(static_cast<int32_t>(random() % 0x300000), n));
  }
  streams[3] = {TString(), pattern(1, 4), TString()};
  return streams;
}

}  // namespace

TEST(CCalculate, DirectModeClosesAPieceAtEveryBoundary) {
  TString b64 = pattern(0x10000, 5), b448 = pattern(0x70000, 6), one = pattern(1, 7);
  struct Case {
    const char* what;
    std::vector<TString> blocks;
    size_t pieces;
  };
  std::vector<Case> cases;
  cases.push_back({"only empty blocks", {TString(), TString()}, 0});
  cases.push_back({"one byte", {one}, 1});
  cases.push_back({"777 blocks of 64 KiB: exactly one piece", std::vector<TString>(777, b64), 1});
  cases.push_back({"one piece and one byte", std::vector<TString>(777, b64), 2});
  cases.back().blocks.push_back(one);
  cases.push_back({"111 blocks of 448 KiB: exactly one piece", std::vector<TString>(111, b448), 1});
  cases.push_back({"112 blocks of 448 KiB", std::vector<TString>(112, b448), 2});
  for (const Case& c : cases) {
    CCalculate engine;
    EErrorCode status;
    std::vector<std::string> digests = hashStream(engine, c.blocks, status);
    EXPECT_TRUE(status.isSuccess()) << c.what;
    EXPECT_EQ(digests.size(), c.pieces) << c.what;
    EXPECT_EQ(digests, referenceDigests(c.blocks)) << c.what;
  }
  // Without a calculator, finish leaves the list and the status alone and still hands the list out.
  SSha256 stream;
  stream.m_digests.add(TString("earlier"));
  array<TString>* digests = nullptr;
  EErrorCode status;
  status.setFailure(TString("caller's own"));
  stream.finish(digests, status);
  ASSERT_EQ(digests, &stream.m_digests);
  EXPECT_EQ(digests->count(), 1u);
  EXPECT_EQ(status.m_message, "caller's own");
}

TEST(CCalculate, ABlockLargerThanAPieceGivesTheSameDigestsAsTheGrid) {
  // 10 bytes short of a piece, then one block of a piece and 11 bytes: it crosses two boundaries.
  TString b64 = pattern(0x10000, 8);
  std::vector<TString> blocks(776, b64);
  blocks.push_back(b64.left(0x10000 - 10));
  TString big = pattern(static_cast<size_t>(kPiece) + 11, 9);
  blocks.push_back(big);
  CCalculate engine;
  EErrorCode status;
  std::vector<std::string> digests = hashStream(engine, blocks, status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_EQ(digests.size(), 3u);
  EXPECT_EQ(digests, referenceDigests(blocks));
}

TEST(CCalculate, WorkerModeGivesTheDigestsOfDirectModeForConcurrentStreams) {
  std::vector<std::vector<TString>> streams = fourStreams();
  auto runAll = [&](CCalculate& engine) {
    std::vector<SProducer> producers(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      producers[i].m_pEngine = &engine;
      producers[i].m_blocks = streams[i];
      producers[i].m_pThread = startThread(SProducer::run, &producers[i]);
    }
    std::vector<std::vector<std::string>> results;
    for (SProducer& p : producers) {
      joinThread(p.m_pThread);
      EXPECT_TRUE(p.m_status.isSuccess()) << p.m_status.m_message.c_str();
      results.push_back(p.m_digests);
    }
    return results;
  };

  CTestCalculate direct;
  std::vector<std::vector<std::string>> directDigests = runAll(direct);

  CTestCalculate workers;
  EErrorCode status;
  workers.startThreads(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(workers.threadCount(), 4);
  std::vector<std::vector<std::string>> workerDigests = runAll(workers);
  workers.stopThreads(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(workers.threadCount(), -1);
  EXPECT_EQ(workers.queuedBytes(), 0);

  ASSERT_EQ(workerDigests.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(workerDigests[i], directDigests[i]) << "stream " << i;
    EXPECT_EQ(directDigests[i], referenceDigests(streams[i])) << "stream " << i;
  }
  EXPECT_EQ(directDigests[0].size(), 2u);
}

TEST(CCalculate, ProducersWaitAboveTheLimitAndResumeBelowTwoThirds) {
  // Queued after the first three blocks: exactly the limit, which does not hold a producer back.
  // The fourth makes it one byte more, so the fifth waits. Hashing the first block leaves
  // 34,952,533 queued bytes (not below two thirds); hashing the second leaves one less.
  // One worker: the third block crosses a piece boundary, and with more workers the piece after it
  // would be hashed beside the first one, in an order this test does not control.
  CTestCalculate engine;
  engine.m_processors = 1;
  EErrorCode status;
  engine.startThreads(status);
  ASSERT_TRUE(status.isSuccess());
  engine.closeGate();

  const int64_t resume = CCalculate::kMemoryLimit * 2 / 3;
  ASSERT_EQ(resume, 34952533);
  struct SBlockingProducer : SProducer {
    CTyEvent m_resumed;
    int64_t m_queuedAfterResume = -1;
    static void* run(void* argument) {
      auto* self = static_cast<SBlockingProducer*>(argument);
      SSha256 stream;
      for (size_t i = 0; i < self->m_blocks.size(); ++i) self->m_pEngine->add(&stream, self->m_blocks[i], self->m_status);
      self->m_queuedAfterResume = self->m_pEngine->queuedBytes();
      self->m_resumed.set();
      array<TString>* digests = nullptr;
      stream.finish(digests, self->m_status);
      self->m_digests = asVector(digests);
      return nullptr;
    }
  } producer;
  int64_t first = CCalculate::kMemoryLimit + 1 - resume;
  producer.m_pEngine = &engine;
  producer.m_blocks = {filled(static_cast<size_t>(first), 'a'), filled(1, 'b'),
                       filled(static_cast<size_t>(CCalculate::kMemoryLimit - first - 1), 'c'), filled(1, 'd'),
                       filled(1, 'e')};
  producer.m_pThread = startThread(SBlockingProducer::run, &producer);
  ASSERT_NE(producer.m_pThread, nullptr);

  ASSERT_TRUE(engine.waitProducer());
  EXPECT_EQ(engine.waitingAt(), CCalculate::kMemoryLimit + 1);
  ASSERT_TRUE(engine.waitEntered(1));
  EXPECT_EQ(engine.entered(), 1);

  engine.pass(1);
  ASSERT_TRUE(engine.waitEntered(2));
  EXPECT_EQ(engine.queuedBytes(), resume) << "not below two thirds: the fifth block still waits";

  engine.pass(1);
  ASSERT_TRUE(producer.m_resumed.wait(30));
  // Resumed at resume - 1 queued bytes, then its own byte was queued.
  EXPECT_EQ(producer.m_queuedAfterResume, resume);

  engine.openGate();
  joinThread(producer.m_pThread);
  EXPECT_TRUE(producer.m_status.isSuccess());
  EXPECT_EQ(producer.m_digests, referenceDigests(producer.m_blocks));
}

TEST(CCalculate, PiecesOfOneStreamAreHashedBesideEachOtherBehindABacklog) {
  // While the first worker holds the stream's first block, the blocks of the second piece go to a
  // second worker. The digests are those of the piece grid, also where a block crosses a boundary
  // behind a backlog (the block is cut there).
  struct Case {
    const char* what;
    int32_t blockSize;
    int blocks;
  } cases[] = {
      {"blocks on the piece grid", 0x70000, 2 * 111 + 1},
      {"blocks across the boundaries", 0x70000 + 7, 2 * 111 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestCalculate engine;
    EErrorCode status;
    engine.startThreads(status);
    ASSERT_TRUE(status.isSuccess());
    engine.closeGate();
    TString block = pattern(static_cast<size_t>(c.blockSize), 30);
    SProducer producer;
    producer.m_pEngine = &engine;
    producer.m_blocks.assign(static_cast<size_t>(c.blocks), block);
    producer.m_pThread = startThread(SProducer::run, &producer);
    ASSERT_NE(producer.m_pThread, nullptr);
    EXPECT_TRUE(engine.waitEntered(2)) << "the second piece waited for the first";
    engine.openGate();
    joinThread(producer.m_pThread);
    EXPECT_TRUE(producer.m_status.isSuccess()) << producer.m_status.m_message.c_str();
    EXPECT_EQ(producer.m_digests, referenceDigests(producer.m_blocks));
    EXPECT_EQ(engine.queuedBytes(), 0);
  }
}

TEST(CCalculate, AStreamWithNothingQueuedIsNotHeldBackByAnotherStreamsBacklog) {
  // Stream A fills the queue beyond the limit and its producer waits. Stream B has nothing queued:
  // its producer goes on (its worker would otherwise idle until A drained to two thirds), and so
  // does its second block; only a third would wait.
  CTestCalculate engine;
  EErrorCode status;
  engine.startThreads(status);
  ASSERT_TRUE(status.isSuccess());
  engine.closeGate();

  struct SSignallingProducer : SProducer {
    CTyEvent m_added;
    static void* run(void* argument) {
      auto* self = static_cast<SSignallingProducer*>(argument);
      SSha256 stream;
      for (const TString& block : self->m_blocks) self->m_pEngine->add(&stream, block, self->m_status);
      self->m_added.set();
      array<TString>* digests = nullptr;
      stream.finish(digests, self->m_status);
      self->m_digests = asVector(digests);
      return nullptr;
    }
  } a, b;
  a.m_pEngine = &engine;
  a.m_blocks = {filled(static_cast<size_t>(CCalculate::kMemoryLimit) + 1, 'a'), filled(1, 'b'), filled(1, 'c')};
  a.m_pThread = startThread(SSignallingProducer::run, &a);
  ASSERT_NE(a.m_pThread, nullptr);
  ASSERT_TRUE(engine.waitProducer()) << "the third block of A waits";
  EXPECT_EQ(engine.waitingAt(), CCalculate::kMemoryLimit + 2);

  b.m_pEngine = &engine;
  b.m_blocks = {pattern(100, 20), pattern(200, 21)};
  b.m_pThread = startThread(SSignallingProducer::run, &b);
  ASSERT_NE(b.m_pThread, nullptr);
  EXPECT_TRUE(b.m_added.wait(30)) << "B's blocks were held back behind A's";
  EXPECT_EQ(engine.queuedBytes(), CCalculate::kMemoryLimit + 2 + 300);

  engine.openGate();
  joinThread(a.m_pThread);
  joinThread(b.m_pThread);
  EXPECT_TRUE(a.m_status.isSuccess());
  EXPECT_TRUE(b.m_status.isSuccess());
  EXPECT_EQ(a.m_digests, referenceDigests(a.m_blocks));
  EXPECT_EQ(b.m_digests, referenceDigests(b.m_blocks));
}

TEST(CCalculate, StartingAndStoppingWorkers) {
  struct Case {
    long processors;
    int32_t workers;
  } cases[] = {{24, 16}, {16, 16}, {3, 3}, {1, 1}, {0, 1}, {-1, 1}};
  for (const Case& c : cases) {
    CTestCalculate engine;
    engine.m_processors = c.processors;
    EErrorCode status;
    engine.startThreads(status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(engine.threadCount(), c.workers) << c.processors;
    engine.m_processors = 2;
    engine.startThreads(status);  // workers run already: nothing changes
    EXPECT_EQ(engine.threadCount(), c.workers) << c.processors;
    {
      CCalculateThreadsGuard guard(&status, &engine);
    }
    EXPECT_EQ(engine.threadCount(), -1);
    EXPECT_TRUE(status.isSuccess());
    engine.stopThreads(status);  // without workers: succeeds
    EXPECT_TRUE(status.isSuccess());
  }

  CTestCalculate engine;
  engine.m_processorsErrno = EINVAL;
  EErrorCode status;
  engine.startThreads(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_TRUE(status.m_message.startsWith("cannot get _SC_NPROCESSORS_ONLN (")) << status.m_message.c_str();
  EXPECT_EQ(engine.threadCount(), -1);
  // The engine still hashes, in direct mode.
  std::vector<TString> blocks = {pattern(100, 10)};
  EXPECT_EQ(hashStream(engine, blocks, status), referenceDigests(blocks));
}

TEST(CCalculate, AFailedStreamLeavesNoRecordBehind) {
  std::vector<TString> good = {pattern(1000, 11), pattern(70000, 12)};
  {
    // Direct mode: the failure reaches add at once; finish reports it and drops the record, so the
    // handle starts clean when it is used again.
    CTestCalculate engine;
    engine.m_failBlock = 1;
    SSha256 stream;
    EErrorCode status;
    engine.add(&stream, pattern(10, 13), status);
    EXPECT_EQ(status.m_message, "injected failure");
    EXPECT_EQ(stream.m_pCalculator, &engine);
    engine.add(&stream, pattern(10, 14), status);
    EXPECT_EQ(status.m_message, "injected failure") << "a failed stream stays failed";
    array<TString>* digests = nullptr;
    status.clear();
    stream.finish(digests, status);
    EXPECT_EQ(status.m_message, "injected failure");
    EXPECT_EQ(digests->count(), 0u);
    stream.reset();
    for (const TString& block : good) engine.add(&stream, block, status);
    EXPECT_TRUE(status.isSuccess());
    stream.finish(digests, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(asVector(digests), referenceDigests(good));
  }
  {
    // Worker mode: the failure is kept for finish, later blocks are dropped, the list stays as it was.
    CTestCalculate engine;
    EErrorCode status;
    engine.startThreads(status);
    SSha256 stream;
    stream.m_digests.add(TString("old"));
    engine.m_failBlock = 2;
    for (int i = 0; i < 4; ++i) engine.add(&stream, pattern(5000, 15), status);
    EXPECT_TRUE(status.isSuccess());
    array<TString>* digests = nullptr;
    stream.finish(digests, status);
    EXPECT_EQ(status.m_level, 2);
    EXPECT_EQ(status.m_message, "injected failure");
    ASSERT_EQ(digests->count(), 1u);
    EXPECT_EQ((*digests)[0], "old");
    EXPECT_EQ(engine.entered(), 2) << "blocks after the failure are not hashed";
    EXPECT_EQ(engine.queuedBytes(), 0);
    // The same handle hashes a new stream correctly afterwards.
    stream.reset();
    engine.m_failBlock = 0;
    for (const TString& block : good) engine.add(&stream, block, status);
    stream.finish(digests, status);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(asVector(digests), referenceDigests(good));
  }
}
