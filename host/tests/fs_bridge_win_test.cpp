// The file-system bridge and the path scope on Windows paths, under Wine in the tests:
// UTF-16 at every call, the forms of a Windows path, links and junctions, the write that
// replaces a file in one step and waits for a file held for a moment, long names and long
// paths, and the folder commands.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridges/fs_bridge.hpp"
#include "bridges/windows_path.hpp"
#include "host_fixture.hpp"
#include "runtime/folders.hpp"

namespace tazu::testing {
namespace {

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}
fs::path fromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

/// Makes `link` a junction (a mount point) to the folder `target`; false where the file
/// system does not take one.
bool makeJunction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
  HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring print = target.wstring();
  const std::size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(8 + 8 + pathBytes);
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = static_cast<std::uint8_t>(value & 0xFF);
    buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  put16(0, IO_REPARSE_TAG_MOUNT_POINT & 0xFFFF);
  put16(2, IO_REPARSE_TAG_MOUNT_POINT >> 16);
  put16(4, 8 + pathBytes);  // ReparseDataLength
  put16(8, 0);                                                      // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));                   // SubstituteNameLength
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));             // PrintNameOffset
  put16(14, print.size() * sizeof(wchar_t));                        // PrintNameLength
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool made = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    nullptr, 0, &returned, nullptr) != 0;
  CloseHandle(dir);
  return made;
}

