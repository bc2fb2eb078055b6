/*
 * Builds the JSON text of a result in one byte buffer, row by row, so no tree of the whole result
 * is ever held. The layout is worked out once per statement and then reused for its rows. Each
 * cell is first added to a running estimate, which throws past the limit, and only then converted
 * and appended. The constructor opens the list and finishing closes it, so no rows give "[]".
 */
#include "bridges/sql_reply.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {

using RowJson = nlohmann::ordered_json;

// Invalid UTF-8 is replaced rather than thrown on, so a badly encoded text value cannot fail the
// reply.
std::string dump(const RowJson& value) { return value.dump(-1, ' ', false, RowJson::error_handler_t::replace); }

/// About how many bytes a value adds to the text, told without converting it.
std::size_t cellSize(const sqlite::Statement& statement, int column) {
  switch (statement.columnType(column)) {
    case SQLITE_TEXT:
      return statement.columnBytes(column) + 8;
    case SQLITE_BLOB:
      // Three bytes of 255 count as 20, while "[255,255,255]" takes 13.
      return statement.columnBytes(column) * 4 + 8;  // up to "255," per byte
    default:
      return 24;
  }
}

}  // namespace

SqlReplyWriter::SqlReplyWriter(std::size_t limit) : limit_(limit) { text_.push_back('['); }

// For columns a, b, a the layout is a with index 2, then b with index 1.
SqlReplyWriter::Layout SqlReplyWriter::layout(const sqlite::Statement& statement) {
  Layout columns;
  for (int c = 0; c < statement.columnCount(); ++c) {
    std::string name(statement.columnName(c));
    auto same = std::find_if(columns.begin(), columns.end(), [&](const auto& column) { return column.first == name; });
    if (same != columns.end()) {
      same->second = c;
    } else {
      columns.emplace_back(std::move(name), c);
    }
  }
  // Names are escaped only after the comparison above, and once here instead of in every row.
  for (auto& column : columns) column.first = dump(RowJson(column.first));
  return columns;
}

void SqlReplyWriter::addRow(const sqlite::Statement& statement, const Layout& columns) {
  // The row count runs on across statements, so the rows of several statements in one query form a
  // single list.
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

std::vector<std::uint8_t> SqlReplyWriter::finish() && {
  text_.push_back(']');
  return std::move(text_);
}

// The sum covers the whole reply, names included, and never goes down.
void SqlReplyWriter::count(std::size_t bytes) {
  counted_ += bytes;
  // An endless or huge result would take all memory before it could be sent.
  if (counted_ > limit_) {
    throw runtime::BridgeError("the result of select is larger than " + std::to_string(limit_ >> 20) + " MiB");
  }
}

void SqlReplyWriter::addValue(const sqlite::Statement& statement, int column) {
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
        // A byte has at most three digits; to_chars adds no terminator, so its end pointer bounds
        // the copy.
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

void SqlReplyWriter::append(std::string_view text) { text_.insert(text_.end(), text.begin(), text.end()); }

}  // namespace tazu::bridges
