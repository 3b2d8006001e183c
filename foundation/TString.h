// TString: the byte string of the whole system (paths, names, messages, settings values, network
// buffers and the raw bytes of digests and keys).
//
// Copies share one buffer and count references; a writer takes a private buffer first (copy on
// write). All empty strings share one static buffer, so an empty string never allocates.
//
// Buffer layout: one allocation holding a header {length, capacity, reference count} directly in
// front of the characters; the byte at index length is always 0. The bytes are normally UTF-8 text
// but may be raw bytes including zero bytes; operations that take zero-terminated text stop at the
// first zero byte, the others use the length.
//
// Sizing: a buffer made for n characters reserves the smallest multiple of 8 greater than n and
// its capacity is that minus 1 (n 0..7 -> 7, 8..15 -> 15, 16 -> 23, 1024 -> 1031). Growth doubles
// the capacity up to 1024 and adds 1024 above (or takes exactly what is asked when that is more).
//
// Threads: reference counts change by atomic additions with a full barrier, so two TString objects
// that share a buffer may be used by different threads at once (writers fork first). One TString
// object is not guarded: concurrent use of the same object needs the owner's lock.
//
// Errors: no operation reports one. An allocation that cannot be satisfied (or a size beyond the
// 32-bit length) ends the process with a message on standard error rather than writing anywhere.
#pragma once

#include <cstdarg>
#include <cstdint>

#define TSTRING_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The header in front of every buffer's characters.
struct STStringHeader {
  int32_t length;    // bytes in use, without the terminating zero
  int32_t capacity;  // bytes the buffer holds without growing (one more is always there for the zero)
  int32_t refCount;  // TString objects pointing at this buffer
};

// One byte-string type serves the whole system, so it is a plain class rather than a template over
// character and traits types.
class TString {
 public:
  // --- object life and assignment -------------------------------------------------------------

  // The empty string (the shared empty buffer; never allocates).
  TString();
  // A copy of zero-terminated text (null counts as empty).
  TString(const char* text);
  // The formatted text (printf rules); see formatV. It needs at least one value after the format
  // (a plain text goes to the constructor above), and values pass on exactly as printf takes them.
  template <typename TFirst, typename... TRest>
  explicit TString(const char* format, TFirst first, TRest... rest) : TString() {
    formatInto(format, first, rest...);
  }
  // Shares the other's buffer.
  TString(const TString& other);
  ~TString();

  TString& operator=(const TString& other);
  // setString with the text and its strlen (null counts as empty).
  TString& operator=(const char* text);

  // A string holding exactly these bytes (which may contain zero bytes); null writes zero bytes.
  static TString fromBytes(const void* bytes, int32_t len);

  // --- reading ---------------------------------------------------------------------------------

  int32_t length() const { return header()->length; }
  bool isEmpty() const { return header()->length == 0; }
  // The characters, always zero-terminated; valid until this object is next changed or destroyed.
  const char* c_str() const { return m_pszData; }
  const char* data() const { return m_pszData; }
  // The byte at index i; i must lie in 0..length (index length gives the terminating zero).
  char operator[](int32_t i) const { return m_pszData[i]; }

  int32_t capacity() const { return header()->capacity; }
  // The buffer's current reference count (a snapshot; meant for diagnostics and tests).
  int32_t referenceCount() const;
  bool sharesBufferWith(const TString& other) const { return m_pszData == other.m_pszData; }

  // strcmp order up to the first zero byte; the case-insensitive form uses strcasecmp.
  int compare(const char* text) const;
  int compare(const TString& other) const { return compare(other.m_pszData); }
  int compareNoCase(const char* text) const;
  int compareNoCase(const TString& other) const { return compareNoCase(other.m_pszData); }
  // True when both hold the same bytes (length and every byte, zero bytes included).
  bool equalBytes(const TString& other) const;

