#include "foundation/settingsframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/CCalculate.h"
#include "foundation/crypto.h"
#include "foundation/fieldlist.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TStringText.h"

using testsupport::hexOf;
using testsupport::tstringOfHex;

namespace {

// bool 'a' true, int32 'b' 0xAA, string 'd' "x": the 20-byte stream
// aa 61 01 aa 62 aa aa a9 00 00 00 aa 64 01 00 00 00 aa 6e 78.
struct SExample {
  bool m_bflag = true;
  int32_t m_number = 0xAA;
  TString m_text = "x";
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_bflag);
    visit('b', m_number);
    visit('d', m_text);
  }
};

// A record whose stream is shorter than a digest.
struct SSmall {
  int32_t m_value = 7;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('v', m_value);
  }
};

struct SInner {
  TString m_name;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('m', m_name);
  }
};
struct SOuter {
  int32_t m_before = 0;
  SInner m_inner;
  TString m_after;
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_before);
    visit.group('g', m_inner);
    visit('m', m_after);  // the same tag as inside the group: only the outer one is found
  }
};

const char kExampleStream[] = "aa 61 01 aa 62 aa aa a9 00 00 00 aa 64 01 00 00 00 aa 6e 78";

// The stream of a record with room for the plain frame's digest in front when asked.
TString streamBuffer(SExample& record, int32_t header) {
  size_t length = sizeOfFields(record);
  TString buffer;
  char* out = buffer.prepareWrite(header + static_cast<int32_t>(length));
  memset(out, 0, header);
  writeFields(record, reinterpret_cast<uint8_t*>(out + header));
  buffer.finishWrite(header + static_cast<int32_t>(length));
  return buffer;
}

