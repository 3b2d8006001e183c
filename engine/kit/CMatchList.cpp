/*
 * Turns path rules into trees keyed by path component and decides from them whether a source path
 * goes into the backup. addPath builds the levels, initDevices stamps the rules with the device of
 * their items, and findMatch walks down a tree along a path. isPathIncluded joins the answers:
 * hard exclusions first, then include rule against exclude rule, then the wildcard patterns. After
 * a clear or a copy of the rules, init has to succeed again, because isPathIncluded refuses every
 * path until the include tree has a finished device pass.
 */
#include "engine/kit/CMatchList.h"

#include "filesystem/CBaseFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/pathutil.h"
#include "foundation/patterns.h"

namespace {

void addFolderPaths(const SMatchFolder& folder, const TString& prefix, array<TString>& out) {
  for (const auto& item : folder.m_items) out.add(withTrailingSlash(appendPath(prefix, item.m_key)));
  for (const auto& sub : folder.m_folders) addFolderPaths(sub.m_value, appendPath(prefix, sub.m_key), out);
}

void addMissingRulePaths(const SMatchFolder& folder, const TString& prefix, array<TString>& out) {
  for (const auto& item : folder.m_items) {
    // -1 is what collectDevices stores for an item that was not there, but also what a rule not
    // yet looked at holds, so missingPaths calls this only after a finished pass.
    if (item.m_value.m_value == -1) out.add(appendPath(prefix, item.m_key));
  }
  for (const auto& sub : folder.m_folders) addMissingRulePaths(sub.m_value, appendPath(prefix, sub.m_key), out);
}

// The device pass over one level: false when a statNode failed (status filled).
bool collectDevices(SMatchFolder& folder, const TString& prefix, CBaseFileSystem* fileSystem,
                    map<long, bool>& devices, EErrorCode& status) {
  for (auto& item : folder.m_items) {
    SNode node;
    bool exists = false;
    fileSystem->statNode(appendPath(prefix, item.m_key), node, exists, status);
    // A failed stat is not the same as a missing item: it stops the whole pass, while a missing
    // item only gets -1 and the pass goes on. Values already written stay, but initDevices then
    // leaves the tree not ready.
    if (status.isFailure()) return false;
    item.m_value.m_value = exists ? node.device : -1;
    if (exists) devices[static_cast<long>(node.device)] = true;
  }
  for (auto& sub : folder.m_folders) {
    if (!collectDevices(sub.m_value, appendPath(prefix, sub.m_key), fileSystem, devices, status)) return false;
  }
  return true;
}

// Stands in for a subfolder that one side lacks, so the recursive comparisons need no null case
// and still visit the levels below on the other side.
const SMatchFolder& emptyFolder() {
  static const SMatchFolder empty;
  return empty;
}

int32_t countKeys(const SMatchFolder& a, const SMatchFolder& b, bool missing) {
  int32_t count = 0;
  for (const auto& item : a.m_items) {
    // With missing true, a key absent from b gives false != true and counts; with missing false, a
    // key present in b gives true != false and counts.
    if (b.m_items.contains(item.m_key.c_str()) != missing) ++count;
  }
  for (const auto& sub : a.m_folders) {
    const SMatchFolder* other = b.m_folders.lookup(sub.m_key.c_str());
    count += countKeys(sub.m_value, other ? *other : emptyFolder(), missing);
  }
  return count;
}

void addMissingFolderPaths(const SMatchFolder& a, const SMatchFolder& b, const TString& path, CMatchTree& out) {
  for (const auto& item : a.m_items) {
    if (b.m_items.contains(item.m_key.c_str())) continue;
    TString rule = path;
    rule.append("/");
    rule.append(item.m_key);
    out.addPath(rule).m_value = -1;
  }
  for (const auto& sub : a.m_folders) {
    const SMatchFolder* other = b.m_folders.lookup(sub.m_key.c_str());
    TString next = path;
    next.append("/");
    next.append(sub.m_key);
    addMissingFolderPaths(sub.m_value, other ? *other : emptyFolder(), next, out);
  }
}

}  // namespace

// ---- SMatchFolder ----------------------------------------------------------------------------------

