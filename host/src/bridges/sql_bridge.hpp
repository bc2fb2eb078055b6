#pragma once
// The SQL bridge ("sql"): load, execute, select and close over SQLite files in the
// program's configuration folder.
//
//   load    {db: "sqlite:<file>"}                 -> the identifier
//   execute {db, query, values?}                  -> [rowsAffected, lastInsertId]
//   select  {db, query, values?}                  -> [{column: value, ...}, ...]
//   close   {db?}                                 -> true (no db: closes every database)
//
// Values bind by the number of their placeholder ("$1" takes values[0]): null as
// NULL, text as TEXT, every number as REAL, anything else as its JSON text. Selected
// values convert by the storage class of the value, not the declared column type.
// Each identifier has one open database: a small pool of connections to its file
// (sql_pool.hpp), so overlapping statements run side by side. Every connection enforces
// foreign keys and waits up to 5 seconds for a lock. The name after "sqlite:" must be a
// plain file name that is no Windows device name (database_name.hpp).
//
// The statements come from the page, so each connection is set up for SQL written by
// someone else (see sqlite::Database::restrictToUntrustedSql): no native function
// pointers, no extensions, no other files. A statement text holding a NUL is refused.
// A call waits at most 5 seconds for a free connection, then fails as busy. Closing or
// replacing a database gives its running statements 2 seconds, then interrupts them;
// when the host shuts down, every statement still running is interrupted. A select
// whose rows would make a reply larger than 256 MiB fails rather than take all memory:
// its size is counted value by value before each is converted (sql_reply.hpp), and no statement may
// make a single TEXT or BLOB value larger than that ("string or blob too big").

#include <cstddef>
#include <memory>

#include "runtime/bridge.hpp"

namespace tazu::bridges {

struct SqlBridgeOptions {
  /// Connections per open database.
  std::size_t connectionsPerDatabase = 4;
  /// The largest reply a select gives, as JSON text (about); past it the select fails.
  /// Also the largest TEXT or BLOB value a statement may make.
  std::size_t maxReplyBytes = std::size_t{256} << 20;
};

std::shared_ptr<runtime::Bridge> makeSqlBridge(SqlBridgeOptions options = {});

}  // namespace tazu::bridges