TString sealed(bool compressed, const TString& stream) {
  TString buffer = compressed ? stream : TString::fromBytes(nullptr, kPlainFrameHeader) + stream;
  SSha256 sha;
  EErrorCode status;
  sealSettingsFrame(compressed, buffer, sha, nullptr, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  return buffer;
}

TString encrypted(const TString& frame, const SEncryptionParams& params) {
  if (params.key.isEmpty()) return frame;
  TString image;
  EErrorCode status;
  cryptBuffer(params.counterMode, frame, image, params, params.ivName, true, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  return image;
}

std::string sha256Of(const TString& data) {
  TString digest;
  EErrorCode status;
  sha256Buffer(data.data(), static_cast<uint32_t>(data.length()), digest, status);
  return hexOf(digest);
}

// The digests the SSha256 collected, as hex.
std::vector<std::string> digestsOf(SSha256& sha) {
  array<TString>* digests = nullptr;
  EErrorCode status;
  sha.finish(digests, status);
  std::vector<std::string> out;
  for (uint64_t i = 0; i < digests->count(); ++i) out.push_back(hexOf((*digests)[i]));
  return out;
}

SEncryptionParams keyed(int32_t counterMode) {
  SEncryptionParams params;
  params.key = TString("0123456789abcdef0123456789abcdef");
  params.ivName = TString("settings");
  params.counterMode = counterMode;
  return params;
}

// Rewrites the digest of a compressed frame after its bytes were changed on purpose.
void redigestCompressed(TString& frame) {
  TString digest;
  EErrorCode status;
  md5Buffer(frame.data() + 20, static_cast<uint32_t>(frame.length() - 20), digest, status);
  memcpy(frame.prepareWrite(frame.length()) + 4, digest.data(), 16);
}

void putInt32(TString& frame, int32_t at, int32_t value) {
  char* p = frame.prepareWrite(frame.length());
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

TEST(SettingsFrame, ExampleRecordGivesExactFramesAndHashFeeds) {
  SExample record;
  TString stream = streamBuffer(record, 0);
  ASSERT_EQ(hexOf(stream), kExampleStream);

  TString plain = streamBuffer(record, kPlainFrameHeader);
  SSha256 plainSha;
  EErrorCode status;
  sealSettingsFrame(false, plain, plainSha, nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(hexOf(plain), std::string("bd b5 8c d3 f5 de 74 9e cf be a7 b4 63 cf b2 9b ") + kExampleStream);
  // The plain frame's hash covers the whole frame, digest included.
  EXPECT_EQ(digestsOf(plainSha), std::vector<std::string>{sha256Of(plain)});

  TString compressed = stream;
  SSha256 compressedSha;
  sealSettingsFrame(true, compressed, compressedSha, nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(hexOf(compressed),
            "01 00 00 00 fe 45 20 2d fc 56 00 af e9 b7 4f 99 cb df 2b 5c 14 00 00 00 "
            "78 9c 5b 95 c8 b8 2a 69 d5 aa 95 0c 0c 0c ab 52 18 41 64 5e 05 00 4e 55 06 b5");
  // The compressed frame's hash covers the uncompressed stream.
  EXPECT_EQ(digestsOf(compressedSha), std::vector<std::string>{sha256Of(stream)});
}

TEST(SettingsFrame, EveryVariantReadsBackWithTheSameHashFeed) {
  SExample record;
  record.m_text = TString("a longer text, so that the stream spans several cipher blocks \xAA\xAA n");
  const TString stream = streamBuffer(record, 0);
  struct SCase {
    bool compressed;
    int keyMode;  // -1 no key, else the counter mode
  } cases[] = {{false, -1}, {false, 0}, {false, 1}, {true, -1}, {true, 0}, {true, 1}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "compressed " << c.compressed << " key mode " << c.keyMode);
    SEncryptionParams params = c.keyMode < 0 ? SEncryptionParams() : keyed(c.keyMode);
    const TString frame = sealed(c.compressed, stream);
    const TString image = encrypted(frame, params);
    if (c.keyMode >= 0) {
      EXPECT_FALSE(image.equalBytes(frame));
    }

    SSha256 sha;
    TString read;
    EErrorCode status;
    openSettingsFrame({c.compressed, TString("/s"), image}, params, sha, nullptr, read, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(hexOf(read), hexOf(stream));
    EXPECT_EQ(digestsOf(sha), std::vector<std::string>{sha256Of(c.compressed ? stream : frame)});
  }
}

TEST(SettingsFrame, ChangedBytesAreDetected) {
  SExample record;
  const TString stream = streamBuffer(record, 0);
  struct SCase {
    bool compressed;
    int keyMode;
    bool brokenFlag;
  } cases[] = {{false, -1, false}, {false, 0, true}, {false, 1, true}, {true, -1, true}};
  for (const SCase& c : cases) {
    SEncryptionParams params = c.keyMode < 0 ? SEncryptionParams() : keyed(c.keyMode);
    const TString image = encrypted(sealed(c.compressed, stream), params);
    for (int32_t at = 0; at < image.length(); ++at) {
      SCOPED_TRACE(testing::Message() << "compressed " << c.compressed << " key mode " << c.keyMode << " byte " << at);
      TString changed = image;
      changed.prepareWrite(changed.length())[at] ^= 0x01;
      SSha256 sha;
      TString read("untouched");
      EErrorCode status;
      openSettingsFrame({c.compressed, TString("/s"), changed}, params, sha, nullptr, read, status);
      ASSERT_TRUE(status.isFailure());
      EXPECT_EQ(testsupport::text(read), "untouched");
      if (c.compressed && at < 4) {
        EXPECT_EQ(testsupport::text(status.m_message), "wrong serialize format /s");
        continue;
      }
      EXPECT_EQ(testsupport::text(status.m_message), "cannot deserialize, cannot read file /s: file is broken");
      EXPECT_EQ(status.m_bBroken, c.brokenFlag);
      EXPECT_TRUE(status.m_bReupload);
      EXPECT_TRUE(status.m_bChecksum);
      EXPECT_FALSE(status.m_bNetwork);
    }
  }
}

TEST(SettingsFrame, WrongKeyIsABrokenFile) {
  SExample record;
  const TString image = encrypted(sealed(false, streamBuffer(record, 0)), keyed(1));
  SEncryptionParams other = keyed(1);
  other.key = TString("another key entirely, 32 bytes!!");
  SSha256 sha;
  TString read;
  EErrorCode status;
  openSettingsFrame({false, TString("/s"), image}, other, sha, nullptr, read, status);
  EXPECT_EQ(testsupport::text(status.m_message), "cannot deserialize, cannot read file /s: file is broken");
  EXPECT_TRUE(status.m_bBroken && status.m_bReupload && status.m_bChecksum);
}

TEST(SettingsFrame, ChainedModeFileIsReadWhenCounterModeIsAsked) {
  // Both a normal record and one whose stream is shorter than a digest: the counter-mode reading of
  // the short one is too short to check, which must not keep it from being read in the chained mode.
  SExample record;
  SSmall small;
  TString smallStream;
  {
    size_t length = sizeOfFields(small);
    char* out = smallStream.prepareWrite(static_cast<int32_t>(length));
    writeFields(small, reinterpret_cast<uint8_t*>(out));
    smallStream.finishWrite(static_cast<int32_t>(length));
  }
  for (const TString& stream : {streamBuffer(record, 0), smallStream}) {
    const TString image = encrypted(sealed(false, stream), keyed(0));
    SSha256 sha;
    TString read;
    EErrorCode status;
    openSettingsFrame({false, TString("/s"), image}, keyed(1), sha, nullptr, read, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(hexOf(read), hexOf(stream));
  }
}

TEST(SettingsFrame, ShortImagesFailWithTheirOwnMessages) {
  SSha256 sha;
  TString read;
  EErrorCode status;

  openSettingsFrame({false, TString("/s"), TString::fromBytes(nullptr, 15)}, SEncryptionParams(), sha, nullptr, read,
                    status);
  EXPECT_EQ(testsupport::text(status.m_message), "cannot deserialize, cannot get hash for file /s");
  EXPECT_TRUE(status.m_bReupload && status.m_bChecksum);
  EXPECT_FALSE(status.m_bBroken);

  openSettingsFrame({true, TString("/s"), TString::fromBytes(nullptr, 19)}, SEncryptionParams(), sha, nullptr, read,
                    status);
  EXPECT_EQ(testsupport::text(status.m_message), "wrong serialize format (length) /s");
  EXPECT_EQ(status.m_level, 2);

  for (int32_t length = 20; length <= 23; ++length) {
    SCOPED_TRACE(length);
    TString frame = TString::fromBytes(nullptr, length);
    putInt32(frame, 0, 1);
    redigestCompressed(frame);
    openSettingsFrame({true, TString("/s"), frame}, SEncryptionParams(), sha, nullptr, read, status);
    EXPECT_EQ(testsupport::text(status.m_message), "cannot compress buffer, error: too small");
  }
}

TEST(SettingsFrame, ImplausibleStoredLengthsAreRefusedBeforeAllocating) {
  SExample record;
  const TString good = sealed(true, streamBuffer(record, 0));
  const int32_t dataLength = good.length() - kCompressedFrameHeader;
  struct SCase {
    int32_t stored;
    std::string message;
  } cases[] = {
      {-1, "cannot compress buffer, stored length -1 is not plausible"},
      {INT32_MIN, "cannot compress buffer, stored length -2147483648 is not plausible"},
      {INT32_MAX, "cannot compress buffer, stored length 2147483647 is not plausible"},
      {kSettingsFrameLimit + 1, "cannot compress buffer, stored length 20971521 is not plausible"},
      {1032 * dataLength + 65,
       "cannot compress buffer, stored length " + std::to_string(1032 * dataLength + 65) + " is not plausible"},
      {21, "cannot compress buffer, wrong size"},  // data shorter than announced
      {19, "cannot compress buffer, error -5"},    // data longer than announced
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.stored);
    TString frame = good;
    putInt32(frame, 20, c.stored);
    redigestCompressed(frame);
    SSha256 sha;
    TString read;
    EErrorCode status;
    openSettingsFrame({true, TString("/s"), frame}, SEncryptionParams(), sha, nullptr, read, status);
    EXPECT_EQ(testsupport::text(status.m_message), c.message);
    EXPECT_EQ(status.m_level, 2);
  }
}

TEST(SettingsFrame, CompressAndCryptBuffers) {
  for (int32_t length : {0, 1, 16, 17, 5000}) {
    SCOPED_TRACE(length);
    std::string bytes(static_cast<size_t>(length), '\0');
    for (int32_t i = 0; i < length; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7 % 251);
    const TString input = testsupport::tstring(bytes);

    TString packed, unpacked;
    EErrorCode status;
    compressBuffer(input, packed, status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(hexOf(packed.left(20)), hexOf(TString::fromBytes(nullptr, 20)));
    uncompressBuffer(packed, unpacked, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(testsupport::text(unpacked), bytes);

    for (int32_t mode : {0, 1}) {
      TString cipher, plain("stale output is replaced");
      cryptBuffer(mode, input, cipher, keyed(mode), TString("iv"), true, status);
      ASSERT_TRUE(status.isSuccess());
      // The chained mode keeps the length; the counter mode puts a nonce in front.
      EXPECT_EQ(cipher.length(), length + (mode != 0 && length > 0 ? 16 : 0));
      cryptBuffer(mode, cipher, plain, keyed(mode), TString("iv"), false, status);
      ASSERT_TRUE(status.isSuccess());
      EXPECT_EQ(testsupport::text(plain), bytes);
    }
  }
}

TEST(SettingsFrame, NestedRecordsTravelAsGroups) {
  SOuter written;
  written.m_before = 5;
  written.m_inner.m_name = TString("inner");
  written.m_after = TString("outer");
  TString stream;
  size_t length = sizeOfFields(written);
  char* out = stream.prepareWrite(static_cast<int32_t>(length));
  uint8_t* end = writeFields(written, reinterpret_cast<uint8_t*>(out));
  ASSERT_EQ(static_cast<size_t>(end - reinterpret_cast<uint8_t*>(out)), length);
  stream.finishWrite(static_cast<int32_t>(length));

  SOuter read;
  CFieldReader reader(stream);
  readFields(read, reader);
  EXPECT_EQ(read.m_before, 5);
  EXPECT_EQ(testsupport::text(read.m_inner.m_name), "inner");
  EXPECT_EQ(testsupport::text(read.m_after), "outer");
}

}  // namespace
