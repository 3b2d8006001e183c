#include "foundation/MessageCatalogue.h"

#include <gtest/gtest.h>

namespace {

// Nothing in the foundation fills the catalogue; the catalogue library does, at the start of main.
TEST(MessageCatalogue, IsEmptyUntilFilledAndLookupsInsertNothing) {
  EXPECT_EQ(0u, g_messageCatalogue.count());
  EXPECT_EQ(17u, g_messageCatalogue.binCount());
  EXPECT_TRUE(g_messageCatalogue.valueForKey("tmsg_error").isEmpty());
  EXPECT_EQ(0u, g_messageCatalogue.count());
}

}  // namespace