/// A junction, or where the file system takes none, a symbolic link to the folder.
bool makeFolderLink(const fs::path& link, const fs::path& target) {
  if (makeJunction(link, target)) return true;
  RemoveDirectoryW(link.c_str());
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

class WindowsFs : public ::testing::Test {
 protected:
  WindowsFs() { fs::create_directories(docs()); }
  fs::path docs() const { return f.home() / "docs"; }

  void chooseFiles(const std::vector<std::string>& paths) {
    f.dialogs->queueOpen(paths);
    f.ok("plugin:dialog|open", {{"options", {{"multiple", true}}}});
  }
  void chooseFolder(const std::string& path, bool recursive) {
    f.dialogs->queueOpen(std::vector<std::string>{path});
    f.ok("plugin:dialog|open", {{"options", {{"directory", true}, {"recursive", recursive}}}});
  }
  std::optional<runtime::InvokeResponse> readFile(const std::string& path) {
    return f.call("plugin:fs|read_file", {{"path", path}});
  }
  std::optional<runtime::InvokeResponse> writeFile(const std::string& path, const std::string& content,
                                                   const std::string& options = "{}") {
    return f.callRaw("plugin:fs|write_file", bytes(content), {{"path", encode(path)}, {"options", options}});
  }

  HostFixture f;
};

TEST(WindowsPaths, PlainAbsoluteFormsAndWhatIsNoAbsolutePath) {
  using bridges::win::plainAbsolute;
  const std::vector<std::pair<std::wstring, std::optional<std::wstring>>> cases = {
      {L"C:\\Docs\\a.pdf", L"C:\\Docs\\a.pdf"},
      {L"c:/Docs/a.pdf", L"c:\\Docs\\a.pdf"},
      {L"C:\\Docs/sub\\a.pdf", L"C:\\Docs\\sub\\a.pdf"},
      {L"\\\\?\\C:\\Docs\\a.pdf", L"C:\\Docs\\a.pdf"},
      {L"\\\\server\\share\\a.pdf", L"\\\\server\\share\\a.pdf"},
      {L"//server/share/a.pdf", L"\\\\server\\share\\a.pdf"},
      {L"\\\\?\\UNC\\server\\share\\a.pdf", L"\\\\server\\share\\a.pdf"},
      {L"C:", std::nullopt},                       // the current folder of drive C
      {L"C:a.pdf", std::nullopt},                  // relative to it
      {L"\\Docs\\a.pdf", std::nullopt},            // the current drive's root
      {L"Docs\\a.pdf", std::nullopt},              // relative
      {L"/tmp/a.pdf", std::nullopt},               // a Linux path
      {L"\\\\.\\PIPE\\x", std::nullopt},           // a device
      {L"\\\\.\\C:\\a.pdf", std::nullopt},         // the device form of a drive
      {L"\\\\?\\GLOBALROOT\\Device\\x", std::nullopt},
      {L"\\\\server", std::nullopt},               // a server without a share
      {L"\\\\server\\\\a", std::nullopt},
      {L"", std::nullopt},
      {std::wstring(L"C:\\a\0b", 6), std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(plainAbsolute(path), expected) << std::string(path.begin(), path.end());
}

TEST(WindowsPaths, Utf16RoundTripAndIllFormedText) {
  using bridges::win::narrow;
  using bridges::win::widen;
  for (const std::string text : {"Résumé", "論文", "notes 🦊", "a"}) EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(widen("🦊").size(), 2u);  // a surrogate pair
  EXPECT_THROW(widen("\xC3("), std::invalid_argument);
}

// Accented, CJK and emoji names through the dialog, file-system and SQL bridges.
TEST_F(WindowsFs, NamesOutsideAsciiRoundTripThroughEveryBridge) {
  for (const std::string name : {"Résumé été", "論文の注釈", "notes 🦊🎉"}) {
    const fs::path folder = docs() / fromUtf8(name);
    fs::create_directories(folder);
    const fs::path file = folder / fromUtf8(name + ".pdf");
    writeText(file, "%PDF " + name);

    // dialog -> scope -> read_file
    chooseFiles({utf8(file)});
    auto read = readFile(utf8(file));
    ASSERT_TRUE(read && isOk(*read)) << errorText(read);
    EXPECT_EQ(bodyText(*read), "%PDF " + name);

    // save dialog -> write_file, a new file with that name
    const fs::path saved = folder / fromUtf8(name + ".md");
    f.dialogs->queueSave(utf8(saved));
    EXPECT_EQ(f.ok("plugin:dialog|save", {{"options", Json::object()}}), utf8(saved));
    auto written = writeFile(utf8(saved), "# " + name);
    ASSERT_TRUE(written && isOk(*written)) << errorText(written);
    EXPECT_EQ(readText(saved), "# " + name);

    // chosen folder -> read_dir lists the names as they are
    chooseFolder(utf8(folder), false);
    const Json entries = f.ok("plugin:fs|read_dir", {{"path", utf8(folder)}});
    std::set<std::string> names;
    for (const auto& entry : entries) names.insert(entry.at("name").get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{name + ".pdf", name + ".md"}));
    EXPECT_EQ(f.ok("plugin:fs|exists", {{"path", utf8(folder / fromUtf8(name + ".md"))}}), true);
  }

  // The database folder under a profile whose name is outside ASCII.
  const fs::path profile = f.home() / fromUtf8("Ünïcode 用户 🦊");
  fs::create_directories(profile / "AppData" / "Roaming");
  ScopedEnv moved(configHomeUnder(profile).variable, configHomeUnder(profile).value);
  EXPECT_EQ(f.ok("plugin:sql|load", {{"db", "sqlite:tazu.db"}}), "sqlite:tazu.db");
  EXPECT_TRUE(fs::is_regular_file(configHomeUnder(profile).base / "com.tazu.app" / "tazu.db"));
}

// A path under a chosen folder in another form (separators, case, the verbatim form)
// reaches the same file and is admitted; a way out of the folder is not.
TEST_F(WindowsFs, PathsUnderAChosenFolderInEveryForm) {
  const fs::path folder = docs() / "Papers";
  fs::create_directories(folder / "sub");
  writeText(folder / "sub" / "a.pdf", "a");
  writeText(docs() / "secret.txt", "secret");
  chooseFolder(utf8(folder), true);

  const std::string base = utf8(folder);  // C:\...\docs\Papers
  std::string forward = base;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  std::string upper = base;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const std::string& path : {base + "\\sub\\a.pdf", forward + "/sub/a.pdf", upper + "\\SUB\\A.PDF",
                                 "\\\\?\\" + base + "\\sub\\a.pdf", base + "/sub\\a.pdf"}) {
    auto read = readFile(path);
    ASSERT_TRUE(read && isOk(*read)) << path << ": " << errorText(read);
    EXPECT_EQ(bodyText(*read), "a") << path;
  }
  for (const std::string& path : std::vector<std::string>{base + "\\..\\secret.txt", base + "\\sub\\..\\..\\secret.txt", utf8(docs() / "secret.txt"),
                                 base + "x\\a.pdf", "sub\\a.pdf", base.substr(2) + "\\sub\\a.pdf"}) {
    EXPECT_EQ(errorText(readFile(path)), "forbidden path: " + path);
  }
}

// Links and junctions inside a chosen folder that lead out of it are refused; one that
// stays inside is followed.
TEST_F(WindowsFs, LinksAndJunctionsLeadingOutsideAreRefused) {
  const fs::path folder = docs() / "chosen";
  const fs::path outside = f.home() / "outside";
  fs::create_directories(folder / "inner");
  fs::create_directories(outside);
  writeText(outside / "secret.txt", "secret");
  writeText(folder / "inner" / "ok.txt", "ok");
  // Wine 8 makes neither a junction nor a symbolic link that leads anywhere; there the
  // Unix links the contract tests make (web/src/bridge/*.harness.test.ts) stand in.
  if (!makeFolderLink(folder / "to-outside", outside) || !fs::exists(folder / "to-outside" / "secret.txt")) {
    GTEST_SKIP() << "links made here do not lead to their target";
  }
  ASSERT_TRUE(makeFolderLink(folder / "to-inner", folder / "inner"));
  chooseFolder(utf8(folder), true);

  const std::string escape = utf8(folder / "to-outside" / "secret.txt");
  EXPECT_EQ(errorText(readFile(escape)), "forbidden path: " + escape);
  EXPECT_EQ(errorText(writeFile(escape, "x")), "forbidden path: " + escape);
  const std::string created = utf8(folder / "to-outside" / "new.txt");
  EXPECT_EQ(errorText(writeFile(created, "x")), "forbidden path: " + created);
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_EQ(readText(outside / "secret.txt"), "secret");

  auto inside = readFile(utf8(folder / "to-inner" / "ok.txt"));
  ASSERT_TRUE(inside && isOk(*inside)) << errorText(inside);
  EXPECT_EQ(bodyText(*inside), "ok");

  // A chosen file replaced afterwards by a junction's way out is refused.
  const fs::path opened = docs() / "opened";
  fs::create_directories(opened);
  writeText(opened / "secret.txt", "mine");
  chooseFiles({utf8(opened / "secret.txt")});
  fs::remove_all(opened);
  ASSERT_TRUE(makeFolderLink(opened, outside));
  EXPECT_EQ(errorText(readFile(utf8(opened / "secret.txt"))), "forbidden path: " + utf8(opened / "secret.txt"));
}

// A write holds the folder it writes in: meanwhile the folder can be neither renamed nor
// removed, and writes into it go on.
TEST_F(WindowsFs, AHeldFolderCanBeNeitherRenamedNorRemoved) {
  const fs::path folder = docs() / "held";
  const fs::path moved = docs() / "moved";
  fs::create_directories(folder);
  chooseFolder(utf8(folder), true);
  HANDLE held = bridges::win::openHeldFolder(folder.wstring());
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(folder.c_str(), moved.c_str(), 0));
  EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
  for (const char* content : {"one", "two"}) {
    auto written = writeFile(utf8(folder / "a.txt"), content);
    ASSERT_TRUE(written && isOk(*written)) << errorText(written);
    EXPECT_EQ(readText(folder / "a.txt"), content);
  }
  CloseHandle(held);
  EXPECT_TRUE(MoveFileExW(folder.c_str(), moved.c_str(), 0)) << GetLastError();
}