  // Index of the first occurrence at or after start, or -1 (byte search over the whole length).
  int32_t find(char c, int32_t start = 0) const;
  // Index of the first occurrence of zero-terminated text at or after start, or -1.
  int32_t find(const char* text, int32_t start = 0) const;
  // Index of the last occurrence, or -1.
  int32_t reverseFind(char c) const;
  bool startsWith(const char* prefix) const;
  bool endsWith(const char* suffix) const;

  // --- writing ---------------------------------------------------------------------------------

  // Makes the buffer private and able to hold n characters (n is raised to the length); the length
  // and content stay. Returns the writable characters, valid until the next change of this object.
  char* prepareWrite(int32_t n);
  // Replaces the buffer by a private copy with room for n characters (n at least the length).
  void fork(int32_t n);
  // After writing into prepareWrite's pointer: the length becomes the number of bytes before the
  // first zero byte within the capacity, and a zero byte is written there.
  void finishWrite();
  // Same, with an explicit length for raw bytes (clamped to 0..capacity).
  void finishWrite(int32_t len);

  // The string becomes those len bytes. The source may lie inside this string's own characters
  // (then at most the bytes up to its end are taken); null writes len zero bytes; len 0 (or
  // negative) makes the string empty and gives a private buffer back.
  void setString(const char* bytes, int32_t len);
  // Appends zero-terminated text (null counts as empty). The text may lie inside this string.
  void append(const char* text);
  // Appends len bytes (raw bytes allowed); the source may lie inside this string.
  void append(const char* bytes, int32_t len);
  // Appends another string's bytes (its length, zero bytes included).
  void append(const TString& other) { append(other.m_pszData, other.length()); }
  void append(char c) { append(&c, 1); }
  TString& operator+=(const char* text) { append(text); return *this; }
  TString& operator+=(const TString& other) { append(other); return *this; }
  TString& operator+=(char c) { append(c); return *this; }

  // Replaces the content by the formatted text and returns the string. An empty formatted text
  // empties the string; a failed measurement leaves it as it was. The arguments may point into
  // this string's own characters.
  TString& format(const char* format, ...) TSTRING_PRINTF(2, 3);
  // Appends the formatted text; nothing changes when it is empty or the formatting fails.
  void appendFormat(const char* format, ...) TSTRING_PRINTF(2, 3);
  // The common core of format and the formatting constructor.
  void formatV(const char* format, va_list args) TSTRING_PRINTF(2, 0);
  void appendFormatV(const char* format, va_list args) TSTRING_PRINTF(2, 0);

  // Replaces every occurrence of one byte by another in place; a string without it keeps its
  // (possibly shared) buffer.
  void replace(char oldChar, char newChar);
  // Lower-cases every byte with tolower.
  void makeLower();

  // --- new strings (this string is not changed; the result may share its buffer) ---------------

  // The count characters from start; negative arguments count as 0, parts past the end are cut.
  TString mid(int32_t start, int32_t count) const;
  // The first / last n characters; a negative n counts as 0.
  TString left(int32_t n) const;
  TString right(int32_t n) const;
  // The next token after position, skipping the separator characters (zero-terminated text).
  // Position moves past the token; at the end it becomes -1 and the result is empty. A negative
  // position gives the end at once. Empty or null separators give the rest of the text once and
  // then the end.
  TString tokenize(const char* separators, int32_t& position) const;

  friend TString operator+(const TString& a, const char* b);
  friend TString operator+(const char* a, const TString& b);
  friend TString operator+(const TString& a, const TString& b);

 private:
  const STStringHeader* header() const { return reinterpret_cast<const STStringHeader*>(m_pszData) - 1; }
  STStringHeader* header() { return reinterpret_cast<STStringHeader*>(m_pszData) - 1; }
  void formatInto(const char* format, ...);
  void release();
  void setEmpty();
  void concat(const char* a, int32_t aLen, const char* b, int32_t bLen);

  char* m_pszData;  // never null: an empty string points at the shared empty buffer
};

bool operator==(const TString& a, const TString& b);
bool operator==(const TString& a, const char* b);
bool operator!=(const TString& a, const TString& b);
bool operator!=(const TString& a, const char* b);
bool operator<(const TString& a, const TString& b);
