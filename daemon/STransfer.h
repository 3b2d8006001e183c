// One copy transfer of the daemon's status page, and how the transfer list is kept in the server
// settings file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/TString.h"
#include "foundation/fieldstream.h"
#include "foundation/list.h"

struct STransfer {
  TString m_from;         // source path (form field "transfer_from")
  TString m_to;           // target path (form field "tranfer_to")
  TString m_status;       // "Wait", the last failure's message, or "Complete"
  int64_t m_due = 0;      // monotonic seconds before which it is not tried again; never stored
  bool m_bdone = false;   // copied successfully; never copied again

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_from);
    visit('b', m_to);
    visit('c', m_status);
    visit('d', m_bdone);
  }
};

using TTransferList = list<STransfer>;

// The transfer list as one field of the field stream: the 4-byte count, then each transfer as a
// group under the continuation tag 'n' (AA 'n' AA A9, its fields, AA A8).
size_t fieldSize(const TTransferList& transfers);
uint8_t* writeField(uint8_t* out, uint8_t tag, const TTransferList& transfers);
// Replaces the list with the field's transfers (each with m_due 0); false (list unchanged) when the
// count does not fit the field or an element is not a closed group.
bool readField(const uint8_t* field, size_t fieldLength, TTransferList& transfers);
