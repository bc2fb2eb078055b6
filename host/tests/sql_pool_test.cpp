// The SQL bridge's connection pool on its own: how connections are set up, handed out,
// waited for, and stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bridges/sql_pool.hpp"
#include "host_fixture.hpp"
#include "runtime/bridge.hpp"

namespace tazu::testing {
namespace {

using bridges::SqlPool;
using namespace std::chrono_literals;

// Tests the pool without a host: each test takes leases directly and plays the host's part by
// setting the shared stopping flag.
class SqlPoolTest : public ::testing::Test {
 protected:
  // The default value limit is 1 << 20, which is 1048576 bytes. A test that expects open() to fail
  // builds its pool itself.
  std::shared_ptr<SqlPool> pool(std::size_t limit, std::size_t maxValueBytes = 1 << 20) {
    auto made = std::make_shared<SqlPool>(dir.path() / "t.db", limit, maxValueBytes, stopping);
    made->open();
    return made;
  }

  // For queries that give one row. The statement ends with the call, so the lease can run another
  // one afterwards. EXPECT is used because ASSERT needs a function that returns void.
  static std::int64_t number(SqlPool::Lease& lease, const char* sql) {
    bridges::sqlite::Statement s(lease.db(), sql);
    EXPECT_TRUE(s.step()) << sql;
    return s.columnInt64(0);
  }

  static std::string text(SqlPool::Lease& lease, const char* sql) {
    bridges::sqlite::Statement s(lease.db(), sql);
    EXPECT_TRUE(s.step()) << sql;
    // Copied into a string, because SQLite's column text does not outlive the statement.
    return std::string(s.columnText(0));
  }

  /// The text of the BridgeError a piece of work throws.
  template <typename Work>
  static std::string refusal(Work&& work) {
    // Only a BridgeError counts as a refusal; another exception passes through and fails the test.
    try {
      work();
    } catch (const runtime::BridgeError& e) {
      return e.what();
    }
    return "(no refusal)";
  }

  // acquire takes a point in time, not a duration, so the wait is counted from the moment this is
  // called.
  static SqlPool::Clock::time_point in(SqlPool::Clock::duration d) { return SqlPool::Clock::now() + d; }

  TempDir dir;
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SqlPoolTest, EveryConnectionIsSetUpAlike) {
  auto p = pool(2);
  auto first = p->acquire(in(1s));
  // first is still held, so this call cannot be given the same connection.
  auto second = p->acquire(in(1s));  // opened on demand
  for (SqlPool::Lease* lease : {&first, &second}) {
    EXPECT_EQ(number(*lease, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(number(*lease, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(text(*lease, "PRAGMA journal_mode"), "wal");
    // A limit of -1 only reads the current value and changes nothing.
    EXPECT_EQ(sqlite3_limit(lease->db().handle(), SQLITE_LIMIT_LENGTH, -1), 1 << 20);
    // Set up for SQL from the page.
    EXPECT_THROW(lease->db().exec("SELECT load_extension('x')"), bridges::sqlite::Error);
  }
}

TEST_F(SqlPoolTest, AFileThatIsNoDatabaseFailsTheOpen) {
  writeText(dir.path() / "t.db", std::string(4096, 'x'));
  auto made = std::make_shared<SqlPool>(dir.path() / "t.db", 1, 1 << 20, stopping);
  try {
    made->open();
    ADD_FAILURE() << "opened";
  } catch (const bridges::sqlite::Error& e) {
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
  }
}

TEST_F(SqlPoolTest, AtTheLimitACallWaitsForAFreeConnectionThenFailsAsBusy) {
  auto p = pool(1);
  // Declared outside the block on purpose. The destructor of a future from std::async waits for
  // its task, so inside the block it would run before held is given back, and the task could never
  // get the connection.
  std::future<std::int64_t> waiting;
  {
    auto held = p->acquire(in(1s));
    const auto begin = SqlPool::Clock::now();
    EXPECT_EQ(refusal([&] { p->acquire(in(300ms)); }), bridges::kSqlConnectionWaitExpired);
    EXPECT_GE(SqlPool::Clock::now() - begin, 300ms);
    // A connection given back within the wait goes to the waiting call.
    waiting = std::async(std::launch::async, [&] {
      auto lease = p->acquire(in(5s));
      return number(lease, "SELECT 7");
    });
    // Gives the task time to reach its wait; the check below then shows that it is still blocked
    // while held exists.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  }
  EXPECT_EQ(waiting.get(), 7);
}

TEST_F(SqlPoolTest, AZeroLimitStillGivesOneConnection) {
  auto p = pool(0);
  auto lease = p->acquire(in(1s));
  // The second call is refused, so a limit of 0 acts as a limit of 1, not as no limit.
  EXPECT_EQ(refusal([&] { p->acquire(in(50ms)); }), bridges::kSqlConnectionWaitExpired);
}

TEST_F(SqlPoolTest, StoppingEndsWaitingCallsAndRunningStatements) {
  auto p = pool(1);
  auto lease = p->acquire(in(1s));
  // The deadline of 30 s lies far beyond the 5 s allowed below, so only the stop can end this wait
  // in time.
  auto waiting = std::async(std::launch::async, [&] { return refusal([&] { p->acquire(in(30s)); }); });
  auto running = std::async(std::launch::async, [&] {
    bridges::sqlite::Statement endless(lease.db(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
    try {
      endless.step();
    } catch (const bridges::sqlite::Error& e) {
      return e.code();
    }
    // 0 is SQLITE_OK, which cannot be mistaken for the expected SQLITE_INTERRUPT.
    return 0;
  });
  std::this_thread::sleep_for(100ms);
  // The flag is set before wake(), so that a call roused by it already finds the flag true.
  stopping->store(true);
  p->wake();
  EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "the host is shutting down");
  EXPECT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(running.get(), SQLITE_INTERRUPT);
}

TEST_F(SqlPoolTest, ARetiredPoolGivesItsRunningStatementsTheGraceThenInterruptsThem) {
  auto p = pool(1);
  auto lease = p->acquire(in(1s));
  // Within the grace a statement runs to its end.
  p->retire(10s);
  EXPECT_EQ(number(lease, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) SELECT count(*) FROM c"), 100000);
  // A second retire shortens the grace: of the 10 s given above, nothing is left.
  p->retire(0s);
  // Stands outside the try, so preparing must still work on a retired pool's lease; the interrupt
  // is expected from step().
  bridges::sqlite::Statement late(lease.db(), "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  try {
    late.step();
    ADD_FAILURE() << "ran to its end";
  } catch (const bridges::sqlite::Error& e) {
    EXPECT_EQ(e.code(), SQLITE_INTERRUPT);
  }
}

}  // namespace
}  // namespace tazu::testing
