/*
 * Holds the tree of a file browser and fills it on demand. children() answers a node's rows; where
 * none are there yet it puts up a "loading..." row and posts a listing to the worker. Results come
 * back through installListing as a whole, or through installBatches and finishBatches piece by
 * piece; these find the folder again by its path, change the rows, tell the owner view and carry
 * on a pending selection and saved expansions. In each node m_children owns the rows, m_view
 * points to the visible ones in order, m_byName indexes them, and m_listed says whether the view
 * is current.
 */
#include "app/shell/CDPFileSystem.h"

#include <strings.h>

#include <algorithm>

#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/IOwnerView.h"
#include "engine/controller/CExpandState.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"
#include "foundation/patterns.h"
#include "foundation/storageurl.h"
#include "foundation/textutil.h"

namespace {

// Makes a listing of one message row, which stands where real rows are still to come. Being a
// non-null array, it also keeps children() from posting the same listing again.
TDPFileSystemNodeArray messageArray(const char* title, CDPFileSystemNode* parent) {
  auto nodes = std::make_shared<CDPFileSystemNodeArray>();
  CDPFileSystemNode& row = nodes->emplace_back();
  row.makeMessage(TString(title), true);
  row.m_parent = parent;
  return nodes;
}

// Compares titles without regard to ASCII case. Both the full sort and the merge of late rows must
// use this one order, since the merge relies on the view being sorted by it already.
bool titleBefore(const CDPFileSystemNode* a, const CDPFileSystemNode* b) {
  return strcasecmp(a->m_title.c_str(), b->m_title.c_str()) < 0;
}

TString lowerCase(const TString& text) {
  TString lower(text);
  lower.makeLower();
  return lower;
}

}  // namespace

CDPFileSystem::~CDPFileSystem() {
  cancelBatchListings();
  if (m_worker) m_worker->cancel();
}

void CDPFileSystem::cancelBatchListings() {
  // Each listing object is shared with the command that fills it, so the flag reaches a command
  // that is still with the worker after this list has let go.
  for (const std::shared_ptr<SListingBatches>& listing : m_batchListings) listing->m_cancelled = true;
  m_batchListings.clear();
}

void CDPFileSystem::releaseRoots() {
  if (!m_roots) return;
  // The roots leave the model before the owner is told, so a call back into the model does not
  // meet rows on their way out. The local array keeps the nodes alive until the owner has dropped
  // their items.
  TDPFileSystemNodeArray roots = std::move(m_roots);
  m_roots.reset();
  m_rootView.clear();
  if (m_command && m_command->owner) m_command->owner->deleteDPFilesystemNodes(roots);
}

void CDPFileSystem::postListFolderCommand(const TString& path, const TString& rootName, bool topLevel,
                                          bool inBatches) {
  // Counts the listings under way. installListing, finishBatches and cancelListing count down
  // again, and dropExpandStateUnless uses the number to recognise the last one.
  ++m_pendingListings;
  if (!m_worker) return;
  std::shared_ptr<SListingBatches> batches;
  // Batches are appended to an existing folder node. The top level has no such node, so it arrives
  // whole.
  if (inBatches && !topLevel) {
    batches = std::make_shared<SListingBatches>(path, rootName);
    m_batchListings.push_back(batches);
  }
  m_worker->post(new CListFolderCommand(*this, path, rootName, topLevel, batches));
}

const std::vector<CDPFileSystemNode*>& CDPFileSystem::children(CDPFileSystemNode* node) {
  if (m_fileSystem.isEmpty() && !m_backupList) {
    // An "empty" row already on show is kept, so repeated calls answer the same node and the
    // view's items stay valid.
    const bool showsEmpty = m_roots && m_roots->size() == 1 && m_roots->front().m_placeholder &&
                            m_roots->front().m_title.compare("empty") == 0;
    if (!showsEmpty) {
      releaseRoots();
      m_roots = messageArray("empty", nullptr);
      m_rootView.assign(1, &m_roots->front());
    }
    return m_rootView;
  }
  if (!node) {
    if (!m_roots) {
      postListFolderCommand(m_rootPath, TString(), true);
      m_roots = messageArray("loading...", nullptr);
      m_rootView.assign(1, &m_roots->front());
    }
    return m_rootView;
  }
  // A message row has nothing below it.
  if (node->m_message) return node->m_view;
  // The first request for a folder's rows starts its listing. The view is filled by hand with the
  // one placeholder, hence m_listed is set without a rebuild.
  if (!node->m_children) {
    postListFolderCommand(node->path(), node->topLevelNode()->m_name, false, true);
    node->m_children = messageArray("loading...", node);
    node->m_view.assign(1, &node->m_children->front());
    node->m_byName.clear();
    node->m_listed = true;
    return node->m_view;
  }
  // Filter changes and new listings merely clear m_listed; the sorting cost falls here, when the
  // rows are really wanted.
  if (!node->m_listed) rebuildView(*node);
  return node->m_view;
}

