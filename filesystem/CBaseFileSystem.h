// The storage interface: the one way the system reaches any place where files live.
//
// Every storage back-end (the local disk, a mounted share, WebDAV, FTP, SFTP, the cloud stores, a ZIP
// archive, another computer's helper daemon, the read-only view of a backup generation, or nothing at
// all) derives from CBaseFileSystem. The backup engine, the settings files, the run logs and the file
// browser hold a CBaseFileSystem pointer and never need to know which class is behind it.
//
// Each operation is documented once, here. Implementations comment only what differs.
//
// Common rules for every operation below:
//   - Status: every operation that can fail takes an EErrorCode as its last argument, clears it on
//     success and fills it on failure (level 2 or more; a level below 2 is success, level 1 carrying a
//     note). Nothing throws. A caller passing a failure on puts its own "cannot ..., " in front.
//   - Refusals of operations that a class does not offer clear every condition flag, so they never carry
//     the access-denied flag and are never repeated through the helper daemon, and end in "operation not
//     supported" or "operation is not supported" (`isRefusal` tells them apart from other failures).
//   - Threads: one object is used by many threads at once (the engine's workers; in the daemon, one object
//     per connection). Any thread may call any operation unless the operation says otherwise. `setup` and
//     `setFeedback` are not synchronised with running operations: the owner calls them before the object
//     is shared. A thread that stops using an object calls `destroyThread` on it.
//   - Handles: `openFile` and `openFolder` return int32 numbers valid only with the same object; file and
//     folder numbers are separate tables and may be equal. Handles are passed by reference to const int32.
//     A handle belongs to the thread that opened it: that thread uses it, and that thread's
//     `destroyThread` closes it. A handle is used by one thread at a time.
//   - Out arguments are written only as each operation says; what a failed operation leaves in an out
//     argument is not meaningful unless the operation says so.
//   - Ownership: results come back by value or through out arguments owned by the caller; the only
//     heap object handed out is the one `clone` returns, which the caller owns. The feedback pointer is
//     never owned by the file system.
//   - Writing a back-end: a class derives from CBaseFileSystem, hands the root its SFileSystemClass
//     (name, type, capability word) in its constructor, and overrides `clone` and only the operations
//     its storage supports. Every operation it leaves out answers the root's refusal: level 2, every
//     flag clear, no message sent and nothing reaching the storage, worded "<name>::<operation>
//     operation not supported" (e.g. "CWebdavFileSystem::seekFile operation not supported"), or
//     "operation is not supported" for a class that asks for the plain wording; out arguments that a
//     caller loops on are set so the loop ends (handle -1, finished and endOfFile true, exists and
//     ready false). The operations of the last section (`copyNode`, `makeBootable` ... `fileId`) keep
//     their own texts, the same for every class. `setup`, `setFeedback`, `setTested`, `setProbing`,
//     `clearCache`, `prepareThread`, `destroyThread` and `destroy` default to doing nothing (what the root holds is
//     reset by `setup`). An operation that is refused only sometimes (a capability found missing
//     later) calls `refuseOperation` for the same text. A class whose capability word depends on its
//     storage overrides `capabilities` as well; retries go through `reconnect().retry` (see
//     foundation/CReconnect.h), never through a loop of the class's own.
//   - Life: the creator constructs an object (it is then in its constructed state: no location, no
//     credentials, no feedback), calls `setup`, then `setFeedback`, uses it, calls `destroy` at the end of
//     its run and deletes it. The destructor does not call `destroy`; each class's destructor releases
//     what the class still holds.
#pragma once

#include <cstdint>

#include "foundation/CReconnect.h"
#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

class COperationFeedback;

