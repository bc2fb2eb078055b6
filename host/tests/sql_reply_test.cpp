// The SQL bridge's select reply on its own: the JSON text it writes and its size limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridges/sql_reply.hpp"
#include "bridges/sqlite.hpp"
#include "host_fixture.hpp"
#include "runtime/bridge.hpp"

namespace tazu::testing {
namespace {

using bridges::SqlReplyWriter;
using bridges::sqlite::Database;
using bridges::sqlite::Statement;

class SqlReply : public ::testing::Test {
 protected:
  /// Every row of `sql` through a writer with `limit`, as text.
  std::string reply(const std::string& sql, std::size_t limit = 1 << 20) {
    SqlReplyWriter writer(limit);
    Statement statement(db, sql);
    SqlReplyWriter::Layout columns;
    bool laidOut = false;
    while (statement.step()) {
      if (!std::exchange(laidOut, true)) columns = SqlReplyWriter::layout(statement);
      writer.addRow(statement, columns);
    }
    const auto bytes = std::move(writer).finish();
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir;
  Database db{(dir.path() / "t.db").string(), true};
};

TEST_F(SqlReply, WritesRowsAsOrderedJsonWouldByStorageClass) {
  struct Case {
    std::string sql;
    std::string json;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT 1 WHERE 0", "[]"},
           {"SELECT 1 AS a, 'x' AS b", R"([{"a":1,"b":"x"}])"},
           {"SELECT 0.5 AS f, NULL AS n, -9223372036854775808 AS i", R"([{"f":0.5,"n":null,"i":-9223372036854775808}])"},
           {"SELECT x'00ff7f' AS b, x'' AS e", R"([{"b":[0,255,127],"e":[]}])"},
           // Names and text escaped as JSON; text that is not UTF-8 gets the replacement character.
           {"SELECT 'a\"b' AS \"q\"\"n\", char(10) AS nl, CAST(x'ff41' AS TEXT) AS bad",
            "[{\"q\\\"n\":\"a\\\"b\",\"nl\":\"\\n\",\"bad\":\"\xEF\xBF\xBD" "A\"}]"},
           // A name given twice is written once, where it first appears, with its last value.
           {"SELECT 1 AS a, 2 AS b, 3 AS a", R"([{"a":3,"b":2}])"},
           {"SELECT 1 AS v UNION ALL SELECT 'two' UNION ALL SELECT NULL", R"([{"v":1},{"v":"two"},{"v":null}])"},
       }) {
    EXPECT_EQ(reply(c.sql), c.json) << c.sql;
  }
}

TEST_F(SqlReply, AReplyPastItsLimitFailsBeforeTheValueIsWritten) {
  // Counted about: a BLOB as four bytes a byte, text as its length, both with 8 to spare.
  EXPECT_EQ(reply("SELECT zeroblob(100) AS b", 500).size(), std::string(R"([{"b":[]}])").size() + 100 * 2 - 1);
  try {
    reply("SELECT zeroblob(1 << 20) AS b", 2 << 20);
    ADD_FAILURE() << "no failure";
  } catch (const runtime::BridgeError& e) {
    EXPECT_STREQ(e.what(), "the result of select is larger than 2 MiB");
  }
  // Many small rows count up as one large one does.
  EXPECT_THROW(reply("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c", 1 << 20),
               runtime::BridgeError);
}

}  // namespace
}  // namespace tazu::testing