bool SMatchFolder::isEqual(const SMatchFolder& a, const SMatchFolder& b) {
  // Keys are unique in a map, so equal counts plus every key of a found in b prove the two key
  // sets equal without a second loop over b.
  if (a.m_items.count() != b.m_items.count()) return false;
  for (const auto& item : a.m_items) {
    if (!b.m_items.contains(item.m_key.c_str())) return false;
  }
  for (const auto& sub : a.m_folders) {
    const SMatchFolder* other = b.m_folders.lookup(sub.m_key.c_str());
    if (!isEqual(sub.m_value, other ? *other : emptyFolder())) return false;
  }
  // The loop above cannot see folders that only b has. Such a folder makes the trees differ only
  // if a rule lies somewhere below it; a level without rules equals a missing one.
  for (const auto& sub : b.m_folders) {
    if (!a.m_folders.contains(sub.m_key.c_str()) && !isEqual(emptyFolder(), sub.m_value)) return false;
  }
  return true;
}

int32_t SMatchFolder::countMissing(const SMatchFolder& a, const SMatchFolder& b) { return countKeys(a, b, true); }

int32_t SMatchFolder::countCommon(const SMatchFolder& a, const SMatchFolder& b) { return countKeys(a, b, false); }

// ---- CMatchTree ------------------------------------------------------------------------------------

SMatchItem& CMatchTree::addPath(const TString& path) {
  if (isRootPath(path)) {
    m_matchAll = true;
    return m_root;
  }
  TString name = lastPathComponent(path);
  SMatchFolder* folder = &m_folder;
  TString rest = parentFolder(path);
  while (!rest.isEmpty() && rest != "/") {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    // Indexing creates the level when it is absent and reuses it otherwise. For /a/b/c the walk
    // enters a, then b, and the item c is made in the level of b.
    folder = &folder->m_folders[component];
    rest = remainder;
  }
  return folder->m_items[name];
}

void CMatchTree::clear() {
  m_root.m_value = -1;
  m_folder.m_items.removeAll();
  m_folder.m_folders.removeAll();
  m_matchAll = false;
  m_devicesReady = false;
  m_devices.removeAll();
}

void CMatchTree::setPaths(const array<TString>& paths) {
  clear();
  for (const TString& path : paths) addPath(withoutTrailingSlash(path)).m_value = -1;
}

void CMatchTree::paths(array<TString>& out) const {
  out.removeAll();
  if (m_matchAll) out.add("/");
  addFolderPaths(m_folder, TString(), out);
}

void CMatchTree::missingPaths(array<TString>& out) const {
  out.removeAll();
  if (!m_devicesReady) return;
  if (m_matchAll && m_root.m_value == -1) out.add("/");
  addMissingRulePaths(m_folder, TString(), out);
}

void CMatchTree::copyRules(const CMatchTree& other) {
  // Without this test, copying a tree onto itself would clear the rules before they are read.
  if (this == &other) return;
  clear();
  m_matchAll = other.m_matchAll;
  m_folder = other.m_folder;
}

bool CMatchTree::isEqual(const CMatchTree& other) const {
  return m_matchAll == other.m_matchAll && SMatchFolder::isEqual(m_folder, other.m_folder);
}

int32_t CMatchTree::findMatch(const TString& path, TString& rulePath, int64_t& value) const {
  int32_t result = -1;
  rulePath = TString();
  value = -1;
  // The rule "/" is the weakest match: it is set first with length 1, and a rule met on the walk
  // below overwrites it.
  if (m_matchAll) {
    result = 1;
    rulePath = "/";
    value = m_root.m_value;
  }
  if (isRootPath(path)) return result;
  // The walk reads the path in place: the parent's components one after the other (each run of
  // text between slashes), then the last component. It is called for every item a scan looks at.
  const char* text = path.c_str();
  const int32_t slash = path.reverseFind('/');
  const TString last = lastPathComponent(path);
  const int32_t end = slash < 0 ? 0 : slash;  // the parent: text[0, end), or "/" alone when slash is 0
  TString walked;
  TString component;
  const SMatchFolder* folder = &m_folder;
  // With rules /a and /a/b/c and the path /a/b/x, the walk hits item a (result 2), goes through
  // level b without a hit, then finds no item x there, so /a with length 2 is returned.
  int32_t at = 0;
  // A rest of "/" alone ends the walk.
  while (at < end && !(end - at == 1 && text[at] == '/')) {
    const int32_t start = text[at] == '/' ? at + 1 : at;
    int32_t stop = start;
    while (stop < end && text[stop] != '/') ++stop;
    component.setString(text + start, stop - start);
    if (const SMatchItem* item = folder->m_items.lookup(component)) {
      rulePath = appendPath(walked, component);
      value = item->m_value;
      result = rulePath.length();
    }
    const SMatchFolder* next = folder->m_folders.lookup(component);
    // Without this level no deeper rule can cover the path, so the last component need not be
    // looked up.
    if (!next) return result;
    if (!(walked == "/")) walked.append('/');
    walked.append(component);
    folder = next;
    // The rest starts at the next slash after its first character.
    int32_t nextSlash = at + 1;
    while (nextSlash < end && text[nextSlash] != '/') ++nextSlash;
    at = nextSlash;
  }
  if (const SMatchItem* item = folder->m_items.lookup(last)) {
    rulePath = appendPath(walked, last);
    value = item->m_value;
    result = rulePath.length();
  }
  return result;
}

