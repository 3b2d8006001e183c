#include "foundation/TString.h"

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// The shared empty buffer. Its count starts at 2 and every taker adds 1 and every release
// subtracts 1, so it never drops below 2: any write to an empty string therefore forks first,
// and the release path never frees it.
struct SEmptyBuffer {
  STStringHeader header;
  char chars[4];
};
alignas(8) constinit SEmptyBuffer s_emptyBuffer = {{0, 0, 2}, {0, 0, 0, 0}};

// The takings and releases of the shared empty buffer are counted per thread: one count written by
// every thread would bounce its cache line between the cores on each empty string made or dropped.
// The buffer's count is the 2 in its header plus every counter. A counter is never freed: when its
// thread ends it waits, its value kept, in the free list for the next thread, so the sum stays the
// count (a string made on one thread and dropped on another moves one from counter to counter).
struct alignas(64) SEmptyCounter {
  std::atomic<int64_t> count{0};
  SEmptyCounter* nextAll = nullptr;   // every counter ever made
  SEmptyCounter* nextFree = nullptr;  // the counters whose threads ended
};
pthread_mutex_t s_countersLock = PTHREAD_MUTEX_INITIALIZER;
SEmptyCounter* s_allCounters = nullptr;
SEmptyCounter* s_freeCounters = nullptr;
pthread_once_t s_counterKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t s_counterKey;
constinit thread_local SEmptyCounter* t_emptyCounter = nullptr;

// At a thread's end. A string the thread still drops later counts on in the counter it held, which
// its next holder may share meanwhile: both add atomically.
void giveCounterBack(void* counter) {
  pthread_mutex_lock(&s_countersLock);
  auto* c = static_cast<SEmptyCounter*>(counter);
  c->nextFree = s_freeCounters;
  s_freeCounters = c;
  pthread_mutex_unlock(&s_countersLock);
}

void lockCounters() { pthread_mutex_lock(&s_countersLock); }
void unlockCounters() { pthread_mutex_unlock(&s_countersLock); }

// Also keeps the lock free across a fork: the child's threads take counters too.
void makeCounterKey() {
  pthread_key_create(&s_counterKey, &giveCounterBack);
  pthread_atfork(&lockCounters, &unlockCounters, &unlockCounters);
}

SEmptyCounter* takeCounter() {
  pthread_once(&s_counterKeyOnce, &makeCounterKey);
  pthread_mutex_lock(&s_countersLock);
  SEmptyCounter* c = s_freeCounters;
  if (c != nullptr) {
    s_freeCounters = c->nextFree;
  } else {
    c = new SEmptyCounter;
    c->nextAll = s_allCounters;
    s_allCounters = c;
  }
  pthread_mutex_unlock(&s_countersLock);
  pthread_setspecific(s_counterKey, c);
  return c;
}

void countEmpty(int64_t change) {
  SEmptyCounter* c = t_emptyCounter;
  if (c == nullptr) c = t_emptyCounter = takeCounter();
  c->count.fetch_add(change, std::memory_order_seq_cst);
}

int32_t emptyCount() {
  int64_t sum = s_emptyBuffer.header.refCount;
  pthread_mutex_lock(&s_countersLock);
  for (SEmptyCounter* c = s_allCounters; c != nullptr; c = c->nextAll) sum += c->count.load(std::memory_order_seq_cst);
  pthread_mutex_unlock(&s_countersLock);
  return static_cast<int32_t>(sum);
}

// Largest number of characters a buffer may be asked to hold: the capacity must fit int32.
constexpr int64_t kMaxChars = INT32_MAX - 16;

[[noreturn]] void fatalSize(int64_t n) {
  fprintf(stderr, "TString: cannot allocate a buffer for %lld characters\n", static_cast<long long>(n));
  abort();
}

// Character room for n characters: the smallest multiple of 8 greater than n.
int64_t roomFor(int64_t n) {
  if (n < 0 || n > kMaxChars) fatalSize(n);
  return (n / 8 + 1) * 8;
}

char* charsOf(STStringHeader* h) { return reinterpret_cast<char*>(h + 1); }

// A private buffer (count 1, length 0) with room for n characters by the sizing rule.
STStringHeader* allocateBuffer(int64_t n) {
  const int64_t room = roomFor(n);
  auto* h = static_cast<STStringHeader*>(malloc(sizeof(STStringHeader) + static_cast<size_t>(room)));
  if (h == nullptr) fatalSize(n);
  h->length = 0;
  h->capacity = static_cast<int32_t>(room - 1);
  h->refCount = 1;
  charsOf(h)[0] = 0;
  charsOf(h)[room - 1] = 0;
  return h;
}

