/*
 * Drives the plugin:sql commands through a host and compares their JSON replies and error texts
 * with exact expected values. A database must be loaded before execute, select or close can name
 * it, so nearly all tests begin with a load and then go through the fixture's helpers. Some tests
 * prepare the file by hand, or open it a second time through bridges::sqlite::Database, to set its
 * journal mode or hold a lock that the bridge has to wait for. The expected texts are matched
 * whole, so a change in wording or error code fails here.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "bridges/sqlite.hpp"
#include "host_fixture.hpp"

namespace tazu::testing {
namespace {

using runtime::InvokeResponse;

constexpr const char* kDb = "sqlite:tazu.db";

// GoogleTest builds a new fixture object for each test, so no test sees a database loaded by
// another. Nothing is loaded up front: each test decides when, because some check what happens
// before a load.
class SqlBridge : public ::testing::Test {
 protected:
  Json execute(const std::string& query, const Json& values = Json::array()) {
    return f.ok("plugin:sql|execute", {{"db", kDb}, {"query", query}, {"values", values}});
  }
  Json select(const std::string& query, const Json& values = Json::array()) {
    return f.ok("plugin:sql|select", {{"db", kDb}, {"query", query}, {"values", values}});
  }
  // For calls that are expected to be refused: it returns the error text, so that a test can
  // compare the whole message.
  std::string failure(const std::string& command, const Json& args) { return errorText(f.call(command, args)); }

  HostFixture f;
};

TEST_F(SqlBridge, LoadCreatesTheFolderAndANewFileInWal) {
  ASSERT_FALSE(fs::exists(f.configFolder()));
  EXPECT_EQ(f.ok("plugin:sql|load", {{"db", kDb}}), kDb);
  EXPECT_TRUE(fs::is_regular_file(f.configFolder() / "tazu.db"));
  // foreign_keys and busy_timeout belong to a connection and are not stored in the file, so they
  // are asked through the bridge; a separate connection would show its own settings.
  EXPECT_EQ(select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"wal"}])"));
  EXPECT_EQ(select("PRAGMA foreign_keys"), Json::parse(R"([{"foreign_keys":1}])"));
  EXPECT_EQ(select("PRAGMA busy_timeout"), Json::parse(R"([{"timeout":5000}])"));
}

TEST_F(SqlBridge, AnExistingFileKeepsItsJournalMode) {
  fs::create_directories(f.configFolder());
  {
    bridges::sqlite::Database db((f.configFolder() / "tazu.db").string(), true);
    // Creating a table writes real pages. A file left empty would not do, since an empty one is
    // switched to WAL like a new one. The inner scope closes this connection before the bridge
    // loads the file.
    db.exec("CREATE TABLE t(x)");
  }
  f.ok("plugin:sql|load", {{"db", kDb}});
  // "delete" is SQLite's default mode, which the file got above.
  EXPECT_EQ(select("PRAGMA journal_mode"), Json::parse(R"([{"journal_mode":"delete"}])"));
}

TEST_F(SqlBridge, BindsByPlaceholderNumberAndValueKind) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  // v has no declared type and keeps what was bound, which shows the kind of binding. i has
  // INTEGER affinity and shows what a typed column makes of the same value.
  execute("CREATE TABLE t(v, i INTEGER)");
  struct Case {
    Json value;
    std::string storedAs;
    Json readBack;       // from the untyped column
    Json readBackInt;    // from the INTEGER column
  };
  const std::vector<Case> cases = {
      {nullptr, "null", nullptr, nullptr},
      {"text", "text", "text", "text"},
      {3, "real", 3.0, 3},  // every number binds as REAL; INTEGER affinity turns a whole one into an integer
      {2.5, "real", 2.5, 2.5},
      {-0.1, "real", -0.1, -0.1},
      {true, "text", "true", "true"},
      {Json::array({1, "a"}), "text", R"([1,"a"])", R"([1,"a"])"},
      {Json::object({{"x", 1}}), "text", R"({"x":1})", R"({"x":1})"},
  };
  for (const auto& c : cases) {
    execute("DELETE FROM t");
    // One value fills both columns, because $1 stands twice. The DELETE before it leaves this as
    // the only row, which at(0) below relies on.
    execute("INSERT INTO t(v, i) VALUES ($1, $1)", Json::array({c.value}));
    const Json row = select("SELECT typeof(v) AS type, v, i FROM t").at(0);
    EXPECT_EQ(row["type"], c.storedAs) << c.value;
    EXPECT_EQ(row["v"], c.readBack) << c.value;
    EXPECT_EQ(row["i"], c.readBackInt) << c.value;
    // A whole number read back from the INTEGER column is a JSON integer, not 3.0.
    if (c.readBackInt.is_number_integer()) {
      // JSON numbers compare by value, so the equality above would also accept 3.0.
      EXPECT_TRUE(row["i"].is_number_integer());
    }
  }
  // "$N" takes values[N-1] wherever it stands; values that are not given bind NULL.
  EXPECT_EQ(select("SELECT $2 AS b, $1 AS a, $3 AS c", {"one", "two"}),
            Json::parse(R"([{"b":"two","a":"one","c":null}])"));
}

TEST_F(SqlBridge, ConvertsByStorageClassAndKeepsColumnOrder) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  // An untyped column keeps each value's own storage class.
  execute("CREATE TABLE u(x)");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through one would return
  // 9007199254740992. The BLOB x'0102ff' comes back as the byte list 1, 2, 255.
  execute("INSERT INTO u VALUES (NULL), (42), (1.5), ('s'), (x'0102ff'), (9007199254740993)");
  EXPECT_EQ(select("SELECT x FROM u ORDER BY rowid"),
            Json::parse(R"([{"x":null},{"x":42},{"x":1.5},{"x":"s"},{"x":[1,2,255]},{"x":9007199254740993}])"));

  auto response = f.call("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1 AS z, 2 AS a, 3 AS m"}});
  ASSERT_TRUE(response && isOk(*response));
  // Compared as raw text, because the order of names is the point. Sorted names would give a, m, z
  // instead of z, a, m.
  EXPECT_EQ(bodyText(*response), R"([{"z":1,"a":2,"m":3}])");
  // No rows give an empty array, not null.
  EXPECT_EQ(select("SELECT * FROM u WHERE 0"), Json::array());
}

TEST_F(SqlBridge, ExecuteAnswersRowsAffectedAndLastInsertId) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  // The reply is a pair: rows affected, then last insert id.
  EXPECT_EQ(execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v)"), Json::array({0, 0}));
  EXPECT_EQ(execute("INSERT INTO t(v) VALUES ($1)", {"a"}), Json::array({1, 1}));
  // Two rows go in with ids 2 and 3, and the id reported is that of the last one.
  EXPECT_EQ(execute("INSERT INTO t(v) VALUES ($1), ($2)", {"b", "c"}), Json::array({2, 3}));
  // Ids 2 and 3 match, so two rows change. An UPDATE or DELETE leaves the insert id alone, so the
  // 3 is carried through the calls below.
  EXPECT_EQ(execute("UPDATE t SET v = 'x' WHERE id > 1"), Json::array({2, 3}));
  EXPECT_EQ(execute("UPDATE t SET v = 'x' WHERE id > 100"), Json::array({0, 3}));
  EXPECT_EQ(execute("DELETE FROM t"), Json::array({3, 3}));
}

TEST_F(SqlBridge, ErrorTexts) {
  EXPECT_EQ(failure("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}), "database sqlite:tazu.db not loaded");
  EXPECT_EQ(failure("plugin:sql|execute", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}}),
            "database sqlite:other.db not loaded");
  f.ok("plugin:sql|load", {{"db", kDb}});
  EXPECT_EQ(failure("plugin:sql|select", {{"db", kDb}, {"query", "SELEC 1"}}),
            "error returned from database: (code: 1) near \"SELEC\": syntax error");
  execute("CREATE TABLE a(id TEXT PRIMARY KEY, filePath TEXT NOT NULL)");
  // Only $1 is given, so $2 binds NULL and breaks the constraint. The code is SQLite's extended
  // one: 1299 = 19 + 5 * 256, where 19 is the general constraint error. The foreign key code below
  // is built alike: 787 = 19 + 3 * 256.
  EXPECT_EQ(failure("plugin:sql|execute",
                    {{"db", kDb}, {"query", "INSERT INTO a(id, filePath) VALUES ($1, $2)"}, {"values", {"x"}}}),
            "error returned from database: (code: 1299) NOT NULL constraint failed: a.filePath");
  // The failed statement changed nothing.
  EXPECT_EQ(select("SELECT count(*) AS n FROM a"), Json::parse(R"([{"n":0}])"));
  // Foreign keys are enforced.
  execute("CREATE TABLE child(p TEXT REFERENCES a(id))");
  EXPECT_EQ(failure("plugin:sql|execute", {{"db", kDb}, {"query", "INSERT INTO child VALUES ('none')"}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

TEST_F(SqlBridge, ConfigFolderFailures) {
#if !defined(_WIN32)
  {
    // Both variables are removed, so neither can supply a configuration path.
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(failure("plugin:sql|load", {{"db", kDb}}), "No App config path was found!");
  }
#endif
  // A file has the configuration folder's name, so the folder cannot be made.
  fs::create_directories(f.configFolder().parent_path());
  std::ofstream(f.configFolder()) << "x";
  EXPECT_EQ(failure("plugin:sql|load", {{"db", kDb}}), "Couldn't create app config dir");
}

TEST_F(SqlBridge, AFileThatIsNoDatabaseFailsTheLoad) {
  fs::create_directories(f.configFolder());
  // The content must not be empty, since SQLite takes an empty file for a new database. These 4096
  // bytes lack its file header, which gives code 26.
  std::ofstream(f.configFolder() / "tazu.db") << std::string(4096, 'x');
  EXPECT_EQ(failure("plugin:sql|load", {{"db", kDb}}), "error returned from database: (code: 26) file is not a database");
  // A failed load leaves nothing registered under the identifier.
  EXPECT_EQ(failure("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}), "database sqlite:tazu.db not loaded");
}

TEST_F(SqlBridge, IdentifiersThatWouldLeaveTheConfigFolderOrNameADeviceAreRefused) {
  // The list covers parent steps, an absolute path, a subfolder, a backslash, empty and dot names,
  // and Windows device names, also in lower case and with an extension. There is no platform
  // switch, so all are refused everywhere.
  for (const std::string id : {"sqlite:../escape.db", "sqlite:/tmp/escape.db", "sqlite:sub/x.db", "sqlite:..\\x.db",
                               "sqlite:", "sqlite:..", "sqlite:.", "sqlite:NUL", "sqlite:com1.db", "sqlite:CONIN$"}) {
    const std::string text = failure("plugin:sql|load", {{"db", id}});
    EXPECT_EQ(text, "invalid database identifier " + id +
                        ": the name must be a plain file name inside the app config folder");
  }
  EXPECT_EQ(failure("plugin:sql|load", {{"db", "postgres:x"}}),
            "unsupported database identifier postgres:x: only sqlite: databases can be loaded");
  EXPECT_FALSE(fs::exists(f.home() / "config" / "escape.db"));
}

TEST_F(SqlBridge, ASecondLoadReplacesTheOpenDatabaseAndCloseForgetsIt) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  execute("CREATE TABLE t(v)");
  execute("INSERT INTO t VALUES (1)");
  EXPECT_EQ(f.ok("plugin:sql|load", {{"db", kDb}}), kDb);
  EXPECT_EQ(select("SELECT v FROM t"), Json::parse(R"([{"v":1}])"));
  EXPECT_EQ(f.ok("plugin:sql|close", {{"db", kDb}}), true);
  EXPECT_EQ(failure("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}}), "database sqlite:tazu.db not loaded");
  // Closing twice is an error, as the first close has already dropped the identifier.
  EXPECT_EQ(failure("plugin:sql|close", {{"db", kDb}}), "database sqlite:tazu.db not loaded");
}

TEST_F(SqlBridge, ShutdownClosesEveryDatabase) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  f.ok("plugin:sql|load", {{"db", "sqlite:second.db"}});
  execute("CREATE TABLE t(v)");
  // Proves that the log exists while the database is open; without this, its absence after
  // shutdown would show nothing.
  ASSERT_TRUE(fs::exists(f.configFolder() / "tazu.db-wal"));
  f.host->shutdown();
  // The last connection to a WAL database checkpoints and removes its log when it closes.
  EXPECT_FALSE(fs::exists(f.configFolder() / "tazu.db-wal"));
  EXPECT_FALSE(fs::exists(f.configFolder() / "second.db-wal"));
}

TEST_F(SqlBridge, OverlappingStatementsRunSideBySide) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) SELECT count(*) AS n FROM c";
  std::vector<std::string> order;
  std::map<std::string, Json> answers;
  auto start = [&](const std::string& name, const std::string& query) {
    auto r = f.request("plugin:sql|select");
    const std::string body = Json({{"db", kDb}, {"query", query}}).dump();
    r.body.assign(body.begin(), body.end());
    // name is copied, because start may have returned when the reply comes. order and answers are
    // captured by reference and must outlive the wait below.
    f.host->handle(std::move(r), [&, name](InvokeResponse response) {
      order.push_back(name);
      answers[name] = isOk(response) ? bodyJson(response) : Json(bodyText(response));
    });
  };
  start("slow", slow);
  // Gives the slow statement a head start, so that the quick one really overlaps it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  start("quick", "SELECT 7 AS n");
  ASSERT_TRUE(f.mainThread->runUntil([&] { return order.size() == 2; }, std::chrono::seconds(60)));
  // Replies arrive in the reverse of the starting order, which could not happen if the second
  // statement had to wait for the first.
  EXPECT_EQ(order, (std::vector<std::string>{"quick", "slow"}));
  EXPECT_EQ(answers["quick"], Json::parse(R"([{"n":7}])"));
  EXPECT_EQ(answers["slow"], Json::parse(R"([{"n":3000000}])"));
}

TEST_F(SqlBridge, ALockedDatabaseWaitsThenFailsAsBusy) {
  f.ok("plugin:sql|load", {{"db", kDb}});
  execute("CREATE TABLE t(v)");
  // A connection outside the bridge, which stands for another user of the same file.
  bridges::sqlite::Database other((f.configFolder() / "tazu.db").string(), false);

  // Released within the wait: the statement goes through.
  other.exec("BEGIN EXCLUSIVE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    other.exec("COMMIT");
  });
  // Blocks for about 700 ms, well inside the connection's 5000 ms busy timeout, until the other
  // thread commits.
  EXPECT_EQ(execute("INSERT INTO t VALUES (1)"), Json::array({1, 1}));
  // Joined before other is used again, so that the two threads never use the connection at the
  // same time.
  release.join();

  // Held past the wait: the statement fails as busy after about five seconds.
  other.exec("BEGIN EXCLUSIVE");
  const auto begin = std::chrono::steady_clock::now();
  const std::string text = failure("plugin:sql|execute", {{"db", kDb}, {"query", "INSERT INTO t VALUES (2)"}});
  const auto waited = std::chrono::steady_clock::now() - begin;
  other.exec("ROLLBACK");
  EXPECT_EQ(text, "error returned from database: (code: 5) database is locked");
  // The bound sits below the 5000 ms timeout to leave some room in the timing.
  EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

}  // namespace
}  // namespace tazu::testing