// The capability word that `capabilities` returns. Each bit tells callers that the storage lacks
// something or needs special handling.
enum EFileSystemCapability : uint32_t {
  // A file written here must have its size known in advance: the file copy reads the source's size
  // first and hands it to `setStatNode`. (ZIP, FTP)
  fs_needsize = 0x1,
  // No class sets it and nothing tests it.
  fs_bit2 = 0x2,
  // A read may return bytes beyond the known size: the file copy cuts the block at the size and stops.
  // (ZIP, FTP)
  fs_readpastsize = 0x4,
  // Set by several classes (WebDAV, SFTP, cloud); nothing tests it.
  fs_bit8 = 0x8,
  // No `statMountPoint`: the device description and the free-space checks are skipped.
  fs_nomountpointstat = 0x10,
  // No `truncateFile`: the engine cannot roll back an uploaded part.
  fs_notruncate = 0x20,
  // Set by several classes (WebDAV, FTP, SFTP without appending, cloud); nothing tests it.
  fs_bit40 = 0x40,
  // Large files are never split into separately uploaded parts.
  fs_noparts = 0x80,
  // No symbolic links.
  fs_nolinks = 0x100,
  // Connection-class failures are not retried by the copy loops. (ZIP)
  fs_noreconnect = 0x200,
  // No BSD flags and no ownership: the generic `listFolderStat` does not read "attr_stflags", and a
  // backup does not ask the volume to respect ownership.
  fs_noflags = 0x400,
  // Folders cannot be renamed.
  fs_nofolderrename = 0x800,
  // Files cannot be renamed: journals and node files are written in place instead of under a
  // temporary name that is then renamed.
  fs_nofilerename = 0x1000,
  // Nothing is stored: transaction execution and verification skip the content work. (empty file system)
  fs_nullstorage = 0x2000,
  // A local disk: file copies use blocks of 0x70000 bytes instead of 0x10000, node files are written
  // uncompressed, and their separate verification is skipped.
  fs_localdisk = 0x4000,
  // The storage has regions (`listRegions`).
  fs_regions = 0x8000,
  // Names that begin or end with blanks are not allowed, without probing.
  fs_nospacenames = 0x10000,
  // Names with carriage return or line feed are not allowed, without probing; verification also
  // compares stored bodies and uploads them again.
  fs_nocontrolnames = 0x20000,
  // WebDAV name rules.
  fs_webdav = 0x40000,
  // Together with fs_noflags: the attributes read from the source are not written to the target after
  // a node copy.
  fs_noattributecopy = 0x100000,
  // Dropbox name rules.
  fs_dropbox = 0x200000,
};

// `type` of each class. It is also the default number of worker threads the backup engine uses on the
// storage (a configured count above 0 replaces it; at most 99 are used).
enum EFileSystemType : int32_t {
  fstype_localdisk = 1,    // Unix, local, empty and ZIP file systems
  fstype_objectstore = 3,  // Dropbox, Google Cloud Storage, OpenStack Swift
  fstype_googledrive = 4,  // Google Drive
  fstype_ftp = 5,          // FTP and SFTP
  fstype_webdav = 7,       // WebDAV
  fstype_remote = 15,      // another computer's helper daemon, a mounted share
};

// Capability words of the classes, as the callers may rely on them.
//   Unix and local file systems: 0x104000 on a volume whose type is "hfs", else 0x104400.
//   Empty file system: 0x2000.                    ZIP: 0x100605.
//   Helper-daemon client: 0 (the root default).   Mounted share: 0x100400.
//   WebDAV: 0x1405F8.   FTP: 0x1205F5, 0x120575 once resumed transfers were found to work.
//   SFTP: 0x1004E8, 0x100408 once appending was found to work.
//   Google Drive: 0x1005F8.   Dropbox: 0x3005F8.   Google Cloud Storage: 0x101DF8.   Swift: 0x109DF8.
//   History view: that of the storage file system beneath it; 0 when it has none.
constexpr uint32_t kCapabilitiesLocalDisk = fs_localdisk | fs_noattributecopy;        // 0x104000
constexpr uint32_t kCapabilitiesLocalDiskNoFlags = kCapabilitiesLocalDisk | fs_noflags;  // 0x104400
constexpr uint32_t kCapabilitiesNullStorage = fs_nullstorage;                          // 0x2000

// Which kinds of node properties `setAttr` may apply. A class clears, in its constructor, what its
// storage cannot take (the share file system clears bsdFlags, ownership and extendedAttributes);
// nothing changes them later.
struct SFileSystemAbilities {
  bool reserved = true;            // no operation reads it
  bool times = true;               // `setAttr` applies "attr_btime" and "attr_mtime"
  bool bsdFlags = true;            // `setAttr` applies "attr_stflags"
  bool ownership = true;           // `setAttr` applies owner, group and mode
  bool extendedAttributes = true;  // `setAttr` applies the extended attributes
  int32_t reservedNumber = 0;      // no operation reads it
};

