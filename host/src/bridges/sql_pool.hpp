#pragma once
// The connections of the SQL bridge to one database file. Connections are opened on
// demand up to a limit; a statement takes one for its whole run. Each connection is set
// up for SQL written by someone else (see sqlite::Database::restrictToUntrustedSql),
// enforces foreign keys, waits up to 5 seconds for a lock and looks every 1000 steps of
// a running statement at whether it must stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "bridges/sqlite.hpp"

namespace tazu::bridges {

/// How long a call may wait for a free connection, counted from its arrival at the host.
inline constexpr std::chrono::milliseconds kSqlConnectionWait{5000};
/// The failure of a call that found no free connection within that time.
inline constexpr const char* kSqlConnectionWaitExpired = "database busy: no connection became free within 5 seconds";

class SqlPool : public std::enable_shared_from_this<SqlPool> {
 public:
  using Clock = std::chrono::steady_clock;

  /// `stopping`: set when the host shuts down; every statement of every pool then ends.
  /// `maxValueBytes`: the largest TEXT or BLOB value a statement may make.
  SqlPool(std::filesystem::path file, std::size_t limit, std::size_t maxValueBytes,
          std::shared_ptr<const std::atomic<bool>> stopping);

  /// One connection, taken from the pool until the lease ends.
  class Lease {
   public:
    Lease(std::shared_ptr<SqlPool> pool, std::unique_ptr<sqlite::Database> db)
        : pool_(std::move(pool)), db_(std::move(db)) {}
    ~Lease() { pool_->release(std::move(db_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    sqlite::Database& db() { return *db_; }

   private:
    std::shared_ptr<SqlPool> pool_;
    std::unique_ptr<sqlite::Database> db_;
  };

  /// Opens the first connection. A file without pages yet (new, or empty) is made a WAL
  /// database; counting the pages reads the header, so a file that is no database fails
  /// here (sqlite::Error).
  void open();

  /// A free connection; waits for one until `deadline`, then fails as busy
  /// (runtime::BridgeError). Fails at once when the host is stopping.
  Lease acquire(Clock::time_point deadline);

  /// The database is closed or replaced: its running statements get `grace` to end.
  void retire(Clock::duration grace);

  /// Wakes the calls waiting for a connection, so that they see the host stopping.
  void wake();

 private:
  std::unique_ptr<sqlite::Database> connect();
  /// SQLite asks this while a statement runs: non-zero interrupts it.
  static int mustStop(void* context);
  void release(std::unique_ptr<sqlite::Database> db);

  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  std::filesystem::path file_;
  std::size_t limit_;
  int maxValueBytes_;
  std::shared_ptr<const std::atomic<bool>> stopping_;
  std::atomic<std::int64_t> interruptAt_{kNever};
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<sqlite::Database>> idle_;
  std::size_t open_ = 0;
};

}  // namespace tazu::bridges