bool CMatchTree::isOnIncludedDevice(const TString& path, const SNode& node, TString& reason) const {
  reason = TString();
  TString rulePath;
  int64_t value;
  if (findMatch(path, rulePath, value) == -1) return false;
  // This has to come before the comparison below: a rule whose item did not exist also has the
  // value -1, and an undefined disk would pass as the same one.
  if (node.device == -1) {
    reason.format("item %s is located on an undefined disk", path.c_str());
    return false;
  }
  if (node.device == value) return true;
  // With rules on disks 1 and 2, an item under the first rule but on disk 2 is refused without a
  // reason; on disk 3 the text below is given.
  if (m_devices.contains(static_cast<long>(node.device))) return false;
  reason.format("item %s is located on another disk, check if you would like to include it in the backup",
                path.c_str());
  return false;
}

void CMatchTree::initDevices(CBaseFileSystem* fileSystem, EErrorCode& status) {
  if (m_devicesReady) {
    status.clear();
    return;
  }
  m_devices.removeAll();
  m_root.m_value = -1;
  if (m_matchAll) {
    SNode node;
    bool exists = false;
    fileSystem->statNode("/", node, exists, status);
    if (status.isFailure()) {
      status.addPrefix("cannot init match list, ");
      return;
    }
    if (exists) {
      m_root.m_value = node.device;
      m_devices[static_cast<long>(node.device)] = true;
    }
  }
  if (!collectDevices(m_folder, TString(), fileSystem, m_devices, status)) {
    status.addPrefix("cannot init match list, ");
    return;
  }
  m_devicesReady = true;
  status.clear();
}

void CMatchTree::addMissingPaths(const CMatchTree& a, const CMatchTree& b, CMatchTree& out) {
  if (a.m_matchAll && !b.m_matchAll) out.addPath("/").m_value = -1;
  addMissingFolderPaths(a.m_folder, b.m_folder, TString(), out);
}

// ---- CMatchList ------------------------------------------------------------------------------------

void CMatchList::init(CBaseFileSystem* fileSystem, bool excludeStorage, const TString& location,
                      EErrorCode& status) {
  m_hardExclude.clear();
  m_hardReasons.removeAll();
  if (excludeStorage) {
    const CStorageLocation parsed(location);
    const TString& server = parsed.server();
    if (parsed.isValid() && (server.isEmpty() || server == "localhost")) {
      // A local URL excludes the folder it names, a plain path itself.
      m_hardExclude.addPath(withoutTrailingSlash(parsed.path())).m_value = -1;
    }
  }
  array<TString> system;
  systemExcludePaths(system);
  for (const TString& path : system) m_hardExclude.addPath(path).m_value = -1;
  // The kernel's pseudo and volatile volumes, by their type in the mount table. A table that cannot be
  // read adds none: the walk then meets them as it meets any folder.
  std::vector<platform::SSystemVolume> volumes;
  if (platform::readSystemVolumes(volumes) == 0) addSystemVolumes(volumes);
  m_excludeStorage = excludeStorage;
  m_storageLocation = location;
  m_include.initDevices(fileSystem, status);
  if (status.isFailure()) {
    status.addPrefix("cannot init match list, ");
    return;
  }
  status.clear();
}

void CMatchList::addSystemVolumes(const std::vector<platform::SSystemVolume>& volumes) {
  for (const platform::SSystemVolume& volume : volumes) {
    TString point = withoutTrailingSlash(volume.mountPoint.c_str());
    if (point.isEmpty()) continue;  // a pseudo volume on "/" would exclude everything
    m_hardExclude.addPath(point).m_value = -1;
    // The key must be the rule path as findMatch spells it, since isPathIncluded looks the reason
    // up by that text.
    m_hardReasons[point] = volume.reason.c_str();
  }
}