// A node's metadata: the attribute map (keys "attr_mode", "attr_owner", "attr_group", "attr_btime",
// "attr_mtime", "attr_stflags", "attr_size", "attr_stdev", "attr_linktarget", "attr_acl",
// "attr_linkoptions" for nodes; "attr_freespace", "attr_availspace", "attr_totalspace", "attr_ftype",
// "attr_fdev", "journaled", "case-sensitive", "part_scheme", "part_scheme_err" for volumes; values are
// decimal texts unless the key says otherwise) and the extended-attribute map (attribute name as the
// system lists it to its raw value bytes, binary and of any length).
struct SAttributes {
  map<TString, TString> attributes;
  map<TString, TString> extendedAttributes;
};

// One entry of a detailed folder listing.
struct SNameNode {
  TString name;  // the entry's name inside the listed folder
  SNode node;    // type, modification time, size and device, as `statNode` reports them
  bool hidden = false;
};

// A 16-byte file identifier of a remote computer (`fileId`).
struct SFileId {
  uint8_t bytes[16] = {};
};

// One record of a remote computer's change journal (`queryUsn`).
struct SUsnRecord {
  SFileId fileId;
  SFileId parentId;
  TString name;
  int64_t usn = -1;
  uint8_t reason = 0;
};

// How the refusals of a class are worded.
enum class ERefusalWording {
  named,  // "<class>::<operation> operation not supported"
  plain,  // "operation is not supported" (the ZIP archive and the test stand-ins)
  text,   // the class's own `refusal` text, for a class that cannot reach its storage at all
  prefixed,  // the class's `refusal` text followed by the operation's name (a read-only view)
};

// What a class tells the root once, in its constructor: the name its refusals carry, its `type` and
// its capability word (the answers of `type` and `capabilities` unless the class overrides them).
struct SFileSystemClass {
  const char* name = "CBaseFileSystem";  // a string literal: it is kept, not copied
  int32_t type = 0;                      // EFileSystemType
  uint32_t capabilities = 0;             // EFileSystemCapability bits
  ERefusalWording wording = ERefusalWording::named;
  // With ERefusalWording::text the whole message, with ERefusalWording::prefixed the text before the
  // operation's name (a string literal).
  const char* refusal = nullptr;
};

class CBaseFileSystem {
 public:
  // Construction of the root part: empty location, user and password; every ability true; no
  // feedback; the retry policy reset. `description` is the class's own (see SFileSystemClass); the
  // default one names "CBaseFileSystem", type 0 and capability word 0.
  CBaseFileSystem();
  explicit CBaseFileSystem(const SFileSystemClass& description);
  CBaseFileSystem(const CBaseFileSystem&) = delete;
  CBaseFileSystem& operator=(const CBaseFileSystem&) = delete;

  // ---- set-up and capabilities ------------------------------------------------------------------

  // Gives the object its location (a storage URL or an absolute path, parsed once by its maker), user
  // name and password, and resets the retry policy (on every call, even with an unchanged location, so
  // the object starts with an empty retry history). The feedback and the abilities are not touched.
  // Cannot fail: a location that did not parse keeps its text and empty parts, and the back-end fails
  // its operations as it would for an unreachable place. Call it before the object is shared between
  // threads; it may be called again before the object is used for another location. A caller that
  // holds only a location text parses it first (`CStorageLocation(text)`).
  virtual void setup(const CStorageLocation& location, const TString& user, const TString& password);

  // A per-class constant (EFileSystemType): the kind of storage, and the default number of worker
  // threads the backup engine uses on it. Cannot fail; answers before `setup` too. The root answers the
  // class's SFileSystemClass.
  virtual int32_t type();

  // Stores the feedback pointer through which the object writes its messages and asks whether to
  // stop. Null means: no messages, no stop questions. Not owned; it must outlive the object's use.
  // Call it before the object is shared between threads.
  virtual void setFeedback(COperationFeedback* feedback);