void CDPFileSystem::rebuildView(CDPFileSystemNode& node) {
  node.m_view.clear();
  node.m_byName.clear();
  CDPFileSystemNodeArray& children = *node.m_children;
  // One message row is enough to switch off both filter and sorting: the text must stay visible
  // and in its place among the rows.
  const bool anyMessage =
      std::any_of(children.begin(), children.end(), [](const CDPFileSystemNode& child) { return child.m_message; });
  if (anyMessage) {
    for (CDPFileSystemNode& child : children) {
      node.m_view.push_back(&child);
      node.m_byName.emplace(nameKey(child.m_name), &child);
    }
    node.m_listed = true;
    return;
  }
  node.m_view.reserve(children.size());
  // Rows held back by the filter stay in m_children but are missing from m_view and m_byName
  // alike.
  for (CDPFileSystemNode& child : children) {
    if (!passesFilter(child)) continue;
    node.m_view.push_back(&child);
    node.m_byName.emplace(nameKey(child.m_name), &child);
  }
  std::sort(node.m_view.begin(), node.m_view.end(), titleBefore);
  node.m_listed = true;
}

bool CDPFileSystem::passesFilter(const CDPFileSystemNode& child) const {
  // Tested before the folder rule, so a hidden folder is held back too unless hidden files are
  // shown.
  if (child.m_hidden && !m_showHiddenFiles) return false;
  // Folders pass whatever the pattern is, so that matching files below them can still be reached.
  if (m_filter.isEmpty() || child.m_stat.type == node_folder) return true;
  // matchPattern answers 0 for a match. The pattern was lowered in setFilter, so name and title
  // are lowered here to make the match ignore case.
  return matchPattern(m_filter.c_str(), lowerCase(child.m_name).c_str()) == 0 ||
         matchPattern(m_filter.c_str(), lowerCase(child.m_title).c_str()) == 0;
}

// Adds the rows from index `from` on to a view that is already current and sorted. The new tail is
// sorted by itself and then merged: a view of a, d that gains c, b becomes a, d, b, c and then a,
// b, c, d. This spares a full sort for every batch.
void CDPFileSystem::mergeIntoView(CDPFileSystemNode& node, size_t from) {
  CDPFileSystemNodeArray& children = *node.m_children;
  const size_t before = node.m_view.size();
  for (size_t i = from; i < children.size(); ++i) {
    CDPFileSystemNode& child = children[i];
    // A message row shows the rows as listed: the view is built again as a whole.
    if (child.m_message) {
      node.m_listed = false;
      return;
    }
    if (!passesFilter(child)) continue;
    node.m_view.push_back(&child);
    node.m_byName.emplace(nameKey(child.m_name), &child);
  }
  const auto middle = node.m_view.begin() + static_cast<std::ptrdiff_t>(before);
  std::sort(middle, node.m_view.end(), titleBefore);
  std::inplace_merge(node.m_view.begin(), middle, node.m_view.end(), titleBefore);
}

// Nodes without m_children can be passed over, because children() lists them anew without looking
// at m_listed.
void CDPFileSystem::markUnlisted(CDPFileSystemNode& node) {
  node.m_listed = false;
  if (!node.m_children) return;
  for (CDPFileSystemNode& child : *node.m_children)
    if (child.m_children) markUnlisted(child);
}

void CDPFileSystem::setFilter(const TString& text, bool showHiddenFiles, bool showFinderFavorites) {
  TString pattern = lowerCase(text);
  // Plain text becomes a search for a part of the name: "Doc" is lowered to "doc" and then wrapped
  // as "*doc*". Text that holds a wildcard, a bracket or a slash is used as typed, so "*.txt"
  // stays "*.txt".
  if (!pattern.isEmpty() && pattern.find('*') < 0 && pattern.find('?') < 0 && pattern.find('[') < 0 &&
      pattern.find(']') < 0 && pattern.find('/') < 0)
    pattern = TString("*%s*", pattern.c_str());
  // An unchanged filter leaves the views alone, which saves sorting the whole tree again.
  if (pattern.equalBytes(m_filter) && showHiddenFiles == m_showHiddenFiles &&
      showFinderFavorites == m_showFinderFavorites)
    return;
  m_filter = pattern;
  m_showHiddenFiles = showHiddenFiles;
  m_showFinderFavorites = showFinderFavorites;
  if (!m_roots) return;
  // The views are only marked here and the owner is not told; the new filter shows once the rows
  // are asked for again.
  for (CDPFileSystemNode& root : *m_roots) markUnlisted(root);
}

