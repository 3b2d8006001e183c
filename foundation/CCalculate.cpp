#include "foundation/CCalculate.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/crypto.h"
#include "foundation/threads.h"

CCalculate g_calculate;

// --- SSha256Data ---------------------------------------------------------------------------------------

CCalculate::SSha256Data::SSha256Data()
    : m_pContext(nullptr), m_pieceBytes(0), m_bpieceOpen(false), m_pWaiter(nullptr) {
  sha256Init(m_pContext, m_status);
}

CCalculate::SSha256Data::~SSha256Data() {
  for (SSha256Data* segment : m_segments) delete segment;
  m_segments.removeAll();
  delete m_pWaiter;
  m_pending.removeAll();
  sha256Free(m_pContext);
}

void CCalculate::SSha256Data::update(const TString& block, EErrorCode& status) {
  const char* data = block.data();
  int64_t left = block.length();
  status.clear();
  // A block may cross several piece boundaries; each one closes a piece.
  while (left > 0) {
    m_bpieceOpen = true;
    int64_t room = kSha256PieceSize - m_pieceBytes;
    int32_t n = static_cast<int32_t>(left < room ? left : room);
    sha256Update(m_pContext, data, n, status);
    if (status.isFailure()) return;
    m_pieceBytes += n;
    data += n;
    left -= n;
    if (m_pieceBytes == kSha256PieceSize) {
      closePiece(status);
      if (status.isFailure()) return;
      sha256Init(m_pContext, status);
      if (status.isFailure()) return;
      m_pieceBytes = 0;
    }
  }
}

void CCalculate::SSha256Data::pieceDigest(TString& out, EErrorCode& status) {
  unsigned char digest[32];
  sha256Final(m_pContext, digest, status);
  if (status.isFailure()) return;
  out = TString::fromBytes(digest, sizeof digest);
}

void CCalculate::SSha256Data::closePiece(EErrorCode& status) {
  status.clear();
  if (!m_bpieceOpen) return;
  TString digest;
  pieceDigest(digest, status);
  if (status.isFailure()) return;
  m_digests.add(digest);
  m_bpieceOpen = false;
}

// --- SSha256 ---------------------------------------------------------------------------------------------

SSha256::SSha256() : m_mode(0), m_pCalculator(nullptr) {}

SSha256::~SSha256() {
  array<TString>* digests = nullptr;
  EErrorCode ignored;
  finish(digests, ignored);
}

void SSha256::finish(array<TString>*& digests, EErrorCode& status) {
  if (m_pCalculator) m_pCalculator->finishStream(this, status);
  m_pCalculator = nullptr;
  digests = &m_digests;
}

void SSha256::reset() {
  array<TString>* digests = nullptr;
  EErrorCode ignored;
  finish(digests, ignored);
  m_digests.removeAll();
}

// --- CCalculate ----------------------------------------------------------------------------------------

CCalculate::CCalculate()
    : m_memoryLimit(kMemoryLimit), m_threadCount(-1), m_threads{}, m_bstop(false), m_queuedBytes(0) {}

CCalculate::~CCalculate() {
  EErrorCode ignored;
  stopThreads(ignored);
  m_queue.removeAll();
  m_records.removeAll();
  m_waitingProducers.removeAll();
}

int32_t CCalculate::threadCount() {
  CTyLockGuard guard(m_lock);
  return m_threadCount;
}

int64_t CCalculate::queuedBytes() {
  CTyLockGuard guard(m_lock);
  return m_queuedBytes;
}

void CCalculate::hashBlock(SSha256Data& record, const TString& block, EErrorCode& status) {
  record.update(block, status);
}

void CCalculate::producerWaiting(int64_t) {}

bool CCalculate::onlineProcessors(long& count) {
  errno = 0;
  count = sysconf(_SC_NPROCESSORS_ONLN);
  return errno == 0;
}

CCalculate::SSha256Data& CCalculate::provideRecord(SSha256* stream) { return m_records[stream]; }

