#include "bridges/sql_bridge.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridges/sqlite.hpp"
#include "runtime/folders.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
using runtime::CommandCall;
using Json = nlohmann::json;
using RowJson = nlohmann::ordered_json;

using Clock = std::chrono::steady_clock;

constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kSqliteScheme = "sqlite:";
/// How long a call may wait for a free connection, counted from its arrival at the host.
constexpr auto kConnectionWait = std::chrono::milliseconds(kBusyTimeoutMs);
constexpr const char* kConnectionWaitExpired = "database busy: no connection became free within 5 seconds";
/// How long the statements of a closed or replaced database may still run before they are interrupted.
constexpr auto kRetireGrace = std::chrono::seconds(2);
/// Virtual-machine steps between two looks at whether a running statement must stop.
constexpr int kInterruptCheckSteps = 1000;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void databaseError(const sqlite::Error& e) {
  throw BridgeError(std::string("error returned from database: ") + e.what());
}

std::int64_t ticks(Clock::time_point at) { return at.time_since_epoch().count(); }

/// The connections to one database file. Connections are opened on demand up to the
/// limit; a statement takes one for its whole run.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  /// `stopping`: set when the host shuts down; every statement of every pool then ends.
  Pool(std::filesystem::path file, std::size_t limit, std::shared_ptr<const std::atomic<bool>> stopping)
      : file_(std::move(file)), limit_(limit == 0 ? 1 : limit), stopping_(std::move(stopping)) {}

  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<sqlite::Database> db)
        : pool_(std::move(pool)), db_(std::move(db)) {}
    ~Lease() { pool_->release(std::move(db_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    sqlite::Database& db() { return *db_; }

   private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<sqlite::Database> db_;
  };

  /// Opens the first connection. A file without pages yet (new, or empty) is made a WAL
  /// database; counting the pages reads the header, so a file that is no database fails here.
  void open() {
    auto db = connect();
    bool empty = false;
    {
      sqlite::Statement pages(*db, "PRAGMA page_count");
      empty = pages.step() && sqlite3_column_int64(pages.handle(), 0) == 0;
    }
    if (empty) db->exec("PRAGMA journal_mode = WAL");
    std::lock_guard lock(mutex_);
    ++open_;
    idle_.push_back(std::move(db));
  }

  /// A free connection; waits for one until `deadline`, then fails as busy.
  Lease acquire(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const bool free = available_.wait_until(lock, deadline, [this] {
      return !idle_.empty() || open_ < limit_ || stopping_->load();
    });
    if (stopping_->load()) throw BridgeError("the host is shutting down");
    if (!free) throw BridgeError(kConnectionWaitExpired);
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(shared_from_this(), std::move(db));
    }
    ++open_;
    lock.unlock();
    try {
      return Lease(shared_from_this(), connect());
    } catch (...) {
      lock.lock();
      --open_;
      available_.notify_one();
      throw;
    }
  }

  /// The database is closed or replaced: its running statements get `grace` to end.
  void retire(Clock::duration grace) { interruptAt_.store(ticks(Clock::now() + grace)); }

  /// Wakes the calls waiting for a connection, so that they see the host stopping.
  void wake() {
    { std::lock_guard lock(mutex_); }
    available_.notify_all();
  }

 private:
  std::unique_ptr<sqlite::Database> connect() {
    auto db = std::make_unique<sqlite::Database>(file_.string(), true);
    db->restrictToUntrustedSql();
    db->setBusyTimeout(kBusyTimeoutMs);
    db->setInterruptCheck(kInterruptCheckSteps, &Pool::mustStop, this);
    db->exec("PRAGMA foreign_keys = ON");
    return db;
  }

  /// SQLite asks this while a statement runs: non-zero interrupts it.
  static int mustStop(void* context) {
    const auto* pool = static_cast<const Pool*>(context);
    if (pool->stopping_->load(std::memory_order_relaxed)) return 1;
    const std::int64_t at = pool->interruptAt_.load(std::memory_order_relaxed);
    return at != kNever && ticks(Clock::now()) >= at ? 1 : 0;
  }

  void release(std::unique_ptr<sqlite::Database> db) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(std::move(db));
    }
    available_.notify_one();
  }

  std::filesystem::path file_;
  std::size_t limit_;
  std::shared_ptr<const std::atomic<bool>> stopping_;
  std::atomic<std::int64_t> interruptAt_{kNever};
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<sqlite::Database>> idle_;
  std::size_t open_ = 0;
};

/// The number a placeholder stands for: "$3", ":3", "@3" and "?3" give 3; an
/// anonymous "?" and a named one take their position.
std::size_t placeholderNumber(std::string_view name, int position) {
  if (name.size() >= 2) {
    std::size_t number = 0;
    auto digits = name.substr(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec == std::errc() && end == digits.data() + digits.size() && number > 0) return number;
  }
  return static_cast<std::size_t>(position);
}