void CDPFileSystem::reset() {
  // Listings are cancelled and the roots released before the file system goes. With neither a file
  // system nor a backup list left, children() answers the "empty" row until one is set. The filter
  // stays in force.
  cancelBatchListings();
  releaseRoots();
  if (m_worker) m_worker->cancel();
  m_fileSystem.release();
  m_backupList = nullptr;
  m_backupName = TString();
  m_generation = -1;
  m_pendingListings = 0;
}

void CDPFileSystem::relistFolder(const TString& relativePath, CDPFileSystemNode* node) {
  if (!node) return;
  TString rest = relativePath;
  // Goes down one path component at a time and ends without posting when a component is not among
  // the known rows.
  while (!rest.isEmpty() && rest.compare("/") != 0) {
    TString component, next;
    firstPathComponent(rest, component, next);
    // A new listing clears m_byName, and it is filled only when the view is built. A folder whose
    // view was not asked for since then is indexed here so that the walk can go on.
    if (node->m_byName.empty() && node->m_children && !node->m_children->empty()) node->indexAllChildren();
    auto found = node->m_byName.find(nameKey(component));
    if (found == node->m_byName.end()) return;
    node = found->second;
    rest = next;
  }
  if (node->m_stat.type != node_folder) return;
  postListFolderCommand(node->path(), node->topLevelNode()->m_name, false);
}

void CDPFileSystem::installListing(const TDPFileSystemNodeArray& result, const CAutoRefPtr<CBaseFileSystem>& fileSystem,
                                   const TString& path, const TString& rootName, bool topLevel) {
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  // The listing may come with a file system other than the model's; the model then takes it over
  // for later commands.
  if (!fileSystem.isEmpty() && fileSystem.get() != m_fileSystem.get()) m_fileSystem = fileSystem;

  CDPFileSystemNode* target = nullptr;
  bool installed = false;
  if (topLevel) {
    releaseRoots();
    m_roots = result;
    m_rootView.clear();
    for (CDPFileSystemNode& node : *m_roots) {
      node.m_parent = nullptr;
      m_rootView.push_back(&node);
    }
    installed = true;
    if (owner) owner->updateTreeNode(nullptr, true);
    // A message in the first row means that the top level holds nothing to select in. The pending
    // selection is given up and the owner gets the message as the reason.
    if (m_selectPending && !m_roots->empty() && m_roots->front().m_message) {
      m_selectPending = false;
      if (owner) owner->cannotSelect(m_roots->front().m_title);
    }
  } else {
    target = findListingTarget(path, rootName);
    if (target) {
      if (target->m_children) {
        // m_byName still points into the old nodes during the loop below, so `old` must keep them
        // alive and the index may be cleared only afterwards.
        TDPFileSystemNodeArray old = std::move(target->m_children);
        target->m_children.reset();
        // Rows that exist before and after keep their subtree and their view item, so a relisted
        // folder does not collapse what was open below it. The moved children must point to the
        // new node, since the old one goes away.
        for (CDPFileSystemNode& node : *result) {
          auto kept = target->m_byName.find(nameKey(node.m_name));
          if (kept == target->m_byName.end()) continue;
          CDPFileSystemNode& before = *kept->second;
          node.m_children = std::move(before.m_children);
          before.m_children.reset();
          node.m_item = std::move(before.m_item);
          before.m_item.reset();
          if (node.m_children)
            for (CDPFileSystemNode& child : *node.m_children) child.m_parent = &node;
          if (owner) owner->moveDPFileSystemNode(node.m_item, &node);
        }
        target->m_view.clear();
        target->m_byName.clear();
        target->m_message = false;
        // What is left there: the vanished children's items and the placeholder.
        if (owner) owner->deleteDPFilesystemNodes(old);
      }
      target->m_children = result;
      target->m_listed = false;
      target->m_view.clear();
      target->m_byName.clear();
      for (CDPFileSystemNode& node : *result) node.m_parent = target;
      installed = true;
      if (owner) owner->updateTreeNode(target, true);
      if (m_selectPending) selectAfterListing(target, result);
    }
  }
  // Runs before the count drops, because dropExpandStateUnless expects the current listing to be
  // counted still.
  restoreExpandState(installed ? target : nullptr, result);
  if (m_pendingListings > 0) --m_pendingListings;
}

