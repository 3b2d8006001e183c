/*
 * Turns a node tree into tagged fields and back. Sizing, writing and reading each recurse the same
 * way: a node's fields contain its history list and child map, whose elements are groups that
 * again hold a node's fields. The size functions must mirror the write functions element by
 * element, so a change to one needs the same change in the other. On reading, a malformed part
 * deep in the tree makes each enclosing field rejected in turn, until the outermost readNodeFields
 * answers false.
 */
#include "engine/records/nodefields.h"

#include "engine/records/recordfields.h"

namespace {

// A history or map element holds at least AA 'n' AA A9 AA A8.
constexpr size_t kMinNodeElement = 6;
// A node map entry: the name's AA 'n', length word, AA 'n', then the node's AA 'n' AA A9 AA A8.
constexpr size_t kMinNamedNodeElement = 8 + kMinNodeElement;

// Counts the enclosing group as well as the fields, matching what writeNodeGroup puts out.
size_t nodeGroupSize(const CFileSystemNode& node) { return recordElementSize(nodeFieldsSize(node)); }

uint8_t* writeNodeGroup(uint8_t* out, const CFileSystemNode& node) {
  return writeRecordElementClose(writeNodeFields(writeRecordElementOpen(out), node));
}

// Nodes nest through histories and children. A stored tree is never deeper than the backup's
// 50 folder levels plus a history level each, so a deeper stream is refused before it can exhaust
// the reading thread's stack.
constexpr int kMaxNodeNesting = 200;
// The depth is kept per thread because the recursion passes through the generic field reader,
// whose readField signature has no room for a depth argument.
thread_local int t_nodeNesting = 0;

bool readNodeGroup(const uint8_t* field, size_t fieldLength, size_t& position, CFileSystemNode& node) {
  size_t offset = 0, length = 0;
  if (!readFieldGroupPart(field, fieldLength, position, offset, length)) return false;
  // Tested before the increment, so 200 groups may be open inside one another and the 201st is
  // refused. The refusal comes before the counter is touched, which keeps increments and
  // decrements paired and brings the count back to 0 after a failed read too.
  if (t_nodeNesting >= kMaxNodeNesting) return false;
  ++t_nodeNesting;
  CFieldReader nested(field + offset, length);
  const bool read = readNodeFields(nested, node);
  --t_nodeNesting;
  return read;
}

}  // namespace

// --- SNodeState ------------------------------------------------------------------------------------------

size_t fieldSize(const SNodeState& value) {
  // The state is sized as the single byte value that writeField stores, not as the enum.
  return groupFieldSize(fieldSize(static_cast<uint8_t>(value.state)) + fieldSize(value.generation) +
                        fieldSize(value.excluded) + fieldSize(value.mountPoint));
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const SNodeState& value) {
  out = writeGroupOpen(out, tag);
  out = writeField(out, 'a', static_cast<uint8_t>(value.state));
  out = writeField(out, 'b', value.generation);
  out = writeField(out, 'c', value.excluded);
  out = writeField(out, 'd', value.mountPoint);
  return writeGroupClose(out);
}

bool readField(const uint8_t* field, size_t fieldLength, SNodeState& member) {
  size_t offset = 0, length = 0;
  if (!readGroup(field, fieldLength, offset, length)) return false;
  CFieldReader nested(field + offset, length);
  // Reading goes into a copy that starts with the present values: an absent field keeps its value,
  // and a rejected one leaves the whole member as it was. The container readers below differ, as
  // they can leave a partly read result.
  SNodeState value = member;
  uint8_t state = static_cast<uint8_t>(value.state);
  // The enum travels as a byte, so it is read into a byte variable first and converted when the
  // field was there.
  if (nested.read('a', state)) value.state = static_cast<ENodeState>(state);
  nested.read('b', value.generation);
  nested.read('c', value.excluded);
  nested.read('d', value.mountPoint);
  if (nested.rejectedFields() != 0) return false;
  member = value;
  return true;
}

// --- generation set ------------------------------------------------------------------------------------

size_t fieldSize(const TGenerationSet& value) { return flagMapFieldSize(value); }

uint8_t* writeField(uint8_t* out, uint8_t tag, const TGenerationSet& value) {
  return writeFlagMapField(out, tag, value);
}

bool readField(const uint8_t* field, size_t fieldLength, TGenerationSet& member) {
  return readFlagMapField(field, fieldLength, member);
}

// --- history list --------------------------------------------------------------------------------------

