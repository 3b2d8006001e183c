#include "net/urlcoding.h"

#include <cstring>

#include "foundation/textutil.h"

namespace {

const char* const kDefaultSet = "%<>{}|\\\"^`?#&,+\r\n[]";
const char* const kComponentSet = "%<>{}|\\\"^`?#&,/:.-;";

const TString& defaultSet() {
  static const TString s_set(kDefaultSet);
  return s_set;
}

const TString& componentSet() {
  static const TString s_set(kComponentSet);
  return s_set;
}

bool alwaysCopied(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

struct SStatusText {
  int32_t code;
  const char* text;
};

const SStatusText kStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative information"},
    {204, "No content"},
    {205, "Reset content"},
    {206, "Partial content"},
    {207, "Multi status"},
    {300, "Multiple choices"},
    {301, "Moved permanently"},
    {302, "Found"},
    {303, "See other"},
    {304, "Not modified"},
    {305, "Use proxy"},
    {307, "Temporary redirect"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method not allowed"},
    {406, "Not acceptable"},
    {407, "Proxy authentication required"},
    {408, "Request time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {412, "Precondition failed"},
    {413, "Request entity too large"},
    {414, "Request URI too large"},
    {415, "Unsupported media type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation failed"},
    {429, "Too Many Requests"},
    {500, "Internal server error"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {503, "Service unavailable"},
    {504, "Gateway time-out"},
    {505, "HTTP version not supported"},
    {506, "Variant Also Negotiates."},
    {507, "Insufficient Storage."},
    {508, "Loop Detected"},
};
constexpr int kStatusTextCount = sizeof(kStatusTexts) / sizeof(kStatusTexts[0]);

// The 45 reason texts and the fallback, made before main and never changed afterwards.
struct SStatusTable {
  SStatusTable() {
    for (int i = 0; i < kStatusTextCount; ++i) m_texts[i] = kStatusTexts[i].text;
  }
  TString m_texts[kStatusTextCount];
  TString m_unknown{"HTTP unknown"};
};
const SStatusTable g_statusTable;

}  // namespace

void urlEncode(const TString& input, TString& output, const TString& set, const TString& extra) {
  TString effective = set.isEmpty() ? defaultSet() : set;
  if (!extra.isEmpty()) effective += extra;
  const char* in = input.c_str();
  size_t inLength = strlen(in);
  static const char kHex[] = "0123456789ABCDEF";
  TString result;
  // Three bytes per input byte is the most the text can take; the 32-bit length caps the input.
  char* out = result.prepareWrite(static_cast<int32_t>(inLength * 3 + 1));
  int32_t at = 0;
  const char* setText = effective.c_str();
  for (size_t i = 0; i < inLength; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    bool encode;
    if (alwaysCopied(c)) encode = false;
    else if (c < 0x21 || c >= 0x7F) encode = true;
    else encode = strchr(setText, c) != nullptr;
    if (encode) {
      out[at++] = '%';
      out[at++] = kHex[c >> 4];
      out[at++] = kHex[c & 15];
    } else {
      out[at++] = static_cast<char>(c);
    }
  }
  result.finishWrite(at);
  output = result;
}

TString urlEncodeComponent(const TString& input) {
  TString output;
  urlEncode(input, output, componentSet(), TString());
  return output;
}

void urlDecode(const TString& input, TString& output, EErrorCode& status) {
  const char* in = input.c_str();
  size_t inLength = strlen(in);
  TString result;
  char* out = result.prepareWrite(static_cast<int32_t>(inLength + 1));
  int32_t at = 0;
  for (size_t i = 0; i < inLength; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '+') {
      out[at++] = ' ';
    } else if (c == '%') {
      int high = i + 1 < inLength ? hexDigitValue(in[i + 1]) : -1;
      int low = i + 2 < inLength ? hexDigitValue(in[i + 2]) : -1;
      if (high < 0 || low < 0) {
        status.setFailuref("http url decode, wrong string %s", input.c_str());
        output = TString();
        return;
      }
      out[at++] = static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out[at++] = static_cast<char>(c);
    }
  }
  // The decoded text ends at its first zero byte: "%00" ends it.
  result.finishWrite(static_cast<int32_t>(strnlen(out, static_cast<size_t>(at))));
  output = result;
  status.clear();
}

void formatHostPort(TString& output, const TString& host, int32_t port) {
  TString text = host.find(':') >= 0 ? TString("[") + host + "]" : host;
  if (port != -1 && port != 80 && port != 443) text.appendFormat(":%i", port);
  output = text;
}

const TString& httpStatusText(int32_t code) {
  for (int i = 0; i < kStatusTextCount; ++i)
    if (kStatusTexts[i].code == code) return g_statusTable.m_texts[i];
  return g_statusTable.m_unknown;
}
