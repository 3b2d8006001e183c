// The settings-file template: how every persisted record of the system is written to a file and read
// back, through any file system.
//
// IFileSerialize<TRecord> writes and reads the record m_serialization points at; TSettingsFile<TRecord>
// is a record that keeps its own location and services and adds load and save. The record type
// describes its members once with a field list (foundation/fieldlist.h):
//
//   class CExampleSettings : public TSettingsFile<CExampleSettings> {
//    public:
//     CExampleSettings(const TString& location, CBaseFileSystem* fs)
//         : TSettingsFile(location, fs, nullptr, nullptr) {}
//     template <class TVisitor> void fieldList(TVisitor& visit) { visit('a', m_bflag); visit('n', m_name); }
//     bool m_bflag = false;
//     TString m_name;
//   };
//
// The frame (digest, compression, encryption) is described in foundation/settingsframe.h. Writing:
// one `writeFile` of the whole image through the file system, in place under the given name; a failed
// attempt with a connection-class error is repeated as CReconnectStep (filesystem/CReconnectStep.h)
// says, category upload, after deleting the partial file. Reading: `fileSize` (unless the caller knows
// the size), one `readFile` of that size, the frame's checks, category download. After the last
// attempt the policy allows, the failure carries the no-retry flag. A write that fails after the open
// may leave a partial file.
//
// Threads: no lock of its own; a caller that shares an object between threads guards load, save and
// the members itself. Waits between attempts sleep the calling thread.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/EErrorCode.h"
#include "foundation/SEncryptionParams.h"
#include "foundation/TString.h"
#include "foundation/fieldlist.h"
#include "foundation/settingsframe.h"

class COperationFeedback;

// ---- the record-independent work ----------------------------------------------------------------

// One settings file as the stream functions below read or write it: its frame variant (compressed or
// plain), where it is, its cipher (an empty key: none), the digest it feeds, and the hash engine and
// feedback of the file operations. All members are the caller's and must outlive the call.
struct SSettingsStreamFile {
  bool m_compressed;
  const TString& m_path;
  const SEncryptionParams& m_params;
  SSha256& m_sha;
  CBaseFileSystem* m_fileSystem;
  CCalculate* m_calculate;
  COperationFeedback* m_feedback;
};

// Writes a record's stream as a file. buffer: kPlainFrameHeader free bytes and the stream (plain), or
// the stream (compressed); it is used up. overwrite goes to `openFile`; sync: the file is flushed to
// the device when it is closed (a failed flush fails the attempt). Failures carry
// "cannot serialize, " (compressBuffer's failure excepted).
void serializeSettingsStream(const SSettingsStreamFile& file, TString& buffer, EErrorCode& status, bool overwrite,
                             bool sync);

// Reads and checks a file and gives its field stream. Failures carry "cannot deserialize, " except
// the frame format messages and uncompressBuffer's (see foundation/settingsframe.h). knownSize: the
// file's size from a look the caller made already (then no second look asks for it), or -1.
void deserializeSettingsStream(const SSettingsStreamFile& file, TString& stream, EErrorCode& status,
                               int64_t knownSize = -1);

// The first steps of load: tidies `location` in place (normalizeStoragePath), then answers in present
// whether a non-empty regular file is there, with one `statNode`. Failures: "cannot load settings %s,
// path is not valid"; `statNode` failures unchanged.
void prepareSettingsLoad(TString& location, CBaseFileSystem* fileSystem, bool& present, EErrorCode& status);

// The permission bits of a settings file that holds a password: owner read and write only.
constexpr uint32_t kSecretSettingsMode = 0600;

// The first steps of save: tidies `location` in place ("cannot save settings %s, not a valid path"),
// makes sure its folder exists, and names in `target` the file to write: "<location>.tmp" when the
// file system can rename files (the finished file then replaces the old one in one step, so a failed
// save never leaves a damaged settings file behind), else the location itself. For a secret file the
// target is created empty with kSecretSettingsMode first ("cannot save settings %s, " + the failure).
void prepareSettingsSave(TString& location, CBaseFileSystem* fileSystem, TString& target, EErrorCode& status,
                         bool secret = false);

// The last step of save, after writing `target` (closed with sync) with `status`: moves target over
// location when they differ, or removes target after a failure; on success the folder is flushed
// (`flushFolder`), so the saved file survives a power cut. The old file is left as it was whenever the save fails.
// The new file's permission bits: kSecretSettingsMode for a secret file; else those of the old file or,
// when the location is a symbolic link, of the regular file it points to; else the storage's default.
// A link at the location is replaced by the new file, never written through (the file it pointed to
// stays as it was).
void finishSettingsSave(const TString& location, const TString& target, CBaseFileSystem* fileSystem,
                        EErrorCode& status, bool secret = false);

// Sets the permission bits of the file at `path` through `setAttr` ("attr_mode").
void setSettingsMode(CBaseFileSystem* fileSystem, const TString& path, uint32_t mode, EErrorCode& status);

// ---- the templates ------------------------------------------------------------------------------