void CCalculate::startThreads(EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  if (m_threadCount >= 0) {
    status.clear();
    return;
  }
  long processors = 0;
  if (!onlineProcessors(processors)) {
    int error = errno;
    status.setErrno(errnoMessage("cannot get _SC_NPROCESSORS_ONLN", error), error);
    m_threadCount = -1;
    return;
  }
  int32_t count = processors < 1 ? 1 : processors > kMaxWorkers ? kMaxWorkers : static_cast<int32_t>(processors);
  m_bstop = false;
  int32_t started = 0;
  for (int32_t i = 0; i < count; ++i) {
    m_workerEvents[i].reset();
    auto* argument = new SWorkerArgument{this, i};
    m_threads[i] = startThread(workerThread, argument);
    if (!m_threads[i]) {
      delete argument;
      break;
    }
    ++started;
  }
  if (started == 0) {
    status.setFailure(TString("cannot start hash worker thread"));
    return;
  }
  // Workers that could not start are simply missing: the ones that run share the queue.
  m_threadCount = started;
  status.clear();
}

void CCalculate::stopThreads(EErrorCode& status) {
  m_lock.lock();
  if (m_threadCount < 0) {
    m_lock.unlock();
    status.clear();
    return;
  }
  m_bstop = true;
  int32_t count = m_threadCount;
  m_lock.unlock();
  for (int32_t i = 0; i < count; ++i) {
    m_workerEvents[i].set();
    joinThread(m_threads[i]);
    m_threads[i] = nullptr;
  }
  m_lock.lock();
  m_threadCount = -1;
  m_lock.unlock();
  status.clear();
}

void CCalculate::add(SSha256* stream, const TString& block, EErrorCode& status) {
  m_lock.lock();
  if (m_threadCount < 0) {
    SSha256Data& record = provideRecord(stream);
    stream->m_pCalculator = this;
    m_lock.unlock();
    // A stream that failed once stays failed: its digests could not cover every byte.
    if (record.m_status.isFailure()) {
      status = record.m_status;
      return;
    }
    hashBlock(record, block, status);
    if (status.isFailure()) record.m_status = status;
    return;
  }
  SSha256Data& record = provideRecord(stream);
  // A stream with at most one block in hand (the one its worker may be hashing) is never held back:
  // otherwise a full queue that holds mostly other streams' blocks would leave this stream's worker
  // idle until the others drained to two thirds, and the streams would no longer hash in parallel.
  // The queue then exceeds the limit by at most two blocks per stream.
  while (m_queuedBytes > m_memoryLimit && record.m_streamPending >= 2) {
    auto* node = m_waitingProducers.addTail();
    CTyEvent& event = node->m_element;
    event.reset();
    producerWaiting(m_queuedBytes);
    m_lock.unlock();
    event.wait(-1);
    m_lock.lock();
    m_waitingProducers.removeAt(node);
  }
  queueBlock(record, block);
  stream->m_pCalculator = this;
  m_queuedBytes += block.length();
  m_lock.unlock();
  status.clear();
}

void CCalculate::appendPending(SSha256Data& record, SSha256Data& segment, const TString& block) {
  if (segment.m_pending.isEmpty()) {
    m_queue.addTail(&segment);
    for (int32_t i = 0; i < m_threadCount; ++i) m_workerEvents[i].set();
  }
  segment.m_pending.addTail()->m_element = block;
  ++record.m_streamPending;
  record.m_streamBytes += block.length();
}

CCalculate::SSha256Data& CCalculate::newSegment(SSha256Data& record) {
  auto* segment = new SSha256Data;
  segment->m_pStream = &record;
  record.m_segments.addTail()->m_element = segment;
  return *segment;
}

void CCalculate::queueBlock(SSha256Data& record, const TString& block) {
  SSha256Data& last = record.m_segments.isEmpty() ? record : *record.m_segments.tail()->m_element;
  const int64_t inPiece = record.m_streamBytes % kSha256PieceSize;
  const int64_t length = block.length();
  if (last.m_pending.isEmpty() || length == 0) {
    // Nothing waits before it: the worker that takes the last segment goes on with this block.
    appendPending(record, last, block);
  } else if (inPiece == 0 && record.m_streamBytes > 0) {
    // It starts a piece behind a backlog: a new segment, free for another worker.
    appendPending(record, newSegment(record), block);
  } else if (inPiece + length > kSha256PieceSize) {
    // It crosses a piece boundary behind a backlog: the first part ends the last segment's piece,
    // the rest starts a new segment.
    const int32_t first = static_cast<int32_t>(kSha256PieceSize - inPiece);
    appendPending(record, last, block.left(first));
    appendPending(record, newSegment(record), block.mid(first, static_cast<int32_t>(length - first)));
  } else {
    appendPending(record, last, block);
  }
}

