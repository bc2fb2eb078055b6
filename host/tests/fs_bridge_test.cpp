#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <fstream>
#include <future>
#include <sstream>

#include "bridges/fs_bridge.hpp"
#include "host_fixture.hpp"
#include "runtime/resources.hpp"

namespace tazu::testing {
namespace {

class FsBridge : public ::testing::Test {
 protected:
  FsBridge() { fs::create_directories(docs()); }

  fs::path docs() const { return f.home() / "docs"; }

  /// The user picks these files in the open dialog.
  void chooseInOpenDialog(const std::vector<std::string>& paths) {
    f.dialogs->queueOpen(paths);
    f.ok("plugin:dialog|open", {{"options", {{"multiple", true}}}});
  }

  std::optional<runtime::InvokeResponse> readFile(const std::string& path) {
    return f.call("plugin:fs|read_file", {{"path", path}});
  }

  std::optional<runtime::InvokeResponse> writeFile(const std::string& path, const std::string& content,
                                                   std::optional<std::string> options = std::nullopt) {
    std::map<std::string, std::string> headers{{"path", encode(path)}};
    if (options) headers["options"] = *options;
    return f.callRaw("plugin:fs|write_file", bytes(content), headers);
  }

  HostFixture f;
};

TEST_F(FsBridge, OnlyChosenFilesAreAdmitted) {
  const std::string chosen = (docs() / "paper.pdf").string();
  const std::string other = (docs() / "secret.txt").string();
  writeText(chosen, "%PDF-1.7 body");
  writeText(other, "secret");
  // "link" leads to another folder, where "../paper.pdf" is another file.
  fs::create_directories(f.home() / "elsewhere" / "inner");
  writeText(f.home() / "elsewhere" / "paper.pdf", "other paper");
  fs::create_directory_symlink(f.home() / "elsewhere" / "inner", docs() / "link");

  EXPECT_EQ(errorText(readFile(chosen)), "forbidden path: " + chosen);
  chooseInOpenDialog({chosen});

  auto response = readFile(chosen);
  ASSERT_TRUE(response && isOk(*response)) << errorText(response);
  EXPECT_EQ(response->kind, runtime::InvokeResponse::BodyKind::Raw);
  EXPECT_EQ(bodyText(*response), "%PDF-1.7 body");

  // A chosen file is admitted by its exact text only: every other spelling is refused,
  // also those the system would resolve to the same file.
  const std::string home = f.home().string();
  const std::vector<std::string> refused = {
      other,
      chosen + "/../secret.txt",                    // ".." steps out of the chosen file
      (docs() / "." / "paper.pdf" / "..").string(),  // the folder holding it
      docs().string(),
      "docs/paper.pdf",  // not absolute
      "",
      chosen + "/",
      chosen + "/.",
      home + "//docs/paper.pdf",
      home + "/docs/./paper.pdf",
      home + "/docs/link/../paper.pdf",  // the system resolves this to elsewhere/paper.pdf
      chosen + std::string(1, '\0'),
  };
  // (An error text ends at a NUL character.)
  auto forbidden = [](const std::string& path) { return "forbidden path: " + path.substr(0, path.find('\0')); };
  for (const auto& path : refused) EXPECT_EQ(errorText(readFile(path)), forbidden(path)) << path;
  for (const auto& path : refused) {
    EXPECT_EQ(errorText(writeFile(path, "x")), path.empty() ? "missing file path" : forbidden(path)) << path;
  }
  EXPECT_EQ(readText(chosen), "%PDF-1.7 body");
  EXPECT_EQ(readText(f.home() / "elsewhere" / "paper.pdf"), "other paper");
}

TEST_F(FsBridge, AChosenFolderAdmitsOnlyWhatReallyLiesInside) {
  const fs::path folder = docs() / "chosen";
  const fs::path outside = f.home() / "outside";
  fs::create_directories(folder / "sub");
  fs::create_directories(outside);
  writeText(folder / "a.txt", "a");
  writeText(folder / "sub" / "b.txt", "b");
  writeText(outside / "secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", folder / "to-secret.txt");
  fs::create_directory_symlink(outside, folder / "to-outside");
  fs::create_symlink(folder / "sub" / "b.txt", folder / "to-b.txt");
  fs::create_symlink(outside / "not-yet.txt", folder / "dangling.txt");

  f.dialogs->queueOpen(std::vector<std::string>{folder.string()});
  f.ok("plugin:dialog|open", {{"options", {{"directory", true}, {"recursive", true}}}});

  const std::string in = folder.string();
  struct Case {
    std::string path;
    std::optional<std::string> content;  // none: refused
  };
  const std::vector<Case> reads = {
      {in + "/a.txt", "a"},
      {in + "/sub/b.txt", "b"},
      {in + "/sub/../a.txt", "a"},
      {in + "/to-b.txt", "b"},  // a link that stays inside
      {in + "/to-secret.txt", std::nullopt},
      {in + "/to-outside/secret.txt", std::nullopt},
      {in + "/../outside/secret.txt", std::nullopt},
      {in + "/dangling.txt", std::nullopt},
      {in + "x/a.txt", std::nullopt},  // only a longer name, not inside
  };
  for (const auto& c : reads) {
    auto response = readFile(c.path);
    if (c.content) {
      ASSERT_TRUE(response && isOk(*response)) << c.path << ": " << errorText(response);
      EXPECT_EQ(bodyText(*response), *c.content) << c.path;
    } else {
      EXPECT_EQ(errorText(response), "forbidden path: " + c.path);
    }
  }

  // Writing: inside is fine, also a file that does not exist yet; through a link that
  // leaves the folder nothing is written anywhere.
  ASSERT_TRUE(isOk(*writeFile(in + "/sub/new.md", "new")));
  EXPECT_EQ(readText(folder / "sub" / "new.md"), "new");
  for (const std::string& path : {in + "/to-secret.txt", in + "/to-outside/secret.txt", in + "/dangling.txt",
                                 in + "/to-outside/made.txt", in + "/missing/../../outside/made.txt"}) {
    EXPECT_EQ(errorText(writeFile(path, "replaced")), "forbidden path: " + path);
  }
  EXPECT_EQ(readText(outside / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside / "not-yet.txt"));
  EXPECT_FALSE(fs::exists(outside / "made.txt"));

  // A file that appears later under the folder is inside it too.
  writeText(folder / "sub" / "later.txt", "later");
  auto later = readFile(in + "/sub/later.txt");
  EXPECT_TRUE(later && isOk(*later));
}

TEST_F(FsBridge, AFolderChosenWithoutRecursionAdmitsItsDirectEntriesOnly) {
  const fs::path folder = docs() / "flat";
  fs::create_directories(folder / "sub");
  writeText(folder / "a.txt", "a");
  writeText(folder / "sub" / "b.txt", "b");
  f.dialogs->queueOpen(std::vector<std::string>{folder.string()});
  f.ok("plugin:dialog|open", {{"options", {{"directory", true}}}});

  auto direct = readFile((folder / "a.txt").string());
  EXPECT_TRUE(direct && isOk(*direct)) << errorText(direct);
  EXPECT_EQ(f.ok("plugin:fs|read_dir", {{"path", folder.string()}}).size(), 2u);
  const std::string nested = (folder / "sub" / "b.txt").string();
  EXPECT_EQ(errorText(readFile(nested)), "forbidden path: " + nested);
}

TEST_F(FsBridge, ReadingAnswersOnlyForRegularFilesWithinTheLimit) {
  // A FIFO would keep open() waiting for a writer, a link to /dev/zero would be read for
  // ever, and a sparse file of 2 GB would be read whole: each is refused before a byte is read.
  const fs::path fifo = docs() / "fifo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = docs() / "paper.pdf";
  fs::create_symlink("/dev/zero", zero);
  const fs::path sparse = docs() / "sparse.pdf";
  { std::ofstream(sparse).close(); }
  fs::resize_file(sparse, std::uintmax_t{2} << 30);
  const fs::path folder = docs() / "folder.pdf";
  fs::create_directory(folder);
  chooseInOpenDialog({fifo.string(), zero.string(), sparse.string(), folder.string()});

  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fifo, "not a regular file: " + fifo.string()},
      {zero, "not a regular file: " + zero.string()},
      {folder, "not a regular file: " + folder.string()},
      {sparse, "file too large: " + sparse.string() + " holds 2048 MiB; files up to 256 MiB can be read"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorText(readFile(c.path.string())), c.error) << c.path;
    EXPECT_EQ(errorText(f.call("plugin:fs|read_text_file", {{"path", c.path.string()}})), c.error) << c.path;
  }
  // Nobody ever opened the FIFO's other end, and the host still shuts down at once.
  std::future<void> down = std::async(std::launch::async, [&] { f.host->shutdown(); });
  EXPECT_EQ(down.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(FsBridge, WritingRefusesTargetsThatAreNoRegularFiles) {
  const fs::path fifo = docs() / "fifo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path device = docs() / "null.pdf";
  fs::create_symlink("/dev/null", device);
  for (const fs::path& target : {fifo, device}) {
    f.dialogs->queueSave(target.string());
    f.ok("plugin:dialog|save");
    for (const char* options : {"{}", R"({"append":true})"}) {
      EXPECT_EQ(errorText(writeFile(target.string(), "x", options)), "not a regular file: " + target.string())
          << target << options;
    }
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST_F(FsBridge, AChosenFileSwappedForALinkIsRefused) {
  const fs::path outside = f.home() / "outside";
  fs::create_directories(outside);
  const fs::path secret = outside / "secret.txt";
  writeText(secret, "secret");
  const fs::path opened = docs() / "paper.pdf";
  writeText(opened, "paper");
  const fs::path saved = docs() / "export.pdf";  // chosen in the save dialog, not there yet
  const fs::path viaLink = docs() / "shortcut.pdf";
  const fs::path real = docs() / "real.pdf";
  writeText(real, "real");
  fs::create_symlink(real, viaLink);
  chooseInOpenDialog({opened.string(), viaLink.string()});
  f.dialogs->queueSave(saved.string());
  f.ok("plugin:dialog|save");

  // A file chosen through a link is the file the link led to.
  auto read = readFile(viaLink.string());
  ASSERT_TRUE(read && isOk(*read)) << errorText(read);
  EXPECT_EQ(bodyText(*read), "real");
  // Replaced by another regular file (as a save by rename does), it is still the chosen one.
  writeText(docs() / "new.pdf", "paper 2");
  fs::rename(docs() / "new.pdf", opened);
  read = readFile(opened.string());
  ASSERT_TRUE(read && isOk(*read)) << errorText(read);
  EXPECT_EQ(bodyText(*read), "paper 2");

  // Each swapped for a link that leads out of what was chosen.
  fs::remove(opened);
  fs::create_symlink(secret, opened);
  fs::create_symlink(secret, saved);
  fs::remove(viaLink);
  fs::create_symlink(secret, viaLink);
  for (const fs::path& path : {opened, saved, viaLink}) {
    EXPECT_EQ(errorText(readFile(path.string())), "forbidden path: " + path.string()) << path;
    EXPECT_EQ(errorText(writeFile(path.string(), "written")), "forbidden path: " + path.string()) << path;
  }
  EXPECT_EQ(readText(secret), "secret");
  EXPECT_EQ(readText(real), "real");

  // Chosen again, the link is what the user chose now.
  chooseInOpenDialog({opened.string()});
  read = readFile(opened.string());
  ASSERT_TRUE(read && isOk(*read)) << errorText(read);
  EXPECT_EQ(bodyText(*read), "secret");
}

// A local process swaps a folder on the chosen files' path, again and again, with a link to
// another folder that holds files of the same names. Between the scope's check and the
// open the folder may have become the link: each read (whole or by lines) answers the
// chosen file or an error, never the other folder's file, and each write lands in the
// chosen folder or fails.
TEST_F(FsBridge, AFolderSwappedForALinkDuringReadsAndWritesNeverLeadsElsewhere) {
  const fs::path folder = docs() / "papers";
  const fs::path other = f.home() / "other" / "papers";
  const fs::path link = docs() / "swap";
  fs::create_directories(folder);
  fs::create_directories(other);
  writeText(folder / "paper.pdf", "mine");
  writeText(other / "paper.pdf", "other");
  fs::create_directory_symlink(other, link);
  const std::string chosen = (folder / "paper.pdf").string();
  const std::string saved = (folder / "export.pdf").string();
  chooseInOpenDialog({chosen});
  f.dialogs->queueSave(saved);
  f.ok("plugin:dialog|save");

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  int mine = 0;
  int elsewhere = 0;
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  for (int round = 0; round < 40000 && std::chrono::steady_clock::now() < until; ++round) {
    auto read = readFile(chosen);
    if (!read || !isOk(*read)) {
      ++refused;
    } else if (bodyText(*read) == "mine") {
      ++mine;
    } else {
      ++elsewhere;
    }
    if (round % 8 == 0) writeFile(saved, "written");
    if (round % 8 == 4) {
      // The line reader opens the file the same way.
      auto reader = f.call("plugin:fs|read_text_file_lines", {{"path", chosen}});
      if (reader && isOk(*reader)) {
        const Json rid = bodyJson(*reader);
        const Json line = f.ok("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
        if (line != "mine") ++elsewhere;
        f.ok("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
      }
    }
  }
  stop = true;
  swapper.join();
  if (fs::is_symlink(folder)) {
    ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  }

  EXPECT_EQ(elsewhere, 0) << "of " << mine + elsewhere + refused << " reads";
  EXPECT_FALSE(fs::exists(other / "export.pdf"));
  EXPECT_EQ(readText(other / "paper.pdf"), "other");
  // Both ways were taken: the race was run.
  EXPECT_GT(mine, 0);
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(fs::exists(folder / "export.pdf"));
}

TEST_F(FsBridge, ANewStartForgetsTheChosenFiles) {
  const std::string chosen = (docs() / "paper.pdf").string();
  writeText(chosen, "x");
  chooseInOpenDialog({chosen});
  auto first = readFile(chosen);
  EXPECT_TRUE(first && isOk(*first));

  HostFixture restarted;
  EXPECT_EQ(errorText(restarted.call("plugin:fs|read_file", {{"path", chosen}})), "forbidden path: " + chosen);
}

TEST_F(FsBridge, WriteFileTakesThePathFromItsHeader) {
  const std::string target = (docs() / "naïve notes #1.md").string();
  f.dialogs->queueSave(target);
  EXPECT_EQ(f.ok("plugin:dialog|save", {{"options", {{"defaultPath", "notes.md"}}}}), target);

  auto response = writeFile(target, "# notes\n");
  ASSERT_TRUE(response && isOk(*response)) << errorText(response);
  EXPECT_EQ(bodyText(*response), "null");
  EXPECT_EQ(readText(target), "# notes\n");

  // An existing file is replaced whole; options that are not valid JSON are ignored.
  ASSERT_TRUE(isOk(*writeFile(target, "new", "{not json")));
  EXPECT_EQ(readText(target), "new");
  ASSERT_TRUE(isOk(*writeFile(target, "+more", R"({"append":true})")));
  EXPECT_EQ(readText(target), "new+more");

  // A file chosen only in the open dialog can be written too.
  const std::string opened = (docs() / "paper.pdf").string();
  writeText(opened, "old");
  chooseInOpenDialog({opened});
  ASSERT_TRUE(isOk(*writeFile(opened, "copy")));
  EXPECT_EQ(readText(opened), "copy");
}

TEST_F(FsBridge, WriteFileErrors) {
  const std::string target = (docs() / "out.md").string();
  const std::string missingFolder = (docs() / "gone" / "out.md").string();
  f.dialogs->queueSave(target);
  f.ok("plugin:dialog|save");
  f.dialogs->queueSave(missingFolder);
  f.ok("plugin:dialog|save");

  EXPECT_EQ(errorText(f.callRaw("plugin:fs|write_file", bytes("x"), {})), "missing file path");
  EXPECT_EQ(errorText(f.callRaw("plugin:fs|write_file", bytes("x"), {{"path", "%2Ftmp%2F%FF.md"}})),
            "path is not a valid UTF-8");
  EXPECT_EQ(errorText(f.call("plugin:fs|write_file", {{"path", target}, {"data", {1, 2}}})),
            "unexpected invoke body");
  const std::string elsewhere = (docs() / "elsewhere.md").string();
  EXPECT_EQ(errorText(writeFile(elsewhere, "x")), "forbidden path: " + elsewhere);
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(errorText(writeFile(missingFolder, "x")),
            "failed to open file at path: " + missingFolder + " with error: No such file or directory");
}

TEST_F(FsBridge, AFailedWriteLeavesTheOldFileWhole) {
  const std::string target = (docs() / "export.pdf").string();
  const std::string old(1000, 'o');
  writeText(target, old);
  f.dialogs->queueSave(target);
  f.ok("plugin:dialog|save");

  // Writes beyond 4 KiB fail (EFBIG) while the limit holds.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string text = errorText(writeFile(target, std::string(64 * 1024, 'n')));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(text, "failed to write bytes to file at path: " + target + " with error: File too large");
  EXPECT_EQ(readText(target), old);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(docs())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"export.pdf"});
}

TEST_F(FsBridge, WriteFileKeepsTheModeOfTheFileItReplaces) {
  const fs::path target = docs() / "script.sh";
  writeText(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  f.dialogs->queueSave(target.string());
  f.ok("plugin:dialog|save");
  ASSERT_TRUE(isOk(*writeFile(target.string(), "new")));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
}

// A target whose name is as long as names may be, or nearly, is made and replaced: the
// temporary name beside it stays within the 255 bytes of a name.
TEST_F(FsBridge, LongNamesAreWrittenAndReplaced) {
  for (const std::size_t length : {237u, 250u, 255u}) {
    const fs::path target = docs() / (std::string(length - 4, 'n') + ".pdf");
    f.dialogs->queueSave(target.string());
    f.ok("plugin:dialog|save");
    for (const char* content : {"made", "replaced"}) {
      auto written = writeFile(target.string(), content);
      EXPECT_TRUE(written && isOk(*written)) << length << ": " << errorText(written);
      EXPECT_EQ(readText(target), content) << length;
    }
  }
}

TEST_F(FsBridge, OtherCommandsWorkOnChosenPaths) {
  const fs::path file = docs() / "lines.txt";
  writeText(file, "one\r\ntwo\nthree");
  const fs::path folder = docs() / "made";
  chooseInOpenDialog({file.string(), folder.string()});

  EXPECT_EQ(f.ok("plugin:fs|exists", {{"path", file.string()}}), true);
  EXPECT_EQ(f.ok("plugin:fs|exists", {{"path", folder.string()}}), false);
  EXPECT_EQ(f.ok("plugin:fs|mkdir", {{"path", folder.string()}}), nullptr);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(f.ok("plugin:fs|read_dir", {{"path", folder.string()}}), Json::array());

  auto text = f.call("plugin:fs|read_text_file", {{"path", file.string()}});
  ASSERT_TRUE(text && isOk(*text));
  EXPECT_EQ(text->kind, runtime::InvokeResponse::BodyKind::Text);
  EXPECT_EQ(bodyText(*text), "one\r\ntwo\nthree");

  const Json rid = f.ok("plugin:fs|read_text_file_lines", {{"path", file.string()}});
  std::vector<Json> lines;
  for (int i = 0; i < 4; ++i) lines.push_back(f.ok("plugin:fs|read_text_file_lines_next", {{"rid", rid}}));
  EXPECT_EQ(lines, (std::vector<Json>{"one", "two", "three", nullptr}));
  // The reader is gone after its end.
  EXPECT_EQ(errorText(f.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}})),
            "resource " + rid.dump() + " not found");

  const Json fid = f.ok("plugin:fs|open", {{"path", file.string()}, {"options", {{"append", true}}}});
  auto wrote = f.callRaw("plugin:fs|write", bytes("!"), {{"rid", fid.dump()}});
  ASSERT_TRUE(wrote && isOk(*wrote)) << errorText(wrote);
  EXPECT_EQ(bodyJson(*wrote), 1);
  EXPECT_EQ(readText(file), "one\r\ntwo\nthree!");

  const std::string outside = (docs() / "other").string();
  for (const char* command : {"exists", "mkdir", "read_dir", "read_text_file", "read_text_file_lines", "open"}) {
    EXPECT_EQ(errorText(f.call(std::string("plugin:fs|") + command, {{"path", outside}})),
              "forbidden path: " + outside)
        << command;
  }
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_F(FsBridge, HandlesAreReleasedByClosePageLossAndTheirEnd) {
  const fs::path file = docs() / "lines.txt";
  writeText(file, "one\ntwo\n");
  chooseInOpenDialog({file.string()});
  const Json path = {{"path", file.string()}};
  const std::size_t before = openDescriptors();

  // A reader read to its end holds no file any more, and goes with its null.
  const Json reader = f.ok("plugin:fs|read_text_file_lines", path);
  EXPECT_EQ(f.ok("plugin:fs|read_text_file_lines_next", {{"rid", reader}}), "one");
  EXPECT_EQ(f.ok("plugin:fs|read_text_file_lines_next", {{"rid", reader}}), "two");
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(f.ok("plugin:fs|read_text_file_lines_next", {{"rid", reader}}), nullptr);
  EXPECT_EQ(f.host->resources().size(), 0u);

  // resources|close releases a reader or a file at once; an unknown id is refused.
  const Json opened = f.ok("plugin:fs|open", path);
  const Json unread = f.ok("plugin:fs|read_text_file_lines", path);
  EXPECT_EQ(openDescriptors(), before + 2);
  EXPECT_EQ(f.ok("plugin:resources|close", {{"rid", opened}}), nullptr);
  EXPECT_EQ(f.ok("plugin:resources|close", {{"rid", unread}}), nullptr);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(errorText(f.call("plugin:resources|close", {{"rid", opened}})), "resource " + opened.dump() + " not found");
  EXPECT_EQ(errorText(f.call("plugin:fs|write", Json::object())), "unexpected invoke body");
  for (const Json& bad : {Json("1"), Json(-1), Json(4294967296.0), Json(nullptr)}) {
    EXPECT_EQ(errorText(f.call("plugin:resources|close", {{"rid", bad}})),
              "invalid args for command close: rid must be a resource id")
        << bad;
  }

  // A page holds at most so many; past that a clear error, and nothing more is open.
  std::vector<Json> held;
  for (std::size_t i = 0; i < runtime::ResourceTable::kPerPageLimit; ++i) held.push_back(f.ok("plugin:fs|open", path));
  EXPECT_EQ(errorText(f.call("plugin:fs|read_text_file_lines", path)),
            "too many open resources: a page may hold 128 at once; release one with plugin:resources|close");
  EXPECT_EQ(openDescriptors(), before + runtime::ResourceTable::kPerPageLimit);

  // Another page is not held back by it, and cannot use or close this page's ids.
  CallOptions second;
  second.webview = "second";
  auto other = f.call("plugin:fs|open", path, second);
  ASSERT_TRUE(other && isOk(*other)) << errorText(other);
  EXPECT_EQ(errorText(f.call("plugin:resources|close", {{"rid", held.front()}}, second)),
            "resource " + held.front().dump() + " not found");

  // The page reloads: everything it held is released, and its old ids mean nothing.
  f.host->pageGone("main");
  EXPECT_EQ(openDescriptors(), before + 1);
  EXPECT_EQ(errorText(f.callRaw("plugin:fs|write", bytes("x"), {{"rid", held.back().dump()}})),
            "resource " + held.back().dump() + " not found");
  auto again = f.call("plugin:fs|open", path);
  EXPECT_TRUE(again && isOk(*again)) << errorText(again);
  f.host->pageGone("second");
  f.host->pageGone("main");
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FsBridge, AnUnfinishedWriteLeavesNothingAfterAKill) {
  const fs::path target = docs() / "export.pdf";
  writeText(target, "old");
  // What an earlier write killed between naming its temporary file and renaming it left.
  const fs::path leftover = docs() / ".export.pdf.tazu-0123456789ab";
  const fs::path foreign = docs() / ".export.pdf.tazu-mine";
  writeText(leftover, "half");
  writeText(foreign, "someone else's");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: a host of its own, killed while it writes a big file.
    ::close(ready[0]);
    HostFixture writer;
    writer.dialogs->queueSave(target.string());
    writer.ok("plugin:dialog|save");
    std::vector<std::uint8_t> big(64 * 1024 * 1024, 'n');
    std::map<std::string, std::string> headers{{"path", encode(target.string())}};
    (void)::write(ready[1], "w", 1);
    writer.callRaw("plugin:fs|write_file", std::move(big), headers);
    ::_exit(0);
  }
  ::close(ready[1]);
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);
  ::close(ready[0]);
  // Kill it as soon as it has a file of the folder open: in the middle of the write.
  const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
  const std::string folder = docs().string() + "/";
  bool writing = false;
  for (int round = 0; round < 2000000 && !writing; ++round) {
    std::error_code ec;
    for (fs::directory_iterator it(descriptors, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code linkError;
      if (fs::read_symlink(it->path(), linkError).string().starts_with(folder)) writing = true;
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(writing) << "the writer was not caught writing";

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(docs())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"export.pdf", ".export.pdf.tazu-0123456789ab", ".export.pdf.tazu-mine"}));
  EXPECT_EQ(readText(target), "old");

  // The next write to the same file removes what the killed ones left, and only that.
  f.dialogs->queueSave(target.string());
  f.ok("plugin:dialog|save");
  ASSERT_TRUE(isOk(*writeFile(target.string(), "new")));
  names.clear();
  for (const auto& entry : fs::directory_iterator(docs())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"export.pdf", ".export.pdf.tazu-mine"}));
  EXPECT_EQ(readText(target), "new");
}

TEST(PercentDecoding, DecodesUriComponents) {
  EXPECT_EQ(bridges::percentDecode("%2Fhome%2Fa%20b%C3%A9.md"), "/home/a bé.md");
  EXPECT_EQ(bridges::percentDecode("100%"), "100%");
  EXPECT_EQ(bridges::percentDecode("%zz%4"), "%zz%4");
  EXPECT_TRUE(bridges::isValidUtf8("/home/bé/€/𝄞"));
  for (const std::string bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(bridges::isValidUtf8(bad));
  }
}

}  // namespace
}  // namespace tazu::testing
