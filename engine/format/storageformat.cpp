#include "engine/format/storageformat.h"

#include <cstdio>
#include <cstring>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"
#include "platform/timesource.h"

const char* const kComputerFolderName = ".computer";
const char* const kDescriptionName = "backup.destination";
const char* const kNodeRecordName = "nodes.nds";
const char* const kHistoryFolderName = ".savednodes";
const char* const kJournalWriteSuffix = ".new";
const char* const kAtomSuffix = ".atom";
const char* const kRollbackFolderName = "rollback";
const char* const kRestoreJournalName = "rnodes.journal";
const char* const kRestoreRollbackFolderName = "rnodes.rollback";
const char* const kRandomNameAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

TString computerFolderPath(const TString& location) { return appendPath(location, TString(kComputerFolderName)); }

TString descriptionPath(const TString& computerFolder) { return appendPath(computerFolder, kDescriptionName); }

uint32_t nodeFileRecovery(int32_t mode, bool localDisk) {
  return kNodeFileReupload | (!isFlatNodesMode(mode) || localDisk ? 0 : kNodeFileRetries);
}

void nodeRecordFrame(int32_t mode, const TString& key, bool& compressed, SEncryptionParams& params) {
  compressed = isCompressedNodesMode(mode);
  params = SEncryptionParams();
  params.key = key;
  params.counterMode = 1;
}

void folderTransactionSettings(int32_t mode, int32_t& journalPlace, bool& plainNodes, int32_t& compressed) {
  journalPlace = isFlatNodesMode(mode) ? journalplace_folder : journalplace_historyfolder;
  plainNodes = isPlainNodesMode(mode);
  compressed = isCompressedNodesMode(mode) ? 1 : 0;
}

TString prefixFolderName(int64_t prefix) { return TString("prefix_%lli", static_cast<long long>(prefix)); }

TString flatNodeFileName(int64_t prefix, int64_t number) {
  return TString("prefix_%lli/nodes_%lli/nodes_%lli_%lli.nds", static_cast<long long>(prefix),
                 static_cast<long long>(number / kNodeFilesPerGroup), static_cast<long long>(prefix),
                 static_cast<long long>(number));
}

bool isFlatNodeFileName(const TString& name) {
  if (name.equalBytes(TString(kNodeRecordName))) return true;
  long long a = 0, b = 0, c = 0, d = 0;
  int consumed = 0;
  const char* text = name.c_str();
  if (std::strlen(text) != static_cast<size_t>(name.length())) return false;
  if (std::sscanf(text, "prefix_%lld/nodes_%lld/nodes_%lld_%lld.nds%n", &a, &b, &c, &d, &consumed) != 4) return false;
  if (consumed != name.length()) return false;
  char rebuilt[160];
  std::snprintf(rebuilt, sizeof(rebuilt), "prefix_%lld/nodes_%lld/nodes_%lld_%lld.nds", a, b, c, d);
  return name == rebuilt;
}

TString journalPath(const TString& folder, int32_t place) {
  if (place == journalplace_historyfolder) return appendPath(folder, ".savednodes/nodes.journal");
  if (place == journalplace_folder || place == journalplace_target) return appendPath(folder, kRestoreJournalName);
  return TString();
}

TString journalAtomPath(const TString& folder, int32_t place) {
  if (place == journalplace_historyfolder) return appendPath(folder, ".savednodes/nodes.journal.atom");
  if (place == journalplace_folder || place == journalplace_target) return appendPath(folder, "rnodes.journal.atom");
  return TString();
}

TString rollforwardJournalPath(const TString& folder, int32_t place) {
  if (place == journalplace_historyfolder) return appendPath(folder, ".savednodes/rollforward.journal");
  if (place == journalplace_folder || place == journalplace_target)
    return appendPath(folder, "rnodes.rollforward.journal");
  return TString();
}

TString rollbackFolderPath(const TString& folder, int32_t place) {
  if (place == journalplace_target) return appendPath(folder, kRestoreRollbackFolderName);
  const TString inFolder = place == journalplace_historyfolder ? appendPath(folder, kHistoryFolderName) : folder;
  return appendPath(inFolder, kRollbackFolderName);
}

SEncryptionParams bodyWriteCipher(const TString& key) {
  SEncryptionParams params;
  params.key = key;
  params.encrypt = !key.isEmpty();
  params.counterMode = 1;
  return params;
}

SEncryptionParams bodyReadCipher(const TString& key, bool encrypted, const TString& ivName) {
  SEncryptionParams params;
  if (encrypted) params.key = key;
  params.ivName = ivName;
  params.encrypt = false;
  params.counterMode = 1;
  return params;
}

TString packName(int64_t generation, const TString& name, int32_t packCount) {
  return TString("%llu_%s_more_%i.zip", static_cast<unsigned long long>(generation), name.c_str(), packCount);
}

TString freeBrokenName(CBaseFileSystem* storage, const TString& path, EErrorCode& status) {
  int64_t seconds = 0;
  int error = 0;
  if (!platform::processTime().wallClockSeconds(seconds, error)) seconds = 0;
  const TString base("%s.broken-%lld", path.c_str(), static_cast<long long>(seconds));
  TString name = base;
  for (int n = 2;; ++n) {
    bool taken = false;
    storage->isNodeExist(name, taken, status);
    if (status.isFailure()) return TString();
    if (!taken) return name;
    name = TString("%s-%i", base.c_str(), n);
  }
}
