// The SQLite wrapper on its own: errors, statements that finalise themselves, binding,
// column accessors and the connection's limits.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "bridges/sqlite.hpp"
#include "host_fixture.hpp"

namespace tazu::testing {
namespace {

using bridges::sqlite::Database;
using bridges::sqlite::Error;
using bridges::sqlite::Statement;

// The Database objects are locals of the test bodies, so they close their files before `dir` is
// destroyed along with the fixture.
class Sqlite : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so `dir` is constructed anew each time the default
  // name is reused.
  std::string file(const char* name = "t.db") const { return (dir.path() / name).string(); }

  /// The error a piece of work throws; fails the test when it throws none.
  template <typename Work>
  static Error errorOf(Work&& work) {
    // Only sqlite::Error is caught; another exception leaves the helper and fails the test by
    // itself. ADD_FAILURE records a failure but does not return, so an Error still has to be
    // handed back below it.
    try {
      work();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no sqlite::Error thrown";
    return Error(0, "");
  }

  TempDir dir;
};

TEST_F(Sqlite, AnErrorCarriesTheExtendedCodeItsMessageAndBothInItsText) {
  Database db(file(), true);
  db.exec("CREATE TABLE t(a TEXT NOT NULL)");
  struct Case {
    const char* sql;
    int code;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"SELEC 1", SQLITE_ERROR, "near \"SELEC\": syntax error"},
           {"INSERT INTO t VALUES (NULL)", SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: t.a"},
           {"SELECT * FROM none", SQLITE_ERROR, "no such table: none"},
       }) {
    // The cases share one connection, so a refused statement must leave it usable for the next.
    // The second case needs the extended code: SQLITE_CONSTRAINT_NOTNULL is 1299, which is 19 + 5
    // * 256, and what() then starts with "(code: 1299) ".
    const Error e = errorOf([&] { db.exec(c.sql); });
    EXPECT_EQ(e.code(), c.code) << c.sql;
    EXPECT_EQ(e.message(), c.message) << c.sql;
    EXPECT_EQ(std::string(e.what()), "(code: " + std::to_string(c.code) + ") " + c.message) << c.sql;
  }
}

TEST_F(Sqlite, OpeningAMissingFileWithoutCreateFailsAndLeavesNoFile) {
  const Error e = errorOf([&] { Database db(file("none.db"), false); });
  // The low byte of an extended code is its primary code, so the mask accepts any variant of
  // "cannot open".
  EXPECT_EQ(e.code() & 0xff, SQLITE_CANTOPEN);
  EXPECT_FALSE(fs::exists(file("none.db")));
}

TEST_F(Sqlite, StatementsTakeOneAtATimeAndAnEmptyTextHasNoHandle) {
  Database db(file(), true);
  std::string_view tail;
  // The tail starts right after the first semicolon, so the comment still belongs to the text that
  // is left.
  Statement first(db, "SELECT 1; -- a comment\n SELECT 2", &tail);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(tail, " -- a comment\n SELECT 2");
  // The tail is both the input and the place for the new remainder, which walks a script one
  // statement at a time. SQLite skips the leading comment and compiles SELECT 2.
  Statement second(db, tail, &tail);
  ASSERT_TRUE(second.step());
  EXPECT_EQ(second.columnInt64(0), 2);
  EXPECT_FALSE(second.step());
  EXPECT_TRUE(tail.empty());
  Statement comment(db, "  -- nothing but a comment");
  EXPECT_TRUE(comment.empty());
  // A statement moved from gives up its handle: only the new owner finalises it.
  Statement moved(std::move(first));
  EXPECT_TRUE(first.empty());
  EXPECT_FALSE(moved.empty());
}

TEST_F(Sqlite, BindsAndReadsEveryStorageClass) {
  Database db(file(), true);
  // SQLite treats $1 as a name, not a number: it gets index 1 because it comes first. ?2 asks for
  // index 2, :third takes the next one, 3, and the bare ? takes 4 and has no name.
  Statement s(db, "SELECT $1 AS n, ?2 AS t, :third AS d, ? AS b, x'00ff10' AS blob, 7 AS i");
  ASSERT_EQ(s.parameterCount(), 4);
  EXPECT_EQ(s.parameterName(1), "$1");
  EXPECT_EQ(s.parameterName(2), "?2");
  EXPECT_EQ(s.parameterName(3), ":third");
  EXPECT_EQ(s.parameterName(4), "");
  s.bindNull(1);
  // The explicit length of 3 carries the zero byte along; read as a C string the text would end
  // after "a".
  s.bindText(2, std::string_view("a\0b", 3));
  s.bindDouble(3, 0.5);
  s.bindText(4, "");
  ASSERT_TRUE(s.step());
  ASSERT_EQ(s.columnCount(), 6);
  EXPECT_EQ(s.columnName(5), "i");
  // Columns count from 0 while parameters count from 1. A type is asked before its value, because
  // SQLite leaves the type undefined once an accessor has converted the value.
  EXPECT_EQ(s.columnType(0), SQLITE_NULL);
  EXPECT_EQ(s.columnType(1), SQLITE_TEXT);
  EXPECT_EQ(s.columnBytes(1), 3u);
  EXPECT_EQ(s.columnText(1), std::string_view("a\0b", 3));
  EXPECT_EQ(s.columnType(2), SQLITE_FLOAT);
  EXPECT_EQ(s.columnDouble(2), 0.5);
  EXPECT_EQ(s.columnText(3), "");
  EXPECT_EQ(s.columnType(4), SQLITE_BLOB);
  // SQLite's own column memory lasts only until the statement steps again, so the bytes are
  // compared before the last step.
  const auto blob = s.columnBlob(4);
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.end()), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
  EXPECT_EQ(s.columnType(5), SQLITE_INTEGER);
  EXPECT_EQ(s.columnInt64(5), 7);
  EXPECT_FALSE(s.step());
}

