#include "filesystem/filecopy.h"

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CAutoFileHandle.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/crypto.h"

namespace {

// The retry rule (CReconnect::afterFailure) for a storage operation of a copy that failed. `failing` is
// the file system whose operation failed and `category` the category of its retry policy; the
// destination's capability word decides fs_noreconnect for either side. Answers true when the pass must
// start again; false when the failure is final: the status then carries "no reconnect, " or
// "reconnect attempt %i, " in front, or the stop that ended a wait.
// A copy counts its failed passes once, whichever side failed, and records that one number in both
// policies; so it keeps the counter itself instead of one CReconnectStep per side and category.
bool reconnectStep(CBaseFileSystem* failing, CBaseFileSystem* destination, uint32_t category, int32_t& attempt,
                   CAutoFileHandle* failingHandle, COperationFeedback* feedback, EErrorCode& status) {
  SReconnectAttempt step;
  step.category = category;
  step.feedback = feedback;
  step.neverRetry = (destination->capabilities() & fs_noreconnect) != 0;
  // The connection that carries the handle is dropped with the thread's other handles of that object.
  step.dropConnection = [&] {
    if (failingHandle != nullptr) failingHandle->release();
    EErrorCode dropping;
    failing->destroyThread(dropping);
  };
  switch (failing->reconnect().afterFailure(attempt, step, status)) {
    case reconnect_again:
      return true;
    case reconnect_stopped:
      return false;
    case reconnect_fail:
      break;
  }
  if (step.maximum == 0) {
    status.addPrefix("no reconnect, ");
  } else {
    TString prefix;
    prefix.format("reconnect attempt %i, ", step.maximum);
    status.addPrefix(prefix.c_str());
  }
  return false;
}

enum EPassResult { pass_done, pass_retry, pass_failed };

// The arguments and the state of one copyFileBetween call, kept across its passes.
struct SFileCopy {
  CBaseFileSystem* source = nullptr;
  CBaseFileSystem* destination = nullptr;
  TString sourcePath;
  TString destinationPath;
  bool overwrite = false;
  bool sync = false;  // the destination is flushed before it is closed
  int64_t offset = 0;
  int32_t partLength = 0;
  int64_t requestedProgress = kCopyProgressNone;  // the caller's amount; none when no pointer was given
  bool* endOfFile = nullptr;
  int64_t* bytesDone = nullptr;
  const SEncryptionParams* encryption = nullptr;  // null when the copy does not encrypt
  SSha256* hash = nullptr;
  const array<TString>* progressTexts = nullptr;
  CCalculate* calculator = nullptr;
  COperationFeedback* feedback = nullptr;

  int32_t attempt = 0;
  int64_t size = -1;            // the source's size: known, or from the first statNode
  SNode node;                   // the node of the last statNode
  bool statTaken = false;       // a statNode fixed the size and with it the scale of the reports
  int64_t shownText = -1;       // the index of the progress text shown

  TString copyPrefix() const {
    TString prefix;
    prefix.format("cannot copy file: %s to %s, ", sourcePath.c_str(), destinationPath.c_str());
    return prefix;
  }

