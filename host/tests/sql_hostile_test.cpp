// The SQL bridge under statements written by an attacker: what a page sends must never
// reach native code, files outside the configuration folder, or the process's life.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "bridges/sqlite.hpp"
#include "host_fixture.hpp"

namespace tazu::testing {
namespace {

using runtime::InvokeResponse;
using namespace std::chrono_literals;

constexpr const char* kDb = "sqlite:tazu.db";
constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";

std::string fileUri(const fs::path& path) { return "file:" + path.string() + "?mode=rwc"; }

class HostileSql : public ::testing::Test {
 protected:
  void SetUp() override { f.ok("plugin:sql|load", {{"db", kDb}}); }

  /// The reply of a statement: its rows, or its error text.
  Json run(const std::string& command, const std::string& query, const Json& values = Json::array()) {
    auto response = f.call(command, {{"db", kDb}, {"query", query}, {"values", values}});
    if (!response) return "<no answer>";
    return isOk(*response) ? bodyJson(*response) : Json(bodyText(*response));
  }

  /// Starts a call without waiting for it; its reply lands in the returned slot.
  std::shared_ptr<std::optional<InvokeResponse>> start(const std::string& command, const Json& args) {
    auto slot = std::make_shared<std::optional<InvokeResponse>>();
    auto r = f.request(command);
    const std::string body = args.dump();
    r.body.assign(body.begin(), body.end());
    f.host->handle(std::move(r), [slot](InvokeResponse response) { *slot = std::move(response); });
    return slot;
  }

