// The two AES modes against plain EVP loops of the same cipher over the same buffers:
//   - counter mode with its per-piece nonces against EVP's AES-256-CTR with one IV;
//   - CBC with ciphertext stealing, a new IV per block as the file copies set it, against EVP's
//     AES-256-CBC re-initialised with a new IV per block.
#include <openssl/evp.h>

#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/crypto.h"

namespace {

constexpr int32_t kBlockSize = 0x10000;  // the file copies' encrypted block
constexpr int kRingSize = 64;
constexpr int kBlocksPerStream = 1600;  // 105 MB: crosses two piece boundaries of counter mode
constexpr double kStreamBytes = static_cast<double>(kBlockSize) * kBlocksPerStream;

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

const std::vector<TString>& ring() {
  static std::vector<TString> blocks = [] {
    std::vector<TString> b;
    for (int i = 0; i < kRingSize; ++i) {
      std::string bytes = bench::patternBytes(kBlockSize, static_cast<uint32_t>(i));
      b.push_back(TString::fromBytes(bytes.data(), kBlockSize));
    }
    return b;
  }();
  return blocks;
}

TString key() { return TString::fromBytes(kKey, sizeof kKey); }

// Runs an EVP cipher over the stream's blocks into one output buffer per block; reinit runs before
// every block when given (a new IV).
void plainCipherStream(const EVP_CIPHER* cipher, bool encrypt, bool newIvPerBlock,
                       const std::vector<TString>& blocks) {
  static std::vector<unsigned char> out(kBlockSize + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  unsigned char iv[16] = {9};
  EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TString& block = blocks[i];
    if (newIvPerBlock) {
      iv[0] = static_cast<unsigned char>(i);
      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
    }
    int produced = 0;
    EVP_CipherUpdate(ctx, out.data(), &produced, reinterpret_cast<const unsigned char*>(block.data()),
                     block.length());
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
}

// Counter mode over the stream; decrypting takes the stored form made by encrypting once.
void ctrStream(bool encrypt, const std::vector<TString>& input) {
  SAesCtrInstance* instance = nullptr;
  EErrorCode status;
  createAesCtrInstance(key(), 0, encrypt, instance, status);
  TString out;
  for (const TString& block : input) {
    aesCtrProcess(instance, block, out, status);
    benchmark::DoNotOptimize(out.data());
  }
  if (status.isFailure()) abort();
  delete instance;
}

std::vector<TString> streamBlocks() {
  std::vector<TString> input;
  for (int i = 0; i < kBlocksPerStream; ++i) input.push_back(ring()[i % kRingSize]);
  return input;
}

// The stored form of the stream, cut into blocks of the stream's block size. Like the plain
// stream, it reuses a ring of distinct blocks: the stored pieces repeat (a decryption of them is
// still the same work), so both sides read from the cache alike.
std::vector<TString> storedBlocks() {
  SAesCtrInstance* instance = nullptr;
  EErrorCode status;
  createAesCtrInstance(key(), 0, true, instance, status);
  TString stored, out;
  for (const TString& block : streamBlocks()) {
    aesCtrProcess(instance, block, out, status);
    stored.prepareWrite(stored.length() + out.length());
    stored.append(out);
  }
  delete instance;
  std::vector<TString> distinct;
  for (int32_t at = 0; at < stored.length(); at += kBlockSize) {
    if (distinct.size() < static_cast<size_t>(kRingSize)) distinct.push_back(stored.mid(at, kBlockSize));
  }
  std::vector<TString> blocks;
  for (int32_t at = 0, i = 0; at < stored.length(); at += kBlockSize, ++i) {
    // Every block at its own offset keeps the nonces where the stream has them.
    bool holdsNonce = (at / kAesCtrStoredPieceSize) != ((at + kBlockSize - 1) / kAesCtrStoredPieceSize) ||
                      at % kAesCtrStoredPieceSize == 0;
    blocks.push_back(holdsNonce ? stored.mid(at, kBlockSize) : distinct[static_cast<size_t>(i) % kRingSize]);
  }
  return blocks;
}

void BM_AesCtr(benchmark::State& state) {
  const bool encrypt = state.range(0) != 0;
  std::vector<TString> input = encrypt ? streamBlocks() : storedBlocks();
  bench::SPairedTimes times;
  for (auto _ : state) {
    state.SetIterationTime(
        times.run([&] { ctrStream(encrypt, input); }, [&] { plainCipherStream(EVP_aes_256_ctr(), encrypt, false, input); }));
  }
  state.SetLabel(encrypt ? "encrypt" : "decrypt");
  bench::reportPair(state, times, kStreamBytes, 0.8);
}
BENCHMARK(BM_AesCtr)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Chained mode as a copy uses it: a new IV (from the block's text) before every block.
void cbcStream(bool encrypt, const std::vector<TString>& blocks) {
  SAesInstance* instance = nullptr;
  EErrorCode status;
  createAesInstance(key(), TString("0"), encrypt, instance, status);
  TString out, flushed;
  char ivText[32];
  for (size_t i = 0; i < blocks.size(); ++i) {
    snprintf(ivText, sizeof ivText, "%zu", i);
    setAesIv(instance, TString(ivText), flushed, status);
    aesCbcUpdate(instance, blocks[i], out, status);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(flushed.data());
  }
  destroyAesInstance(instance, flushed, status);
  if (status.isFailure()) abort();
}

void BM_AesCbcCts(benchmark::State& state) {
  const bool encrypt = state.range(0) != 0;
  std::vector<TString> input = streamBlocks();
  bench::SPairedTimes times;
  for (auto _ : state) {
    state.SetIterationTime(times.run([&] { cbcStream(encrypt, input); },
                                     [&] { plainCipherStream(EVP_aes_256_cbc(), encrypt, true, input); }));
  }
  state.SetLabel(encrypt ? "encrypt" : "decrypt");
  bench::reportPair(state, times, kStreamBytes, 0.8);
}
BENCHMARK(BM_AesCbcCts)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