  EPassResult runPass(EErrorCode& status);
  // A pass's progress reports: the amount they add up to (kCopyProgressBytes: the bytes themselves;
  // kCopyProgressNone: none), and what the pass reported so far (taken back when the pass is repeated).
  struct SPassProgress {
    int64_t scale = kCopyProgressNone;
    int64_t reported = 0;
  };
  EPassResult blockLoop(CAutoFileHandle& input, CAutoFileHandle& output, SAesStream& aes, int64_t limit,
                        int32_t blockSize, SPassProgress& progress, EErrorCode& status);
  // The steps of blockLoop: closing both files at the end of a pass (the destination flushed when
  // asked) with the last progress report; the progress text for the position; one block encrypted
  // into `out` (`last`: the stream's end follows it). False from encryptBlock with the failure.
  EPassResult closeBoth(CAutoFileHandle& input, CAutoFileHandle& output, SPassProgress& progress,
                        EErrorCode& status);
  void showProgressText(int64_t position);
  bool encryptBlock(SAesStream& aes, const TString& data, bool last, int64_t position, TString& out,
                    EErrorCode& status);
  // Ends a pass on a failed storage operation: retry, or the final failure with its prefixes.
  EPassResult afterFailure(CBaseFileSystem* failing, uint32_t category, CAutoFileHandle* handle, bool withCopyPrefix,
                           EErrorCode& status) {
    if (reconnectStep(failing, destination, category, attempt, handle, feedback, status)) return pass_retry;
    if (withCopyPrefix) status.addPrefix(copyPrefix().c_str());
    return pass_failed;
  }
  void report(int64_t amount) { feedback->progressf("%s", amount, ""); }
};

EPassResult SFileCopy::runPass(EErrorCode& status) {
  if (hash != nullptr) hash->reset();
  status.clear();

  if (attempt > 0) {
    if (offset == 0) {
      destination->deleteFile(destinationPath, false, status);
      if (status.isFailure()) {
        // The connection that failed the last pass may still be down: that is one more failed attempt.
        if ((status.m_bNetwork || status.m_bRelogin) && !status.m_bNoRetry)
          return afterFailure(destination, reconnect_upload, nullptr, true, status);
        status.addPrefix("cannot copy file, ");
        return pass_failed;
      }
    }
    *bytesDone = offset;
  }

  uint32_t destinationCapabilities = destination->capabilities();
  bool needSize = (destinationCapabilities & fs_needsize) != 0;
  if (size == -1 || needSize) {
    node = SNode();
    bool exists = false;
    source->statNode(sourcePath, node, exists, status);
    if (status.isFailure()) return pass_failed;
    if (node.type == node_notanode || (exists && node.type != node_file)) {
      status.setFailuref("copy file: item %s is not a file", sourcePath.c_str());
      return pass_failed;
    }
    if (!exists) {
      status.setFailuref("copy file: file %s does not exist", sourcePath.c_str());
      return pass_failed;
    }
    size = node.size;
    statTaken = true;
  }
  // The reports of a pass are scaled to the caller's amount once a statNode gave the size; the scale
  // stays for later passes so that a retried copy still adds up to that amount.
  SPassProgress progress;
  progress.scale = requestedProgress == kCopyProgressNone ? kCopyProgressNone
                   : statTaken                            ? requestedProgress
                                                          : kCopyProgressBytes;

  SAesStream aes;
  bool cipher = encryption != nullptr;
  int64_t sourceStart = offset;
  int64_t destinationStart = offset;
  int64_t limit = partLength;
  if (cipher) {
    aes.m_bencrypt = encryption->encrypt;
    aes.m_bcounterMode = encryption->counterMode != 0;
    if (!aes.m_bcounterMode) {
      TString ivText;
      ivText.format("%s %lli", encryption->ivName.c_str(), static_cast<long long>(offset));
      createAesInstance(encryption->key, ivText, encryption->encrypt, aes.m_pInstance, status);
    } else {
      int64_t start = encryption->encrypt ? offset : aesCtrStoredOffset(offset);
      createAesCtrInstance(encryption->key, start, encryption->encrypt, aes.m_pCtrInstance, status);
      if (encryption->encrypt) {
        destinationStart = aesCtrStoredOffset(offset);
      } else {
        sourceStart = aesCtrStoredOffset(offset);
        limit = aesCtrStoredOffset(partLength);
      }
    }
    if (status.isFailure()) {
      releaseAesStream(aes);
      return pass_failed;
    }
  }

  // Close failures of a pass that is repeated are dropped; those of a pass that ends the copy are merged
  // into its status.
  EErrorCode closing;
  EPassResult result = pass_failed;
  {
    int32_t inputHandle = -1;
    source->openFile(sourcePath, true, false, false, false, sourceStart == 0 ? -1 : sourceStart, inputHandle,
                     status);
    if (status.isFailure()) {
      result = afterFailure(source, reconnect_download, nullptr, false, status);
    } else {
      CAutoFileHandle input(source, inputHandle, &closing);
      int32_t outputHandle = -1;
      destination->openFile(destinationPath, false, overwrite, offset != 0, false,
                            destinationStart == 0 ? -1 : destinationStart, outputHandle, status);
      if (status.isFailure()) {
        result = afterFailure(destination, reconnect_upload, nullptr, false, status);
      } else {
        CAutoFileHandle output(destination, outputHandle, &closing);
        bool stopped = feedback->checkStop(status);
        if (!stopped && needSize) destination->setStatNode(output.m_handle, node, status);
        if (stopped || status.isFailure()) {
          result = pass_failed;
        } else {
          *endOfFile = false;
          int32_t blockSize = kCopyBlockSize;
          if ((source->capabilities() & fs_localdisk) != 0 && (destinationCapabilities & fs_localdisk) != 0)
            blockSize = kCopyLocalBlockSize;
          if (cipher && !aes.m_bcounterMode) blockSize = kCopyBlockSize;
          result = blockLoop(input, output, aes, limit, blockSize, progress, status);
        }
      }
    }
  }
  if (result != pass_done) {
    releaseAesStream(aes);
    if (progress.reported != 0) report(-progress.reported);
    if (result == pass_failed) status.add(closing);
  }
  return result;
}

EPassResult SFileCopy::closeBoth(CAutoFileHandle& input, CAutoFileHandle& output, SPassProgress& progress,
                                 EErrorCode& status) {
  const int64_t scale = progress.scale;
  source->closeFile(input.m_handle, false, status);
  input.release();
  if (status.isFailure()) return afterFailure(source, reconnect_download, nullptr, true, status);
  destination->closeFile(output.m_handle, sync, status);
  if (status.isFailure() && sync) {
    // A failed flush leaves the handle open.
    EErrorCode released;
    destination->closeFile(output.m_handle, false, released);
  }
  output.release();
  if (status.isFailure()) return afterFailure(destination, reconnect_upload, nullptr, true, status);
  if (scale != kCopyProgressBytes && scale != kCopyProgressNone && scale != progress.reported) {
    report(scale - progress.reported);
    progress.reported = scale;
  }
  return pass_done;
}

void SFileCopy::showProgressText(int64_t position) {
  if (progressTexts == nullptr || progressTexts->count() == 0) return;
  uint64_t k = progressTexts->count();
  uint64_t step = static_cast<uint64_t>(size) / k;
  if (step == 0) return;
  int64_t index = static_cast<int64_t>(static_cast<uint64_t>(position) / step);
  if (index == shownText) return;
  shownText = index;
  if (static_cast<uint64_t>(index) < k) feedback->progressf("%s", -1, (*progressTexts)[index].c_str());
}

bool SFileCopy::encryptBlock(SAesStream& aes, const TString& data, bool last, int64_t position, TString& out,
                             EErrorCode& status) {
  out = TString();
  if (!aes.m_bcounterMode) {
    if (aes.m_bivPending) {
      status.setFailure("should set new iv");
      status.addPrefix(copyPrefix().c_str());
      return false;
    }
    if (data.length() != kCopyBlockSize && !last) {
      status.setFailure("cannot encrypt data with chunk size not equal to one block");
      status.addPrefix(copyPrefix().c_str());
      return false;
    }
    aes.m_bivPending = true;
    aesCbcUpdate(aes.m_pInstance, data, out, status);
    if (status.isFailure()) {
      status.addPrefix(copyPrefix().c_str());
      return false;
    }
    TString ivText;
    ivText.format("%s %lli", encryption->ivName.c_str(), static_cast<long long>(position + kCopyBlockSize));
    TString flushed;
    setAesIv(aes.m_pInstance, ivText, flushed, status);
    if (status.isFailure()) return false;
    out.append(flushed);
    aes.m_bivPending = false;
  } else {
    aesCtrProcess(aes.m_pCtrInstance, data, out, status);
    if (status.isFailure()) {
      status.addPrefix(copyPrefix().c_str());
      return false;
    }
  }
  if (last) {
    finishAesStream(aes, out, status);
    if (status.isFailure()) {
      status.addPrefix(copyPrefix().c_str());
      return false;
    }
  }
  return true;
}

EPassResult SFileCopy::blockLoop(CAutoFileHandle& input, CAutoFileHandle& output, SAesStream& aes, int64_t limit,
                                 int32_t blockSize, SPassProgress& progress, EErrorCode& status) {
  const int64_t scale = progress.scale;
  int64_t position = offset;
  int64_t taken = 0;  // bytes taken from the source
  bool lastBlock = false;
  bool sourceEnded = false;
  // Read buffers taken in turn. A block handed to a hash engine in worker mode stays shared until a
  // worker has hashed it; each read takes a buffer nobody else holds where there is one, so reading
  // reuses memory already in place rather than asking for fresh pages for every block (on some
  // machines touching fresh memory costs more than the copy itself).
  constexpr int kReadBuffers = 4;
  TString buffers[kReadBuffers];
  int nextBuffer = 0;
  TString out;
  for (;;) {
    if (lastBlock || sourceEnded) return closeBoth(input, output, progress, status);

    int64_t count = blockSize;
    if (limit > 0 && count + taken >= limit) {
      count = limit - taken;
      lastBlock = true;
    }
    taken += count;

    if (feedback->checkStop(status)) return pass_failed;

    showProgressText(position);

    int slot = nextBuffer;
    for (int k = 0; k < kReadBuffers; ++k) {
      int candidate = (nextBuffer + k) % kReadBuffers;
      if (buffers[candidate].referenceCount() == 1) {
        slot = candidate;
        break;
      }
    }
    nextBuffer = (slot + 1) % kReadBuffers;
    TString& data = buffers[slot];
    source->readFile(input.m_handle, static_cast<int32_t>(count), data, sourceEnded, status);
    if (status.isFailure()) return afterFailure(source, reconnect_download, &input, true, status);

    if (hash != nullptr && hash->m_mode == 1) {
      calculator->add(hash, data, status);
      if (status.isFailure()) {
        status.addPrefix(copyPrefix().c_str());
        return pass_failed;
      }
    }

    if (statTaken && (destination->capabilities() & fs_readpastsize) != 0 && position + data.length() > node.size) {
      int64_t keep = node.size - position;
      data = data.left(static_cast<int32_t>(keep < 0 ? 0 : keep));
      sourceEnded = true;
      *endOfFile = true;
    }
    if (sourceEnded) *endOfFile = true;

    const TString* written = &data;
    if (encryption != nullptr) {
      if (!encryptBlock(aes, data, lastBlock || sourceEnded, position, out, status)) return pass_failed;
      written = &out;
    }

    if (hash != nullptr && hash->m_mode == 2) {
      calculator->add(hash, *written, status);
      if (status.isFailure()) {
        status.addPrefix(copyPrefix().c_str());
        return pass_failed;
      }
    }

    destination->writeFile(output.m_handle, *written, status);
    if (status.isFailure()) return afterFailure(destination, reconnect_upload, &output, true, status);

    // Counts plain bytes in both directions.
    int64_t length = (encryption != nullptr && encryption->encrypt) ? data.length() : written->length();
    if (scale != kCopyProgressNone) {
      int64_t amount = length;
      if (scale != kCopyProgressBytes && size != 0) {
        amount = static_cast<int64_t>(static_cast<double>(length) *
                                      (static_cast<double>(scale) / static_cast<double>(size)));
      }
      report(amount);
      progress.reported += amount;
    }
    position += length;
    *bytesDone += length;
  }
}

}  // namespace