// Where the system tells no final path, a file must be the one its path reaches walked
// name by name with no link on the way.
TEST_F(WindowsFs, AWalkAlongAPathReachesTheFileItNamesAndNoOther) {
  namespace win = bridges::win;
  const fs::path folder = docs() / "walk";
  fs::create_directories(folder / "inner");
  writeText(folder / "inner" / "a.txt", "a");
  writeText(folder / "inner" / "b.txt", "b");
  auto opened = [](const fs::path& path) {
    HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    auto identity = win::identityOf(handle);
    CloseHandle(handle);
    return identity;
  };
  const auto a = opened(folder / "inner" / "a.txt");
  ASSERT_TRUE(a);
  std::wstring upper = (folder / "inner" / "A.TXT").wstring();
  std::wstring slashes = upper;
  std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
  for (const auto& form : {(folder / "inner" / "a.txt").wstring(), upper, slashes}) {
    EXPECT_EQ(win::identityAlongPath(form), a) << fs::path(form);
  }
  EXPECT_NE(win::identityAlongPath((folder / "inner" / "b.txt").wstring()), a);
  EXPECT_EQ(win::identityAlongPath((folder / "inner").wstring()), opened(folder / "inner"));
  for (const auto& none : {(folder / "inner" / "c.txt").wstring(), (folder / "inner" / ".." / "inner" / "a.txt").wstring(),
                           std::wstring(L"inner\\a.txt")}) {
    EXPECT_FALSE(win::identityAlongPath(none)) << fs::path(none);
  }
  if (!makeFolderLink(folder / "link", folder / "inner") || !fs::exists(folder / "link" / "a.txt")) {
    GTEST_SKIP() << "links made here do not lead to their target";
  }
  EXPECT_EQ(opened(folder / "link" / "a.txt"), a);
  EXPECT_FALSE(win::identityAlongPath((folder / "link" / "a.txt").wstring()));
}

