#include "foundation/MessageCatalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageCatalogue, StartsEmptyAndLookupsInsertNothing) {
  EXPECT_EQ(0u, g_messageCatalogue.count());
  EXPECT_FALSE(g_messageCatalogue.hasBins());
  EXPECT_EQ(17u, g_messageCatalogue.binCount());
  EXPECT_TRUE(g_messageCatalogue.valueForKey("tmsg_error").isEmpty());
  EXPECT_EQ(0u, g_messageCatalogue.count());
}

}  // namespace