int64_t aesCtrStoredOffset(int64_t plainOffset) {
  if (plainOffset <= 0) return 0;
  return plainOffset + kAesCtrNonceSize + kAesCtrNonceSize * ((plainOffset - 1) / kAesCtrPieceSize);
}

void finishAesStream(SAesStream& stream, TString& output, EErrorCode& status) {
  if (stream.m_bcounterMode) {
    delete stream.m_pCtrInstance;
    stream.m_pCtrInstance = nullptr;
    status.clear();
    return;
  }
  if (stream.m_bivPending) {
    status.setFailure("should set new iv");
    return;
  }
  TString flushed;
  destroyAesInstance(stream.m_pInstance, flushed, status);
  if (status.isFailure()) return;
  output.append(flushed);
  status.clear();
}

void releaseAesStream(SAesStream& stream) {
  if (stream.m_pInstance == nullptr && stream.m_pCtrInstance == nullptr) return;
  TString scratch;
  EErrorCode ignored;
  stream.m_bivPending = false;
  finishAesStream(stream, scratch, ignored);
  // A chain that could not be finished is still released.
  delete stream.m_pInstance;
  stream.m_pInstance = nullptr;
}

void copyFileBetween(CBaseFileSystem* source, CBaseFileSystem* destination, const TString& sourcePath,
                     const TString& destinationPath, const SFileCopyOptions& options, EErrorCode& status) {
  bool endScratch = false;
  int64_t doneScratch = 0;
  bool* endOfFile = options.m_endOfFile != nullptr ? options.m_endOfFile : &endScratch;
  int64_t* bytesDone = options.m_bytesDone != nullptr ? options.m_bytesDone : &doneScratch;
  COperationFeedback* feedback = options.m_feedback != nullptr ? options.m_feedback : &g_defaultFeedback;
  CCalculate* calculator = options.m_calculator != nullptr ? options.m_calculator : &g_calculate;
  const SEncryptionParams* encryption = options.m_encryption;
  if (encryption != nullptr && encryption->key.isEmpty()) encryption = nullptr;
  const int64_t offset = options.m_offset;

  *endOfFile = false;
  *bytesDone = offset;
  if (feedback->checkStop(status)) return;

  SFileCopy copy;
  copy.source = source;
  copy.destination = destination;
  copy.sourcePath = sourcePath;
  copy.destinationPath = destinationPath;
  copy.overwrite = options.m_overwrite;
  copy.offset = offset;
  copy.partLength = options.m_partLength;
  if (options.m_progressAmount != nullptr) copy.requestedProgress = *options.m_progressAmount;
  copy.endOfFile = endOfFile;
  copy.bytesDone = bytesDone;
  copy.encryption = encryption;
  copy.hash = options.m_hash;
  copy.progressTexts = options.m_progressTexts;
  copy.calculator = calculator;
  copy.feedback = feedback;
  copy.size = options.m_knownSize;
  copy.sync = options.m_sync;
  for (;;) {
    EPassResult result = copy.runPass(status);
    if (result == pass_retry) continue;
    if (result == pass_failed) return;
    break;
  }
  destination->reconnect().recordAttempts(reconnect_upload, copy.attempt);
  source->reconnect().recordAttempts(reconnect_download, copy.attempt);
  status.clear();
}

