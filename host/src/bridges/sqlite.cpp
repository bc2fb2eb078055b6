/*
 * Opens SQLite connections and runs prepared statements on them, throwing Error when opening,
 * preparing, binding or stepping fails. A Statement keeps a pointer to the Database it was
 * prepared on and reports failures through it, so that Database must stay at its address for as
 * long as the Statement is used. Values are bound first, then step() is called, and the columns
 * are read only after it has answered true. A connection meant for someone else's SQL is
 * restricted after opening and before the first such statement is prepared.
 */
#include "bridges/sqlite.hpp"

#include <strings.h>

#include <utility>

namespace tazu::bridges::sqlite {

// what() carries the code in front, as in "(code: 14) unable to open database file", while
// message_ keeps the bare text for callers that show the code in their own way.
Error::Error(int code, const std::string& message)
    : std::runtime_error("(code: " + std::to_string(code) + ") " + message), code_(code), message_(message) {}

Database::Database(const std::string& path, bool create) {
  // NOMUTEX leaves the connection without a lock of its own, so two threads must not use it at the
  // same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle that holds the details, and none only when there
    // was no memory for it. The text and the code are both taken before the close, which ends the
    // handle.
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int code = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
    // The destructor does not run when a constructor throws, so the handle is released here;
    // closing a null handle does nothing.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw Error(code, message);
  }
  // From here on results carry the extended code, such as 2067 for a broken UNIQUE constraint
  // instead of the general 19.
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() {
  // With close_v2 a connection that still has statements lives on until the last of them is
  // finalized, so a Statement may be destroyed after its Database.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// The source is left without a handle, so its destructor closes nothing. Statements prepared
// before the move still point at the source object, so a Database should be moved before any are
// made.
Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  // Without this test a self-assignment would close the very handle it is meant to keep.
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Database::exec(const std::string& sql) {
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

void Database::setBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

void Database::setLengthLimit(int bytes) { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, bytes); }

namespace {

/// Refuses what would let a statement reach native code or another file.
int untrustedSqlAuthorizer(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_FUNCTION:
      // fts3_tokenizer hands out and takes tokenizer addresses; load_extension runs a library.
      if (second != nullptr &&
          (strcasecmp(second, "fts3_tokenizer") == 0 || strcasecmp(second, "load_extension") == 0)) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    case SQLITE_PRAGMA:
      if (first == nullptr) return SQLITE_OK;
      // Reading the setting is fine; turning schema trust back on is not.
      if (second != nullptr && strcasecmp(first, "trusted_schema") == 0) return SQLITE_DENY;
      // The folders of temporary and data files are settings of the whole process (and
      // deprecated): neither read nor set.
      if (strcasecmp(first, "temp_store_directory") == 0 || strcasecmp(first, "data_store_directory") == 0) {
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    // A null file name is refused too, since nothing then shows what would be attached.
    case SQLITE_ATTACH:
      // VACUUM attaches an unnamed temporary database for its copy, and VACUUM INTO the named
      // target: only the unnamed one, which no file name reaches, is let through.
      return first != nullptr && first[0] == '\0' ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

// The settings belong to this one connection, so each new connection needs its own call. When a
// step throws, the settings made before it stay in force but the authorizer is not yet installed,
// so the connection must not be used for such statements.
void Database::restrictToUntrustedSql() {
  struct Setting {
    int option;
    int value;
  };
  constexpr Setting settings[] = {
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
  };
  for (const Setting& setting : settings) {
    // Neither 0 nor 1, so an option that leaves `now` untouched fails the comparison below.
    int now = -1;
    const int rc = sqlite3_db_config(db_, setting.option, setting.value, &now);
    if (rc != SQLITE_OK) fail(rc);
    if (now != setting.value) throw Error(SQLITE_ERROR, "the connection did not take a safety setting");
  }
  const int rc = sqlite3_set_authorizer(db_, untrustedSqlAuthorizer, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

// A connection has one such handler: a later call replaces the earlier one, and a count below 1
// switches it off. An interrupted statement surfaces as an Error from Statement::step. `context`
// is handed to `stop` as it is and must live as long.
void Database::setInterruptCheck(int instructions, int (*stop)(void*), void* context) {
  sqlite3_progress_handler(db_, instructions, stop, context);
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

std::int64_t Database::totalChanges() const { return sqlite3_total_changes64(db_); }

void Database::fail() const { throw Error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

void Database::fail(int code) const {
  // The connection's code is the extended form of `code` when it belongs to the same failure.
  int extended = sqlite3_extended_errcode(db_);
  // With code 19 and a connection code of 2067, 2067 & 0xff is 19, so the more exact 2067 is
  // thrown. If the connection reports 0 for a failure with code 21, the low bytes differ and 21 is
  // kept.
  throw Error((extended & 0xff) == (code & 0xff) ? extended : code, sqlite3_errmsg(db_));
}

Statement::Statement(const Database& db, std::string_view sql, std::string_view* tail) : db_(&db) {
  // Cleared first, so that an empty text, or a prepare that throws, leaves no old remainder
  // behind.
  if (tail != nullptr) *tail = {};
  if (sql.empty()) return;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &rest);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    db.fail(rc);
  }
  // For "SELECT 1; SELECT 2" the tail is " SELECT 2", so a script runs by preparing the tail again
  // until it is empty. The tail is a view into the caller's text, not a copy.
  if (tail != nullptr) *tail = sql.substr(static_cast<std::size_t>(rest - sql.data()));
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) db_->fail(rc);
}

// This is the largest parameter index, so a lone "?5" gives 5. Parameters count from 1, columns
// from 0.
int Statement::parameterCount() const { return sqlite3_bind_parameter_count(stmt_); }

std::string_view Statement::parameterName(int index) const {
  const char* name = sqlite3_bind_parameter_name(stmt_, index);
  return name == nullptr ? std::string_view{} : std::string_view{name};
}

void Statement::bindNull(int index) { check(sqlite3_bind_null(stmt_, index)); }

void Statement::bindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away right after
  // the call.
  check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindDouble(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->fail(rc);
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::columnName(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name == nullptr ? std::string_view{} : std::string_view{name};
}

int Statement::columnType(int index) const { return sqlite3_column_type(stmt_, index); }

std::int64_t Statement::columnInt64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::columnDouble(int index) const { return sqlite3_column_double(stmt_, index); }

// The text is fetched before its size, because fetching may convert the value and the size must be
// that of the converted text: the integer 123 gives "123" and 3 bytes. NULL gives an empty view
// just as an empty text does; columnType, asked before any conversion, tells them apart.
std::string_view Statement::columnText(int index) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return text == nullptr ? std::string_view{} : std::string_view(text, columnBytes(index));
}

// SQLite gives a null pointer for a zero-length BLOB as well as for NULL, so both come out as an
// empty span.
std::span<const std::uint8_t> Statement::columnBlob(int index) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  return bytes == nullptr ? std::span<const std::uint8_t>{} : std::span<const std::uint8_t>(bytes, columnBytes(index));
}

std::size_t Statement::columnBytes(int index) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
}

}  // namespace tazu::bridges::sqlite