bool CMatchList::isPathIncluded(const TString& path, const SNode& node, TString& reason, int32_t& pattern) const {
  if (!m_include.m_devicesReady) {
    pattern = -1;
    reason = "device id list is not initialized";
    return false;
  }
  TString rulePath;
  int64_t value;
  // Checked ahead of the user's rules, so not even an include rule for exactly this path can bring
  // it back.
  if (m_hardExclude.findMatch(path, rulePath, value) != -1) {
    reason.format("exclude by hard exclude %s pattern", rulePath.c_str());
    if (const TString* why = m_hardReasons.lookup(rulePath.c_str())) {
      reason.append(": ");
      reason.append(*why);
    }
    return false;
  }
  reason = TString();
  pattern = -1;
  TString includeRule;
  int32_t includeLength = m_include.findMatch(path, includeRule, value);
  if (includeLength == -1) return false;
  TString excludeRule;
  int32_t excludeLength = m_exclude.findMatch(path, excludeRule, value);
  // Both rule paths are the path itself or an ancestor of it, so the longer one is the deeper one.
  // With include /a (2) and exclude /a/b (4), /a/b/c is excluded; an include rule /a/b/c (6) would
  // win it back. Equal lengths mean the same rule path, and the include side wins.
  if (excludeLength > includeLength) {
    reason.format("exclude by %s pattern", excludeRule.c_str());
    return false;
  }
  if (path == includeRule) reason.format("include by %s pattern", includeRule.c_str());

  // Patterns come after the rules, so one can exclude even a path that has its own include rule;
  // the first match in list order ends the search.
  for (uint64_t i = 0; i < m_patterns.count(); ++i) {
    const TString& stored = m_patterns[i];
    bool folderPattern = stored.c_str()[0] == '/';
    const char* text = folderPattern ? stored.c_str() + 1 : stored.c_str();
    TString current = path;
    bool isFolder = node.type == node_folder;
    // The first round tests the item itself with its own type, each later one an ancestor as a
    // folder. For the file /a/tmp/x and the folder pattern /tmp, x is skipped because it is no
    // folder, then tmp matches and x is excluded. A pattern without the slash is thus tried on the
    // item only, never on its ancestors.
    while (!current.isEmpty()) {
      if (isFolder == folderPattern && matchPattern(text, lastPathComponent(current).c_str()) == 0) {
        pattern = static_cast<int32_t>(i);
        reason.format("exclude by %s pattern", stored.c_str());
        return false;
      }
      current = parentFolder(current);
      isFolder = true;
    }
  }
  return true;
}

void CMatchList::copy(const CMatchList& other) {
  if (this == &other) return;
  // copyRules leaves the devices not ready, so the copy needs its own init before isPathIncluded
  // gives real answers.
  m_include.copyRules(other.m_include);
  m_exclude.copyRules(other.m_exclude);
  m_hardExclude.copyRules(other.m_hardExclude);
  m_hardReasons = other.m_hardReasons;
  m_patterns = other.m_patterns;
}

void CMatchList::clear() {
  m_include.clear();
  m_exclude.clear();
  m_hardExclude.clear();
  m_hardReasons.removeAll();
  m_patterns.removeAll();
}

bool CMatchList::isEqual(const CMatchList& other) const {
  // Device values and hard exclusions take no part, so running init on one of two equal lists does
  // not make them differ.
  if (!m_include.isEqual(other.m_include) || !m_exclude.isEqual(other.m_exclude)) return false;
  if (m_patterns.count() != other.m_patterns.count()) return false;
  for (uint64_t i = 0; i < m_patterns.count(); ++i) {
    if (!(m_patterns[i] == other.m_patterns[i])) return false;
  }
  return true;
}

TString CMatchList::rulesText(bool include, bool folders) const {
  array<TString> rules;
  (include ? m_include : m_exclude).paths(rules);
  TString text;
  for (const TString& rule : rules) {
    if ((rule.c_str()[0] == '/') != folders) continue;
    text.append(rule);
    text.append(";");
  }
  if (text.isEmpty()) text = include ? "all;" : "none;";
  return text;
}

int32_t countMissingPatterns(const array<TString>& a, const array<TString>& b) {
  map<TString, bool> present;
  for (const TString& text : b) present[text] = true;
  int32_t missing = 0;
  for (const TString& text : a) {
    // Each occurrence counts: x, x, y against y gives 2.
    if (!present.contains(text.c_str())) ++missing;
  }
  return missing;
}