int32_t loadCount(const STStringHeader* h) { return __atomic_load_n(&h->refCount, __ATOMIC_SEQ_CST); }
void addReference(STStringHeader* h) {
  if (h == &s_emptyBuffer.header) countEmpty(1);
  else __atomic_add_fetch(&h->refCount, 1, __ATOMIC_SEQ_CST);
}

// Offset of p inside [base, base + len] (both ends included), or -1.
int64_t offsetInside(const char* p, const char* base, int32_t len) {
  if (p == nullptr) return -1;
  const auto pv = reinterpret_cast<uintptr_t>(p);
  const auto bv = reinterpret_cast<uintptr_t>(base);
  if (pv < bv || pv > bv + static_cast<uintptr_t>(len)) return -1;
  return static_cast<int64_t>(pv - bv);
}

// Formats into a scratch area so that the arguments may point into the string being changed.
// Calls use(text, length) with the result, or use(nullptr, -1) when the second pass fails.
class CScratchFormat {
 public:
  CScratchFormat(int n, const char* format, va_list args) {
    m_text = n < static_cast<int>(sizeof(m_local)) ? m_local : static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (m_text == nullptr) fatalSize(n);
    const int r = vsnprintf(m_text, static_cast<size_t>(n) + 1, format, args);
    m_length = (r >= 0 && r <= n) ? r : -1;
  }
  ~CScratchFormat() {
    if (m_text != m_local) free(m_text);
  }
  const char* text() const { return m_text; }
  int32_t length() const { return m_length; }

 private:
  char m_local[512];
  char* m_text;
  int32_t m_length;
};

// The measured length of the formatted text, or -1 when it cannot be measured.
int measureFormat(const char* format, va_list args) {
  if (format == nullptr) return -1;
  va_list copy;
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return n;
}

}  // namespace

// --- object life ---------------------------------------------------------------------------------

TString::TString() : m_pszData(s_emptyBuffer.chars) { addReference(&s_emptyBuffer.header); }

TString::TString(const char* text) : TString() {
  if (text != nullptr) setString(text, static_cast<int32_t>(strnlen(text, kMaxChars + 1)));
}

void TString::formatInto(const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatV(format, args);
  va_end(args);
}

TString::TString(const TString& other) : m_pszData(other.m_pszData) {
  addReference(const_cast<STStringHeader*>(other.header()));
}

TString::~TString() { release(); }

TString& TString::operator=(const TString& other) {
  if (m_pszData == other.m_pszData) return *this;
  addReference(const_cast<STStringHeader*>(other.header()));
  release();
  m_pszData = other.m_pszData;
  return *this;
}

TString& TString::operator=(const char* text) {
  if (text == nullptr) {
    setString(nullptr, 0);
  } else {
    setString(text, static_cast<int32_t>(strnlen(text, kMaxChars + 1)));
  }
  return *this;
}

TString TString::fromBytes(const void* bytes, int32_t len) {
  TString result;
  result.setString(static_cast<const char*>(bytes), len);
  return result;
}

void TString::release() {
  STStringHeader* h = header();
  if (h == &s_emptyBuffer.header) {
    countEmpty(-1);
    return;
  }
  if (__atomic_sub_fetch(&h->refCount, 1, __ATOMIC_SEQ_CST) <= 0) free(h);
}

void TString::setEmpty() {
  if (m_pszData == s_emptyBuffer.chars) return;
  addReference(&s_emptyBuffer.header);
  release();
  m_pszData = s_emptyBuffer.chars;
}

// --- reading -------------------------------------------------------------------------------------

int32_t TString::referenceCount() const {
  return header() == &s_emptyBuffer.header ? emptyCount() : loadCount(header());
}

int TString::compare(const char* text) const { return strcmp(m_pszData, text != nullptr ? text : ""); }

int TString::compareNoCase(const char* text) const {
  return strcasecmp(m_pszData, text != nullptr ? text : "");
}

bool TString::equalBytes(const TString& other) const {
  if (m_pszData == other.m_pszData) return true;
  return length() == other.length() && memcmp(m_pszData, other.m_pszData, static_cast<size_t>(length())) == 0;
}

int32_t TString::find(char c, int32_t start) const {
  const int32_t len = length();
  if (start < 0) start = 0;
  if (start >= len) return -1;
  const void* p = memchr(m_pszData + start, static_cast<unsigned char>(c), static_cast<size_t>(len - start));
  return p == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(p) - m_pszData);
}

int32_t TString::find(const char* text, int32_t start) const {
  const int32_t len = length();
  if (start < 0) start = 0;
  if (text == nullptr || start > len) return -1;
  const size_t n = strlen(text);
  if (n == 0) return start;
  if (n > static_cast<size_t>(len - start)) return -1;
  for (int32_t i = start; static_cast<size_t>(len - i) >= n; ++i) {
    if (m_pszData[i] == text[0] && memcmp(m_pszData + i, text, n) == 0) return i;
  }
  return -1;
}