  HostFixture f;
};

TEST_F(HostileSql, StatementsThatReachNativeCodeOrOtherFilesAreRefused) {
  const fs::path outside = f.home() / "outside";
  fs::create_directories(outside);
  struct Case {
    std::string command;
    std::string query;
    Json values;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The FTS3 tokenizer function hands out a library address, and takes one to call.
      {"select", "SELECT fts3_tokenizer('simple') AS p", Json::array(),
       "error returned from database: (code: 1) not authorized to use function: fts3_tokenizer"},
      {"select", "SELECT fts3_tokenizer('evil', x'4141414141414141')", Json::array(),
       "error returned from database: (code: 1) not authorized to use function: fts3_tokenizer"},
      // A pointer bound as text passes the library's own switch; the authorizer still refuses.
      {"select", "SELECT Fts3_Tokenizer($1, $2)", Json::array({"evil", "AAAAAAAA"}),
       "error returned from database: (code: 1) not authorized to use function: Fts3_Tokenizer"},
      {"execute", "CREATE VIRTUAL TABLE t USING fts3(tokenize=evil)", Json::array(),
       "error returned from database: (code: 1) unknown tokenizer: evil"},
      {"select", "SELECT load_extension($1)", Json::array({(outside / "lib.so").string()}),
       "error returned from database: (code: 1) not authorized to use function: load_extension"},
      // Other files: ATTACH by name and by URI, VACUUM INTO.
      {"execute", "ATTACH '" + (outside / "a.db").string() + "' AS x", Json::array(),
       "error returned from database: (code: 23) not authorized"},
      {"execute", "ATTACH $1 AS x", Json::array({fileUri(outside / "b.db")}),
       "error returned from database: (code: 23) not authorized"},
      {"execute", "ATTACH ':memory:' AS x", Json::array(), "error returned from database: (code: 23) not authorized"},
      {"execute", "VACUUM INTO '" + (outside / "copy.db").string() + "'", Json::array(),
       "error returned from database: (code: 23) authorization denied"},
      {"execute", "VACUUM INTO $1", Json::array({fileUri(outside / "copy2.db")}),
       "error returned from database: (code: 23) authorization denied"},
      // Turning schema trust back on is refused; defensive mode keeps the schema table read-only.
      {"execute", "PRAGMA trusted_schema = ON", Json::array(), "error returned from database: (code: 23) not authorized"},
      // The folders of temporary and data files are settings of the whole process.
      {"execute", "PRAGMA temp_store_directory = '" + outside.string() + "'", Json::array(),
       "error returned from database: (code: 23) not authorized"},
      {"execute", "PRAGMA data_store_directory = '" + outside.string() + "'", Json::array(),
       "error returned from database: (code: 23) not authorized"},
      {"select", "PRAGMA temp_store_directory", Json::array(), "error returned from database: (code: 23) not authorized"},
      {"execute", "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x'", Json::array(),
       "error returned from database: (code: 1) table sqlite_master may not be modified"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("plugin:sql|" + c.command, c.query, c.values), c.error) << c.query;
  }
  EXPECT_TRUE(fs::is_empty(outside));
  // A function inside a trigger is checked when the trigger runs.
  run("plugin:sql|execute", "CREATE TABLE t(v)");
  run("plugin:sql|execute", "CREATE TRIGGER tr AFTER INSERT ON t BEGIN SELECT fts3_tokenizer('simple'); END");
  EXPECT_EQ(run("plugin:sql|execute", "INSERT INTO t VALUES (1)"),
            "error returned from database: (code: 1) not authorized to use function: fts3_tokenizer");
  EXPECT_EQ(run("plugin:sql|select", "PRAGMA trusted_schema"), Json::parse(R"([{"trusted_schema":0}])"));
}

TEST_F(HostileSql, OrdinaryStatementsStillRun) {
  // The store's own statements, and what else a page may fairly do, on every connection of the pool.
  const std::vector<std::pair<std::string, std::string>> statements = {
      {"execute", "CREATE TABLE IF NOT EXISTS a (id TEXT PRIMARY KEY, filePath TEXT NOT NULL, stroke TEXT)"},
      {"execute", "CREATE INDEX IF NOT EXISTS idx_a_file ON a(filePath)"},
      {"execute", "UPDATE a SET stroke = NULL WHERE stroke = ''"},
      {"select", "PRAGMA table_info(a)"},
      {"execute", "ALTER TABLE a ADD COLUMN opacity REAL"},
      {"execute", "INSERT OR REPLACE INTO a (id, filePath, opacity) VALUES ('1', '/x.pdf', 0.5)"},
      {"select", "SELECT id, filePath, opacity FROM a WHERE filePath = '/x.pdf' ORDER BY id"},
      {"execute", "DELETE FROM a WHERE id = '2'"},
      {"execute", "CREATE VIRTUAL TABLE words USING fts3(body)"},
      {"execute", "INSERT INTO words VALUES ('hello world')"},
      {"select", "SELECT body FROM words WHERE body MATCH 'hello'"},
      {"execute", "VACUUM"},
      {"select", "PRAGMA journal_mode"},
  };
  std::vector<std::shared_ptr<std::optional<InvokeResponse>>> replies;
  for (const auto& [command, query] : statements) {
    const Json reply = run("plugin:sql|" + command, query);
    EXPECT_FALSE(reply.is_string()) << query << ": " << reply;
  }
  // Several at once, so that every connection of the pool is opened and used.
  for (int i = 0; i < 8; ++i) {
    replies.push_back(start("plugin:sql|select", {{"db", kDb}, {"query", "SELECT count(*) AS n FROM a"}}));
  }
  ASSERT_TRUE(f.mainThread->runUntil(
      [&] { return std::all_of(replies.begin(), replies.end(), [](const auto& r) { return r->has_value(); }); },
      20s));
  for (const auto& reply : replies) EXPECT_EQ(bodyJson(**reply), Json::parse(R"([{"n":1}])"));
}

TEST_F(HostileSql, ANulInTheStatementIsRefusedAtOnce) {
  for (const std::string command : {"select", "execute"}) {
    for (const std::string& query : {std::string("select 1 as a\0", 14), std::string("select 1;\0select 2", 18),
                                    std::string("\0", 1)}) {
      EXPECT_EQ(run("plugin:sql|" + command, query),
                "invalid args for command " + command + ": query must not contain a NUL character");
    }
  }
  // The bridge is still there, and values may hold a NUL.
  EXPECT_EQ(run("plugin:sql|select", "SELECT length($1) AS n", {std::string("a\0b", 3)}),
            Json::parse(R"([{"n":1}])"));
}

TEST(SqlJournal, AnEmptyExistingFileBecomesWal) {
  HostFixture f;
  fs::create_directories(f.configFolder());
  std::ofstream(f.configFolder() / "tazu.db").close();
  ASSERT_EQ(fs::file_size(f.configFolder() / "tazu.db"), 0u);
  f.ok("plugin:sql|load", {{"db", kDb}});
  EXPECT_EQ(f.ok("plugin:sql|select", {{"db", kDb}, {"query", "PRAGMA journal_mode"}}),
            Json::parse(R"([{"journal_mode":"wal"}])"));
}

TEST_F(HostileSql, EndlessStatementsStarveNothingElse) {
  // As many endless statements as the pool has connections, and as the lane has workers.
  std::vector<std::shared_ptr<std::optional<InvokeResponse>>> endless;
  for (int i = 0; i < 4; ++i) endless.push_back(start("plugin:sql|select", {{"db", kDb}, {"query", kEndless}}));
  std::this_thread::sleep_for(200ms);

  // Other services answer at once.
  EXPECT_EQ(f.ok("plugin:app|version"), "0.1.2");
  EXPECT_EQ(errorText(f.call("plugin:fs|exists", {{"path", "/etc/hostname"}})), "forbidden path: /etc/hostname");

  // A further statement is not left waiting for ever: it is answered as busy.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(run("plugin:sql|select", "SELECT 1"), "database busy: no connection became free within 5 seconds");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 4500ms);
  for (const auto& reply : endless) EXPECT_FALSE(reply->has_value());

  // Shutting down interrupts them, and closes the database.
  std::future<void> down = std::async(std::launch::async, [&] { f.host->shutdown(); });
  ASSERT_EQ(down.wait_for(60s), std::future_status::ready) << "shutdown hangs behind endless statements";
  f.mainThread->runUntil([] { return false; }, 100ms);
  for (const auto& reply : endless) {
    ASSERT_TRUE(reply->has_value());
    EXPECT_EQ(bodyText(**reply), "error returned from database: (code: 9) interrupted");
  }
  EXPECT_FALSE(fs::exists(f.configFolder() / "tazu.db-wal"));
}

TEST_F(HostileSql, AWaitForAConnectionEndsWhileWorkersAreFree) {
  // One connection, and free workers: the second call waits inside the bridge, not in a queue.
  runtime::HostBuilder builder;
  builder.registerBridge(bridges::makeSqlBridge({.connectionsPerDatabase = 1}));
  f.host = std::move(builder).build(runtime::HostContext{{"Tazu", "0.1.2", "com.tazu.app"}, HostFixture::grantAll(),
                                                         false, nullptr, nullptr},
                                    {f.mainThread, f.dialogs, f.events},
                                    {.bridgeEndpoint = "http://bridge.localhost/", .workers = 4});
  f.ok("plugin:sql|load", {{"db", kDb}});
  auto endless = start("plugin:sql|select", {{"db", kDb}, {"query", kEndless}});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(run("plugin:sql|execute", "CREATE TABLE t(v)"), "database busy: no connection became free within 5 seconds");
  // A second load replaces the database: the old one's statement is interrupted soon after,
  // and the new one runs statements at once.
  f.ok("plugin:sql|load", {{"db", kDb}});
  EXPECT_EQ(run("plugin:sql|select", "SELECT 2 AS n"), Json::parse(R"([{"n":2}])"));
  ASSERT_TRUE(f.mainThread->runUntil([&] { return endless->has_value(); }, 30s));
  EXPECT_EQ(bodyText(**endless), "error returned from database: (code: 9) interrupted");
}

TEST_F(HostileSql, AnEndlessResultFailsBeforeItTakesAllMemory) {
  runtime::HostBuilder builder;
  builder.registerBridge(bridges::makeSqlBridge({.maxReplyBytes = std::size_t{1} << 20}));
  f.host = std::move(builder).build(runtime::HostContext{{"Tazu", "0.1.2", "com.tazu.app"}, HostFixture::grantAll(),
                                                         false, nullptr, nullptr},
                                    {f.mainThread, f.dialogs, f.events},
                                    {.bridgeEndpoint = "http://bridge.localhost/", .workers = 4});
  f.ok("plugin:sql|load", {{"db", kDb}});
  for (const std::string query :
       {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT zeroblob(1000) AS b FROM c",
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) SELECT printf('%.300c', 'a') FROM c"}) {
    EXPECT_EQ(run("plugin:sql|select", query), "the result of select is larger than 1 MiB") << query;
  }
  // Below the limit, rows come back whole.
  const Json rows = run("plugin:sql|select",
                        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                        "SELECT printf('%.300c', 'a') AS t FROM c");
  ASSERT_TRUE(rows.is_array());
  EXPECT_EQ(rows.size(), 1000u);
}

TEST_F(HostileSql, AHugeValueIsRefusedBeforeItIsConverted) {
  // With the real limit: a value past it fails at once, without its bytes ever becoming
  // a reply (before the limit, 10^8 bytes took 3.6 GB as JSON values; `node bench/sql-blob.mjs`
  // prints the host's peak memory for BLOBs of 10^5 to 10^9 bytes); one larger than a reply
  // may be is not even made (10^9 bytes would take 1 GB in SQLite alone).
  EXPECT_EQ(run("plugin:sql|select", "SELECT zeroblob(100000000) AS b"), "the result of select is larger than 256 MiB");
  for (const std::string query : {"SELECT zeroblob(1000000000) AS b", "SELECT 1 AS a UNION ALL SELECT zeroblob(1000000000)",
                                  "SELECT length(zeroblob(300000000)) AS n"}) {
    EXPECT_EQ(run("plugin:sql|select", query), "error returned from database: (code: 18) string or blob too big")
        << query;
  }
  // The reply is the same text as before the limit was counted per value: names once in
  // their first place with the last value of that name, BLOBs as byte lists, rows of
  // every statement.
  auto response = f.call("plugin:sql|select",
                         {{"db", kDb},
                          {"query",
                           "SELECT 1 AS a, 2.5 AS b, 'x\"y' AS a, x'00ff10' AS c, NULL AS d, 1e999 AS e; "
                           "SELECT 'é' AS t, x'' AS u"}});
  ASSERT_TRUE(response && isOk(*response)) << errorText(response);
  EXPECT_EQ(bodyText(*response),
            R"([{"a":"x\"y","b":2.5,"c":[0,255,16],"d":null,"e":null},{"t":"é","u":[]}])");
}

TEST_F(HostileSql, AStatementUnderWayAtShutdownMayFinish) {
  // A short statement that is running when the window closes is not interrupted.
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000) SELECT count(*) AS n FROM c";
  auto reply = start("plugin:sql|select", {{"db", kDb}, {"query", slow}});
  std::this_thread::sleep_for(20ms);
  f.host->shutdown();
  f.mainThread->runUntil([&] { return reply->has_value(); }, 5s);
  ASSERT_TRUE(reply->has_value());
  EXPECT_EQ(bodyText(**reply), R"([{"n":1000000}])");
}

}  // namespace
}  // namespace tazu::testing
