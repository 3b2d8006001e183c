/*
 * Looks on the maker's server for a newer version, offers it, and hands a downloaded image to the
 * user interface once its MD5 and its signature have both been checked. startUpdateCheck runs the
 * check on a thread of its own, whose handle stays in the settings; checkForUpdate then goes
 * through the steps in order and returns at the first that fails. Until the user accepts the
 * offer, failures are shown only for a manual check; after that they are always shown. The digest
 * and signature helpers also serve imageSignedWithKey, which tests files already on disk.
 */
#include "app/services/updatecheck.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/services/makersettings.h"
#include "engine/jobs/makerserver.h"
#include "engine/kit/engineversion.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/filecopy.h"
#include "foundation/CSystemConsoleFeedback.h"
#include "foundation/IUiPort.h"
#include "foundation/SNode.h"
#include "foundation/systeminfo.h"
#include "foundation/textutil.h"
#include "foundation/threads.h"
#include "platform/paths.h"
#include "protocol/CZvfFileSystem.h"

namespace {

constexpr const char* kSupportFolder = "~/Library/Application Support/tessaly";
// The image's digests are computed in blocks of this size: the image is never held in memory.
constexpr int32_t kDigestBlock = 65535;
// A signature file is a few hundred bytes; more is not read.
constexpr int64_t kSignatureMaximum = 64 * 1024;
constexpr size_t kWordMaximum = 1023;

// Carries the arguments through the thread's single pointer. The thread deletes the record, but
// settings and target are only borrowed and must outlive the check.
struct SUpdateCheckStart {
  CAppSettings* settings;
  IUiPort* target;
  bool manual;
  int32_t timeout;
};

// Reads a whole local file of at most `maximum` bytes. Failures: the file system's, or "the file is
// larger than %lli bytes".
void readSmallFile(CLocalFileSystem& local, const TString& path, int64_t maximum, TString& text, EErrorCode& status) {
  // The size is tested after each block is appended, so memory stays bounded by the maximum plus
  // one block, but after a failure the text may hold a part of the file. Callers must look at the
  // status before using it.
  int32_t handle = -1;
  local.openFile(path, true, false, false, false, -1, handle, status);
  if (status.isFailure()) return;
  text = TString();
  bool endOfFile = false;
  while (!endOfFile) {
    TString block;
    local.readFile(handle, 65536, block, endOfFile, status);
    if (status.isFailure()) break;
    text.append(block);
    if (text.length() > maximum) {
      status.setFailuref("the file is larger than %lli bytes", static_cast<long long>(maximum));
      break;
    }
    if (block.length() == 0) break;
  }
  // Closing reports into a status of its own, so that it cannot replace the result of the reading.
  EErrorCode closed;
  local.closeFile(handle, false, closed);
}

// MD5 (lower-case hexadecimal) and SHA-256 of a local file in one pass.
void imageDigests(CLocalFileSystem& local, const TString& path, std::string& md5, unsigned char sha256[32],
                  EErrorCode& status) {
  // Both digests are fed from the same blocks, so they describe the same bytes and the image is
  // read once. On failure md5 is left untouched and sha256 must not be used.
  EVP_MD_CTX* md5Context = EVP_MD_CTX_new();
  EVP_MD_CTX* shaContext = EVP_MD_CTX_new();
  int32_t handle = -1;
  bool open = false;
  if (!md5Context || !shaContext || EVP_DigestInit_ex(md5Context, EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(shaContext, EVP_sha256(), nullptr) != 1) {
    status.setFailure("cannot calculate md5");
  } else {
    local.openFile(path, true, false, false, false, -1, handle, status);
    open = status.isSuccess();
    bool endOfFile = false;
    while (status.isSuccess() && !endOfFile) {
      TString block;
      local.readFile(handle, kDigestBlock, block, endOfFile, status);
      if (status.isFailure()) break;
      if (block.length() == 0) {
        endOfFile = true;
        break;
      }
      if (EVP_DigestUpdate(md5Context, block.data(), static_cast<size_t>(block.length())) != 1 ||
          EVP_DigestUpdate(shaContext, block.data(), static_cast<size_t>(block.length())) != 1)
        status.setFailure("cannot MD5_Update");
    }
    // File system failures get the prefix here; a digest failure keeps its own text, which is why
    // it is told apart by its message.
    if (status.isFailure() && status.m_message != TString("cannot MD5_Update")) status.addPrefix("cannot calculate md5");
    unsigned char md5Bytes[16];
    unsigned int length = 0;
    if (status.isSuccess() && (EVP_DigestFinal_ex(md5Context, md5Bytes, &length) != 1 ||
                               EVP_DigestFinal_ex(shaContext, sha256, &length) != 1))
      status.setFailure("cannot MD5_Update");
    if (status.isSuccess()) {
      // Sixteen bytes give 32 digits and a final null. Each snprintf writes two digits and a null
      // that the next one overwrites, so byte 0x0a becomes "0a" and the last null lands in
      // hex[32].
      char hex[33];
      for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", md5Bytes[i]);
      md5.assign(hex, 32);
    }
  }
  if (open) {
    EErrorCode closed;
    local.closeFile(handle, false, closed);
  }
  EVP_MD_CTX_free(md5Context);
  EVP_MD_CTX_free(shaContext);
}

// Whether `signature` is the update key's signature over the image's SHA-256; `reason` says why not.
bool signatureMatches(const std::string& keyPem, const unsigned char sha256[32], const TString& signature,
                      std::string& reason) {
  // The BIO reads keyPem's own memory without copying it. The parsed key is a separate object, so
  // the BIO can be freed before the key is used.
  BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!key) {
    reason = "the update key cannot be read";
    return false;
  }
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  bool matches = false;
  if (!context || EVP_PKEY_verify_init(context) != 1 || EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) != 1) {
    reason = "the update key cannot check signatures";
  } else {
    // The digest goes in as it is and is not hashed again; naming SHA-256 above tells the library
    // what the 32 bytes are. The call answers 1 for a match and 0 or a negative number otherwise,
    // so only 1 counts.
    matches = EVP_PKEY_verify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                              static_cast<size_t>(signature.length()), sha256, 32) == 1;
    if (!matches) reason = "the image's signature was not made with the update key";
  }
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return matches;
}