int32_t TString::reverseFind(char c) const {
  for (int32_t i = length() - 1; i >= 0; --i) {
    if (m_pszData[i] == c) return i;
  }
  return -1;
}

bool TString::startsWith(const char* prefix) const {
  if (prefix == nullptr) return true;
  const size_t n = strlen(prefix);
  return n <= static_cast<size_t>(length()) && memcmp(m_pszData, prefix, n) == 0;
}

bool TString::endsWith(const char* suffix) const {
  if (suffix == nullptr) return true;
  const size_t n = strlen(suffix);
  const auto len = static_cast<size_t>(length());
  return n <= len && memcmp(m_pszData + (len - n), suffix, n) == 0;
}

bool operator==(const TString& a, const TString& b) { return a.sharesBufferWith(b) || a.compare(b) == 0; }
bool operator==(const TString& a, const char* b) { return a.compare(b) == 0; }
bool operator!=(const TString& a, const TString& b) { return !(a == b); }
bool operator!=(const TString& a, const char* b) { return !(a == b); }
bool operator<(const TString& a, const TString& b) { return a.compare(b) < 0; }

// --- writing -------------------------------------------------------------------------------------

char* TString::prepareWrite(int32_t n) {
  STStringHeader* h = header();
  if (n < h->length) n = h->length;
  if (loadCount(h) >= 2) {
    fork(n);
    return m_pszData;
  }
  if (h->capacity >= n) return m_pszData;
  int64_t c = h->capacity <= 1024 ? static_cast<int64_t>(h->capacity) * 2 : static_cast<int64_t>(h->capacity) + 1024;
  if (c < n) c = n;
  if (c > kMaxChars) c = n;  // near the limit, take exactly what is asked
  const int64_t room = roomFor(c);
  auto* grown = static_cast<STStringHeader*>(realloc(h, sizeof(STStringHeader) + static_cast<size_t>(room)));
  if (grown == nullptr) fatalSize(c);
  grown->capacity = static_cast<int32_t>(room - 1);
  charsOf(grown)[c] = 0;
  charsOf(grown)[room - 1] = 0;
  m_pszData = charsOf(grown);
  return m_pszData;
}

void TString::fork(int32_t n) {
  const int32_t len = length();
  if (n < len) n = len;
  STStringHeader* h = allocateBuffer(n);
  memcpy(charsOf(h), m_pszData, static_cast<size_t>(len));
  h->length = len;
  charsOf(h)[len] = 0;
  charsOf(h)[n] = 0;
  release();
  m_pszData = charsOf(h);
}

void TString::finishWrite() {
  STStringHeader* h = header();
  if (h == &s_emptyBuffer.header) return;
  h->length = static_cast<int32_t>(strnlen(m_pszData, static_cast<size_t>(h->capacity)));
  m_pszData[h->length] = 0;
}

void TString::finishWrite(int32_t len) {
  STStringHeader* h = header();
  if (h == &s_emptyBuffer.header) return;
  if (len < 0) len = 0;
  if (len > h->capacity) len = h->capacity;
  h->length = len;
  m_pszData[len] = 0;
}

void TString::setString(const char* bytes, int32_t len) {
  const int32_t oldLen = length();
  const int64_t offset = offsetInside(bytes, m_pszData, oldLen);
  // A source inside the own characters can give at most the bytes up to the end of the string.
  if (offset >= 0 && len > oldLen - offset) len = static_cast<int32_t>(oldLen - offset);
  if (len <= 0) {
    if (oldLen != 0) setEmpty();
    return;
  }
  STStringHeader* h = header();
  if (h->capacity < len || loadCount(h) >= 2) prepareWrite(len);
  if (offset >= 0) {
    memmove(m_pszData, m_pszData + offset, static_cast<size_t>(len));
  } else if (bytes != nullptr) {
    memcpy(m_pszData, bytes, static_cast<size_t>(len));
  } else {
    memset(m_pszData, 0, static_cast<size_t>(len));
  }
  header()->length = len;
  m_pszData[len] = 0;
}

void TString::append(const char* text) {
  if (text == nullptr) return;
  append(text, static_cast<int32_t>(strnlen(text, kMaxChars + 1)));
}

