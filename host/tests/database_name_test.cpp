/*
 * Checks which names isPlainDatabaseName accepts as a database file directly inside its folder,
 * using one table of names and expected answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridges/database_name.hpp"

namespace tazu::testing {
namespace {

TEST(DatabaseName, OnlyPlainFileNamesThatAreNoWindowsDevice) {
  struct Case {
    std::string name;
    bool plain;
  };
  // Near misses such as COM10 and console.db guard against matching a device by prefix alone. The
  // name with a zero byte is given its length, 3, because a bare literal would end at "a". The
  // bytes C2 B9 and C2 B3 are the UTF-8 superscripts one and three.
  const std::vector<Case> cases = {
      {"tazu.db", true},
      {"notes", true},
      {"console.db", true},
      {"nullable.db", true},
      {"COM10", true},
      {"LPT", true},
      {"com1x.db", true},
      {"AUXILIARY", true},
      {".hidden.db", true},
      // Leaving the folder.
      {"", false},
      {".", false},
      {"..", false},
      {"a/b.db", false},
      {"a\\b.db", false},
      {"C:x.db", false},
      {std::string("a\0b", 3), false},
      // Windows devices, in any case, with an extension, trailing dots or spaces.
      {"NUL", false},
      {"nul", false},
      {"Nul.db", false},
      {"NUL.", false},
      {"NUL ", false},
      {"nul .db", false},
      {"CON", false},
      {"con.tar.gz", false},
      {"PRN", false},
      {"AUX.db", false},
      {"COM0", false},
      {"COM1", false},
      {"com9.db", false},
      {"LPT1", false},
      {"lpt5.sqlite", false},
      {"COM\xC2\xB9", false},
      {"lpt\xC2\xB3.db", false},
      {"CONIN$", false},
      {"conout$.db", false},
      {"CLOCK$", false},
  };
  // A failed expectation does not stop the loop, so one run reports every wrong name.
  for (const Case& c : cases) EXPECT_EQ(bridges::isPlainDatabaseName(c.name), c.plain) << '"' << c.name << '"';
}

}  // namespace
}  // namespace tazu::testing