void bindValue(sqlite::Statement& statement, int index, const Json& value) {
  if (value.is_null()) {
    statement.bindNull(index);
  } else if (value.is_string()) {
    statement.bindText(index, value.get_ref<const std::string&>());
  } else if (value.is_number()) {
    statement.bindDouble(index, value.get<double>());
  } else {
    statement.bindText(index, value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

void bindValues(sqlite::Statement& statement, const Json& values) {
  const int count = statement.parameterCount();
  for (int i = 1; i <= count; ++i) {
    const std::size_t number = placeholderNumber(statement.parameterName(i), i);
    if (number <= values.size()) bindValue(statement, i, values[number - 1]);
  }
}

RowJson columnValue(const sqlite::Statement& statement, int column) {
  sqlite3_stmt* s = statement.handle();
  switch (statement.columnType(column)) {
    case SQLITE_INTEGER:
      return RowJson(static_cast<std::int64_t>(sqlite3_column_int64(s, column)));
    case SQLITE_FLOAT:
      return RowJson(sqlite3_column_double(s, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      return RowJson(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
      RowJson list = RowJson::array();
      for (std::size_t i = 0; i < size; ++i) list.push_back(bytes[i]);
      return list;
    }
    default:
      return RowJson(nullptr);
  }
}

struct RunResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

/// About how many bytes a cell adds to the reply's JSON text.
std::size_t replySize(const sqlite::Statement& statement, int column, std::size_t nameSize) {
  sqlite3_stmt* s = statement.handle();
  const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  switch (statement.columnType(column)) {
    case SQLITE_TEXT:
      return nameSize + bytes + 8;
    case SQLITE_BLOB:
      return nameSize + bytes * 4 + 8;  // a list of byte values
    default:
      return nameSize + 24;
  }
}

/// Runs every statement of `query` with the values bound; collects the rows when `rows` is
/// given, failing once they would make a reply larger than `maxReply` bytes.
RunResult run(sqlite::Database& db, std::string_view query, const Json& values, RowJson* rows,
              std::size_t maxReply = 0) {
  RunResult result;
  std::size_t replyBytes = 0;
  std::string_view rest = query;
  while (!rest.empty()) {
    std::string_view tail;
    sqlite::Statement statement(db, rest, &tail);
    // SQLite reads no further than a NUL: text it did not take in ends the run.
    if (tail.size() >= rest.size()) break;
    rest = tail;
    if (statement.empty()) continue;
    bindValues(statement, values);
    const auto before = sqlite3_total_changes64(db.handle());
    std::vector<std::string> names;
    while (statement.step()) {
      if (rows == nullptr) continue;
      const int columns = statement.columnCount();
      if (names.empty()) {
        for (int c = 0; c < columns; ++c) names.emplace_back(statement.columnName(c));
      }
      RowJson row = RowJson::object();
      for (int c = 0; c < columns; ++c) {
        const std::string& name = names[static_cast<std::size_t>(c)];
        replyBytes += replySize(statement, c, name.size());
        row[name] = columnValue(statement, c);
      }
      rows->push_back(std::move(row));
      // An endless or huge result would take all memory before it could be sent.
      if (replyBytes > maxReply) {
        throw BridgeError("the result of select is larger than " + std::to_string(maxReply >> 20) + " MiB");
      }
    }
    if (sqlite3_total_changes64(db.handle()) != before) result.rowsAffected += sqlite3_changes64(db.handle());
  }
  result.lastInsertId = db.lastInsertRowId();
  return result;
}

class SqlBridge final : public runtime::Bridge {
 public:
  explicit SqlBridge(SqlBridgeOptions options) : Bridge("sql"), options_(options) {
    add("load", [this](const CommandCall& call) { return load(call); });
    add("execute", [this](const CommandCall& call) { return execute(call); });
    add("select", [this](const CommandCall& call) { return select(call); });
    add("close", [this](const CommandCall& call) { return close(call); });
  }

  void setup(const runtime::BridgeServices& services) override { identifier_ = services.identity.identifier; }

  /// A call still waiting for a worker when a connection would have been given up on is
  /// answered as busy without running.
  std::optional<runtime::WaitLimit> waitLimit() const override {
    return runtime::WaitLimit{kConnectionWait, kConnectionWaitExpired};
  }

  /// Every running statement ends as interrupted, and calls waiting for a connection end.
  void interrupt() override {
    stopping_->store(true);
    for (const auto& pool : livePools()) pool->wake();
  }

  void shutdown() override {
    std::map<std::string, std::shared_ptr<Pool>> closing;
    {
      std::lock_guard lock(mutex_);
      closing.swap(pools_);
      every_.clear();
    }
  }

 private:
  runtime::InvokeResponse load(const CommandCall& call) {
    const std::string id = call.string("db");
    const std::filesystem::path file = fileFor(id);
    auto pool = std::make_shared<Pool>(file, options_.connectionsPerDatabase, stopping_);
    try {
      pool->open();
    } catch (const sqlite::Error& e) {
      databaseError(e);
    }
    std::shared_ptr<Pool> replaced;
    {
      std::lock_guard lock(mutex_);
      replaced = std::exchange(pools_[id], pool);
      std::erase_if(every_, [](const std::weak_ptr<Pool>& p) { return p.expired(); });
      every_.push_back(pool);
    }
    if (replaced) replaced->retire(kRetireGrace);
    return runtime::jsonReply(Json(id));
  }

  runtime::InvokeResponse execute(const CommandCall& call) {
    auto pool = poolOf(call.string("db"));
    const std::string query = queryOf(call);
    const Json values = valuesOf(call);
    RunResult result;
    try {
      auto lease = pool->acquire(call.request().received + kConnectionWait);
      result = run(lease.db(), query, values, nullptr);
    } catch (const sqlite::Error& e) {
      databaseError(e);
    }
    return runtime::jsonReply(Json::array({result.rowsAffected, result.lastInsertId}));
  }

  runtime::InvokeResponse select(const CommandCall& call) {
    auto pool = poolOf(call.string("db"));
    const std::string query = queryOf(call);
    const Json values = valuesOf(call);
    RowJson rows = RowJson::array();
    try {
      auto lease = pool->acquire(call.request().received + kConnectionWait);
      run(lease.db(), query, values, &rows, options_.maxReplyBytes);
    } catch (const sqlite::Error& e) {
      databaseError(e);
    }
    return runtime::jsonReply(rows);
  }

  runtime::InvokeResponse close(const CommandCall& call) {
    std::vector<std::shared_ptr<Pool>> closing;
    if (const Json* db = call.optional("db")) {
      if (!db->is_string()) throw BridgeError("invalid args for command close: db must be a string");
      const std::string id = db->get<std::string>();
      std::lock_guard lock(mutex_);
      auto it = pools_.find(id);
      if (it == pools_.end()) throw BridgeError("database " + id + " not loaded");
      closing.push_back(std::move(it->second));
      pools_.erase(it);
    } else {
      std::lock_guard lock(mutex_);
      for (auto& [id, pool] : pools_) closing.push_back(std::move(pool));
      pools_.clear();
    }
    for (const auto& pool : closing) pool->retire(kRetireGrace);
    return runtime::jsonReply(Json(true));
  }

  /// Every pool that still exists: the loaded ones, and closed or replaced ones whose
  /// statements still run.
  std::vector<std::shared_ptr<Pool>> livePools() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Pool>> live;
    for (const auto& weak : every_) {
      if (auto pool = weak.lock()) live.push_back(std::move(pool));
    }
    return live;
  }

  /// The statement text. SQLite reads statement text only up to a NUL, so text holding one
  /// would not run as sent: it is refused.
  static std::string queryOf(const CommandCall& call) {
    std::string query = call.string("query");
    if (query.find('\0') != std::string::npos) {
      throw BridgeError("invalid args for command " + std::string(call.command()) +
                        ": query must not contain a NUL character");
    }
    return query;
  }

  std::shared_ptr<Pool> poolOf(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = pools_.find(id);
    if (it == pools_.end()) throw BridgeError("database " + id + " not loaded");
    return it->second;
  }

  static Json valuesOf(const CommandCall& call) {
    const Json* values = call.optional("values");
    if (values == nullptr) return Json::array();
    if (!values->is_array()) {
      throw BridgeError("invalid args for command " + std::string(call.command()) + ": values must be a list");
    }
    return *values;
  }

  /// The file an identifier names: "sqlite:<file>" inside the configuration folder,
  /// which is created when missing. A file part that would leave the folder is refused.
  std::filesystem::path fileFor(const std::string& id) const {
    if (!std::string_view(id).starts_with(kSqliteScheme)) {
      throw BridgeError("unsupported database identifier " + id + ": only sqlite: databases can be loaded");
    }
    const std::string name = id.substr(kSqliteScheme.size());
    const bool leaves = name.empty() || name == "." || name == ".." ||
                        name.find_first_of("/\\") != std::string::npos ||
                        (name.size() >= 2 && name[1] == ':') || name.find('\0') != std::string::npos;
    if (leaves) {
      throw BridgeError("invalid database identifier " + id +
                        ": the name must be a plain file name inside the app config folder");
    }
    const auto folder = runtime::appConfigFolder(identifier_);
    if (!folder) throw BridgeError("No App config path was found!");
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec || !std::filesystem::is_directory(*folder, ec)) throw BridgeError("Couldn't create app config dir");
    return *folder / name;
  }

  SqlBridgeOptions options_;
  std::string identifier_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
  std::vector<std::weak_ptr<Pool>> every_;
};

}  // namespace

std::shared_ptr<runtime::Bridge> makeSqlBridge(SqlBridgeOptions options) {
  return std::make_shared<SqlBridge>(options);
}

}  // namespace tazu::bridges