  // From now on the files and folders this object creates are its owner's alone (files 0600, folders
  // 0700) where the file system gives new items a mode; items that exist keep theirs. A storage is set
  // so: its bodies and node files name and hold what only the backed-up account may read. The root
  // records it (newItemsPrivate); the classes that give modes follow it, and a clone keeps it. Call it
  // before the object is shared between threads.
  virtual void keepNewItemsPrivate();
  bool newItemsPrivate() const { return m_bnewItemsPrivate; }

  // From now on `destroy` may leave this object's sound logins open for the next object of the same
  // server, user and password in this process, whose first use on a thread then takes one instead of
  // logging in (each kept at most a minute; the process's end closes what is left). A storage whose
  // logins cost much (SFTP: a key exchange and the server's password check) follows it; the root only
  // records it, and a clone keeps it. The engine sets it on its storage, which it destroys and makes
  // anew between the steps of one run. Call it before the object is shared between threads.
  void keepLoginsAcrossDestroy() { m_bkeepLogins = true; }
  bool keepsLoginsAcrossDestroy() const { return m_bkeepLogins; }

  // The capability word (EFileSystemCapability bits). The root answers the class's SFileSystemClass
  // (0 by default). Answers before `setup` too;
  // a class whose word depends on its storage may answer a default until it has examined it. The word
  // is final once the first operation that reaches the storage has succeeded after the latest `setup`
  // (for the Unix file system: once the volume was examined, or `setTested` was called); until then a
  // caller that decides by a bit asks again after its first successful operation. `setup` may change
  // it again. Cannot fail.
  virtual uint32_t capabilities();

  // Marks the lazy first-use check of the class (for the Unix file system: the examination of the
  // volume) as done without running it. The root does nothing.
  virtual void setTested();

  // The backup engine calls it with true before it probes which names and abilities a storage
  // supports, and with false afterwards. The root does nothing.
  virtual void setProbing(bool probing);

  // Drops cached folder listings and items (the cloud and FTP back-ends keep such caches). The root
  // does nothing.
  virtual void clearCache();

  // ---- thread and object life -------------------------------------------------------------------

  // Readies the calling thread's use of the object ahead of its first operation, so that a pool of
  // threads starting together reaches the storage at once rather than each on its first operation:
  // network back-ends connect and log in the thread's own connection (or take a kept login), and run
  // the class's first-use check when it has not run yet. Sends nothing when the thread is ready
  // already. A failure leaves the thread as if it had not been called (no connection kept); its first
  // operation then connects under the retry policy as usual, so a caller may drop the failure. The
  // engine calls it on each worker thread as the worker starts. The root clears the status.
  virtual void prepareThread(EErrorCode& status);

  // Gives up what the calling thread holds on this object: closes every file and folder handle it
  // opened and, on network back-ends, gives its connection back. Notes of the closing are dropped
  // (status cleared on success); a failure is returned, and the handles concerned are gone anyway.
  // The root clears the status.
  virtual void destroyThread(EErrorCode& status);

  // Gives up everything the object holds for all threads (connections, handles, a mounted share). The
  // owner calls it before deleting the object; the object may be set up and used again afterwards. A
  // failure is returned; what could be released is released anyway. The root clears the status.
  virtual void destroy(EErrorCode& status);

  // A new, independent object of the same class with its own connections, set up with copies of this
  // object's location, user and password. Feedback, handles and retry history are not carried over.
  // The caller owns the result and deletes it (after `destroy`).
  virtual CBaseFileSystem* clone() = 0;

  // ---- file handles -----------------------------------------------------------------------------