// The write goes to a temporary file moved over the target in one step: the old file
// stays whole when the write is refused, nothing else is left in the folder, and what
// an earlier killed write left is removed.
TEST_F(WindowsFs, WritesReplaceTheFileWholeAndLeaveNothingBehind) {
  const fs::path target = docs() / "notes.md";
  writeText(target, "old");
  const std::string path = utf8(target);
  f.dialogs->queueSave(path);
  f.ok("plugin:dialog|save", {{"options", Json::object()}});

  const std::string leftover = ".notes.md.tazu-0123456789ab";
  writeText(docs() / leftover, "left by a killed write");
  writeText(docs() / ".notes.md.tazu-keep", "not ours");

  auto written = writeFile(path, std::string(3 << 20, 'n'));
  ASSERT_TRUE(written && isOk(*written)) << errorText(written);
  EXPECT_EQ(fs::file_size(target), 3u << 20);
  EXPECT_EQ(errorText(writeFile(path, "x", R"({"createNew": true})")),
            "failed to open file at path: " + path + " with error: File exists");
  EXPECT_EQ(fs::file_size(target), 3u << 20);

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(docs())) names.insert(utf8(entry.path().filename()));
  EXPECT_EQ(names, (std::set<std::string>{"notes.md", ".notes.md.tazu-keep"}));

  const fs::path fresh = docs() / "fresh.md";
  f.dialogs->queueSave(utf8(fresh));
  f.ok("plugin:dialog|save", {{"options", Json::object()}});
  EXPECT_EQ(errorText(writeFile(utf8(fresh), "x", R"({"create": false})")),
            "failed to open file at path: " + utf8(fresh) + " with error: No such file or directory");
  EXPECT_FALSE(fs::exists(fresh));
  auto made = writeFile(utf8(fresh), "fresh", R"({"createNew": true})");
  ASSERT_TRUE(made && isOk(*made)) << errorText(made);
  EXPECT_EQ(readText(fresh), "fresh");
}

