/*
 * Sizes, writes and reads a list of computers as one record list field, with
 * SExternalComputerFields giving all three the same fields in the same order.
 */
#include "engine/controller/CExternalComputer.h"

size_t fieldSize(const list<CExternalComputer>& computers) {
  return recordListFieldSize<SExternalComputerFields>(computers);
}
uint8_t* writeField(uint8_t* out, uint8_t tag, const list<CExternalComputer>& computers) {
  return writeRecordListField<SExternalComputerFields>(out, tag, computers);
}
bool readField(const uint8_t* field, size_t fieldLength, list<CExternalComputer>& computers) {
  return readRecordListField<SExternalComputerFields>(field, fieldLength, computers);
}
