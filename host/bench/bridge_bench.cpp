// Figures for the bridge call path:
//  - selecting 2,000 annotation rows through the whole call path (JSON arguments,
//    permission check, task runtime, SQLite, JSON reply, back on the main thread),
//    beside the same select and JSON encoding in plain C++ (goal: within 2x);
//  - calls per second of a trivial command (plugin:app|version), one at a time and
//    with many in flight.
// Runs in a temporary configuration folder; prints figures, asserts nothing.

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridges/dialog_bridge.hpp"
#include "bridges/fs_bridge.hpp"
#include "bridges/sql_bridge.hpp"
#include "bridges/sqlite.hpp"
#include "context/app_context.hpp"
#include "runtime/folders.hpp"
#include "runtime/host.hpp"
#include "testing/queued_main_thread.hpp"
#include "testing/scripted_dialogs.hpp"
#include "testing/test_system.hpp"

namespace {

using namespace tazu;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 2000;
constexpr const char* kPath = "/home/user/Documents/paper.pdf";
// SQLite treats $1 as a named parameter. As the first one in the statement it gets index 1, which
// is why plainSelect can bind the path by number.
constexpr const char* kSelect =
    "SELECT id, filePath, page, type, color, note, rects, selectedText, region, stroke, opacity, createdAt, updatedAt\n"
    "FROM annotations WHERE filePath = $1 ORDER BY page, createdAt";

class NoEvents final : public runtime::EventSink {
 public:
  void emit(const std::string&, const std::string&) override {}
};

// Holds one host with the three bridges and a main thread that is pumped by hand. The host is
// declared last and so destroyed first, while the main thread it was built with still exists.
struct Bench {
  std::shared_ptr<runtime::QueuedMainThread> main = std::make_shared<runtime::QueuedMainThread>();
  std::unique_ptr<runtime::Host> host;

  Bench() {
    runtime::HostBuilder builder;
    builder.registerBridge(bridges::makeDialogBridge());
    builder.registerBridge(bridges::makeFsBridge());
    builder.registerBridge(bridges::makeSqlBridge());
    auto app = std::make_shared<const context::AppContext>(context::buildAppContext(context::EmbeddedAssetTable{}));
    host = std::move(builder).build(app, {main, std::make_shared<runtime::ScriptedDialogPresenter>(),
                                          std::make_shared<NoEvents>()},
                                    {.bridgeEndpoint = "bench://bridge/"});
  }

  // Builds what a page would send: the arguments as JSON bytes, with the host's own invoke key and
  // the window and web view label "main". It runs for each call, so encoding the arguments is part
  // of the measured time.
  runtime::InvokeRequest request(const std::string& command, const Json& args) const {
    runtime::InvokeRequest r;
    r.command = command;
    r.invokeKey = host->invokeKey();
    r.windowLabel = "main";
    r.webviewLabel = "main";
    const std::string text = args.dump();
    r.body.assign(text.begin(), text.end());
    return r;
  }