void copyFilePartBetween(CBaseFileSystem* source, CBaseFileSystem* destination, const TString& sourcePath,
                         const TString& destinationPath, const SFilePartCopyOptions& options, EErrorCode& status) {
  bool endScratch = false;
  bool* endOfFile = options.m_endOfFile != nullptr ? options.m_endOfFile : &endScratch;
  COperationFeedback* feedback = options.m_feedback != nullptr ? options.m_feedback : &g_defaultFeedback;
  int64_t* bytesDone = options.m_bytesDone;
  const SNode* node = options.m_node;
  const int64_t offset = options.m_offset;
  const SEncryptionParams* encryption = options.m_encryption;
  if (bytesDone != nullptr) *bytesDone = 0;
  bool firstAttempt = true;
  for (;;) {
    SNode stated;
    if (node != nullptr) {
      stated = *node;
    } else {
      bool exists = false;
      source->statNode(sourcePath, stated, exists, status);
      if (status.isFailure()) return;
    }
    if (stated.size < offset) {
      status.setFailure("file changed size during copying");
      return;
    }
    if (stated.type != node_file) {
      status.setFailure("copying only part of the support files");
      return;
    }

    int64_t progress = kCopyProgressBytes;
    int64_t copied = 0;
    copyFileBetween(source, destination, sourcePath, destinationPath,
                    {.m_knownSize = stated.size,
                     .m_offset = offset,
                     .m_partLength = options.m_partLength,
                     .m_progressAmount = &progress,
                     .m_endOfFile = endOfFile,
                     .m_bytesDone = &copied,
                     .m_encryption = encryption,
                     .m_hash = options.m_hash,
                     .m_calculator = options.m_calculator,
                     .m_feedback = feedback,
                     .m_sync = options.m_sync},
                    status);
    if (status.isSuccess()) {
      if (*endOfFile) {
        if (options.m_attributesOut != nullptr) {
          source->getAttr(sourcePath, *options.m_attributesOut, status);
          if (status.isFailure()) return;
        }
        bool encrypts = encryption != nullptr && !encryption->key.isEmpty() && encryption->encrypt;
        if (options.m_attributesIn != nullptr && !encrypts) {
          destination->setAttr(destinationPath, *options.m_attributesIn, status);
          if (status.isFailure()) return;
        }
      }
      if (bytesDone != nullptr) *bytesDone = copied;
      status.clear();
      return;
    }
    if (!firstAttempt || offset != 0 || !options.m_clearExisting) return;
    firstAttempt = false;
    moveExistingItemAside(destination, destinationPath, feedback, status);
    if (status.isFailure()) return;
  }
}
