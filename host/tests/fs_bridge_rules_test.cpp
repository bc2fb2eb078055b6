// The file operations' decisions that need no system call (file_system_rules.hpp), on
// every system: built natively and for Windows, where they run under Wine.
#include <gtest/gtest.h>

#include <string>

#include "bridges/file_system_rules.hpp"

namespace tazu::testing {
namespace {

namespace files = bridges::files;
namespace win = bridges::files::windows;
using std::chrono::milliseconds;

// Two values decide: the reparse attribute, and in the tag the name surrogate bit 0x20000000,
// which says that the entry stands for another name. 0xA0000019 has that bit and counts as a link,
// while 0x9000101A and 0x80000008 lack it and are treated as ordinary files.
TEST(FileRules, OnlyNameSurrogateReparsePointsAreLinks) {
  struct Case {
    const char* what;
    std::uint32_t attributes;
    // Means something only together with the reparse attribute: a symlink tag beside plain archive
    // attributes is no link.
    std::uint32_t tag;
    bool link;
  };
  // Extra attributes that must not sway the answer: a placeholder marked offline or recalled on
  // access is still a file.
  constexpr std::uint32_t kArchive = 0x20;
  constexpr std::uint32_t kOffline = 0x1000;
  constexpr std::uint32_t kRecallOnOpen = 0x40000;
  constexpr std::uint32_t kRecallOnDataAccess = 0x400000;
  const Case cases[] = {
      {"a plain file", kArchive, 0, false},
      {"a symbolic link", win::kAttributeReparsePoint, win::kReparseTagSymlink, true},
      {"a symbolic link to a folder", win::kAttributeReparsePoint | win::kAttributeDirectory, win::kReparseTagSymlink,
       true},
      {"a junction", win::kAttributeReparsePoint | win::kAttributeDirectory, win::kReparseTagMountPoint, true},
      {"an AppExecLink", win::kAttributeReparsePoint, 0x8000001B, false},
      {"a OneDrive placeholder, files on demand",
       win::kAttributeReparsePoint | kArchive | kOffline | kRecallOnDataAccess, win::kReparseTagCloud, false},
      {"a cloud placeholder of another provider (tag 0x9000101A)", win::kAttributeReparsePoint | kRecallOnOpen,
       0x9000101A, false},
      {"a deduplicated file", win::kAttributeReparsePoint | kArchive, win::kReparseTagDedup, false},
      {"a WIM-backed file", win::kAttributeReparsePoint, 0x80000008, false},
      {"a surrogate tag without the reparse attribute", kArchive, win::kReparseTagSymlink, false},
      {"a name surrogate of another filter (0xA0000019)", win::kAttributeReparsePoint, 0xA0000019, true},
  };
  for (const auto& c : cases) EXPECT_EQ(files::isLinkByTag(c.attributes, c.tag), c.link) << c.what;
}

// The delays fit one rule: pause as long as has been waited so far, but at least 10 ms, at most
// 250 ms, and no longer than what is left of 2000 ms. So 80 gives 80, 400 gives 250, and 1900
// gives 100.
TEST(FileRules, ReplaceRetriesOnlyRefusalsThatPassAndOnlyForAShortWhile) {
  struct Case {
    std::uint32_t error;
    milliseconds waited;
    // Empty means give up now, either because the error does not pass by itself or because the
    // budget is spent.
    std::optional<milliseconds> delay;
  };
  const Case cases[] = {
      {win::kErrorSharingViolation, milliseconds{0}, milliseconds{10}},
      {win::kErrorSharingViolation, milliseconds{10}, milliseconds{10}},
      {win::kErrorSharingViolation, milliseconds{80}, milliseconds{80}},
      {win::kErrorAccessDenied, milliseconds{400}, milliseconds{250}},
      {win::kErrorLockViolation, milliseconds{1900}, milliseconds{100}},  // up to the budget, not past it
      {win::kErrorUnableToRemoveReplaced, milliseconds{0}, milliseconds{10}},
      {win::kErrorSharingViolation, milliseconds{2000}, std::nullopt},
      {win::kErrorAccessDenied, milliseconds{60000}, std::nullopt},
      {win::kErrorFileNotFound, milliseconds{0}, std::nullopt},
      {win::kErrorAlreadyExists, milliseconds{0}, std::nullopt},
      {win::kErrorUnableToMoveReplacement, milliseconds{0}, std::nullopt},
      {112 /* disk full */, milliseconds{0}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::replaceRetryDelay(c.error, c.waited), c.delay) << c.error << " after " << c.waited.count() << " ms";
  }
  // The pauses of one replace refused throughout add up to the budget, in a few tries.
  milliseconds waited{0};
  // Starts at one for the first attempt, since each pause is followed by one more.
  int tries = 1;
  // Ends only when no delay is answered, so a zero pause before the budget is spent would loop for
  // ever.
  while (auto delay = files::replaceRetryDelay(win::kErrorSharingViolation, waited)) {
    waited += *delay;
    ++tries;
  }
  // By the rule above the pauses are 10, 10, 20, 40, 80 and 160, then six of 250, which makes
  // 1820, and a last one trimmed to 180: 14 tries in all.
  EXPECT_EQ(waited, milliseconds{2000});
  EXPECT_LT(tries, 20);
}

TEST(FileRules, AFailedReplaceNeverRemovesTheOnlyWholeCopy) {
  // What ReplaceFileW leaves after each error (its documentation, no backup name given),
  // what the write then does, and what stays on disk should the move into place fail too.
  struct Case {
    // The error code alone selects the outcome; the text beside it only explains the case in a
    // failure message.
    std::uint32_t error;
    const char* left;
    // With both flags false the target still stands under its own name, so the temporary file is
    // not needed. keepTemporary matters once the replace itself has taken the target away from its
    // name: the new file may then be the only whole copy. With kErrorFileNotFound the replace took
    // nothing away, so it is false.
    files::ReplaceFailure then;
  };
  const Case cases[] = {
      {win::kErrorUnableToMoveReplacement, "the target removed, the new file under its temporary name",
       {.moveIntoPlace = true, .keepTemporary = true}},
      {win::kErrorUnableToMoveReplacement2, "the target under another name, the new file under its temporary name",
       {.moveIntoPlace = true, .keepTemporary = true}},
      {win::kErrorFileNotFound, "no target (it went before the replace), the new file under its temporary name",
       {.moveIntoPlace = true, .keepTemporary = false}},
      {win::kErrorUnableToRemoveReplaced, "both files under their own names", {}},
      {win::kErrorSharingViolation, "both files as they were", {}},
      {win::kErrorAccessDenied, "both files as they were", {}},
      {win::kErrorLockViolation, "both files as they were", {}},
      {112 /* disk full */, "both files as they were", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(files::afterReplaceFailed(c.error), c.then) << c.error << ": " << c.left;
}

// A mounted volume and a junction carry the same tag, so the tag cannot tell them apart and the
// target's text has to. Only a target that is exactly a volume name is followed.
TEST(FileRules, AWalkAlongAPathEntersFoldersFollowsVolumesAndStopsAtLinks) {
  using files::AlongPath;
  // The whole form is required: adding "Users" turns it into a folder on the volume, and one digit
  // that is not hexadecimal spoils the GUID. Both are refused.
  const std::wstring volume = L"\\??\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\\";
  struct Case {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    // Empty for a mount point means that the target could not be read, which is refused rather
    // than followed. For folders, files and placeholders it is empty too, and they are entered.
    std::wstring target;
    AlongPath step;
  };
  const Case cases[] = {
      {"a folder", win::kAttributeDirectory, 0, L"", AlongPath::Enter},
      {"a file", 0x20, 0, L"", AlongPath::Enter},
      {"a cloud placeholder", win::kAttributeReparsePoint, win::kReparseTagCloud, L"", AlongPath::Enter},
      {"a volume's mount point", win::kAttributeReparsePoint | win::kAttributeDirectory, win::kReparseTagMountPoint,
       volume, AlongPath::Follow},
      {"a junction to a folder", win::kAttributeReparsePoint | win::kAttributeDirectory, win::kReparseTagMountPoint,
       L"\\??\\C:\\Users\\me", AlongPath::Refuse},
      {"a junction to a folder on a volume", win::kAttributeReparsePoint | win::kAttributeDirectory,
       win::kReparseTagMountPoint, volume + L"Users", AlongPath::Refuse},
      {"a junction to a drive's root", win::kAttributeReparsePoint | win::kAttributeDirectory,
       win::kReparseTagMountPoint, L"\\??\\D:\\", AlongPath::Refuse},
      {"a mount point whose target is no GUID", win::kAttributeReparsePoint | win::kAttributeDirectory,
       win::kReparseTagMountPoint, L"\\??\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fz}\\", AlongPath::Refuse},
      {"a mount point whose target could not be read", win::kAttributeReparsePoint | win::kAttributeDirectory,
       win::kReparseTagMountPoint, L"", AlongPath::Refuse},
      {"a symbolic link with a volume's name", win::kAttributeReparsePoint | win::kAttributeDirectory,
       win::kReparseTagSymlink, volume, AlongPath::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(files::stepAlongPath(c.attributes, c.tag, c.target), c.step) << c.what;
}

// The name's share follows from the limit: 255 less the leading dot, the 6 characters of ".tazu-"
// and the 12 of the suffix leaves 236.
TEST(FileRules, TemporaryNamesFitTheNameLimit) {
  const std::string suffix(files::kSuffixLength, 'a');
  EXPECT_EQ(files::temporaryPrefix(std::string_view("notes.md")), ".notes.md.tazu-");
  EXPECT_EQ(files::temporaryPrefix(std::wstring_view(L"notes.md")), L".notes.md.tazu-");
  // 236 is the longest name kept whole and 237 the first one cut.
  for (std::size_t length : {1u, 200u, 236u, 237u, 250u, 255u}) {
    const std::string name(length, 'n');
    const std::string prefix = files::temporaryPrefix(name);
    EXPECT_LE(prefix.size() + files::kSuffixLength, files::kNameLimit) << length;
    // The one added is for the leading dot; append stops at the end of a shorter name by itself.
    EXPECT_EQ(prefix.substr(0, std::min<std::size_t>(length, 236) + 1), std::string(".").append(name, 0, 236)) << length;
    // Recognition has to work with a cut prefix too, or leftovers of long names would never be
    // found again.
    EXPECT_TRUE(files::isTemporaryName(prefix + suffix, prefix)) << length;
  }
  // A long name is cut between characters: "é" is 2 bytes in UTF-8, "🦊" a surrogate pair.
  std::string accented = "x";
  while (accented.size() < 300) accented += "é";
  // One byte for "x" and 117 times two make 235; the next character would end at 237, past 236, so
  // the cut falls one byte short.
  const std::string cut = files::temporaryPrefix(accented);
  EXPECT_EQ(cut, std::string(".").append(accented, 0, 235).append(".tazu-"));
  // Written as two units, so the string has the same length where wchar_t is 32 bits wide.
  std::wstring foxes = L"x";
  while (foxes.size() < 300) foxes += L"\xD83E\xDD8A";
  const std::wstring wideCut = files::temporaryPrefix(foxes);
  EXPECT_EQ(wideCut, L"." + foxes.substr(0, 235) + L".tazu-");

  // Only the prefix and 12 lowercase hexadecimal digits are a leftover.
  const std::string prefix = files::temporaryPrefix(std::string_view("a.pdf"));
  // A match lets a later write delete the file, so near misses must fail. "mine00000000" has the
  // right length and is ruled out by its letters alone.
  for (const auto& [name, leftover] : std::vector<std::pair<std::string, bool>>{
           {".a.pdf.tazu-0123456789ab", true},
           {".a.pdf.tazu-0123456789a", false},
           {".a.pdf.tazu-0123456789abc", false},
           {".a.pdf.tazu-0123456789AB", false},
           {".a.pdf.tazu-mine00000000", false},
           {".b.pdf.tazu-0123456789ab", false},
       }) {
    EXPECT_EQ(files::isTemporaryName(name, prefix), leftover) << name;
  }
}

// The verbatim prefix makes Windows take a path literally, without resolving "..", forward slashes
// or trailing dots. All that must be done before the prefix is added, or the long form would name
// another file than the short one.
TEST(FileRules, LongWindowsPathsTakeTheVerbatimForm) {
  // 251 characters with its backslash, so any path holding it is longer than the 247 that the
  // table still counts as short.
  const std::wstring deep = L"\\" + std::wstring(250, L'd');  // one long folder name
  const std::wstring folder = L"C:\\Users\\ana" + deep;
  struct Case {
    std::wstring path;
    std::wstring form;
  };
  // ".." stops at the root, which for a share includes the server and share names. "sub." loses
  // its dot and the last name all its trailing dots and spaces, but "..." and an "a.." before a
  // separator stay. Relative forms such as C:Users depend on a current folder and cannot take the
  // prefix.
  const Case cases[] = {
      // Short paths are left to the system's own handling.
      {L"C:\\Users\\ana\\a.pdf", L"C:\\Users\\ana\\a.pdf"},
      {L"C:/Users/ana/../a.pdf", L"C:/Users/ana/../a.pdf"},
      {std::wstring(247 - 3, L'x').insert(0, L"C:\\"), std::wstring(247 - 3, L'x').insert(0, L"C:\\")},
      // Long ones: the drive and the share forms.
      {folder + L"\\a.pdf", L"\\\\?\\" + folder + L"\\a.pdf"},
      {L"\\\\server\\share" + deep + L"\\a.pdf", L"\\\\?\\UNC\\server\\share" + deep + L"\\a.pdf"},
      {L"//server/share" + deep + L"/a.pdf", L"\\\\?\\UNC\\server\\share" + deep + L"\\a.pdf"},
      // Normalized as the plain form would be.
      {L"C:/Users//ana/./x/.." + deep + L"/a.pdf", L"\\\\?\\" + folder + L"\\a.pdf"},
      {L"C:\\..\\..\\Users\\ana" + deep + L"\\a.pdf", L"\\\\?\\" + folder + L"\\a.pdf"},
      {L"\\\\server\\share\\..\\..\\x" + deep, L"\\\\?\\UNC\\server\\share\\x" + deep},
      {folder + L"\\sub.\\a.pdf. . ", L"\\\\?\\" + folder + L"\\sub\\a.pdf"},
      {folder + L"\\...\\a..\\", L"\\\\?\\" + folder + L"\\...\\a..\\"},
      {folder + L"\\", L"\\\\?\\" + folder + L"\\"},
      // Left as they are: already verbatim, devices, and what is not absolute.
      {L"\\\\?\\" + folder + L"\\a.pdf", L"\\\\?\\" + folder + L"\\a.pdf"},
      {L"\\\\?\\UNC\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + deep},
      {L"\\\\.\\C:" + deep, L"\\\\.\\C:" + deep},
      {L"Users" + deep, L"Users" + deep},
      {L"C:Users" + deep, L"C:Users" + deep},
      {deep + deep, deep + deep},
      {L"\\\\" + deep, L"\\\\" + deep},  // no server
  };
  for (const auto& c : cases) {
    // Narrowing unit by unit is enough for the message, as the paths are plain ASCII.
    EXPECT_EQ(files::systemForm(c.path), c.form) << std::string(c.path.begin(), c.path.end());
  }
  // The verbatim form itself, whatever the length.
  EXPECT_EQ(files::verbatimForm(L"C:/a/./b/../c.pdf"), L"\\\\?\\C:\\a\\c.pdf");
  EXPECT_EQ(files::verbatimForm(L"\\\\srv\\share\\a"), L"\\\\?\\UNC\\srv\\share\\a");
  // The root keeps its backslash, since without it the verbatim form would name the volume and not
  // its root folder.
  EXPECT_EQ(files::verbatimForm(L"C:\\"), L"\\\\?\\C:\\");
  EXPECT_EQ(files::verbatimForm(L"a\\b"), L"a\\b");
}

}  // namespace
}  // namespace tazu::testing