void* CCalculate::workerThread(void* argument) {
  auto* worker = static_cast<SWorkerArgument*>(argument);
  CCalculate* calculate = worker->m_pCalculate;
  int32_t index = worker->m_index;
  delete worker;
  calculate->workerLoop(index);
  return nullptr;
}

void CCalculate::workerLoop(int32_t index) {
  while (true) {
    m_lock.lock();
    if (m_bstop) {
      m_lock.unlock();
      return;
    }
    if (m_queue.isEmpty()) {
      m_lock.unlock();
      m_workerEvents[index].wait(-1);
      continue;
    }
    SSha256Data* segment = m_queue.head()->m_element;
    m_queue.removeHead();
    SSha256Data* record = segment->m_pStream ? segment->m_pStream : segment;
    while (!segment->m_pending.isEmpty()) {
      TString block = segment->m_pending.head()->m_element;
      m_lock.unlock();
      // Only this worker touches the segment's status while it holds the segment.
      if (segment->m_status.isSuccess()) hashBlock(*segment, block, segment->m_status);
      m_lock.lock();
      m_queuedBytes -= block.length();
      segment->m_pending.removeHead();
      --record->m_streamPending;
      // Below two thirds every producer may go on; a stream down to its last block lets its own
      // producer go on (each waiting producer checks which case is its own).
      if (!m_waitingProducers.isEmpty() &&
          (m_queuedBytes < m_memoryLimit * 2 / 3 || record->m_streamPending == 1)) {
        for (CTyEvent& event : m_waitingProducers) event.set();
      }
    }
    if (record->m_pWaiter) record->m_pWaiter->set();
    m_lock.unlock();
  }
}

void CCalculate::drainInCaller(SSha256Data& record) {
  // The workers were stopped with blocks of this stream still queued; no worker will take them, so
  // they are hashed here, segment by segment, rather than waited for.
  auto drain = [&](SSha256Data& segment) {
    for (auto* node = m_queue.head(); node; node = node->m_pNext) {
      if (node->m_element == &segment) {
        m_queue.removeAt(node);
        break;
      }
    }
    while (!segment.m_pending.isEmpty()) {
      TString block = segment.m_pending.head()->m_element;
      if (segment.m_status.isSuccess()) hashBlock(segment, block, segment.m_status);
      m_queuedBytes -= block.length();
      segment.m_pending.removeHead();
      --record.m_streamPending;
    }
  };
  drain(record);
  for (SSha256Data* segment : record.m_segments) drain(*segment);
}

void CCalculate::finishStream(SSha256* stream, EErrorCode& status) {
  m_lock.lock();
  SSha256Data& record = provideRecord(stream);
  if (m_threadCount < 0 && record.m_streamPending > 0) drainInCaller(record);
  while (record.m_streamPending > 0) {
    if (!record.m_pWaiter) record.m_pWaiter = new CTyEvent;
    record.m_pWaiter->reset();
    m_lock.unlock();
    record.m_pWaiter->wait(-1);
    m_lock.lock();
  }
  m_lock.unlock();

  // No segment is queued and no worker holds one: only this thread touches the record now. Every
  // segment but the last ends on a piece boundary, so only the last one has a piece to close.
  SSha256Data* last = record.m_segments.isEmpty() ? &record : record.m_segments.tail()->m_element;
  EErrorCode failure = record.m_status;
  for (SSha256Data* segment : record.m_segments) {
    if (failure.isSuccess()) failure = segment->m_status;
  }
  if (failure.isSuccess()) last->closePiece(failure);
  if (failure.isFailure()) {
    status.add(failure);
  } else {
    array<TString> digests;
    digests.copy(record.m_digests);
    for (SSha256Data* segment : record.m_segments) {
      for (const TString& digest : segment->m_digests) digests.add(digest);
    }
    stream->m_digests.copy(digests);
    status.clear();
  }

  m_lock.lock();
  m_records.removeKey(stream);
  m_lock.unlock();
}

CCalculateThreadsGuard::~CCalculateThreadsGuard() {
  if (!m_pCalculate) return;
  EErrorCode result;
  m_pCalculate->stopThreads(result);
  if (result.isFailure() && m_pOwner) m_pOwner->add(result);
}