TEST_F(Sqlite, CountsChangesAndTheLastRowId) {
  Database db(file(), true);
  db.exec("CREATE TABLE t(v)");
  db.exec("INSERT INTO t VALUES (1), (2), (3)");
  EXPECT_EQ(db.changes(), 3);
  EXPECT_EQ(db.lastInsertRowId(), 3);
  // The total counts from the opening of the connection, so later checks compare against this
  // base.
  const auto total = db.totalChanges();
  db.exec("SELECT * FROM t");
  // A select changes nothing: the last statement's count stays, the total too.
  EXPECT_EQ(db.changes(), 3);
  EXPECT_EQ(db.totalChanges(), total);
  // Matches the rows 2 and 3, so both counts move by two.
  db.exec("DELETE FROM t WHERE v > 1");
  EXPECT_EQ(db.changes(), 2);
  EXPECT_EQ(db.totalChanges(), total + 2);
}

TEST_F(Sqlite, TheLengthLimitRefusesALargerValueBeforeMakingIt) {
  Database db(file(), true);
  db.setLengthLimit(1000);
  // The limit is inclusive: 1000 bytes pass and 1001 fail. The failure comes from step(), as
  // preparing the statement makes no value yet.
  Statement fits(db, "SELECT zeroblob(1000)");
  EXPECT_TRUE(fits.step());
  Statement big(db, "SELECT zeroblob(1001)");
  const Error e = errorOf([&] { big.step(); });
  EXPECT_EQ(e.code(), SQLITE_TOOBIG);
  EXPECT_EQ(e.message(), "string or blob too big");
}

TEST_F(Sqlite, TheInterruptCheckEndsARunningStatement) {
  Database db(file(), true);
  int asked = 0;
  // SQLite calls the check about every 100 virtual machine instructions, and a nonzero answer
  // interrupts the statement. The first two calls answer 0 and the third answers 1, so `asked`
  // ends at 3.
  db.setInterruptCheck(
      100, [](void* context) { return ++*static_cast<int*>(context) >= 3 ? 1 : 0; }, &asked);
  Statement endless(db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  const Error e = errorOf([&] { endless.step(); });
  EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
  EXPECT_EQ(asked, 3);
}

TEST_F(Sqlite, AnUntrustedConnectionRefusesNativeCodeAndOtherFiles) {
  Database db(file(), true);
  db.restrictToUntrustedSql();
  struct Case {
    std::string sql;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT load_extension('x')", "not authorized to use function: load_extension"},
           {"ATTACH '" + file("other.db") + "' AS o", "not authorized"},
           {"PRAGMA trusted_schema = ON", "not authorized"},
       }) {
    const Error e = errorOf([&] { db.exec(c.sql); });
    EXPECT_EQ(e.message(), c.message) << c.sql;
  }
  // An ATTACH that went through could have created this file.
  EXPECT_FALSE(fs::exists(file("other.db")));
  // Ordinary statements go on.
  db.exec("CREATE TABLE t(v); INSERT INTO t VALUES (1)");
  EXPECT_EQ(db.changes(), 1);
}

}  // namespace
}  // namespace tazu::testing
