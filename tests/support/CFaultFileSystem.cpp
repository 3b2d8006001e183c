/*
 * Wraps a file system so that a test can plan failures, read back the calls made and end the
 * process at a chosen change. Each operation goes through intercept, which records it and may
 * answer in its place; one that changes the storage is then numbered by beginMutation and closed
 * by endMutation, the two points where the process can end. For a power cut, a model of the
 * tracked folder keeps the live entries apart from what flushes made durable, and the durable part
 * is written back before the kill. m_lock guards the records and the model, m_gate the real tree.
 */
#include "tests/support/CFaultFileSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

CFaultFileSystem::CFaultFileSystem(CBaseFileSystem* inner) : CForwardingFileSystem(inner) {}

// Replaces an earlier plan for the operation. With skip 2 and count 1, the first two calls run,
// the third fails and the fourth runs again. An answerWithoutRunning request for the same
// operation stays in force and takes the calls that the plan does not fail.
void CFaultFileSystem::failNext(EOperation operation, const EErrorCode& failure, int count, int skip) {
  std::lock_guard<std::mutex> guard(m_lock);
  SPlan& plan = m_plans[operation];
  plan.skip = skip;
  plan.count = count;
  plan.failure = failure;
}

void CFaultFileSystem::setPartialWrite(int32_t bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_partialWrite = bytes;
}

// The operation reports success from now on while the inner file system is not called. Output
// arguments keep what the caller put in them, and failures planned with failNext still come first.
void CFaultFileSystem::answerWithoutRunning(EOperation operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_plans[operation].answerOnly = true;
}

std::vector<CFaultFileSystem::SCall> CFaultFileSystem::calls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_calls;
}

std::vector<std::string> CFaultFileSystem::paths(EOperation operation) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> out;
  for (const SCall& call : m_calls)
    if (call.operation == operation) out.push_back(call.path);
  return out;
}

// Goes through paths, which takes m_lock itself, so it must not be called with the lock held.
int CFaultFileSystem::countOf(EOperation operation) { return static_cast<int>(paths(operation).size()); }

void CFaultFileSystem::clearCalls() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_calls.clear();
}

void CFaultFileSystem::killAtMutatingCall(int k, bool after) {
  std::lock_guard<std::mutex> guard(m_lock);
  // k counts from this moment, not from the start: after 5 mutating calls, k = 2 arms call number
  // 7. Zero or less disarms.
  m_killAt = k > 0 ? m_mutations + k : 0;
  m_bkillAfter = after;
}

int CFaultFileSystem::mutatingCalls() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mutations;
}

std::vector<CFaultFileSystem::SMutation> CFaultFileSystem::mutations() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mutationKinds;
}

// Numbers the call under the lock, so concurrent changes each get their own number, and returns it
// for endMutation to recognise the same call later. The process is ended after the block because
// endProcess takes m_lock again, and the mutex is not recursive.
int CFaultFileSystem::beginMutation(EOperation operation, bool flush) {
  bool end = false;
  int number = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    number = ++m_mutations;
    m_mutationKinds.push_back(SMutation{operation, flush});
    end = number == m_killAt && !m_bkillAfter;
  }
  if (end) endProcess();
  return number;
}

// Callers must have released m_gate before this, since a power cut takes it exclusively and would
// wait forever for the caller's own shared hold. It is reached whether the inner call succeeded or
// failed.
void CFaultFileSystem::endMutation(int number) {
  bool end = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    end = number == m_killAt && m_bkillAfter;
  }
  if (end) endProcess();
}

// The durable tree has to be in place before the signal. SIGKILL cannot be caught, so no
// destructor runs and no buffered data is written on the way out, as in a real crash.
void CFaultFileSystem::endProcess() {
  bool cut = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    cut = m_bpowerCut;
  }
  if (cut) cutPowerNow();
  kill(getpid(), SIGKILL);
}

// ---- the power-cut model ----------------------------------------------------------------------------

