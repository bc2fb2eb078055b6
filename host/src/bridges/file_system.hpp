#pragma once
// The file operations of the file-system bridge that differ from one system to another:
// opening (without waiting on a FIFO or device, and only where the path itself leads: no
// link is followed on the way, so that a folder swapped for a link after the path scope
// checked the path cannot lead elsewhere), what a path or an open file is, reading,
// writing, and replacing a file whole. The decisions among them that need no system call
// are in file_system_rules.hpp.
// The bridge (fs_bridge.cpp) holds the commands, their rules and their texts; each system
// has one file with these functions (file_system_posix.cpp, file_system_win.cpp).
//
// Failures throw FileError, which carries the system's code and the step that failed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tazu::bridges::files {

/// The system's path for the UTF-8 text the page sends (UTF-16 on Windows), and back.
inline std::filesystem::path pathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class FileError : public std::system_error {
 public:
  enum class Step { Open, Read, Write };
  FileError(Step step, std::error_code code, std::string keptAt = {})
      : std::system_error(code), step_(step), keptAt_(std::move(keptAt)) {}
  Step step() const { return step_; }
  /// Where the written bytes are, whole, when a write failed after the file it replaces had
  /// left its name (file_system_rules.hpp, afterReplaceFailed); empty otherwise.
  const std::string& keptAt() const { return keptAt_; }

 private:
  Step step_;
  std::string keptAt_;
};

/// An open file that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::intptr_t native) : native_(native) {}
  ~Handle();
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  explicit operator bool() const { return native_ != kNone; }
  std::intptr_t native() const { return native_; }
  /// Closes now; the error of closing, none when it closed cleanly.
  std::error_code close();
  /// Gives the file up without closing it.
  std::intptr_t release() { return std::exchange(native_, kNone); }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;
};

/// What a path or an open file is.
struct Facts {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  std::uint64_t size = 0;
};

/// What `path` names, every link followed; `exists` is false when nothing is there.
Facts factsOf(const std::string& path);
/// What an open file is. Throws FileError (Read).
Facts factsOf(const Handle& file);
/// Whether anything is at `path`, a dangling link too (its last link is not followed).
bool present(const std::string& path);

/// Whether `path` reaches anything, every link followed.
bool exists(const std::string& path);

/// Makes the folder at `path`; with `recursive` the missing folders above it too, and a
/// folder already there is no error. The error, none on success.
std::error_code makeFolder(const std::string& path, bool recursive);

/// One entry of a folder: its name and what it is (isDirectory and isFile with a link
/// followed, isSymlink the entry itself).
struct FolderEntry {
  std::string name;
  bool directory = false;
  bool file = false;
  bool link = false;
};
/// The entries of the folder at `path`, without "." and ".."; `error` is set on failure.
std::vector<FolderEntry> listFolder(const std::string& path, std::error_code& error);

/// Opens an existing file for reading. A FIFO or a device answers at once instead of
/// waiting for a writer, and a link in the last name or on the way to it is refused
/// ("too many levels of symbolic links"). Throws FileError (Open).
Handle openToRead(const std::string& path);
/// Reads up to `size` bytes; 0 at the end. Throws FileError (Read).
std::size_t readSome(const Handle& file, std::uint8_t* data, std::size_t size);
/// Writes every byte; the error, none on success.
std::error_code writeAll(const Handle& file, const std::uint8_t* data, std::size_t size);

/// Opens for appending, creating the file with `create`, without waiting on a FIFO; links
/// are refused as by openToRead. Throws FileError (Open).
Handle openToAppend(const std::string& path, bool create);

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool createNew = false;
};
/// Opens as the options say; links are refused as by openToRead. Throws FileError (Open).
Handle openWith(const std::string& path, const OpenOptions& options);

/// 12 random hexadecimal digits: the end of a write's temporary file name (file_system.cpp).
std::string randomSuffix();

/// Replaces the file at `path` by `bytes` as one step: a failure at any point leaves the
/// old file as it was, and a kill leaves no partial file under the target's name. With
/// `createNew` an existing file fails (Open, "file exists"); without `create` a missing
/// one fails (Open, "no such file"). The temporary file and the replace stay in the folder
/// the path leads to without links; a link in the last name is refused, neither followed
/// nor replaced. Throws FileError.
void replaceWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool create, bool createNew);

}  // namespace tazu::bridges::files
