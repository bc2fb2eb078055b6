#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "bridges/fs_bridge.hpp"
#include "host_fixture.hpp"

namespace tazu::testing {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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

  /// encodeURIComponent, as the page sends the path.
  static std::string encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  }

  HostFixture f;
};

TEST_F(FsBridge, OnlyChosenFilesAreAdmitted) {
  const std::string chosen = (docs() / "paper.pdf").string();
  const std::string other = (docs() / "secret.txt").string();
  writeText(chosen, "%PDF-1.7 body");
  writeText(other, "secret");

  EXPECT_EQ(errorText(readFile(chosen)), "forbidden path: " + chosen);
  chooseInOpenDialog({chosen});

  auto response = readFile(chosen);
  ASSERT_TRUE(response && isOk(*response)) << errorText(response);
  EXPECT_EQ(response->kind, runtime::InvokeResponse::BodyKind::Raw);
  EXPECT_EQ(bodyText(*response), "%PDF-1.7 body");

  const std::vector<std::string> refused = {
      other,
      chosen + "/../secret.txt",                    // ".." steps out of the chosen file
      (docs() / "." / "paper.pdf" / "..").string(),  // the folder holding it
      docs().string(),
      "docs/paper.pdf",  // not absolute
      "",
  };
  for (const auto& path : refused) EXPECT_EQ(errorText(readFile(path)), "forbidden path: " + path);

  // Other spellings of the chosen file itself are the same file.
  for (const auto& path : {(docs() / "." / "paper.pdf").string(), (docs() / "x" / ".." / "paper.pdf").string(),
                           f.home().string() + "//docs/paper.pdf"}) {
    auto again = readFile(path);
    EXPECT_TRUE(again && isOk(*again)) << path << ": " << errorText(again);
  }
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