  // Opens the file at `path`. read: open an existing file for reading. Otherwise for writing: overwrite
  // truncates an existing file, resume keeps its contents, and with neither the file must not exist
  // yet (EEXIST). offset, when not -1, is the position after opening. forced asks a file system that
  // can act through the helper daemon to do so at once. On success `handle` is the new file handle,
  // owned by the calling thread until `closeFile`; on failure it is -1 and nothing is left open (a file
  // created by the failed call may remain).
  virtual void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                        int32_t& handle, EErrorCode& status);

  // Closes a file handle. sync: flush the file to the device before closing; when that flush fails the
  // handle stays open and usable. An unknown handle fails ("cannot close file: cannot find appropriate
  // handle"). Once the close itself was tried the handle is gone, whatever the result. The Unix file
  // system (and the local one through it) starts writing a file opened for writing to the device when
  // it is closed without sync, without waiting (platform::startWriteBack): a flush of it that follows
  // soon (flushClosedFile, flushTogether) then finds its data mostly written.
  virtual void closeFile(const int32_t& handle, bool sync, EErrorCode& status);

  // Makes the entries of the folder at `path` durable: the files created in it, renamed into or out
  // of it and deleted from it stay so after a power cut. Writing a file durably takes both steps: the
  // file is closed with sync, then made live (renamed, or its marker created), then its folder is
  // flushed; nothing reports that file as stored before this call returned. Folder flushes do not
  // reach into subfolders. What each storage does:
  //   - Unix and local file systems: `fsync` of the folder. A file system that cannot flush folders
  //     (it answers EINVAL) gives success with a level-1 note, once per object and `setup`, and the
  //     note is also sent to the feedback: its renames are then as durable as the system makes them.
  //   - ZIP: flushes the archive it writes to the device (the archive is the only file it publishes).
  //   - Helper-daemon client: asks the daemon, which flushes the folder on its side as the Unix file
  //     system does.
  //   - The empty file system, the history view and the network and cloud back-ends (WebDAV, FTP,
  //     SFTP, shares, object stores): success at once (the root's answer) — they rely on their
  //     server, which has stored what it acknowledged.
  // A missing folder fails. Nothing else on the storage changes, whatever the result.
  virtual void flushFolder(const TString& path, EErrorCode& status);

  // Moves the handle's position to `position` bytes from the start. A position past the end is allowed
  // where the storage can seek at all: a read there finds the end of the file, and a write there
  // fills the gap with zero bytes. A negative position fails and leaves the position where it was, as
  // does every other failure. Storages that cannot seek refuse ("operation is not supported").
  virtual void seekFile(const int32_t& handle, int64_t position, EErrorCode& status);

  // Reads up to `size` bytes from the handle's position into `data` (replaced) and moves the position.
  // The whole request is filled unless the file ends first; endOfFile is set only when a read found no
  // more data, so a request that ends exactly at the end of the file leaves it clear and the next call
  // returns no bytes with it set. A negative size is refused. On failure `data` is not meaningful.
  virtual void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status);

  // Writes all of `data` at the handle's position and moves the position. On failure an unknown part of
  // the data may have been written.
  virtual void writeFile(const int32_t& handle, const TString& data, EErrorCode& status);

  // Copies one block of at most `blockSize` bytes from the source handle's position to the target
  // handle's position (two open files of this object) and moves both. finished is set when the source
  // ended before the block was full (also for a block size of 0). Callers repeat until finished. A
  // negative block size is refused.
  virtual void copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                        EErrorCode& status);

  // Gives a file opened for writing the node record (type, time, size) of the item that will be
  // written into it. The file copy calls it on targets whose capability word has fs_needsize; classes
  // without that bit refuse it with a message of their own.
  virtual void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status);

  // ---- folders ----------------------------------------------------------------------------------

  // Opens the folder at `path` for listing. On success `handle` is the new folder handle, owned by the
  // calling thread until `closeFolder`; the listing shows the folder as it is while it is listed (names
  // added or removed meanwhile may or may not appear). A missing path, a file or a link at the path
  // fails; on failure nothing is left open and `handle` is not meaningful (never close it).
  virtual void openFolder(const TString& path, int32_t& handle, EErrorCode& status);

  // Returns in `names` (emptied first) the next batch of at most `requestSize` entry names of an open
  // folder, without "." and ".."; finished is set with the last batch (a request size of 0 reports
  // finished at once). Callers repeat until finished. On failure the names already returned in this
  // call stay in the list.
  virtual void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                          EErrorCode& status);

  // The names that the listings of an open folder so far left out because their entries are not files,
  // folders or links (FIFOs, sockets, device nodes), each handed out once: `names` is emptied, then
  // holds those not handed out before. The root hands out none (its listings leave nothing out).
  virtual void leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status);

  // Like `listFolder`, with each entry's node record and hidden flag: `items` is emptied, then each name
  // of the batch is stat'ed at `folderPath` joined with the name. Entries that are not nodes (type 4)
  // are left out; an entry that vanished in between stays with type 0. hidden: the name begins with "."
  // and has a second character, or (only when the capability word lacks fs_noflags) "attr_stflags"
  // has the hidden flag 0x8000 (UF_HIDDEN). The root builds it on the object's own `listFolder`, `statNode` and `getAttr`;
  // a failure of the first two ends the call (items appended so far stay), a failing `getAttr` is
  // dropped.
  virtual void listFolderStat(const int32_t& handle, const TString& folderPath, int32_t requestSize,
                              list<SNameNode>& items, bool& finished, EErrorCode& status);

  // Closes a folder handle. Once the close was tried the handle is gone, whatever the result.
  virtual void closeFolder(const int32_t& handle, EErrorCode& status);

  // Kept for its slot; no class overrides it and nothing calls it. The root clears the status.
  virtual void reservedOperation(const TString& path, int64_t value, EErrorCode& status);

  // Closes the file and folder handles that the thread `thread` (platform thread identity; -1: every
  // thread) left open on this object. Each close adds a note of level 1 ("auto close file handle %i",
  // "auto close folder handle %i") to the status, joined by " (AND) "; failed closes are merged in.
  // Handles of other threads are not touched.
  virtual void closeHandles(int32_t thread, EErrorCode& status);

  // ---- nodes ------------------------------------------------------------------------------------

  // `statNode` with the forcing flag of `openFile` (a class that can act through the helper daemon
  // asks it at once). The root calls `statNode` and ignores `forced`.
  virtual void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status);

  // Describes the node at `path` without following a final symbolic link. When nothing is there (also
  // when the path runs through a non-folder) exists is false, the node's type 0 and its device -1, and
  // the status reports success. Otherwise type (ENodeType: 1 file, 2 folder, 3 link), modification time
  // in whole seconds, size (files only; 0 for folders and links) and device are filled and exists is
  // true; an item that is none of these (pipe, socket, device) gives type 4 and exists false.
  virtual void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status);

  // `statNode` that also adds, from the same look, the item's rights in getRights' forms to `rights`
  // ("attr_mode", "attr_owner", "attr_group", and a link's "attr_linktarget"), so that a caller that
  // compares them needs no second look. Where the file system cannot read them in that look, where
  // nothing is there, or where a link's target cannot be read (it changed meanwhile), `rights` stays as
  // it was: the caller asks getRights then. Node, exists and failures as with statNode. The root calls
  // `statNode` only.
  virtual void statNodeRights(const TString& path, SNode& node, bool& exists, SAttributes& rights,
                              EErrorCode& status);

  // Creates a folder. When something already exists at the path (whatever kind of node) the call
  // succeeds with alreadyExisted set. The parent must exist.
  virtual void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status);

  // Creates a symbolic link at `path` pointing to `target` (as given; it may be relative and may name
  // nothing). `options` travel with links on storages that keep them; local disks ignore them. Fails
  // when something exists at `path`.
  virtual void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status);

  // Reads the target of the link at `path` into `target`; `options` receives the link options where
  // the storage keeps them and is left unchanged elsewhere.
  virtual void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status);

  // Deletes a file or link. With mustExist false a missing item is not an error; with it set, a
  // missing item is a failure.
  virtual void deleteFile(const TString& path, bool mustExist, EErrorCode& status);

  // Deletes a node of any type; a folder with everything in it. With mustExist false a missing item is
  // not an error. A failure may leave part of a folder's contents deleted.
  virtual void deleteNode(const TString& path, bool mustExist, EErrorCode& status);

  // Copies a node inside the same storage, done by the storage itself (only the cloud back-ends). The
  // root refuses: "copy file is not supported".
  virtual void copyNode(const TString& source, const TString& target, EErrorCode& status);

  // Renames (moves) a node inside the storage. Nothing is copied: a move between volumes fails.
  //   - An existing file or link at the target is replaced by a file or link. On storages without
  //     fs_nofilerename the replacement is atomic: a reader sees the old item or the new one, never
  //     neither and never a mix, and a crash leaves one of the two under the target's name. The
  //     engine's "<name>.tmp"-then-rename saves and its journals rely on exactly that; a storage that
  //     cannot promise it sets fs_nofilerename and callers write in place instead.
  //   - An existing folder at the target fails (a folder over an empty folder may succeed on local
  //     disks; callers never rely on it); so does a file over a folder or a folder over a file.
  //   - A missing source fails; the target is then untouched. A missing parent folder of the target
  //     fails; no folder is created.
  //   - On every failure the source stays where it was under its name and the target as it was.
  virtual void renameNode(const TString& source, const TString& target, EErrorCode& status);

  // Reads the node's attributes into `attributes`. Keys the caller's maps already hold and that this
  // call does not set stay as they are (the maps are not emptied). On failure the maps may hold part of
  // the keys.
  virtual void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status);
  // The rights part of getAttr's record, in getAttr's forms: "attr_mode", "attr_owner", "attr_group"
  // and, for a link, "attr_linktarget". Other keys may come too: the root answers with the object's
  // own getAttr; a file system that reads those facts alone (no extended attributes, no access control
  // list) answers them only, for a fraction of the cost. Maps and failures as with getAttr.
  virtual void getRights(const TString& path, SAttributes& attributes, EErrorCode& status);

  // Applies an attribute record to the node; unknown keys are ignored, and nothing absent from the
  // record is removed from the node. What the object's abilities exclude is skipped. On failure part
  // of the record may have been applied.
  virtual void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status);

  // ---- mount points -----------------------------------------------------------------------------

  // Lists the mounted volumes: their mount-point paths (the root volume as "") and device numbers, in
  // the system's order. `root` is the folder to list below (callers pass "/"). The entries are appended
  // to the lists (pass them empty); a volume whose mount point cannot be examined now is left out. On
  // failure the lists may hold part of the entries.
  virtual void getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                              EErrorCode& status);

  // Describes the volume that holds `path` with the volume keys of SAttributes in `attributes`.
  virtual void statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status);

  // Cuts or extends the file at `path` to `size` bytes; an extension reads as zero bytes. A missing file
  // fails (nothing is created), as does a folder or a link at the path (a link is never followed). On
  // failure the file is as it was. Storages with fs_notruncate refuse.
  virtual void truncateFile(const TString& path, int64_t size, EErrorCode& status);

  // Creates a new folder whose path completes the template (its trailing X characters replaced by
  // random characters from the secure generator) uniquely and returns the path in `folder`, of the
  // template's length. The caller owns the folder and deletes it when done. On failure (missing parent,
  // no rights, no free name) nothing was created and `folder` is not meaningful.
  virtual void tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status);

  // Whether the location can be reached now; the local disk reports whether `path` exists. Network
  // classes may answer with level 0x20 while a background check still runs.
  virtual void ready(const TString& path, bool& ready, EErrorCode& status);

  // ---- operations the helper daemon and a few back-ends offer -----------------------------------

  // Makes a copied system volume bootable from `sourceRoot`'s system. The root refuses.
  virtual void makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status);

  // Makes the volume honour ownership. The root refuses.
  virtual void respectOwnership(const TString& volume, EErrorCode& status);

  // The storage's regions (see fs_regions). The root refuses.
  virtual void listRegions(list<TString>& regions, EErrorCode& status);

  // Completes an OAuth 2 sign-in: waits for the browser to come back from the consent page (see
  // oauth2Request), and hands out the account it signed in and the credential the storage keeps as its
  // password. The root refuses.
  virtual void oauth2(TString& account, TString& refreshToken, EErrorCode& status);

  // The address of the consent page that starts an OAuth 2 sign-in. The root refuses.
  virtual void oauth2Request(TString& consentAddress, EErrorCode& status);

  // Operations of a remote computer that only the helper daemon's protocol client passes on (a backup
  // of a computer whose system keeps change journals, access-control lists and file identifiers). No
  // class of this system carries them out: the root refuses each of them, the helper daemon answers
  // them with the root's refusal, and on Linux the nearest counterparts are the change monitor's event
  // journal and the "attr_acl" key of `getAttr`. The names below say what each value is to the remote
  // computer; no class here reads them, and the client passes them on unchanged.
  //
  // Acts as another account on the remote computer: `path` names the volume, `domain`, `account`
  // and `secret` identify the account, `flags` the kind of logon.
  virtual void impersonate(const TString& path, const TString& domain, const TString& account, const TString& secret,
                           int64_t flags, EErrorCode& status);
  // Names the person (account) in whose name the following operations run.
  virtual void activePerson(const TString& person, EErrorCode& status);
  // A short attribute record of the node (times, size, attribute bits) in one answer.
  virtual void getSimpleAttr(const TString& path, map<TString, TString>& attributes, EErrorCode& status);
  // The names of the node's alternate data streams.
  virtual void listStreams(const TString& path, list<TString>& streams, EErrorCode& status);
  // The node's security description as three texts: its owner, its group and its access list.
  virtual void getAcl(const TString& path, TString& owner, TString& group, TString& accessList, EErrorCode& status);
  // The change journal of the volume at `path`: its identity (`journalId`) and the number the next
  // change will get (`nextNumber`).
  virtual void nextUsn(const TString& path, int64_t& journalId, int64_t& nextNumber, EErrorCode& status);
  // The changes recorded in the journal `journalId` of the volume at `path` from number `from` on
  // (`wait`: wait for the next change when there is none yet), in `records`; `next` is the number to
  // ask from next time.
  virtual void queryUsn(const TString& path, bool wait, int64_t journalId, int64_t from, list<SUsnRecord>& records,
                        int64_t& next, EErrorCode& status);
  // The node's 16-byte file identifier on its volume.
  virtual void fileId(const TString& path, SFileId& id, EErrorCode& status);

  // ---- helpers the generic walks use --------------------------------------------------------------

  // Gives the node at `path`, and everything in it when it is a folder, the owner and group, with a
  // walk of the class's own that cannot be led elsewhere by a folder swapped for a link meanwhile.
  // `handled` false (the root's answer, status cleared) means the class has no such walk and the
  // caller walks by path (see setOwnerRecursively in filesystem/nodeoperations.h). When handled, the
  // first failure ends the walk and what was changed before it stays changed.
  virtual void setOwnerTree(const TString& path, int32_t owner, int32_t group, bool& handled, EErrorCode& status);

  // Releases the three texts and the retry policy. Does not call `destroy`.
  virtual ~CBaseFileSystem();

  // ---- root members (not virtual) ---------------------------------------------------------------

  // Whether `status` is a refusal of an operation a class does not offer (a failure whose message ends
  // in "operation not supported" or "operation is not supported"), as opposed to a failure of the
  // storage. Callers that probe what a storage can do decide by it.
  static bool isRefusal(const EErrorCode& status);
  // The class's name, as its refusals carry it.
  const char* className() const { return m_class.name; }

  const TString& location() const { return m_location; }
  // The location as parsed by `setup` (its text is `location()`).
  const CStorageLocation& storageLocation() const { return m_storageLocation; }
  const TString& user() const { return m_user; }
  const TString& password() const { return m_password; }
  const SFileSystemAbilities& abilities() const { return m_abilities; }
  COperationFeedback* feedback() const { return m_pFeedback; }
  // The retry policy of this object, shared by all its threads (it has its own lock).
  CReconnect& reconnect() { return m_reconnect; }

  // Node queries built on the object's own `statNode` (filesystem/nodeoperations.cpp). A failure of
  // `statNode` is returned unchanged and no out argument is written; success clears the status.
  // size: the size of the file at `path`; 0 when nothing is there (and for folders and links).
  void fileSize(const TString& path, int64_t& size, EErrorCode& status);
  // isFile: a regular file exists at `path` (a folder or link gives false). When `size` is given and
  // the path is a file, the file's size is written through it; otherwise it is left alone.
  void isFileExist(const TString& path, bool& isFile, EErrorCode& status, int64_t* size = nullptr);
  // exists: something (file, folder or link) exists at `path`.
  void isNodeExist(const TString& path, bool& exists, EErrorCode& status);

 protected:
  // Fills `status` with this class's refusal of `operation` (its name, e.g. "seekFile"), worded as
  // the class asked; every flag clear. For operations a class refuses only in some states.
  void refuseOperation(const char* operation, EErrorCode& status) const;

  SFileSystemClass m_class;
  TString m_location;
  CStorageLocation m_storageLocation;
  TString m_user;
  TString m_password;
  SFileSystemAbilities m_abilities;
  COperationFeedback* m_pFeedback = nullptr;
  bool m_bnewItemsPrivate = false;  // set by keepNewItemsPrivate
  bool m_bkeepLogins = false;       // set by keepLoginsAcrossDestroy
  CReconnect m_reconnect;
};
