// The SHA-256 engine: piece digests of many streams at once.
//
// Files and records written to a storage are checked by the SHA-256 digests of their pieces: a
// stream is cut into pieces of kSha256PieceSize bytes and each piece gets its own 32-byte digest (a
// stream of k whole pieces has k digests, one more when bytes follow, an empty stream none). A caller
// owns one SSha256 per stream, hands the stream's blocks in order to one engine with add, and takes
// the digest list with finish.
//
// Modes:
//   - direct (after construction, or after stopThreads): add hashes the block in the caller's thread;
//   - worker (after startThreads): add only queues the block (shared, not copied); one worker per
//     online processor (1 to 16) hashes queued blocks. Different streams are hashed in parallel, and
//     so are the pieces of one stream whose blocks arrive faster than one worker hashes them: when a
//     block reaches a piece boundary while earlier blocks of the stream still wait, the stream goes
//     on in a new segment that another worker may take (a block that crosses the boundary is cut
//     there, its two parts copied). Within a segment, blocks are hashed in order by one worker at a
//     time; a segment starts on a piece boundary, so the digests do not depend on how the stream
//     was cut. A producer that adds while more than
//     kMemoryLimit bytes wait in the queue blocks until the workers bring it below two thirds of it,
//     or until its own stream is down to one queued block (so that one stream's backlog never
//     leaves another stream's worker idle; the queue may then exceed the limit by two blocks per
//     stream).
// Modes are switched only while no stream is in flight: a stream whose blocks were queued in worker
// mode is finished in worker mode.
//
// Threads: any thread may add to and finish its own streams; one SSha256 belongs to one thread at a
// time. startThreads and stopThreads are called by the engine's owner while no stream is in flight.
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/CTyEvent.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/array.h"
#include "foundation/list.h"
#include "foundation/map.h"

struct SSha256Context;
struct SThreadHandle;
class CCalculate;

// Bytes per digest piece (the counter-mode piece size: 777 blocks of 64 KiB, 111 of 448 KiB).
constexpr int64_t kSha256PieceSize = 0x3090000;

// The caller's handle of one stream.
struct SSha256 {
  // Mode 0, no calculator, no digests.
  SSha256();
  // finish with its result dropped.
  ~SSha256();
  SSha256(const SSha256&) = delete;
  SSha256& operator=(const SSha256&) = delete;

  // Waits for the stream's queued blocks, closes the last piece, moves the digests into this handle
  // and drops the stream's record in the engine. digests always receives this handle's digest list.
  // Without a calculator (nothing added since the last finish) nothing happens and the status is left
  // alone. On failure the status holds the hashing's error and the digest list is left as it was; the
  // record is dropped all the same.
  void finish(array<TString>*& digests, EErrorCode& status);
  // finish with its result dropped, then empties the digest list: ready for a new stream.
  void reset();

  // Which bytes a file copy hands to the engine for this handle: 1 the bytes as read, 2 as written,
  // anything else none. The engine itself does not read it.
  int32_t m_mode;
  // The engine that holds a record for this stream; null when there is none.
  CCalculate* m_pCalculator;
  // The piece digests, 32 raw bytes each, filled by finish.
  array<TString> m_digests;
};

class CCalculate {
 public:
  // The record of one stream inside an engine; in worker mode also each later segment of a stream.
  struct SSha256Data {
    // A fresh context (a failure to make one is kept in the status), no piece open.
    SSha256Data();
    // Releases the waiter, the pending blocks and a remaining context (its digest is dropped).
    ~SSha256Data();
    SSha256Data(const SSha256Data&) = delete;
    SSha256Data& operator=(const SSha256Data&) = delete;

    // Hashes the block into the pieces, closing a piece at every piece boundary inside the block.
    void update(const TString& block, EErrorCode& status);
    // out = the 32-byte digest of the open context; the context is released (null afterwards).
    void pieceDigest(TString& out, EErrorCode& status);
    // When a piece is open, appends its digest to the list and marks it closed.
    void closePiece(EErrorCode& status);

    SSha256Context* m_pContext;  // the open piece's context; null after the last digest was taken
    int64_t m_pieceBytes;        // bytes hashed into the open piece
    bool m_bpieceOpen;           // a non-empty block went into the current context
    array<TString> m_digests;    // one per finished piece, in stream order
    list<TString> m_pending;     // queued blocks, oldest first (shared with the caller's buffers)
    EErrorCode m_status;         // the hashing's first error; later blocks are dropped
    CTyEvent* m_pWaiter;         // made by finish when it must wait for the pending blocks

