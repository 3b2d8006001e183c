/*
 * Compiles the rows of message_rows.inc into one static array, which is handed out as a span or
 * written row by row into g_messageCatalogue.
 */
#include "catalogue/catalogue.h"

#include "foundation/MessageCatalogue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

const SMessageRow s_rows[] = {
#include "catalogue/message_rows.inc"
};

}  // namespace

std::span<const SMessageRow> messageCatalogueRows()
{
  return s_rows;
}

void fillMessageCatalogue()
{
  for (const SMessageRow& row : s_rows)
    g_messageCatalogue[row.m_key].setString(row.m_text, static_cast<int32_t>(strlen(row.m_text)));
}