// Finds a listing's folder by path, as the node may have been replaced while the worker ran. For
// the root "/data" and the path "/data/a/b" the rest is "/a/b", and the walk goes to a and then b.
// Null means that the root or a component is gone, and the batch callers then add no rows.
CDPFileSystemNode* CDPFileSystem::findListingTarget(const TString& path, const TString& rootName) {
  CDPFileSystemNode* top = nullptr;
  if (m_roots)
    for (CDPFileSystemNode& node : *m_roots)
      if (!node.m_message && node.m_name.equalBytes(rootName)) {
        top = &node;
        break;
      }
  if (!top || !path.startsWith(rootName.c_str())) return nullptr;
  CDPFileSystemNode* target = top;
  TString rest = path.mid(rootName.length(), path.length() - rootName.length());
  while (target && !rest.isEmpty() && rest.compare("/") != 0) {
    if (target->m_byName.empty() && target->m_children && !target->m_children->empty()) target->indexAllChildren();
    TString component, next;
    firstPathComponent(rest, component, next);
    auto found = target->m_byName.find(nameKey(component));
    target = found == target->m_byName.end() ? nullptr : found->second;
    rest = next;
  }
  return target;
}

void CDPFileSystem::installBatches(SListingBatches& listing) {
  // Takes what has arrived so far; a call that finds nothing new ends here without disturbing the
  // view.
  std::vector<TDPFileSystemNodeArray> batches = listing.take();
  if (batches.empty()) return;
  CDPFileSystemNode* target = findListingTarget(listing.m_path, listing.m_rootName);
  if (!target) return;
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  if (!listing.m_shown) {
    // The first rows replace the "loading..." row.
    listing.m_shown = true;
    TDPFileSystemNodeArray old = std::move(target->m_children);
    target->m_children = std::make_shared<CDPFileSystemNodeArray>();
    target->m_view.clear();
    target->m_byName.clear();
    target->m_message = false;
    // An empty view is current for an empty folder, which lets mergeIntoView extend it batch by
    // batch.
    target->m_listed = true;
    if (old && owner) owner->deleteDPFilesystemNodes(old);
  }
  CDPFileSystemNodeArray& children = *target->m_children;
  const size_t from = children.size();
  // Appending leaves the earlier nodes where they are, so the pointers in m_view, m_byName and the
  // view's items stay good.
  for (const TDPFileSystemNodeArray& batch : batches)
    for (const CDPFileSystemNode& read : *batch) {
      CDPFileSystemNode& node = children.emplace_back();
      node.copyListed(read);
      node.m_parent = target;
    }
  batches.clear();
  // An out-of-date view is built whole when it is next asked for; a current one takes the new rows
  // in their sorted places.
  if (target->m_listed) mergeIntoView(*target, from);
  if (owner) owner->updateTreeNode(target, true);
  if (m_selectPending) {
    // Only a row of this folder is selected now; a deeper selection waits for the whole folder.
    const int32_t slash = m_selectPath.reverseFind('/');
    // For the selection "/a/b.txt" the name is "b.txt", and it counts here only if this folder's
    // path is "/a".
    const TString name = slash < 0 ? TString() : TString(m_selectPath.c_str() + slash + 1);
    if (!name.isEmpty() && appendPath(target->path(), name).equalBytes(m_selectPath))
      for (size_t i = from; i < children.size(); ++i)
        if (!children[i].m_message && children[i].m_name.equalBytes(name)) {
          m_selectPending = false;
          if (owner) owner->selectTreeNode(&children[i]);
          break;
        }
  }
  // The match is remembered for the whole listing: one batch without a match says nothing about
  // the batches to come.
  if (expandAgain(target, children, from)) listing.m_expandMatched = true;
}