  // Turns the asynchronous handle into a blocking call: the callback stores the reply in a local,
  // and runUntil works the main-thread queue until it is there or a minute has passed. An error
  // reply or a timeout ends the whole process, so callers get only Ok replies and no figure
  // includes a failed call.
  runtime::InvokeResponse call(const std::string& command, const Json& args) {
    std::optional<runtime::InvokeResponse> reply;
    host->handle(request(command, args), [&](runtime::InvokeResponse response) { reply = std::move(response); });
    main->runUntil([&] { return reply.has_value(); }, std::chrono::minutes(1));
    if (!reply || reply->status != runtime::InvokeResponse::Status::Ok) {
      std::fprintf(stderr, "%s failed: %s\n", command.c_str(),
                   reply ? std::string(reply->body.begin(), reply->body.end()).c_str() : "no answer");
      std::exit(1);
    }
    return std::move(*reply);
  }
};

/// The store's table with 2,000 marks of one file (and as many of another), written
/// straight to the file the bridge loaded.
void fill(Bench& bench, const std::filesystem::path& file) {
  bench.call("plugin:sql|load", {{"db", "sqlite:tazu.db"}});
  bridges::sqlite::Database db(file.string(), false);
  // The table is created without IF NOT EXISTS, so SQLite rejects a second fill of the same file.
  // The closing BEGIN stays open until the COMMIT after the loops, which puts all 4,000 inserts in
  // one transaction instead of paying for a commit per row.
  db.exec(
      "CREATE TABLE annotations (id TEXT PRIMARY KEY, filePath TEXT NOT NULL, page INTEGER NOT NULL, "
      "type TEXT NOT NULL DEFAULT 'highlight', color TEXT NOT NULL DEFAULT '#E8A547', "
      "note TEXT NOT NULL DEFAULT '', rects TEXT, selectedText TEXT, region TEXT, stroke TEXT, "
      "createdAt TEXT NOT NULL, updatedAt TEXT NOT NULL, opacity REAL);"
      "CREATE INDEX idx_annotations_file ON annotations(filePath);"
      "BEGIN");
  // ?10 appears twice, so one bound value fills both createdAt and updatedAt.
  bridges::sqlite::Statement insert(
      db,
      "INSERT INTO annotations (id, filePath, page, type, color, note, rects, selectedText, region, stroke, "
      "opacity, createdAt, updatedAt) VALUES (?1, ?2, ?3, ?4, '#E8A547', ?5, ?6, ?7, NULL, ?8, ?9, ?10, ?10)");
  for (int copy = 0; copy < 2; ++copy) {
    for (int i = 0; i < kRows; ++i) {
      char id[64];
      // The copy number in the last group keeps the primary keys of the two files apart: i = 5 in
      // copy 1 gives 00000005-1b2c-4d3e-8f40-000000000001.
      std::snprintf(id, sizeof id, "%08x-1b2c-4d3e-8f40-%012d", i, copy);
      // Every third row is a drawing (i = 1, 4, 7 and so on), which makes 667 of the 2,000 rows
      // per file; the other 1,333 are highlights.
      const bool ink = i % 3 == 1;
      // SQLite refuses to bind to a statement that has been stepped and not reset, so this must
      // come before the binds.
      sqlite3_reset(insert.handle());
      insert.bindText(1, id);
      insert.bindText(2, copy == 0 ? kPath : "/home/user/other.pdf");
      // Integer division puts 20 marks on a page: i = 0 to 19 fall on page 1 and i = 1999 on page
      // 100. The column's INTEGER affinity stores the double as an integer, so it reads back as
      // SQLITE_INTEGER.
      insert.bindDouble(3, 1 + i / 20);
      insert.bindText(4, ink ? "draw" : "highlight");
      insert.bindText(5, i % 4 == 0 ? "A note with some words about this passage." : "");
      // A reset keeps the old bindings, so each branch must bind null to the columns it leaves
      // out, or they would carry the values of an earlier row.
      if (ink) {
        insert.bindNull(6);
        insert.bindNull(7);
        insert.bindText(8, R"({"points":[{"x":0.1,"y":0.2},{"x":0.11,"y":0.21},{"x":0.12,"y":0.23}],"width":0.0035})");
      } else {
        insert.bindText(6, R"([{"x":0.1123,"y":0.2345,"width":0.4567,"height":0.0189}])");
        insert.bindText(7, "the selected words of the line");
        insert.bindNull(8);
      }
      insert.bindDouble(9, ink ? 0.92 : 0.5);
      insert.bindText(10, "2026-01-02T03:04:05.678Z");
      insert.step();
    }
  }
  db.exec("COMMIT");
}

/// The same select and JSON encoding, straight on SQLite.
std::string plainSelect(bridges::sqlite::Database& db) {
  // The statement is prepared anew on each call, so the plain figure includes SQLite's parsing and
  // planning as well as the stepping.
  bridges::sqlite::Statement statement(db, kSelect);
  statement.bindText(1, kPath);
  // The ordered variant keeps keys in insertion order, here the column order of the select; plain
  // nlohmann::json would sort them by name.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  sqlite3_stmt* s = statement.handle();
  while (statement.step()) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (int c = 0; c < statement.columnCount(); ++c) {
      const std::string name(statement.columnName(c));
      // The type is asked for each value, not once per column, because rects, selectedText and
      // stroke hold text in some rows and NULL in others. An empty note is still SQLITE_TEXT and
      // becomes "", not null.
      switch (sqlite3_column_type(s, c)) {
        case SQLITE_INTEGER: row[name] = sqlite3_column_int64(s, c); break;
        case SQLITE_FLOAT: row[name] = sqlite3_column_double(s, c); break;
        case SQLITE_TEXT:
          row[name] = std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
          break;
        default: row[name] = nullptr;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows.dump();
}

// Returns one duration in milliseconds per run, sorted ascending. Callers rely on that order:
// front() is the minimum, back() the maximum, and median needs it too.
template <typename F>
std::vector<double> timeRuns(int runs, F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto begin = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Needs sorted, non-empty input. With an even count it takes the upper of the two middle values:
// for 50 runs that is index 25, the 26th smallest.
double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

}  // namespace

/// --plain-select: fills the database in the configuration folder the environment names
/// and prints the plain select's median as JSON ({"plainMs": ..., "bytes": ...}); the
/// Windows benchmark (bench/windows-select.mjs) then selects the same rows through the
/// headless harness.
int plainSelectOnly() {
  // Unlike the default run, this leaves the environment as it is and removes nothing, so the
  // filled database stays behind for the other program to read.
  Bench bench;
  const auto folder = runtime::appConfigFolder("com.tazu.app");
  if (!folder) return 1;
  fill(bench, *folder / "tazu.db");
  bridges::sqlite::Database db((*folder / "tazu.db").string(), false);
  std::size_t plainBytes = 0;
  // These untimed runs warm the caches and give the byte count for the output.
  for (int i = 0; i < 5; ++i) plainBytes = plainSelect(db).size();
  const auto plain = timeRuns(50, [&] { plainSelect(db); });
  std::printf("{\"plainMs\": %.4f, \"bytes\": %zu}\n", median(plain), plainBytes);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--plain-select") return plainSelectOnly();
  const std::filesystem::path folder = testing::makeTemporaryFolder("tazu-bench-");
  const testing::ConfigHome home = testing::configHomeUnder(folder);
  // Must happen before Bench is built and the database loaded, so that the configuration folder
  // resolves to the temporary one.
  testing::setEnvironment(home.variable, home.value);
  std::filesystem::create_directories(home.base);

  {
    // The enclosing block closes the host and the direct database connection before the folder is
    // removed at the end.
    Bench bench;
    // Has to name the same file that "sqlite:tazu.db" resolves to in the bridge, or the two
    // selects would read different data.
    const auto file = home.base / "com.tazu.app" / "tazu.db";
    fill(bench, file);
    // The inner braces around kPath make "values" an array of one element, the value for $1.
    const Json args = {{"db", "sqlite:tazu.db"}, {"query", kSelect}, {"values", {kPath}}};
    std::size_t replyBytes = 0;
    for (int i = 0; i < 5; ++i) replyBytes = bench.call("plugin:sql|select", args).body.size();  // warm up
    const auto whole = timeRuns(50, [&] { bench.call("plugin:sql|select", args); });

    bridges::sqlite::Database db(file.string(), false);
    std::size_t plainBytes = 0;
    for (int i = 0; i < 5; ++i) plainBytes = plainSelect(db).size();
    const auto plain = timeRuns(50, [&] { plainSelect(db); });

    std::printf("select %d annotation rows (%zu bytes of JSON; plain C++ %zu bytes), median of 50 runs\n", kRows,
                replyBytes, plainBytes);
    std::printf("  whole call path  %8.3f ms  (min %.3f, max %.3f)\n", median(whole), whole.front(), whole.back());
    std::printf("  plain C++        %8.3f ms  (min %.3f, max %.3f)\n", median(plain), plain.front(), plain.back());
    std::printf("  ratio            %8.2f x   (goal: within 2x)\n", median(whole) / median(plain));

    const Json none = Json::object();
    for (int i = 0; i < 1000; ++i) bench.call("plugin:app|version", none);
    constexpr int kCalls = 20000;
    auto begin = Clock::now();
    for (int i = 0; i < kCalls; ++i) bench.call("plugin:app|version", none);
    // Calls divided by seconds: 20,000 calls in 0.5 s would print as 40,000 calls/s.
    const double sequential = kCalls / std::chrono::duration<double>(Clock::now() - begin).count();

    constexpr int kInFlight = 64;
    int answered = 0;
    int sent = 0;
    begin = Clock::now();
    // Keeps the pipeline full: each answer sends the next request until 20,000 have gone out, so
    // the 64 first sends set how many are under way at once. Near the end answers send nothing
    // more and the number drains to zero. The counters are plain ints, so the replies must run on
    // this thread, inside runUntil.
    std::function<void()> sendOne = [&] {
      ++sent;
      bench.host->handle(bench.request("plugin:app|version", none), [&](runtime::InvokeResponse) {
        ++answered;
        if (sent < kCalls) sendOne();
      });
    };
    for (int i = 0; i < kInFlight; ++i) sendOne();
    bench.main->runUntil([&] { return answered == kCalls; }, std::chrono::minutes(1));
    const double pipelined = kCalls / std::chrono::duration<double>(Clock::now() - begin).count();

    std::printf("trivial command (plugin:app|version), %d calls\n", kCalls);
    std::printf("  one at a time    %8.0f calls/s\n", sequential);
    std::printf("  %d in flight     %8.0f calls/s\n", kInFlight, pipelined);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
