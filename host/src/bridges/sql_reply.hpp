#pragma once
// The reply of the SQL bridge's select: the rows written as JSON text while they are read.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bridges/sqlite.hpp"

namespace tazu::bridges {

/// A list of objects from column name to value (a BLOB as a list of byte values), as
/// nlohmann::ordered_json would write it. Each value is counted before it is converted,
/// so a reply past the limit fails (runtime::BridgeError) before its memory is taken.
class SqlReplyWriter {
 public:
  /// The columns of a row in the order they are written: each name (as JSON text) once,
  /// with the index of the column whose value it takes.
  using Layout = std::vector<std::pair<std::string, int>>;

  explicit SqlReplyWriter(std::size_t limit);

  /// The columns of the statement's rows: each name once, where it first appears, with
  /// the value of its last column (as an object that is assigned the same key twice keeps).
  static Layout layout(const sqlite::Statement& statement);

  /// Writes the statement's current row.
  void addRow(const sqlite::Statement& statement, const Layout& columns);

  /// The whole text, the list closed.
  std::vector<std::uint8_t> finish() &&;

 private:
  void count(std::size_t bytes);
  void addValue(const sqlite::Statement& statement, int column);
  void append(std::string_view text);

  std::size_t limit_;
  std::size_t counted_ = 0;
  std::size_t rows_ = 0;
  std::vector<std::uint8_t> text_;
};

}  // namespace tazu::bridges