void CDPFileSystem::finishBatches(SListingBatches& listing, const TDPFileSystemNodeArray& rest,
                                  const CAutoRefPtr<CBaseFileSystem>& fileSystem) {
  installBatches(listing);
  // Taken off the list before the selection goes on, as selectAfterListing regards a folder on
  // this list as still incomplete.
  m_batchListings.erase(std::remove_if(m_batchListings.begin(), m_batchListings.end(),
                                       [&](const std::shared_ptr<SListingBatches>& entry) { return entry.get() == &listing; }),
                        m_batchListings.end());
  // No batch was shown, so the "loading..." row is still there and the rest goes in as a whole
  // listing. installListing does its own countdown, hence the return.
  if (!listing.m_shown) {
    installListing(rest, fileSystem, listing.m_path, listing.m_rootName, false);
    return;
  }
  if (!fileSystem.isEmpty() && fileSystem.get() != m_fileSystem.get()) m_fileSystem = fileSystem;
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  CDPFileSystemNode* target = findListingTarget(listing.m_path, listing.m_rootName);
  if (target && target->m_children) {
    if (rest && !rest->empty()) {
      CDPFileSystemNodeArray& children = *target->m_children;
      const size_t from = children.size();
      for (const CDPFileSystemNode& read : *rest) {
        CDPFileSystemNode& node = children.emplace_back();
        node.copyListed(read);
        node.m_parent = target;
      }
      if (target->m_listed) mergeIntoView(*target, from);
      if (owner) owner->updateTreeNode(target, true);
      if (expandAgain(target, children, from)) listing.m_expandMatched = true;
    }
    if (m_selectPending) selectAfterListing(target, target->m_children);
  }
  dropExpandStateUnless(listing.m_expandMatched);
  if (m_pendingListings > 0) --m_pendingListings;
}

// Cancels the batch listings of this folder and of the folders below it, and answers whether there
// was one.
bool CDPFileSystem::cancelListing(CDPFileSystemNode* node) {
  if (!node || node->m_message) return false;
  const TString folder = node->path();
  bool cancelled = false, own = false;
  for (auto it = m_batchListings.begin(); it != m_batchListings.end();) {
    const TString& path = (*it)->m_path;
    // The trailing slash keeps neighbours apart: for "/a" the listing of "/a/b" is below, while
    // that of "/ab" is not.
    const bool below = path.equalBytes(folder) ||
                       (path.startsWith(withTrailingSlash(folder).c_str()) && path.length() > folder.length());
    if (!below) {
      ++it;
      continue;
    }
    (*it)->m_cancelled = true;
    if (path.equalBytes(folder)) own = true;
    cancelled = true;
    if (m_pendingListings > 0) --m_pendingListings;
    it = m_batchListings.erase(it);
  }
  // Only a folder whose own listing was cut short loses its rows. One that was fully listed keeps
  // them, even if a listing below it was cancelled.
  if (own && node->m_children) {
    // Its rows read so far (or its "loading..." row) go; the next expansion lists it anew.
    TDPFileSystemNodeArray old = std::move(node->m_children);
    node->m_children.reset();
    node->m_view.clear();
    node->m_byName.clear();
    node->m_listed = false;
    if (m_command && m_command->owner) m_command->owner->deleteDPFilesystemNodes(old);
  }
  return cancelled;
}

