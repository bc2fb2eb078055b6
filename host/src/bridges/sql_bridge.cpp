#include "bridges/sql_bridge.hpp"

#include <algorithm>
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
#include <utility>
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
  /// `maxValueBytes`: the largest TEXT or BLOB value a statement may make.
  Pool(std::filesystem::path file, std::size_t limit, std::size_t maxValueBytes,
       std::shared_ptr<const std::atomic<bool>> stopping)
      : file_(std::move(file)),
        limit_(limit == 0 ? 1 : limit),
        maxValueBytes_(static_cast<int>(std::min<std::size_t>(maxValueBytes, std::numeric_limits<int>::max()))),
        stopping_(std::move(stopping)) {}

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
      empty = pages.step() && pages.columnInt64(0) == 0;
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
    db->setLengthLimit(maxValueBytes_);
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
  int maxValueBytes_;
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

/// The rows of a select, written as the reply's JSON text while they are read: a list
/// of objects from column name to value (a BLOB as a list of byte values), as
/// nlohmann::ordered_json would give it. Each value is counted before it is converted,
/// so a reply past the limit fails before its memory is taken.
class ReplyText {
 public:
  explicit ReplyText(std::size_t limit) : limit_(limit) { text_.push_back('['); }

  /// The columns of the statement's rows in the order they are written: each name once,
  /// where it first appears, with the value of its last column (as an object that is
  /// assigned the same key twice keeps).
  static std::vector<std::pair<std::string, int>> layout(const sqlite::Statement& statement) {
    std::vector<std::pair<std::string, int>> columns;
    for (int c = 0; c < statement.columnCount(); ++c) {
      std::string name(statement.columnName(c));
      auto same = std::find_if(columns.begin(), columns.end(), [&](const auto& column) { return column.first == name; });
      if (same != columns.end()) {
        same->second = c;
      } else {
        columns.emplace_back(std::move(name), c);
      }
    }
    for (auto& column : columns) column.first = dump(RowJson(column.first));
    return columns;
  }

  void addRow(const sqlite::Statement& statement, const std::vector<std::pair<std::string, int>>& columns) {
    if (rows_++ > 0) text_.push_back(',');
    text_.push_back('{');
    bool first = true;
    for (const auto& [name, column] : columns) {
      count(name.size() + cellSize(statement, column));
      if (!first) text_.push_back(',');
      first = false;
      append(name);
      text_.push_back(':');
      addValue(statement, column);
    }
    text_.push_back('}');
  }

  std::vector<std::uint8_t> finish() && {
    text_.push_back(']');
    return std::move(text_);
  }

 private:
  static std::string dump(const RowJson& value) {
    return value.dump(-1, ' ', false, RowJson::error_handler_t::replace);
  }

  /// About how many bytes a value adds to the text, told without converting it.
  static std::size_t cellSize(const sqlite::Statement& statement, int column) {
    switch (statement.columnType(column)) {
      case SQLITE_TEXT:
        return statement.columnBytes(column) + 8;
      case SQLITE_BLOB:
        return statement.columnBytes(column) * 4 + 8;  // up to "255," per byte
      default:
        return 24;
    }
  }

  void count(std::size_t bytes) {
    counted_ += bytes;
    // An endless or huge result would take all memory before it could be sent.
    if (counted_ > limit_) {
      throw BridgeError("the result of select is larger than " + std::to_string(limit_ >> 20) + " MiB");
    }
  }

  void addValue(const sqlite::Statement& statement, int column) {
    switch (statement.columnType(column)) {
      case SQLITE_INTEGER:
        append(dump(RowJson(statement.columnInt64(column))));
        return;
      case SQLITE_FLOAT:
        append(dump(RowJson(statement.columnDouble(column))));
        return;
      case SQLITE_TEXT:
        append(dump(RowJson(std::string(statement.columnText(column)))));
        return;
      case SQLITE_BLOB: {
        text_.push_back('[');
        bool first = true;
        char digits[4];
        for (const std::uint8_t byte : statement.columnBlob(column)) {
          if (!first) text_.push_back(',');
          first = false;
          const auto end = std::to_chars(digits, digits + sizeof digits, byte).ptr;
          text_.insert(text_.end(), digits, end);
        }
        text_.push_back(']');
        return;
      }
      default:
        append("null");
    }
  }

  void append(std::string_view text) { text_.insert(text_.end(), text.begin(), text.end()); }

  std::size_t limit_;
  std::size_t counted_ = 0;
  std::size_t rows_ = 0;
  std::vector<std::uint8_t> text_;
};

struct RunResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

/// Runs every statement of `query` with the values bound; writes the rows to `reply`
/// when it is given.
RunResult run(sqlite::Database& db, std::string_view query, const Json& values, ReplyText* reply) {
  RunResult result;
  std::string_view rest = query;
  while (!rest.empty()) {
    std::string_view tail;
    sqlite::Statement statement(db, rest, &tail);
    // SQLite reads no further than a NUL: text it did not take in ends the run.
    if (tail.size() >= rest.size()) break;
    rest = tail;
    if (statement.empty()) continue;
    bindValues(statement, values);
    const auto before = db.totalChanges();
    std::vector<std::pair<std::string, int>> columns;
    bool laidOut = false;
    while (statement.step()) {
      if (reply == nullptr) continue;
      if (!std::exchange(laidOut, true)) columns = ReplyText::layout(statement);
      reply->addRow(statement, columns);
    }
    if (db.totalChanges() != before) result.rowsAffected += db.changes();
  }
  result.lastInsertId = db.lastInsertRowId();
  return result;
}

/// Runs `work`, turning a refusal by SQLite into the bridge's error text.
template <typename Work>
auto withDatabaseErrors(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const sqlite::Error& e) {
    databaseError(e);
  }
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
    // A value larger than a reply may be could never be answered: SQLite refuses to make
    // it, rather than fill memory with it (zeroblob(1e9) would take 1 GB before any check).
    auto pool = std::make_shared<Pool>(file, options_.connectionsPerDatabase, options_.maxReplyBytes, stopping_);
    withDatabaseErrors([&] { pool->open(); });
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
    const RunResult result = withDatabaseErrors([&] {
      auto lease = pool->acquire(call.request().received + kConnectionWait);
      return run(lease.db(), query, values, nullptr);
    });
    return runtime::jsonReply(Json::array({result.rowsAffected, result.lastInsertId}));
  }

  runtime::InvokeResponse select(const CommandCall& call) {
    auto pool = poolOf(call.string("db"));
    const std::string query = queryOf(call);
    const Json values = valuesOf(call);
    ReplyText reply(options_.maxReplyBytes);
    withDatabaseErrors([&] {
      auto lease = pool->acquire(call.request().received + kConnectionWait);
      run(lease.db(), query, values, &reply);
    });
    runtime::InvokeResponse response;
    response.body = std::move(reply).finish();
    return response;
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