// The folder commands on paths under a chosen folder: mkdir with and without recursion,
// read_dir and exists.
TEST_F(WindowsFs, FoldersAreMadeListedAndAskedAbout) {
  const fs::path folder = docs() / "box";
  fs::create_directories(folder);
  writeText(folder / "a.pdf", "a");
  chooseFolder(utf8(folder), true);
  const auto failed = [](const std::string& path, const std::string& error) {
    return "failed to create directory at path: " + path + " with error: " + error;
  };

  const std::string made = utf8(folder / "made");
  EXPECT_EQ(f.ok("plugin:fs|exists", {{"path", made}}), false);
  EXPECT_EQ(f.ok("plugin:fs|mkdir", {{"path", made}}), nullptr);
  EXPECT_EQ(f.ok("plugin:fs|exists", {{"path", made}}), true);
  EXPECT_EQ(errorText(f.call("plugin:fs|mkdir", {{"path", made}})), failed(made, "File exists"));
  const std::string deep = utf8(folder / "x" / "y" / "z");
  EXPECT_EQ(errorText(f.call("plugin:fs|mkdir", {{"path", deep}})), failed(deep, "No such file or directory"));
  for (int round = 0; round < 2; ++round) {  // made, then there already
    EXPECT_EQ(f.ok("plugin:fs|mkdir", {{"path", deep}, {"options", {{"recursive", true}}}}), nullptr);
  }
  EXPECT_TRUE(fs::is_directory(folder / "x" / "y" / "z"));
  const std::string underFile = utf8(folder / "a.pdf" / "sub");
  EXPECT_EQ(errorText(f.call("plugin:fs|mkdir", {{"path", underFile}, {"options", {{"recursive", true}}}})),
            failed(underFile, "File exists"));

  std::map<std::string, std::vector<bool>> listed;
  for (const auto& entry : f.ok("plugin:fs|read_dir", {{"path", utf8(folder)}})) {
    listed[entry.at("name").get<std::string>()] = {entry.at("isDirectory").get<bool>(), entry.at("isFile").get<bool>(),
                                                   entry.at("isSymlink").get<bool>()};
  }
  EXPECT_EQ(listed, (std::map<std::string, std::vector<bool>>{
                        {"a.pdf", {false, true, false}}, {"made", {true, false, false}}, {"x", {true, false, false}}}));
}

/// The names in a folder.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(utf8(entry.path().filename()));
  return names;
}

/// Whether the tests run under Wine, whose ReplaceFileW neither keeps the target's
/// attributes nor cleans up after a refused try (it moves the target aside to an
/// "rf*.tmp" file first), and whose GetFinalPathNameByHandleW answers no path longer
/// than MAX_PATH.
bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Another program (a virus scanner, the indexer, a sync client) holding the target
// without sharing it for a moment does not fail the write: the replace waits for it. Held
// for longer, the write fails with the system's refusal and leaves the old file whole. The
// replace keeps the target's attributes.
TEST_F(WindowsFs, AReplaceWaitsForAFileHeldForAMomentAndKeepsItsAttributes) {
  const fs::path target = docs() / "export.pdf";
  const std::string path = utf8(target);
  writeText(target, "old");
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
  f.dialogs->queueSave(path);
  f.ok("plugin:dialog|save", {{"options", Json::object()}});
  auto hold = [&] { return CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); };

  HANDLE held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::thread letGo([&] {
    Sleep(300);
    CloseHandle(held);
  });
  auto written = writeFile(path, "new");
  letGo.join();
  ASSERT_TRUE(written && isOk(*written)) << errorText(written);
  EXPECT_EQ(readText(target), "new");
  if (!underWine()) {
    EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  }

  held = hold();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(errorText(writeFile(path, "newer")),
            "failed to write bytes to file at path: " + path + " with error: Permission denied");
  CloseHandle(held);
  EXPECT_EQ(readText(target), "new");
  std::set<std::string> names = namesIn(docs());
  if (underWine()) std::erase_if(names, [](const std::string& name) { return name.ends_with(".tmp"); });
  EXPECT_EQ(names, (std::set<std::string>{"export.pdf"}));
}

/// Makes every folder of a path of any length, through its "\\?\" form.
void makeFolders(const fs::path& path) {
  const std::wstring text = path.wstring();
  for (std::size_t at = text.find(L'\\', 3); at != std::wstring::npos; at = text.find(L'\\', at + 1)) {
    CreateDirectoryW((L"\\\\?\\" + text.substr(0, at)).c_str(), nullptr);
  }
  CreateDirectoryW((L"\\\\?\\" + text).c_str(), nullptr);
}