// Carries a pending selection as far as the rows now allow. The listed folder itself is tried
// first, then a walk down from its top-level node, and last the new rows by their exact path. If
// none of these settles it, m_selectPending stays set and a later listing tries again.
void CDPFileSystem::selectAfterListing(CDPFileSystemNode* target, const TDPFileSystemNodeArray& result) {
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  // Reads node.m_children without a test, so callers must have checked it for null.
  auto stillListing = [this](const CDPFileSystemNode& node) {
    for (const CDPFileSystemNode& child : *node.m_children)
      if (child.m_placeholder) return true;
    const TString path = node.path();
    return std::any_of(m_batchListings.begin(), m_batchListings.end(),
                       [&](const std::shared_ptr<SListingBatches>& listing) { return listing->m_path.equalBytes(path); });
  };
  auto select = [&](CDPFileSystemNode* node) {
    m_selectPending = false;
    if (owner) owner->selectTreeNode(node);
  };
  if (target->path().equalBytes(m_selectPath)) {
    select(target);
    return;
  }
  // The walk goes along the part of the selection's path below its top-level node's path, both
  // taken as the path parts of their URLs, so a storage URL selects by its path.
  CDPFileSystemNode* node = target->topLevelNode();
  const TString topPath = withoutTrailingSlash(urlPath(node->m_name));
  TString rest = urlPath(m_selectPath);
  // A common beginning is not enough: "/homework/x" starts with "/home", but the character after
  // it is "w" and not "/", so it does not lie below.
  const bool below = rest.startsWith(topPath.c_str()) &&
                     (rest.length() == topPath.length() || rest[topPath.length()] == '/');
  rest = below ? rest.mid(topPath.length(), rest.length() - topPath.length()) : TString();
  if (!below) node = nullptr;
  while (node) {
    if (node->m_message || node->m_placeholder) break;
    if (rest.isEmpty() || rest.compare("/") == 0) {
      select(node);
      break;
    }
    TString component, next;
    firstPathComponent(rest, component, next);
    // A folder on the way whose rows have not all come yet (its "loading..." row, or batches still
    // arriving) is no place to stop: its own listing goes on with the walk.
    if (!node->m_children || stillListing(*node)) break;
    CDPFileSystemNode* child = nullptr;
    for (CDPFileSystemNode& candidate : *node->m_children)
      if (!candidate.m_message && candidate.m_name.equalBytes(component)) {
        child = &candidate;
        break;
      }
    // A link to a folder is walked through like a folder.
    if (child && (child->m_stat.type == node_folder || (child->m_stat.type == node_link && child->m_linkToFolder))) {
      node = child;
      rest = next;
      continue;
    }
    // The next component is missing or is no folder, so the deepest folder reached is selected in
    // its place.
    select(node);
    break;
  }
  if (!m_selectPending) return;
  for (CDPFileSystemNode& node : *result)
    if (!node.m_message && node.path().equalBytes(m_selectPath)) {
      select(&node);
      return;
    }
}

void CDPFileSystem::restoreExpandState(CDPFileSystemNode* target, const TDPFileSystemNodeArray& result) {
  if (!m_expandState) return;
  dropExpandStateUnless(expandAgain(target, *result, 0));
}

// Expands again the rows from index `from` on that the saved state names. A saved row fits when
// its level is that of these nodes, 0 for the top level, and its stored text equals the node's
// name. A fit counts as matched even if the node has no view item yet and so cannot be expanded.
bool CDPFileSystem::expandAgain(CDPFileSystemNode* target, CDPFileSystemNodeArray& nodes, size_t from) {
  if (!m_expandState) return false;
  IOwnerView* owner = m_command ? m_command->owner : nullptr;
  std::shared_ptr<CExpandState> state = m_expandState;  // an expansion may post and change the model
  const int32_t level = target ? target->depth() : 0;
  bool matched = false;
  const uint64_t rows = state->rowCount();
  for (uint64_t i = 0; i < rows; ++i) {
    if (state->m_levels[i] != level) continue;
    for (size_t n = from; n < nodes.size(); ++n) {
      CDPFileSystemNode& node = nodes[n];
      if (node.m_message || !node.m_name.equalBytes(state->m_paths[i])) continue;
      matched = true;
      if (node.m_item && owner) owner->expandTreeNode(&node);
    }
  }
  return matched;
}

void CDPFileSystem::dropExpandStateUnless(bool matched) {
  // The caller's own listing is still in the count, so 1 means that no other is under way. With 2
  // the state is kept, because the other listing may yet match a saved row.
  if (m_expandState && !matched && m_pendingListings <= 1) m_expandState.reset();
}

void CDPFileSystem::loadExpandState(const TString& jobName, EErrorCode& status) {
  m_expandState = std::make_shared<CExpandState>(escapeNameHex(jobName));
  m_expandState->load(status);
  // Without a state, expandAgain returns at once, so a failed load merely leaves the tree
  // unexpanded.
  if (status.isFailure()) m_expandState.reset();
}

// Searches depth first through m_children and not through the views, so rows held back by the
// filter are found too.
CDPFileSystemNode* CDPFileSystem::findBelow(CDPFileSystemNode& node, const TString& path) {
  if (!node.m_message && node.path().equalBytes(path)) return &node;
  if (!node.m_children) return nullptr;
  for (CDPFileSystemNode& child : *node.m_children)
    if (CDPFileSystemNode* found = findBelow(child, path)) return found;
  return nullptr;
}

// Looks only at rows already read and posts no listing. Null therefore means "not listed now" and
// not "does not exist", and callers such as CCreateFolderCommand::ready must allow for it.
CDPFileSystemNode* CDPFileSystem::findListedNode(const TString& path) {
  if (!m_roots) return nullptr;
  for (CDPFileSystemNode& root : *m_roots)
    if (CDPFileSystemNode* found = findBelow(root, path)) return found;
  return nullptr;
}