    // Worker mode. A stream's record owns its later segments (in stream order) and counts for all of
    // them; a segment points back at its stream's record.
    SSha256Data* m_pStream = nullptr;       // a segment's stream record; null in the record itself
    list<SSha256Data*> m_segments;          // the record's later segments, owned
    int64_t m_streamBytes = 0;              // bytes queued for the stream so far
    int64_t m_streamPending = 0;            // blocks waiting in the record and its segments
  };

  // Producers wait while more than this many bytes are queued (50 MiB).
  static constexpr int64_t kMemoryLimit = 0x3200000;
  static constexpr int kMaxWorkers = 16;

  CCalculate();
  // stopThreads, then frees every record.
  virtual ~CCalculate();
  CCalculate(const CCalculate&) = delete;
  CCalculate& operator=(const CCalculate&) = delete;

  // Starts one worker per online processor (1 to 16) unless workers run. Failure ("cannot get
  // _SC_NPROCESSORS_ONLN", in the system-error form; "cannot start hash worker thread" when no worker
  // could be started): the engine stays in direct mode.
  void startThreads(EErrorCode& status);
  // Stops and joins the workers (blocks still queued are not hashed); the engine is in direct mode
  // afterwards. Always succeeds.
  void stopThreads(EErrorCode& status);
  // Hashes (direct mode) or queues (worker mode) the next block of the stream. Direct mode reports a
  // hashing failure at once; worker mode keeps it for finish. The stream's calculator becomes this
  // engine in both cases, so finish always drops the record.
  void add(SSha256* stream, const TString& block, EErrorCode& status);

  // The body of one worker thread; argument: a heap SWorkerArgument, released by the worker.
  static void* workerThread(void* argument);

  // -1 in direct mode, else the number of workers.
  int32_t threadCount();
  // Bytes queued and not yet hashed.
  int64_t queuedBytes();

 protected:
  // Hashes one block of a stream's record; every block of either mode goes through here. A subclass
  // may observe or delay the hashing; it calls this to hash.
  virtual void hashBlock(SSha256Data& record, const TString& block, EErrorCode& status);
  // Called under the lock when a producer is about to wait for room in the queue.
  virtual void producerWaiting(int64_t queuedBytes);
  // The number of online processors; false with errno set when it cannot be read.
  virtual bool onlineProcessors(long& count);

 private:
  friend struct SSha256;

  struct SWorkerArgument {
    CCalculate* m_pCalculate;
    int32_t m_index;
  };

  void workerLoop(int32_t index);
  // The stream's record (made when missing); under the lock.
  SSha256Data& provideRecord(SSha256* stream);
  void finishStream(SSha256* stream, EErrorCode& status);
  // Hashes a stream's queued blocks in the calling thread (under the lock) when no worker runs.
  void drainInCaller(SSha256Data& record);
  // Worker mode, under the lock: queues a block for the stream, in a new segment where it starts on
  // a piece boundary while the last segment still has blocks waiting.
  void queueBlock(SSha256Data& record, const TString& block);
  // A new last segment of the stream.
  SSha256Data& newSegment(SSha256Data& record);
  // Appends a block to a segment's pending list, queueing the segment when it was idle.
  void appendPending(SSha256Data& record, SSha256Data& segment, const TString& block);

  int64_t m_memoryLimit;
  int32_t m_threadCount;
  SThreadHandle* m_threads[kMaxWorkers];
  CTyEvent m_workerEvents[kMaxWorkers];
  list<CTyEvent> m_waitingProducers;
  bool m_bstop;
  int64_t m_queuedBytes;
  CTyCriticalSection m_lock;
  map<SSha256*, SSha256Data> m_records;
  list<SSha256Data*> m_queue;
};

// Stops its engine's workers when the scope ends; a failure is added to the owner's status.
class CCalculateThreadsGuard {
 public:
  CCalculateThreadsGuard(EErrorCode* owner, CCalculate* calculate) : m_pOwner(owner), m_pCalculate(calculate) {}
  ~CCalculateThreadsGuard();
  CCalculateThreadsGuard(const CCalculateThreadsGuard&) = delete;
  CCalculateThreadsGuard& operator=(const CCalculateThreadsGuard&) = delete;

 private:
  EErrorCode* m_pOwner;
  CCalculate* m_pCalculate;
};

// The process-wide engine for settings and record files and other short tasks; it stays in direct
// mode and is shared by every thread.
extern CCalculate g_calculate;