/// Writes a file at a path of any length.
bool writeLong(const fs::path& path, const std::string& text) {
  HANDLE file = CreateFileW((L"\\\\?\\" + path.wstring()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0;
  CloseHandle(file);
  return ok && written == text.size();
}

/// Removes a folder and everything in it, at any depth, through the "\\?\" form.
void removeLong(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  const std::wstring base = L"\\\\?\\" + path.wstring();
  HANDLE search = FindFirstFileW((base + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        removeLong(path / name);
      } else {
        DeleteFileW((base + L"\\" + name).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(base.c_str());
}

// A target whose name is as long as names may be, less the temporary name's part and
// more, is written and replaced: the temporary name stays within the 255 characters of a
// name. (In a short folder, so that under Wine the whole path stays within MAX_PATH.)
TEST_F(WindowsFs, LongNamesAreWrittenAndReplaced) {
  const fs::path folder = fs::path(L"C:\\") / ("tz" + std::to_string(GetCurrentProcessId()));
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  for (const std::size_t length : {237u, 240u}) {
    const fs::path named = folder / (std::string(length - 4, 'n') + ".pdf");
    f.dialogs->queueSave(utf8(named));
    f.ok("plugin:dialog|save", {{"options", Json::object()}});
    for (const char* content : {"first", "second"}) {  // made, then replaced
      auto written = writeFile(utf8(named), content);
      EXPECT_TRUE(written && isOk(*written)) << length << ": " << errorText(written);
      EXPECT_EQ(readText(named), content) << length;
    }
  }
  removeLong(folder);
}

// Files at paths longer than the 260 characters of the plain form are read, made and
// replaced. Wine's GetFinalPathNameByHandleW, on which the path scope and the open's
// check rely, answers no path that long: there only real Windows shows it.
TEST_F(WindowsFs, FilesAtLongPathsAreReadAndWritten) {
  const fs::path folder = docs() / std::string(120, 'a') / std::string(120, 'b');
  makeFolders(folder);
  const fs::path paper = folder / "paper.pdf";
  ASSERT_GT(paper.wstring().size(), 260u);
  ASSERT_TRUE(writeLong(paper, "%PDF long"));
  if (underWine()) {
    removeLong(docs() / std::string(120, 'a'));
    GTEST_SKIP() << "Wine tells no final path longer than MAX_PATH";
  }
  chooseFiles({utf8(paper)});
  auto read = readFile(utf8(paper));
  ASSERT_TRUE(read && isOk(*read)) << errorText(read);
  EXPECT_EQ(bodyText(*read), "%PDF long");

  const fs::path saved = folder / "export.pdf";
  f.dialogs->queueSave(utf8(saved));
  f.ok("plugin:dialog|save", {{"options", Json::object()}});
  for (const char* content : {"made", "replaced"}) {
    auto written = writeFile(utf8(saved), content);
    ASSERT_TRUE(written && isOk(*written)) << errorText(written);
    auto back = readFile(utf8(saved));
    ASSERT_TRUE(back && isOk(*back)) << errorText(back);
    EXPECT_EQ(bodyText(*back), content);
  }
  chooseFolder(utf8(folder), true);
  const std::string made = utf8(folder / "made" / "deeper");
  EXPECT_EQ(f.ok("plugin:fs|mkdir", {{"path", made}, {"options", {{"recursive", true}}}}), nullptr);
  EXPECT_EQ(f.ok("plugin:fs|exists", {{"path", made}}), true);
  EXPECT_EQ(f.ok("plugin:fs|read_dir", {{"path", utf8(folder)}}).size(), 3u);
  removeLong(docs() / std::string(120, 'a'));
}

TEST(WindowsFolders, KnownFoldersOfTheUserHoldTheProgramsFolders) {
  HostFixture f;  // a profile of the test's own
  fs::create_directories(f.home() / "AppData" / "Local");
  const auto config = runtime::appConfigFolder("com.tazu.app");
  const auto local = runtime::appLocalDataFolder("com.tazu.app");
  ASSERT_TRUE(config && local);
  EXPECT_EQ(config->filename(), "com.tazu.app");
  EXPECT_EQ(config->parent_path().filename(), "Roaming");
  EXPECT_EQ(local->parent_path().filename(), "Local");
  EXPECT_EQ(config->parent_path().parent_path(), f.home() / "AppData");
  EXPECT_EQ(local->parent_path().parent_path(), f.home() / "AppData");
}

}  // namespace
}  // namespace tazu::testing