namespace {

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Model keys carry no trailing slash, so "/r/a/" and "/r/a" must become the same key. A lone "/"
// is kept.
std::string trimmed(const std::string& path) {
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The check for the slash keeps "/r/ab" out of "/r/a". A folder is not inside itself.
bool isInside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

// Starts the model afresh from what is on disk. m_live maps paths to nodes, while the durable maps
// are keyed by node id, so data made durable follows a file through a rename.
void CFaultFileSystem::trackPowerCut(const std::string& root) {
  namespace fs = std::filesystem;
  std::lock_guard<std::mutex> guard(m_lock);
  m_root = trimmed(root);
  m_live.clear();
  m_durableEntries.clear();
  m_durableData.clear();
  m_durableTimes.clear();
  m_live[m_root] = SModelNode{m_nextId++, node_folder, {}};
  std::error_code error;
  // The iterator gives a folder before its contents. That order matters, as modelAdd drops
  // whatever the model holds beneath the path it adds.
  for (auto it = fs::recursive_directory_iterator(m_root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().string();
    const fs::file_status st = fs::symlink_status(it->path(), error);
    if (fs::is_symlink(st)) {
      modelAdd(path, node_link, fs::read_symlink(it->path(), error).string());
    } else if (fs::is_directory(st)) {
      modelAdd(path, node_folder, {});
    } else {
      modelAdd(path, node_file, {});
      m_durableData[m_live[path].id] = readWholeFile(path);
      keepDurableTimes(path, m_live[path].id);
    }
  }
  // Everything there now is durable.
  for (auto& entry : m_live)
    if (entry.second.type == node_folder) modelFlushFolder(entry.first);
}

// killAtMutatingCall takes m_lock itself, so it is called before the lock is taken here. A k of
// zero or less turns off both the kill and the cut.
void CFaultFileSystem::cutPowerAtMutatingCall(int k, bool after) {
  killAtMutatingCall(k, after);
  std::lock_guard<std::mutex> guard(m_lock);
  m_bpowerCut = k > 0;
}

// With no root set nothing is tracked, which makes the add, remove and rename steps of the model
// do nothing. The caller holds m_lock, as for the other model methods.
bool CFaultFileSystem::tracked(const std::string& path) const {
  return !m_root.empty() && (path == m_root || isInside(path, m_root));
}

// Each add gets a new id, even at a path used before. A file deleted and created again therefore
// does not inherit the durable contents of the old one.
void CFaultFileSystem::modelAdd(const std::string& path, int type, const std::string& link) {
  if (!tracked(path)) return;
  modelRemove(path);
  m_live[path] = SModelNode{m_nextId++, type, link};
}

// Only the live side changes. The durable entries keep the node, so a deleted file comes back
// after a cut unless its folder was flushed in between. The map is sorted, so everything beneath
// the path lies in one run starting at path + "/".
void CFaultFileSystem::modelRemove(const std::string& path) {
  if (!tracked(path)) return;
  m_live.erase(path);
  for (auto it = m_live.lower_bound(path + "/"); it != m_live.end() && isInside(it->first, path);)
    it = m_live.erase(it);
}

// Nodes keep their ids under the new names: renaming /r/a to /r/b turns /r/a/x into /r/b/x with
// the same durable data. They are copied out first, because the removals would erase them, and the
// target is removed because the rename replaces it.
void CFaultFileSystem::modelRename(const std::string& source, const std::string& target) {
  if (!tracked(source) || !tracked(target)) return;
  auto found = m_live.find(source);
  if (found == m_live.end()) return;
  std::vector<std::pair<std::string, SModelNode>> moved{{target, found->second}};
  for (auto it = m_live.lower_bound(source + "/"); it != m_live.end() && isInside(it->first, source); ++it)
    moved.emplace_back(target + it->first.substr(source.size()), it->second);
  modelRemove(source);
  modelRemove(target);
  for (auto& entry : moved) m_live[entry.first] = entry.second;
}

// Makes the contents durable, not the name: a new file that was synced is still missing after a
// cut if its folder was not flushed. The bytes are read from the real file, so this has to follow
// the inner flush.
void CFaultFileSystem::modelSyncFile(const std::string& path) {
  auto found = m_live.find(path);
  if (found == m_live.end()) return;
  m_durableData[found->second.id] = readWholeFile(path);
  keepDurableTimes(path, found->second.id);
}

void CFaultFileSystem::keepDurableTimes(const std::string& path, uint64_t id) {
  struct stat st;
  // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits,
  // which is what chmod takes.
  if (::stat(path.c_str(), &st) == 0) m_durableTimes[id] = {st.st_mtim, st.st_mode & 07777};
}

// Records the direct children only: for /r holding a and sub/x, it stores a and sub but not x,
// which needs a flush of /r/sub. The new set replaces the old one, so removals and renames become
// durable along with additions.
void CFaultFileSystem::modelFlushFolder(const std::string& path) {
  auto found = m_live.find(path);
  if (found == m_live.end()) return;
  std::map<std::string, SModelNode> entries;
  for (auto it = m_live.lower_bound(path + "/"); it != m_live.end() && isInside(it->first, path); ++it) {
    const std::string name = it->first.substr(path.size() + 1);
    if (name.find('/') == std::string::npos) entries[name] = it->second;
  }
  m_durableEntries[found->second.id] = entries;
}

// Rebuilds a folder from its durable entries. A folder that was never flushed itself comes back
// empty, and a file whose data was never synced comes back with no bytes, though both names are
// there.
void CFaultFileSystem::writeDurableTree(const std::string& path, uint64_t folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  auto entries = m_durableEntries.find(folder);
  if (entries == m_durableEntries.end()) return;
  for (const auto& entry : entries->second) {
    const std::string child = path + "/" + entry.first;
    const SModelNode& node = entry.second;
    if (node.type == node_folder) {
      fs::create_directory(child, error);
      writeDurableTree(child, node.id);
    } else if (node.type == node_link) {
      fs::create_symlink(node.link, child, error);
    } else {
      std::ofstream out(child, std::ios::binary | std::ios::trunc);
      auto data = m_durableData.find(node.id);
      if (data != m_durableData.end()) out << data->second;
      out.close();
      // Done after the stream is closed, as writing the data would move the modification time
      // again. The access time gets the same value.
      auto times = m_durableTimes.find(node.id);
      if (times != m_durableTimes.end()) {
        ::chmod(child.c_str(), times->second.second);
        const struct timespec both[2] = {times->second.first, times->second.first};
        ::utimensat(AT_FDCWD, child.c_str(), both, 0);
      }
    }
  }
}

// The exclusive gate waits for changes under way on other threads and holds off new ones while the
// tree is rewritten. The gate is taken before m_lock, the same order as in the operations, so the
// two cannot deadlock. The root folder itself stays; only its contents are replaced.
void CFaultFileSystem::cutPowerNow() {
  namespace fs = std::filesystem;
  std::unique_lock<std::shared_mutex> gate(m_gate);
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_root.empty()) return;
  std::error_code error;
  for (auto& entry : fs::directory_iterator(m_root, error)) fs::remove_all(entry.path(), error);
  writeDurableTree(m_root, m_live[m_root].id);
}

// Returns true when the caller must return at once with the status set here. That happens before
// beginMutation, so an intercepted call is recorded but gets no mutation number. Skipped calls are
// used up first, then planned failures, then the answer without running.
bool CFaultFileSystem::intercept(EOperation operation, const TString& path, EErrorCode& status,
                                 const SAttributes* attributes) {
  std::lock_guard<std::mutex> guard(m_lock);
  SCall call{operation, std::string(path.c_str()), {}};
  if (attributes) {
    for (auto& node : attributes->attributes) call.attributes.emplace_back(node.m_key.c_str(), node.m_value.c_str());
  }
  m_calls.push_back(call);
  SPlan& plan = m_plans[operation];
  if (plan.skip > 0) {
    --plan.skip;
  } else if (plan.count > 0) {
    --plan.count;
    status = plan.failure;
    return true;
  }
  if (plan.answerOnly) {
    status.clear();
    return true;
  }
  return false;
}

// ---- operations with faults -----------------------------------------------------------------------

void CFaultFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced,
                                int64_t offset, int32_t& handle, EErrorCode& status) {
  if (intercept(op_openFile, path, status)) return;
  if (read) {
    m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      // Kept so that a later close with sync knows which file it made durable, as closeFile is
      // given only the handle.
      m_readHandlePaths[handle] = trimmed(path.c_str());
    }
    return;
  }
  int number = beginMutation(op_openFile);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->openFile(path, read, overwrite, resume, forced, offset, handle, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_writeHandles.insert(handle);
      const std::string name = trimmed(path.c_str());
      m_handlePaths[handle] = name;
      // A file the model already knows keeps its id. Even if this open empties it, a cut before
      // the next sync brings back its last durable contents.
      if (tracked(name) && !m_live.count(name)) modelAdd(name, node_file, {});
    }
  }
  endMutation(number);
}

void CFaultFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  if (intercept(op_closeFile, TString(), status)) return;
  bool writing = false;
  std::string readPath;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    writing = m_writeHandles.erase(handle) != 0;
    auto found = m_readHandlePaths.find(handle);
    if (found != m_readHandlePaths.end()) {
      readPath = found->second;
      m_readHandlePaths.erase(found);
    }
  }
  // Closing a reading handle without a sync changes nothing on the storage, so it gets no number
  // and is no point to end the process at.
  if (!writing && !sync) {
    m_pInner->closeFile(handle, sync, status);
    return;
  }
  if (!writing) {
    // A flush through a reading handle makes what was written before durable: a mutating call.
    int number = beginMutation(op_closeFile, true);
    {
      std::shared_lock<std::shared_mutex> gate(m_gate);
      m_pInner->closeFile(handle, sync, status);
      std::lock_guard<std::mutex> guard(m_lock);
      if (status.isSuccess() && !readPath.empty()) modelSyncFile(readPath);
      // Put back after a failure, so that a second close with sync still finds the path.
      if (status.isFailure() && !readPath.empty()) m_readHandlePaths[handle] = readPath;
    }
    endMutation(number);
    return;
  }
  int number = beginMutation(op_closeFile, sync);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->closeFile(handle, sync, status);
    std::lock_guard<std::mutex> guard(m_lock);
    if (status.isSuccess() && sync) modelSyncFile(m_handlePaths[handle]);
    if (status.isFailure()) m_writeHandles.insert(handle);  // a failed flush leaves the handle open
    else m_handlePaths.erase(handle);
  }
  endMutation(number);
}

void CFaultFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                                EErrorCode& status) {
  if (intercept(op_readFile, TString(), status)) return;
  m_pInner->readFile(handle, size, data, endOfFile, status);
}

void CFaultFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  if (intercept(op_writeFile, TString(), status)) {
    int32_t partial = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      partial = m_partialWrite;
    }
    // Imitates a write that stops midway: with 4 bytes set and 10 given, the first 4 reach the
    // file and the caller still gets the planned failure. The result of the short write goes to a
    // separate status so that it cannot replace that failure.
    if (status.isFailure() && partial > 0) {
      EErrorCode ignored;
      m_pInner->writeFile(handle, data.left(partial < data.length() ? partial : data.length()), ignored);
    }
    return;
  }
  int number = beginMutation(op_writeFile);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    // The model is left alone: written bytes count as lost in a cut until a sync reads them back.
    m_pInner->writeFile(handle, data, status);
  }
  endMutation(number);
}

void CFaultFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  if (intercept(op_openFolder, path, status)) return;
  m_pInner->openFolder(path, handle, status);
}

void CFaultFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                  EErrorCode& status) {
  if (intercept(op_listFolder, TString(), status)) return;
  m_pInner->listFolder(handle, requestSize, names, finished, status);
}

void CFaultFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  if (intercept(op_closeFolder, TString(), status)) return;
  m_pInner->closeFolder(handle, status);
}

void CFaultFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  if (intercept(op_statNode, path, status)) return;
  m_pInner->statNode(path, node, exists, status);
  overrideDevice(path, node, exists);
}

// Holds one entry per path, so the old one goes first; a negative device just removes it. Paths
// are compared as spelled, without trimming, so the test must use the same form as the code that
// stats.
void CFaultFileSystem::setDevice(const std::string& path, int64_t device) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
    if (it->first == path) {
      m_devices.erase(it);
      break;
    }
  }
  if (device >= 0) m_devices.emplace_back(path, device);
}

