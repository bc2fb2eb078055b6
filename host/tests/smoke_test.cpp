/*
 * Checks that the hand-declared productVersion links into the test program and answers "0.1.2".
 */
#include <gtest/gtest.h>

namespace tazu {
const char* productVersion();
}

TEST(Core, LinksIntoTests) { EXPECT_STREQ(tazu::productVersion(), "0.1.2"); }
