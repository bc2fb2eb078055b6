#include "bridges/sql_bridge.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "bridges/database_name.hpp"
#include "bridges/sql_pool.hpp"
#include "bridges/sql_reply.hpp"
#include "bridges/sqlite.hpp"
#include "runtime/folders.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
using runtime::CommandCall;
using Json = nlohmann::json;

constexpr std::string_view kSqliteScheme = "sqlite:";
/// How long the statements of a closed or replaced database may still run before they are interrupted.
constexpr auto kRetireGrace = std::chrono::seconds(2);

[[noreturn]] void databaseError(const sqlite::Error& e) {
  throw BridgeError(std::string("error returned from database: ") + e.what());
}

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

struct RunResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

/// Runs every statement of `query` with the values bound; writes the rows to `reply`
/// when it is given.
RunResult run(sqlite::Database& db, std::string_view query, const Json& values, SqlReplyWriter* reply) {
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
    SqlReplyWriter::Layout columns;
    bool laidOut = false;
    while (statement.step()) {
      if (reply == nullptr) continue;
      if (!std::exchange(laidOut, true)) columns = SqlReplyWriter::layout(statement);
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
    return runtime::WaitLimit{kSqlConnectionWait, kSqlConnectionWaitExpired};
  }

  /// Every running statement ends as interrupted, and calls waiting for a connection end.
  void interrupt() override {
    stopping_->store(true);
    for (const auto& pool : livePools()) pool->wake();
  }

  void shutdown() override {
    std::map<std::string, std::shared_ptr<SqlPool>> closing;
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
    auto pool = std::make_shared<SqlPool>(file, options_.connectionsPerDatabase, options_.maxReplyBytes, stopping_);
    withDatabaseErrors([&] { pool->open(); });
    std::shared_ptr<SqlPool> replaced;
    {
      std::lock_guard lock(mutex_);
      replaced = std::exchange(pools_[id], pool);
      std::erase_if(every_, [](const std::weak_ptr<SqlPool>& p) { return p.expired(); });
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
      auto lease = pool->acquire(call.request().received + kSqlConnectionWait);
      return run(lease.db(), query, values, nullptr);
    });
    return runtime::jsonReply(Json::array({result.rowsAffected, result.lastInsertId}));
  }

  runtime::InvokeResponse select(const CommandCall& call) {
    auto pool = poolOf(call.string("db"));
    const std::string query = queryOf(call);
    const Json values = valuesOf(call);
    SqlReplyWriter reply(options_.maxReplyBytes);
    withDatabaseErrors([&] {
      auto lease = pool->acquire(call.request().received + kSqlConnectionWait);
      run(lease.db(), query, values, &reply);
    });
    runtime::InvokeResponse response;
    response.body = std::move(reply).finish();
    return response;
  }

  runtime::InvokeResponse close(const CommandCall& call) {
    std::vector<std::shared_ptr<SqlPool>> closing;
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
  std::vector<std::shared_ptr<SqlPool>> livePools() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SqlPool>> live;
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

  std::shared_ptr<SqlPool> poolOf(const std::string& id) {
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
  /// which is created when missing. A file part that would leave the folder or name a
  /// Windows device is refused (isPlainDatabaseName).
  std::filesystem::path fileFor(const std::string& id) const {
    if (!std::string_view(id).starts_with(kSqliteScheme)) {
      throw BridgeError("unsupported database identifier " + id + ": only sqlite: databases can be loaded");
    }
    const std::string name = id.substr(kSqliteScheme.size());
    if (!isPlainDatabaseName(name)) {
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
  std::map<std::string, std::shared_ptr<SqlPool>> pools_;
  std::vector<std::weak_ptr<SqlPool>> every_;
};

}  // namespace

std::shared_ptr<runtime::Bridge> makeSqlBridge(SqlBridgeOptions options) {
  return std::make_shared<SqlBridge>(options);
}

}  // namespace tazu::bridges
