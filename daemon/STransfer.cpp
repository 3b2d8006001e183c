/*
 * Writes the transfer list as one field and reads it back. fieldSize() and writeField() walk the
 * list in the same order, the count and then one group per transfer, and must change together.
 * readField() builds a separate list and hands it over only after each element has been read
 * without a rejected field.
 */
#include "daemon/STransfer.h"

#include "foundation/fieldlist.h"

size_t fieldSize(const TTransferList& transfers) {
  size_t size = fieldSize(static_cast<uint32_t>(transfers.count()));
  for (STransfer& transfer : transfers) size += groupFieldSize(sizeOfFields(transfer));
  return size;
}

uint8_t* writeField(uint8_t* out, uint8_t tag, const TTransferList& transfers) {
  out = writeField(out, tag, static_cast<uint32_t>(transfers.count()));
  for (STransfer& transfer : transfers) {
    out = writeGroupOpen(out, kFieldContinuation);
    out = writeFields(transfer, out);
    out = writeGroupClose(out);
  }
  return out;
}

bool readField(const uint8_t* field, size_t fieldLength, TTransferList& transfers) {
  uint8_t word[4];
  const SFieldPart countPart = unescapeField(field, fieldLength, 0, word, sizeof word);
  if (countPart.broken || countPart.next == 0 || countPart.dataLength != 4) return false;
  // The count is little-endian. A value above 0x7FFFFFFF turns negative and is refused below, as
  // is one too large for the bytes left: 29 bytes hold at most 29 / 6 = 4 elements, so a count of
  // 5 fails.
  const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                                             static_cast<uint32_t>(word[2]) << 16 |
                                             static_cast<uint32_t>(word[3]) << 24);
  // An element takes at least AA 'n' AA A9 AA A8.
  if (count < 0 || static_cast<size_t>(count) > (fieldLength - countPart.next) / 6) return false;

  TTransferList result;
  size_t position = countPart.next;
  for (int32_t i = 0; i < count; ++i) {
    if (position + 2 > fieldLength || field[position + 1] != kFieldContinuation) return false;
    size_t offset = 0, length = 0;
    if (!readGroup(field + position, fieldLength - position, offset, length)) return false;
    STransfer transfer;
    CFieldReader reader(field + position + offset, length);
    readFields(transfer, reader);
    if (reader.rejectedFields() != 0) return false;
    result.addTail(transfer);
    // offset and length delimit the group's content; the 2 more bytes step over the closing AA A8.
    position += offset + length + 2;
  }
  transfers = result;
  return true;
}