void TString::append(const char* bytes, int32_t len) {
  if (bytes == nullptr || len <= 0) return;
  const int32_t oldLen = length();
  const int64_t offset = offsetInside(bytes, m_pszData, oldLen);
  if (offset >= 0 && len > oldLen - offset) len = static_cast<int32_t>(oldLen - offset);
  if (len <= 0) return;
  const int64_t total = static_cast<int64_t>(oldLen) + len;
  if (total > kMaxChars) fatalSize(total);
  STStringHeader* h = header();
  if (h->capacity < total || loadCount(h) >= 2) prepareWrite(static_cast<int32_t>(total));
  // After a fork or a reallocation the same bytes sit at the same offset of the current buffer.
  const char* source = offset >= 0 ? m_pszData + offset : bytes;
  memmove(m_pszData + oldLen, source, static_cast<size_t>(len));
  header()->length = static_cast<int32_t>(total);
  m_pszData[total] = 0;
}

TString& TString::format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatV(format, args);
  va_end(args);
  return *this;
}

void TString::appendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  appendFormatV(format, args);
  va_end(args);
}

void TString::formatV(const char* format, va_list args) {
  const int n = measureFormat(format, args);
  if (n < 0) return;  // the measurement failed: keep the content
  if (n == 0) {
    setString(nullptr, 0);  // an empty formatted text empties the string
    return;
  }
  if (n > kMaxChars) fatalSize(n);
  CScratchFormat formatted(n, format, args);
  // A failed second pass empties the string.
  setString(formatted.text(), formatted.length() < 0 ? 0 : formatted.length());
}

void TString::appendFormatV(const char* format, va_list args) {
  const int n = measureFormat(format, args);
  if (n <= 0) return;
  if (n > kMaxChars) fatalSize(n);
  CScratchFormat formatted(n, format, args);
  if (formatted.length() > 0) append(formatted.text(), formatted.length());
}

void TString::replace(char oldChar, char newChar) {
  if (oldChar == newChar) return;
  const int32_t len = length();
  for (int32_t i = 0; i < len; ++i) {
    if (m_pszData[i] != oldChar) continue;
    prepareWrite(len);
    for (int32_t j = i; j < len; ++j) {
      if (m_pszData[j] == oldChar) m_pszData[j] = newChar;
    }
    return;
  }
}

void TString::makeLower() {
  const int32_t len = length();
  if (len == 0) return;
  prepareWrite(len);
  for (int32_t i = 0; i < len; ++i) {
    m_pszData[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_pszData[i])));
  }
}

// --- new strings ---------------------------------------------------------------------------------

TString TString::mid(int32_t start, int32_t count) const {
  const int32_t len = length();
  if (start < 0) start = 0;
  if (count < 0) count = 0;
  if (static_cast<int64_t>(start) + count > len) count = len - start;
  if (start > len) count = 0;
  if (start == 0 && count == len) return *this;
  TString result;
  result.fork(count);
  if (count > 0) memcpy(result.m_pszData, m_pszData + start, static_cast<size_t>(count));
  result.finishWrite(count);
  return result;
}

TString TString::left(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= length()) return *this;
  return mid(0, n);
}

TString TString::right(int32_t n) const {
  if (n < 0) n = 0;
  if (n >= length()) return *this;
  return mid(length() - n, n);
}

TString TString::tokenize(const char* separators, int32_t& position) const {
  const int32_t len = length();
  if (position >= 0 && position < len) {
    if (separators == nullptr || separators[0] == 0) {
      // No separators: the rest is one token, and the next call ends the walk.
      TString rest = mid(position, len - position);
      position = len;
      return rest;
    }
    const auto skip = static_cast<int32_t>(strspn(m_pszData + position, separators));
    if (static_cast<int64_t>(position) + skip < len) {
      const int32_t from = position + skip;
      const auto tokenLength = static_cast<int32_t>(strcspn(m_pszData + from, separators));
      position = from + tokenLength + 1;
      return mid(from, tokenLength);
    }
  }
  position = -1;
  return TString();
}

void TString::concat(const char* a, int32_t aLen, const char* b, int32_t bLen) {
  const int64_t total = static_cast<int64_t>(aLen) + bLen;
  if (total == 0) return;
  if (total > kMaxChars) fatalSize(total);
  prepareWrite(static_cast<int32_t>(total));
  if (aLen > 0) memcpy(m_pszData, a, static_cast<size_t>(aLen));
  if (bLen > 0) memcpy(m_pszData + aLen, b, static_cast<size_t>(bLen));
  finishWrite(static_cast<int32_t>(total));
}

static int32_t textLength(const char* text) {
  return text == nullptr ? 0 : static_cast<int32_t>(strnlen(text, kMaxChars + 1));
}

TString operator+(const TString& a, const char* b) {
  TString result;
  result.concat(a.m_pszData, a.length(), b, textLength(b));
  return result;
}

TString operator+(const char* a, const TString& b) {
  TString result;
  result.concat(a, textLength(a), b.m_pszData, b.length());
  return result;
}

TString operator+(const TString& a, const TString& b) {
  TString result;
  result.concat(a.m_pszData, a.length(), b.m_pszData, b.length());
  return result;
}