// The three operations of IFileSerialize<TRecord> without the record type, so that a holder (the
// transaction engine's record-file operations) can keep writers of many record types. Each operation
// is documented on IFileSerialize below.
class IFileSerializeBase {
 public:
  virtual ~IFileSerializeBase() = default;
  virtual void serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                         CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                         EErrorCode& status, bool overwrite, bool sync) = 0;
  virtual void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                           CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                           EErrorCode& status) = 0;
  virtual void deserializeData(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                               CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                               EErrorCode& status) = 0;
};

template <class TRecord>
class IFileSerialize : public IFileSerializeBase {
 public:
  explicit IFileSerialize(TRecord* record) : m_serialization(record) {}

  // Writes the record to `path` through fileSystem, plain or compressed, encrypted when params.key is
  // not empty (params.counterMode chooses the mode, params.ivName the chained mode's IV text). sha is
  // reset and fed (the whole plain frame, or the uncompressed stream). calculate: the hash engine (null:
  // the process-wide one). feedback: retry messages and stop questions (may be null).
  virtual void serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                         CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                         EErrorCode& status, bool overwrite, bool sync) override {
    TRecord& record = *serialization();
    const size_t length = sizeOfFields(record);
    const int32_t header = compressed ? 0 : kPlainFrameHeader;
    if (length > static_cast<size_t>(kSettingsFrameLimit - kPlainFrameHeader)) {
      status.setFailuref("cannot serialize, record of %zu bytes is larger than a settings file may be", length);
      return;
    }
    TString buffer;
    char* out = buffer.prepareWrite(header + static_cast<int32_t>(length));
    writeFields(record, reinterpret_cast<uint8_t*>(out + header));
    buffer.finishWrite(header + static_cast<int32_t>(length));
    serializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, buffer, status,
                            overwrite, sync);
  }

  // Reads and checks the file, then applies its fields to the record (members without a field keep
  // their values). On failure the record is unchanged. The same arguments as serialize; the caller must
  // name the variant (plain or compressed) the file was written in.
  virtual void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                           CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                           EErrorCode& status) override {
    TString stream;
    deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
    if (status.isFailure()) return;
    CFieldReader reader(stream);
    readFields(*serialization(), reader);
    status.clear();
  }

  // Reads and checks the file and feeds sha without applying the fields (to verify a file just written).
  virtual void deserializeData(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                               CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                               EErrorCode& status) override {
    TString stream;
    deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
  }

  // The record whose fields are written and read. Not owned. A settings object points to itself (set
  // on its first serialize or deserialize).
  TRecord* m_serialization;

 protected:
  // A settings object is its own record; it can only name itself once it is fully built, so its
  // pointer is taken on first use.
  virtual TRecord* selfRecord() { return nullptr; }
  TRecord* serialization() {
    if (!m_serialization) m_serialization = selfRecord();
    return m_serialization;
  }
};

// A record kept in a file of its own: TRecord derives from TSettingsFile<TRecord>.
template <class TRecord>
class TSettingsFile : public IFileSerialize<TRecord> {
 public:
  // The services are not owned and must outlive the object; feedback and calculate may be null.
  TSettingsFile(const TString& location, CBaseFileSystem* fileSystem, COperationFeedback* feedback,
                CCalculate* calculate)
      : IFileSerialize<TRecord>(nullptr),
        m_fileSystem(fileSystem),
        m_feedback(feedback),
        m_calculate(calculate),
        m_location(location) {}

  // Reads the plain, unencrypted file at m_location (expanded in place). A missing or empty file is
  // success and leaves the record's values; m_bloaded tells whether a file was read. A failure leaves
  // the record as it was and m_bloaded false.
  virtual void load(EErrorCode& status) {
    m_bloaded = false;
    bool present = false;
    prepareSettingsLoad(m_location, m_fileSystem, present, status);
    if (status.isFailure() || !present) return;
    SEncryptionParams params;
    params.counterMode = 1;
    SSha256 sha;
    this->deserialize(false, m_location, params, sha, m_fileSystem, m_calculate, m_feedback, status);
    if (status.isFailure()) return;
    m_bloaded = true;
    status.clear();
  }

  // Writes the record as a plain, unencrypted file at m_location (expanded in place), creating missing
  // folders. On a file system that can rename files the new file replaces the old one only once it is
  // completely written and flushed; on others it is written in place. Either way the folder is flushed
  // before success is reported.
  virtual void save(EErrorCode& status) {
    TString target;
    prepareSettingsSave(m_location, m_fileSystem, target, status, m_bsecret);
    if (status.isFailure()) return;
    SEncryptionParams params;
    params.counterMode = 1;
    SSha256 sha;
    this->serialize(false, target, params, sha, m_fileSystem, m_calculate, m_feedback, status, true, true);
    finishSettingsSave(m_location, target, m_fileSystem, status, m_bsecret);
  }

  CBaseFileSystem* m_fileSystem;
  COperationFeedback* m_feedback;
  CCalculate* m_calculate;
  // The file's path; may begin with "~" (load and save expand it in place).
  TString m_location;
  // True after a load that read and accepted the file.
  bool m_bloaded = false;
  // The record holds a password or another secret: the file is written kSecretSettingsMode, whatever
  // the old file's bits. Records that hold one set it in their constructor.
  bool m_bsecret = false;

 protected:
  TRecord* selfRecord() override { return static_cast<TRecord*>(this); }
};