size_t fieldSize(const TNodeList& value) {
  // The head depends on the count, and every version adds its own group, with all that is nested
  // in it.
  size_t size = containerHeadSize(value.count());
  for (const CFileSystemNode& version : value) size += nodeGroupSize(version);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TNodeList& value) {
  out = writeContainerHead(out, tag, value.count());
  for (const CFileSystemNode& version : value) out = writeNodeGroup(out, version);
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TNodeList& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  // The minimum element size bounds the count before anything is inserted: a field of 60 bytes can
  // never announce more than 10 versions, so a damaged count cannot start a huge loop.
  if (!readFieldCount(field, fieldLength, kMinNodeElement, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    // The version is read in place, which avoids copying a whole subtree. When its read fails, the
    // unfinished element stays in the list, and the false result tells the caller not to use it.
    CFileSystemNode& version = member.addTail()->m_element;
    if (!readNodeGroup(field, fieldLength, position, version)) return false;
  }
  return true;
}

// --- node map ------------------------------------------------------------------------------------------

size_t fieldSize(const TNodeMap& value) {
  size_t size = containerHeadSize(value.count());
  // The key is stored beside the node although the node has its own m_name; the map is rebuilt
  // from the key when read.
  for (const auto& entry : value) size += fieldStringPartsSize(entry.m_key) + nodeGroupSize(entry.m_value);
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TNodeMap& value) {
  out = writeContainerHead(out, tag, value.count());
  for (const auto& entry : value) {
    out = writeFieldStringParts(out, entry.m_key);
    out = writeNodeGroup(out, entry.m_value);
  }
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TNodeMap& member) {
  member.removeAll();
  size_t position = 0;
  int32_t count = 0;
  // Named elements need at least 14 bytes, so the count is held to a tighter bound than in a
  // history list.
  if (!readFieldCount(field, fieldLength, kMinNamedNodeElement, position, count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    TString name;
    if (!readFieldStringParts(field, fieldLength, position, name)) return false;
    // A name that occurs twice is read into the same entry: its containers are emptied again,
    // while fields absent from the second group keep what the first one set.
    if (!readNodeGroup(field, fieldLength, position, member[name])) return false;
  }
  return true;
}

// --- one node ------------------------------------------------------------------------------------------

size_t nodeFieldsSize(const CFileSystemNode& node) {
  // Has to list the same members as writeNodeFields; a member added to one alone makes the
  // computed size wrong.
  return fieldSize(node.m_name) + fieldSize(node.m_node) + fieldSize(node.m_attributes) +
         fieldSize(node.m_history) + fieldSize(node.m_fileSystemName) + fieldSize(node.m_file) +
         fieldSize(node.m_state) + fieldSize(node.m_folderGenerations) + fieldSize(node.m_nodeFileName) +
         fieldSize(node.m_children);
}

uint8_t* writeNodeFields(uint8_t* out, const CFileSystemNode& node) {
  // The letters are the stored format. readNodeFields asks for the same ones, so a letter changed
  // here alone would leave that member unread.
  out = writeField(out, 'a', node.m_name);
  out = writeField(out, 'b', node.m_node);
  out = writeField(out, 'c', node.m_attributes);
  out = writeField(out, 'd', node.m_history);
  out = writeField(out, 'f', node.m_fileSystemName);
  out = writeField(out, 'k', node.m_file);
  out = writeField(out, 'l', node.m_state);
  out = writeField(out, 'm', node.m_folderGenerations);
  out = writeField(out, 'o', node.m_nodeFileName);
  return writeField(out, 'p', node.m_children);
}

bool readNodeFields(CFieldReader& reader, CFileSystemNode& node) {
  // Containers read back empty when their field is absent.
  node.m_attributes.attributes.removeAll();
  node.m_attributes.extendedAttributes.removeAll();
  node.m_history.removeAll();
  // The digest list lies inside m_file, whose other members keep their values when the field is
  // absent, so it is emptied separately.
  node.m_file.pieceHashes.removeAll();
  node.m_folderGenerations.removeAll();
  node.m_children.removeAll();
  reader.read('a', node.m_name);
  reader.read('b', node.m_node);
  reader.read('c', node.m_attributes);
  reader.read('d', node.m_history);
  reader.read('f', node.m_fileSystemName);
  reader.read('k', node.m_file);
  reader.read('l', node.m_state);
  reader.read('m', node.m_folderGenerations);
  reader.read('o', node.m_nodeFileName);
  reader.read('p', node.m_children);
  // The results of the single reads are not looked at, because an absent field is no error. A
  // field that was present but malformed is counted by the reader, and one such field is enough to
  // refuse the node.
  return reader.rejectedFields() == 0;
}