// The cast to unsigned char matters: tolower is undefined for a negative char, which a byte above
// 127 can be.
std::string lowerCase(const char* text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// The first "osx" line that differs in major or minor number decides: a higher one is offered, a
// lower one ends the search. With 2.5.100 running, 2.6.1 is offered, 2.4.9 ends the walk, and
// 2.5.200 is passed over, because the third number must parse but is not compared. Newer lines
// therefore have to stand above older ones.
bool findNewerVersion(const TString& versionText, const char* runningVersion, TString& updateText, TString& md5) {
  int major = 0, minor = 0, third = 0;
  if (sscanf(runningVersion, "%i.%i.%i", &major, &minor, &third) != 3) return false;
  bool offered = false, ended = false;
  forEachLine(versionText, true, [&](const char* line, int32_t lineLength) {
    // Returning from the callback only finishes one line, so this flag makes the remaining lines
    // do nothing once the outcome is settled.
    if (ended) return;
    const size_t length = strnlen(line, static_cast<size_t>(lineLength));
    std::string words[4];
    int count = 0;
    size_t at = 0;
    // A line is split at white space into system, version, MD5 and changes; words after the fourth
    // are ignored.
    while (count < 4) {
      while (at < length && isspace(static_cast<unsigned char>(line[at]))) ++at;
      if (at >= length) break;
      const size_t start = at;
      while (at < length && !isspace(static_cast<unsigned char>(line[at]))) ++at;
      if (at - start > kWordMaximum) return;  // would not fit the word's buffer: the line is dropped
      words[count++].assign(line + start, at - start);
    }
    // The first three words are required. The changes may be missing and then read "minor fixes".
    if (count < 3) return;
    std::string changes = words[3];
    // The changes must be a single word to survive the split, so '!' stands for a space and '#'
    // for a line break: "Faster!sync#New!icons" is shown as "Faster sync" and "New icons" on two
    // lines.
    for (char& c : changes) {
      if (c == '#') c = '\n';
      else if (c == '!') c = ' ';
    }
    if (changes.empty()) changes = "minor fixes";
    int lineMajor = 0, lineMinor = 0, lineThird = 0;
    if (words[0] != "osx" || sscanf(words[1].c_str(), "%i.%i.%i", &lineMajor, &lineMinor, &lineThird) != 3) return;
    if (lineMajor > major || (lineMajor == major && lineMinor > minor)) {
      updateText = TString((words[0] + " " + words[1] + "\n\nChanges: \n" + changes).c_str());
      md5 = TString(words[2].c_str());
      offered = ended = true;
    } else if (lineMajor < major || lineMinor < minor) {
      ended = true;
    }
  });
  return offered;
}

bool imageSignedWithKey(CLocalFileSystem& local, const TString& imagePath, const TString& signaturePath,
                        const std::string& keyPem, std::string& reason) {
  // The MD5 is only a by-product of imageDigests here; the signature is checked against the
  // SHA-256 alone.
  std::string md5;
  unsigned char sha256[32];
  EErrorCode status;
  imageDigests(local, imagePath, md5, sha256, status);
  if (status.isFailure()) {
    reason = status.m_message.c_str();
    return false;
  }
  TString signature;
  readSmallFile(local, signaturePath, kSignatureMaximum, signature, status);
  if (status.isFailure()) {
    reason = std::string("cannot read the image's signature: ") + status.m_message.c_str();
    return false;
  }
  return signatureMatches(keyPem, sha256, signature, reason);
}

void checkForUpdate(CAppSettings& settings, IUiPort& target, bool manual, int32_t timeout) {
  // Never stopped: a started check runs to its end.
  CSystemConsoleFeedback feedback;
  SMakerSettings maker;
  readMakerSettings(maker);  // missing or not trusted: no host, nothing is sent
  const TString url = makerServerUrl(maker.host, "");
  if (url.isEmpty()) {
    if (manual) target.showNotice("cannot download version file", "cannot download version file: no maker's server is set");
    return;
  }
  CZvfFileSystem server;
  setupMakerFileSystem(server, CStorageLocation(url), maker.tls, &feedback, timeout);
  CLocalFileSystem local;
  local.setFeedback(&feedback);
  const TString folder = TString(platform::resolveFixedPath(kSupportFolder).c_str());
  const TString versionFile = folder + "/version.txt";
  const TString imageFile = folder + "/tessaly.dmg";
  const TString signatureFile = folder + "/tessaly.dmg.sig";
  EErrorCode status;
  // The application made the folder long ago; a first start may not have yet.
  const std::string home = platform::homeFolder();
  const std::string path = folder.c_str();
  // Makes each folder below the home folder in turn, parents first. With home "/Users/ann" the
  // search starts at 11, behind the home's slash, and finds the one at 18, giving
  // "/Users/ann/Library"; when no slash is left, substr takes the whole path and the loop ends.
  for (size_t at = path.find('/', home.size() + 1); ; at = path.find('/', at + 1)) {
    bool existed = false;
    local.createFolder(TString(path.substr(0, at).c_str()), existed, status);
    if (at == std::string::npos) break;
  }

  // What the server does with the text is its own business: the check goes on whatever came back.
  server.connections().m_ticketLogin = true;
  EErrorCode sent;
  sendMakerText(server, url,
                TString("system=\"%s\" product=\"%s\" installedOn=\"%lli\"", osVersionText().c_str(), kEngineVersion,
                        static_cast<long long>(settings.m_promotion.m_installTime)),
                sent);
  // A half-done exchange must not leave its bytes in the way of the downloads.
  if (sent.isFailure()) server.connections().closeThreadSession(sent);

  // Drops whatever the folder loop left in the status, so that the download starts from a clear
  // one.
  status.clear();
  copyFileBetween(&server, &local, url + "/version.txt", versionFile,
                  {.m_overwrite = true, .m_feedback = &feedback}, status);
  if (status.isFailure()) {
    if (manual)
      target.showNotice("cannot download version file",
                        TString("cannot download version file: %s", status.m_message.c_str()));
    return;
  }
  SNode node;
  bool exists = false;
  local.statNode(versionFile, node, exists, status);
  if (status.isFailure()) {
    if (manual) target.showNotice("cannot stat version.txt", TString("cannot stat version.txt: %s", status.m_message.c_str()));
    return;
  }
  if (!exists) {
    if (manual) target.showNotice("version.txt does not exist", "version.txt does not exist");
    return;
  }
  TString versionText;
  readSmallFile(local, versionFile, kVersionFileMaximum, versionText, status);
  if (status.isFailure()) {
    if (manual) target.showNotice("cannot read version.txt", TString("cannot read version.txt: %s", status.m_message.c_str()));
    return;
  }

  TString updateText, lineMd5;
  // The comparison is with the engine version of the running program, not with the installed
  // version kept in the settings.
  if (!findNewerVersion(versionText, kEngineVersion, updateText, lineMd5)) {
    if (manual) target.showNotice("Your version is current.", "Your version is current.");
    return;
  }

  target.showApplication();
  const TString answer = target.askQuestion(
      "Would you like to update?", TString("Would you like to update to the new version of Tessaly, %s", updateText.c_str()),
      "Update");
  if (answer != TString("Update")) return;

  target.showProgress("Please wait while the new version is downloading.");
  copyFileBetween(&server, &local, url + "/tessaly.dmg", imageFile,
                  {.m_overwrite = true, .m_feedback = &feedback}, status);
  // Comes before the status is tested, so the progress display goes away on failure too.
  target.stopProgress();
  if (status.isFailure()) {
    target.showNotice("cannot download distributive", TString("cannot download distributive: %s", status.m_message.c_str()));
    return;
  }

  std::string md5;
  unsigned char sha256[32];
  imageDigests(local, imageFile, md5, sha256, status);
  if (status.isFailure()) {
    target.showNotice("Cannot update", TString("Cannot update: %s", status.m_message.c_str()));
    return;
  }
  // Only the server's text needs lowering, as imageDigests already writes lower-case digits.
  if (lowerCase(lineMd5.c_str()) != md5) {
    target.showNotice("Cannot update", TString("Md5 on server %s not equal to local md5 %s - try again later",
                                               lineMd5.c_str(), md5.c_str()));
    return;
  }

  // The MD5 and the image come from the same server; only the maker's key proves where the image
  // was made.
  std::string reason;
  TString signature;
  copyFileBetween(&server, &local, url + "/tessaly.dmg.sig", signatureFile,
                  {.m_overwrite = true, .m_feedback = &feedback}, status);
  if (status.isFailure()) {
    reason = std::string("cannot download the image's signature: ") + status.m_message.c_str();
  } else {
    readSmallFile(local, signatureFile, kSignatureMaximum, signature, status);
    if (status.isFailure()) reason = std::string("cannot read the image's signature: ") + status.m_message.c_str();
    else signatureMatches(maker.updateKey, sha256, signature, reason);
  }
  // The reason doubles as the verdict: signatureMatches fills it whenever it answers false, so its
  // result can be ignored above and an empty reason means the signature matched. A new failure
  // path there must set a reason too, or the image would be installed.
  if (!reason.empty()) {
    // The deletions report into a status nobody reads; what the user is told is why the image was
    // refused.
    EErrorCode removed;
    local.deleteFile(imageFile, false, removed);
    local.deleteFile(signatureFile, false, removed);
    target.showNotice("Cannot update", TString("Cannot update: %s", reason.c_str()));
    return;
  }
  target.updateApplication(imageFile);
}

// The thread leaves m_updateThread set when it ends; the next startUpdateCheck joins it.
void* checkUpdateThread(void* startRecord) {
  auto* start = static_cast<SUpdateCheckStart*>(startRecord);
  checkForUpdate(*start->settings, *start->target, start->manual, start->timeout);
  delete start;
  return nullptr;
}

bool startUpdateCheck(CAppSettings& settings, IUiPort& target, bool manual, int32_t timeout) {
  if (settings.m_updateThread && isThreadRunning(settings.m_updateThread)) return false;
  // A finished thread still has to be joined before its handle is dropped and replaced.
  if (settings.m_updateThread) {
    joinThread(settings.m_updateThread);
    settings.m_updateThread = nullptr;
  }
  auto* start = new SUpdateCheckStart{&settings, &target, manual, timeout};
  SThreadHandle* thread = startThread(checkUpdateThread, start);
  // Without a thread nobody else will delete the record, so it is freed here; once the thread has
  // started, it must not be touched on this side.
  if (!thread) {
    delete start;
    return false;
  }
  settings.m_updateThread = thread;
  return true;
}
