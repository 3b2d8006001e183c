// A file system that accepts every file and folder operation, succeeds, and keeps nothing.
//
// The engine's verification copies stored items into one, so every byte is read and hashed while the
// writes go nowhere (its capability word fs_nullstorage tells the engine to skip the content work); the
// factory returns one, with a failure, for a storage text that names no known kind of storage.
//
// Differences from the interface's documentation: `openFile` and `openFolder` always answer handle 0;
// `readFile` reports end of file at once and leaves `data` unchanged; `listFolder` finishes at once with
// the list unchanged; `statNode` reports nothing there (type 0, other fields unchanged); `ready` answers
// false; every other operation succeeds without writing its out arguments (`createFolder` reports a new
// folder). The root's refusals (`copyNode`, `makeBootable` ... `fileId`) still refuse.
//
// The factory's one, made with a refusal (a location that does not parse, or a kind of storage this
// program does not serve), keeps nothing either but claims nothing: every operation that reaches the
// storage, and `prepareThread` and `flushFolder`, fails with that refusal (existence checks too, so no
// caller takes "nothing there" for an answer about a storage it never looked at), with the out
// arguments as above. Closing, `closeHandles`, `destroy` and `destroyThread` still succeed; `clone`
// keeps the refusal.
#pragma once

#include "filesystem/CBaseFileSystem.h"

class CNullFileSystem : public CBaseFileSystem {
 public:
  CNullFileSystem();
  // The refusing form above; a `refusal` that is not a failure makes the accepting form.
  explicit CNullFileSystem(const EErrorCode& refusal);

  CBaseFileSystem* clone() override;
  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void seekFile(const int32_t& handle, int64_t position, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  void copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                EErrorCode& status) override;
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;
  void getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                      EErrorCode& status) override;
  void statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) override;
  void ready(const TString& path, bool& ready, EErrorCode& status) override;
  void prepareThread(EErrorCode& status) override;
  void flushFolder(const TString& path, EErrorCode& status) override;

 private:
  // Clears `status`, or sets it to the refusal.
  void answer(EErrorCode& status) const;

  EErrorCode m_refusal;  // success for the accepting form
};
