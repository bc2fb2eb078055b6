/*
 * Lends out connections to one database file: an idle one first, a new one while fewer than the
 * limit are open, otherwise the caller waits. The mutex guards the idle list and the open count;
 * the stop flag and the interrupt time are atomics that running statements poll. A lease hands its
 * connection back when it ends, which wakes one waiter.
 */
#include "bridges/sql_pool.hpp"

#include <algorithm>
#include <utility>

#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {

constexpr int kBusyTimeoutMs = static_cast<int>(kSqlConnectionWait.count());
/// Virtual-machine steps between two looks at whether a running statement must stop.
constexpr int kInterruptCheckSteps = 1000;

std::int64_t ticks(SqlPool::Clock::time_point at) { return at.time_since_epoch().count(); }

}  // namespace

SqlPool::SqlPool(std::filesystem::path file, std::size_t limit, std::size_t maxValueBytes,
                 std::shared_ptr<const std::atomic<bool>> stopping)
    : file_(std::move(file)),
      limit_(limit == 0 ? 1 : limit),
      maxValueBytes_(static_cast<int>(std::min<std::size_t>(maxValueBytes, std::numeric_limits<int>::max()))),
      stopping_(std::move(stopping)) {}

void SqlPool::open() {
  auto db = connect();
  bool empty = false;
  {
    // The block ends this statement, and its read of the file, before the journal mode changes:
    // SQLite refuses to enter WAL mode inside a transaction.
    sqlite::Statement pages(*db, "PRAGMA page_count");
    empty = pages.step() && pages.columnInt64(0) == 0;
  }
  if (empty) db->exec("PRAGMA journal_mode = WAL");
  std::lock_guard lock(mutex_);
  ++open_;
  idle_.push_back(std::move(db));
}

SqlPool::Lease SqlPool::acquire(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool free = available_.wait_until(lock, deadline, [this] {
    return !idle_.empty() || open_ < limit_ || stopping_->load();
  });
  if (stopping_->load()) throw runtime::BridgeError("the host is shutting down");
  if (!free) throw runtime::BridgeError(kSqlConnectionWaitExpired);
  if (!idle_.empty()) {
    auto db = std::move(idle_.back());
    idle_.pop_back();
    return Lease(shared_from_this(), std::move(db));
  }
  // The slot is counted before the lock is dropped: with a limit of 4 and 3 open, two callers
  // cannot both open the fourth.
  ++open_;
  lock.unlock();
  try {
    return Lease(shared_from_this(), connect());
  } catch (...) {
    // No lease exists yet to call release, so the slot is given back here.
    lock.lock();
    --open_;
    available_.notify_one();
    throw;
  }
}

void SqlPool::retire(Clock::duration grace) { interruptAt_.store(ticks(Clock::now() + grace)); }

// Passing through the mutex keeps a waiter that has read the flag as unset, but does not sleep
// yet, from missing the notification.
void SqlPool::wake() {
  { std::lock_guard lock(mutex_); }
  available_.notify_all();
}

std::unique_ptr<sqlite::Database> SqlPool::connect() {
  auto db = std::make_unique<sqlite::Database>(file_.string(), true);
  db->restrictToUntrustedSql();
  db->setBusyTimeout(kBusyTimeoutMs);
  db->setLengthLimit(maxValueBytes_);
  db->setInterruptCheck(kInterruptCheckSteps, &SqlPool::mustStop, this);
  db->exec("PRAGMA foreign_keys = ON");
  return db;
}

int SqlPool::mustStop(void* context) {
  const auto* pool = static_cast<const SqlPool*>(context);
  if (pool->stopping_->load(std::memory_order_relaxed)) return 1;
  const std::int64_t at = pool->interruptAt_.load(std::memory_order_relaxed);
  return at != kNever && ticks(Clock::now()) >= at ? 1 : 0;
}

void SqlPool::release(std::unique_ptr<sqlite::Database> db) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(db));
  }
  available_.notify_one();
}

}  // namespace tazu::bridges