void CFaultFileSystem::overrideDevice(const TString& path, SNode& node, bool exists) {
  if (!exists) return;
  std::lock_guard<std::mutex> guard(m_lock);
  for (const auto& entry : m_devices)
    if (entry.first == path.c_str()) node.device = entry.second;
}

void CFaultFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  if (intercept(op_createFolder, path, status)) return;
  int number = beginMutation(op_createFolder);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->createFolder(path, alreadyExisted, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      // An existing folder must not be added again: modelAdd would give it a new id and drop
      // everything the model holds beneath it.
      if (!alreadyExisted) modelAdd(trimmed(path.c_str()), node_folder, {});
    }
  }
  endMutation(number);
}

void CFaultFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  if (intercept(op_deleteFile, path, status)) return;
  int number = beginMutation(op_deleteFile);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->deleteFile(path, mustExist, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      modelRemove(trimmed(path.c_str()));
    }
  }
  endMutation(number);
}

void CFaultFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  if (intercept(op_deleteNode, path, status)) return;
  int number = beginMutation(op_deleteNode);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->deleteNode(path, mustExist, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      modelRemove(trimmed(path.c_str()));
    }
  }
  endMutation(number);
}

void CFaultFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  // Recorded as one text, "source -> target", which is what paths returns for renames and copies.
  if (intercept(op_renameNode, source + " -> " + target, status)) return;
  int number = beginMutation(op_renameNode);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->renameNode(source, target, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      modelRename(trimmed(source.c_str()), trimmed(target.c_str()));
    }
  }
  endMutation(number);
}

void CFaultFileSystem::getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) {
  if (intercept(op_getAttr, path, status)) return;
  m_pInner->getAttr(path, attributes, status);
}

void CFaultFileSystem::setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) {
  // The attributes are handed over so that calls() shows the keys and values the caller tried to
  // set, even when the call is made to fail.
  if (intercept(op_setAttr, path, status, &attributes)) return;
  int number = beginMutation(op_setAttr);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->setAttr(path, attributes, status);
  }
  endMutation(number);
}

void CFaultFileSystem::destroyThread(EErrorCode& status) {
  if (intercept(op_destroyThread, TString(), status)) return;
  m_pInner->destroyThread(status);
}

void CFaultFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool forced,
                                      EErrorCode& status) {
  // Shares op_statNode with statNode, so a planned failure or a count covers both forms together.
  if (intercept(op_statNode, path, status)) return;
  m_pInner->statNodeForced(path, node, exists, forced, status);
  overrideDevice(path, node, exists);
}

void CFaultFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  if (intercept(op_copyNode, source + " -> " + target, status)) return;
  int number = beginMutation(op_copyNode);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->copyNode(source, target, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      // A copy on the storage's own side is stored once it is acknowledged.
      modelAdd(trimmed(target.c_str()), node_file, {});
      modelSyncFile(trimmed(target.c_str()));
    }
  }
  endMutation(number);
}

void CFaultFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  if (intercept(op_truncateFile, path, status)) return;
  int number = beginMutation(op_truncateFile);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    // The durable contents stay as they were, so a cut before the next sync brings back the old
    // length.
    m_pInner->truncateFile(path, size, status);
  }
  endMutation(number);
}

void CFaultFileSystem::createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) {
  if (intercept(op_createLink, path, status)) return;
  int number = beginMutation(op_createLink);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->createLink(path, target, options, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      // The target text is kept in the node itself, so a link needs only its folder's flush to
      // survive a cut.
      modelAdd(trimmed(path.c_str()), node_link, target.c_str());
    }
  }
  endMutation(number);
}

void CFaultFileSystem::flushFolder(const TString& path, EErrorCode& status) {
  if (intercept(op_flushFolder, path, status)) return;
  int number = beginMutation(op_flushFolder);
  {
    std::shared_lock<std::shared_mutex> gate(m_gate);
    m_pInner->flushFolder(path, status);
    if (status.isSuccess()) {
      std::lock_guard<std::mutex> guard(m_lock);
      // Runs only after the inner flush succeeded; a failed one leaves the earlier durable entries
      // in force.
      modelFlushFolder(trimmed(path.c_str()));
    }
  }
  endMutation(number);
}

}  // namespace testsupport
