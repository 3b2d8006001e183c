#pragma once
// The message catalogue: every "tmsg_" key of the interface with its English text, compiled into both
// programs. Both programs call fillMessageCatalogue once, as the first step of main; the catalogue is
// then only read, through translateMessage (foundation/textutil.h).

#include <span>

// One row of the catalogue: a key beginning "tmsg_" and its UTF-8 text, both zero-terminated literals.
struct SMessageRow
{
  const char* m_key;
  const char* m_text;
};

// The rows in fill order. The storage is static and lives as long as the process; callers only read it.
// Any thread may call it.
std::span<const SMessageRow> messageCatalogueRows();

// Sets the entry of g_messageCatalogue for every row to the row's text, in fill order (find-or-insert,
// then the text is assigned). A second call sets the same texts again and adds nothing. Cannot fail.
// Call it on the main thread before any other thread of the program starts: the catalogue has no lock.
// The catalogue empties itself at process exit (its destructor releases every key and text).
void fillMessageCatalogue();
