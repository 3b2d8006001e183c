// Node trees for the engine's tests: a small builder and a member-by-member comparison that
// names the first difference, so a failing round trip says where it went wrong.
#pragma once

#include <string>

#include "engine/tree/CFileSystemNode.h"
#include "tests/support/TStringText.h"

namespace testsupport {

// A node with the facts tests vary most.
inline CFileSystemNode makeNode(const TString& name, ENodeType type, ENodeState state, int64_t generation,
                                const TString& storageName = TString()) {
  CFileSystemNode node;
  node.m_name = name;
  node.m_node.type = type;
  node.m_state.state = state;
  node.m_state.generation = generation;
  // An empty storage name cannot be asked for here, as it is replaced by the node's name; a test
  // that needs one must set the member afterwards.
  node.m_fileSystemName = storageName.isEmpty() ? name : storageName;
  return node;
}

// Appends a history version and answers it.
inline CFileSystemNode& addVersion(CFileSystemNode& node, ENodeState state, int64_t generation,
                                   const TString& storageName) {
  // Nothing sorts the history, so callers add versions from oldest to newest. The returned
  // reference points into the list and is good only while that version stays in it.
  CFileSystemNode& version = node.m_history.addTail()->m_element;
  // Name and type are taken from the node as they are now, so both must be set before versions are
  // added.
  version.m_name = node.m_name;
  version.m_node.type = node.m_node.type;
  version.m_state.state = state;
  version.m_state.generation = generation;
  version.m_fileSystemName = storageName;
  return version;
}

// Empty when equal in every persisted member (withTransient: also the members that are not
// written); else the path of the first difference.
inline std::string nodeDifference(const CFileSystemNode& a, const CFileSystemNode& b, bool withTransient,
                                  const std::string& where = "node");

inline std::string mapDifference(const map<TString, TString>& a, const map<TString, TString>& b, const std::string& where) {
  // With equal counts it is enough to look up each key of a in b, because b has no room for an
  // extra one.
  if (a.count() != b.count()) return where + ": count";
  for (const auto& entry : a) {
    const TString* other = b.lookup(entry.m_key);
    // A missing key and a differing value give the same answer, the key in brackets.
    if (!other || !other->equalBytes(entry.m_value)) return where + "[" + text(entry.m_key) + "]";
  }
  return {};
}

// Calls nodeDifference for each child and is called by it in turn, which is why that function is
// declared ahead. The path grows on the way down, for example
// node.m_children/sub.m_children/x.m_name.
inline std::string nodeMapDifference(const TNodeMap& a, const TNodeMap& b, bool withTransient,
                                     const std::string& where) {
  if (a.count() != b.count()) return where + ": count";
  for (const auto& entry : a) {
    const CFileSystemNode* other = b.lookup(entry.m_key);
    if (!other) return where + ": missing " + text(entry.m_key);
    std::string d = nodeDifference(entry.m_value, *other, withTransient, where + "/" + text(entry.m_key));
    if (!d.empty()) return d;
  }
  return {};
}

// The default for where stands on the declaration above and may not be repeated here.
inline std::string nodeDifference(const CFileSystemNode& a, const CFileSystemNode& b, bool withTransient,
                                  const std::string& where) {
  if (!a.m_name.equalBytes(b.m_name)) return where + ".m_name";
  if (a.m_node.type != b.m_node.type || a.m_node.mtime != b.m_node.mtime || a.m_node.size != b.m_node.size ||
      a.m_node.device != b.m_node.device)
    return where + ".m_node";
  std::string d = mapDifference(a.m_attributes.attributes, b.m_attributes.attributes, where + ".attributes");
  if (d.empty())
    d = mapDifference(a.m_attributes.extendedAttributes, b.m_attributes.extendedAttributes,
                      where + ".extendedAttributes");
  if (!d.empty()) return d;
  // Equal lengths are settled first, so the loop only has to watch pa: pb runs out at the same
  // step.
  if (a.m_history.count() != b.m_history.count()) return where + ".m_history: count";
  auto pa = a.m_history.head();
  auto pb = b.m_history.head();
  // Versions are compared by position, so the same versions in another order count as different.
  for (int i = 0; pa; pa = pa->m_pNext, pb = pb->m_pNext, ++i) {
    d = nodeDifference(pa->m_element, pb->m_element, withTransient, where + ".m_history[" + std::to_string(i) + "]");
    if (!d.empty()) return d;
  }
  if (!a.m_fileSystemName.equalBytes(b.m_fileSystemName)) return where + ".m_fileSystemName";
  // The count of piece hashes is part of this check, which keeps the index loop below inside b's
  // list.
  if (a.m_file.flags != b.m_file.flags || a.m_file.offset != b.m_file.offset ||
      a.m_file.pieceHashes.count() != b.m_file.pieceHashes.count())
    return where + ".m_file";
  for (uint64_t i = 0; i < a.m_file.pieceHashes.count(); ++i)
    if (!a.m_file.pieceHashes[i].equalBytes(b.m_file.pieceHashes[i])) return where + ".m_file.pieceHashes";
  if (a.m_state.state != b.m_state.state || a.m_state.generation != b.m_state.generation ||
      a.m_state.excluded != b.m_state.excluded || a.m_state.mountPoint != b.m_state.mountPoint)
    return where + ".m_state";
  // A comparison after writing and reading a node has to pass false, or these three members would
  // be reported although nothing was lost; a copy in memory can be held to true.
  if (withTransient && (a.m_state.changed != b.m_state.changed ||
                        a.m_state.folderExistence != b.m_state.folderExistence ||
                        !a.m_exclusionReason.equalBytes(b.m_exclusionReason)))
    return where + ".transient";
  if (a.m_folderGenerations.count() != b.m_folderGenerations.count()) return where + ".m_folderGenerations";
  for (const auto& entry : a.m_folderGenerations) {
    // A generation stored as false is not the same as one that is absent: the entry has to exist
    // and its value has to match.
    const bool* other = b.m_folderGenerations.lookup(entry.m_key);
    if (!other || *other != entry.m_value) return where + ".m_folderGenerations";
  }
  if (!a.m_nodeFileName.equalBytes(b.m_nodeFileName)) return where + ".m_nodeFileName";
  // Children come last, so a difference in the node itself is reported before one further down.
  return nodeMapDifference(a.m_children, b.m_children, withTransient, where + ".m_children");
}

// A folder node with everything a node can carry: attributes, digests, generations, three history
// versions (one with children of its own) and nested children. Names and values include 0xAA bytes,
// runs of them, empty strings and negative numbers.
inline CFileSystemNode richFolder(const TString& name) {
  // Tests reach into this tree by name and rely on its shape, such as the child sub with its own
  // nested child, so renaming or removing parts here affects them.
  CFileSystemNode folder = makeNode(name, node_folder, node_current, 8, TString("stored\xAA"));
  folder.m_node.mtime = -1;
  // As a number this is 170, so the byte 0xAA also turns up inside a numeric member.
  folder.m_node.size = 0xAA;
  folder.m_node.device = -1;
  folder.m_attributes.attributes[TString("attr_mode")] = TString("16877");
  folder.m_attributes.attributes[TString("attr_acl")] = TString();
  // The value begins with a zero byte, so its length must be given; read as a C string it would be
  // empty.
  folder.m_attributes.extendedAttributes[TString("user.\xAA\xAA")] = TString::fromBytes("\x00\xAA\xAA\xAA", 4);
  folder.m_file.flags = kFilePackedFolder | 0x100;
  folder.m_file.offset = -1;
  folder.m_file.pieceHashes.add(TString("\xAA"));
  // An empty hash is still an entry, so the list counts two.
  folder.m_file.pieceHashes.add(TString());
  folder.m_state.excluded = true;
  folder.m_state.mountPoint = true;
  // The keys span a negative, a small and the largest signed 64-bit generation. The middle one is
  // false, so a copy that kept the keys but set each value to true would be noticed.
  folder.m_folderGenerations[-1] = true;
  folder.m_folderGenerations[0xAA] = false;
  folder.m_folderGenerations[0x7FFFFFFFFFFFFFFF] = true;
  folder.m_nodeFileName = TString("prefix_1/nodes_0/nodes_1_170.nds");
  addVersion(folder, node_current, 3, TString(".savednodes/3-stored"));
  CFileSystemNode& middle = addVersion(folder, node_deleted, 5, TString("5-\xAA\xAA\xAA"));
  // A child inside a history version makes copying and comparing descend through the history as
  // well as through the children.
  middle.m_children[TString("old")] = makeNode(TString("old"), node_file, node_current, 5);
  // The storage name really stays empty here, since addVersion does not substitute the node's name
  // as makeNode does.
  addVersion(folder, node_waitingfordelete, 7, TString());
  CFileSystemNode& child = folder.m_children[TString("a\xAA")];
  child = makeNode(TString("a\xAA"), node_file, node_current, 8, TString("1_a_more_2.zip"));
  child.m_file.flags = kFileInPack;
  child.m_node.size = 777;
  CFileSystemNode& inner = folder.m_children[TString("sub")];
  // The same storage name as the child above: several nodes of a tree may share one, so it does
  // not identify a node.
  inner = makeNode(TString("sub"), node_folder, node_current, 8, TString("1_a_more_2.zip"));
  inner.m_children[TString("deep\xAA")] = makeNode(TString("deep\xAA"), node_link, node_current, 8);
  // The empty string is a key like any other and must not be lost or taken for a missing child.
  inner.m_children[TString("")] = makeNode(TString(""), node_file, node_current, -1);
  return folder;
}

}  // namespace testsupport
