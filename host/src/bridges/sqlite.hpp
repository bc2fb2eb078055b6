#pragma once
// Thin RAII over the SQLite C API: a Database closes itself, a Statement finalizes itself.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tazu::bridges::sqlite {

/// A refusal by SQLite, with its (extended) result code and message.
class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message);
  int code() const { return code_; }
  /// SQLite's own message, without the code.
  const std::string& message() const { return message_; }

 private:
  int code_;
  std::string message_;
};

class Database {
 public:
  /// Opens (and, with `create`, creates) the file; throws Error.
  Database(const std::string& path, bool create);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* handle() const { return db_; }
  /// Runs statements without values or results; throws Error.
  void exec(const std::string& sql);
  void setBusyTimeout(int milliseconds);
  /// The largest TEXT or BLOB value a statement may make, in bytes; a larger one fails the
  /// statement as too big before its memory is taken.
  void setLengthLimit(int bytes);
  /// Makes the connection fit for statements written by someone else (the page): no
  /// extension loading, no FTS3 tokenizer pointers, defensive mode, schema functions
  /// untrusted, and an authorizer that refuses the functions `fts3_tokenizer` and
  /// `load_extension`, every ATTACH (and so VACUUM INTO) of a named file, setting
  /// `trusted_schema`, and the process-wide `temp_store_directory` and
  /// `data_store_directory`. Refused
  /// statements fail with SQLite's own "not authorized" texts. Throws Error.
  void restrictToUntrustedSql();
  /// Calls `stop` every `instructions` virtual-machine steps of a running statement; when
  /// it answers true the statement ends as interrupted. `stop` must outlive the connection.
  void setInterruptCheck(int instructions, int (*stop)(void*), void* context);
  std::int64_t lastInsertRowId() const;
  /// Rows changed by the last finished INSERT, UPDATE or DELETE of this connection.
  std::int64_t changes() const;
  /// Rows changed by every statement since the connection opened.
  std::int64_t totalChanges() const;
  /// Throws Error carrying the connection's current code and message.
  [[noreturn]] void fail() const;
  [[noreturn]] void fail(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  /// Prepares the first statement of `sql`; `tail` receives what follows it. An empty
  /// or comment-only text gives a statement with no handle (see empty()).
  Statement(const Database& db, std::string_view sql, std::string_view* tail = nullptr);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool empty() const { return stmt_ == nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }

  int parameterCount() const;
  /// The name of a parameter ("$1", ":a", "?3"), or empty for an anonymous "?".
  std::string_view parameterName(int index) const;
  void bindNull(int index);
  void bindText(int index, std::string_view text);
  void bindDouble(int index, double value);

  /// Steps once: true when a row is ready, false when done; throws Error.
  bool step();

  int columnCount() const;
  std::string_view columnName(int index) const;
  int columnType(int index) const;
  /// The value of a column of the current row, converted as SQLite converts it. The text
  /// and the bytes stay valid until the next step or conversion of that column.
  std::int64_t columnInt64(int index) const;
  double columnDouble(int index) const;
  std::string_view columnText(int index) const;
  std::span<const std::uint8_t> columnBlob(int index) const;
  /// The size of a TEXT or BLOB value in bytes, without copying or expanding it.
  std::size_t columnBytes(int index) const;

 private:
  void check(int rc) const;

  const Database* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tazu::bridges::sqlite
