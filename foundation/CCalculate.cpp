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
  while (m_queuedBytes > m_memoryLimit) {
    auto* node = m_waitingProducers.addTail();
    CTyEvent& event = node->m_element;
    event.reset();
    producerWaiting(m_queuedBytes);
    m_lock.unlock();
    event.wait(-1);
    m_lock.lock();
    m_waitingProducers.removeAt(node);
  }
  SSha256Data& record = provideRecord(stream);
  if (record.m_pending.isEmpty()) {
    m_queue.addTail(&record);
    for (int32_t i = 0; i < m_threadCount; ++i) m_workerEvents[i].set();
  }
  record.m_pending.addTail()->m_element = block;
  stream->m_pCalculator = this;
  m_queuedBytes += block.length();
  m_lock.unlock();
  status.clear();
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
    SSha256Data* record = m_queue.head()->m_element;
    m_queue.removeHead();
    while (!record->m_pending.isEmpty()) {
      TString block = record->m_pending.head()->m_element;
      m_lock.unlock();
      // Only this worker touches the record's status while it holds the record.
      if (record->m_status.isSuccess()) hashBlock(*record, block, record->m_status);
      m_lock.lock();
      m_queuedBytes -= block.length();
      record->m_pending.removeHead();
      if (!m_waitingProducers.isEmpty() && m_queuedBytes < m_memoryLimit * 2 / 3) {
        for (CTyEvent& event : m_waitingProducers) event.set();
      }
    }
    if (record->m_pWaiter) record->m_pWaiter->set();
    m_lock.unlock();
  }
}

void CCalculate::drainInCaller(SSha256Data& record) {
  // The workers were stopped with blocks of this stream still queued; no worker will take them, so
  // they are hashed here rather than waited for.
  for (auto* node = m_queue.head(); node; node = node->m_pNext) {
    if (node->m_element == &record) {
      m_queue.removeAt(node);
      break;
    }
  }
  while (!record.m_pending.isEmpty()) {
    TString block = record.m_pending.head()->m_element;
    if (record.m_status.isSuccess()) hashBlock(record, block, record.m_status);
    m_queuedBytes -= block.length();
    record.m_pending.removeHead();
  }
}

void CCalculate::finishStream(SSha256* stream, EErrorCode& status) {
  m_lock.lock();
  SSha256Data& record = provideRecord(stream);
  if (m_threadCount < 0 && !record.m_pending.isEmpty()) drainInCaller(record);
  while (!record.m_pending.isEmpty()) {
    if (!record.m_pWaiter) record.m_pWaiter = new CTyEvent;
    record.m_pWaiter->reset();
    m_lock.unlock();
    record.m_pWaiter->wait(-1);
    m_lock.lock();
  }
  m_lock.unlock();

  // The record is no longer queued and no worker holds it: only this thread touches it now.
  if (record.m_status.isFailure()) {
    status.add(record.m_status);
  } else {
    EErrorCode result;
    record.closePiece(result);
    if (result.isFailure()) {
      status.add(result);
    } else {
      stream->m_digests.copy(record.m_digests);
      status.clear();
    }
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
