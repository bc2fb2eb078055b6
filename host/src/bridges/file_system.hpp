#pragma once
// The file operations of the file-system bridge, one implementation per system
// (file_system_posix.cpp, file_system_win.cpp); what they share is in file_system.cpp.
// Paths are UTF-8 text as the page sends them; each system turns them into its own form
// at its calls. Failures throw BridgeError with the exact texts of the bridge, naming
// the path as the page gave it (`shown`).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tazu::bridges {

/// The system's path for UTF-8 text, and a path's UTF-8 text.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string utf8Of(const std::filesystem::path& path);

/// The message of an errno value, as the bridge's error texts carry it.
std::string systemError(int error);
[[noreturn]] void failOpen(const std::string& shown, int error);
[[noreturn]] void failWrite(const std::string& shown, int error);

/// Reads the whole file.
std::vector<std::uint8_t> readWholeFile(const std::string& path, const std::string& shown);

/// Replaces the file at `path` by `bytes` as one step: the bytes go to a temporary file
/// in the same folder, which is flushed and then moved over the target at once. A
/// failure at any point leaves the old file as it was; a kill leaves nothing but, at
/// worst, a temporary file that the next write to the same target removes.
void replaceFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                 bool create, bool createNew);

/// Appends `bytes` to the file, creating it when `create`.
void appendToFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                  bool create);

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool createNew = false;
};

/// A file the page opened with "open"; closed with the object.
class OpenedFile {
 public:
  static std::unique_ptr<OpenedFile> open(const std::string& path, const std::string& shown,
                                          const OpenOptions& options);
  virtual ~OpenedFile() = default;
  /// Writes every byte; throws "failed to write bytes to file with error: ...".
  virtual void write(const std::vector<std::uint8_t>& bytes) = 0;
};

// What both systems' replaceFile share: the temporary file's name, and the removal of
// those that earlier writes, killed between naming and moving, left behind.

/// "." + the target's name + ".tazu-" + 12 hexadecimal digits.
std::filesystem::path temporaryFileFor(const std::filesystem::path& target);
void removeLeftovers(const std::filesystem::path& target);
/// Guards the steps in which a write's temporary file has a name, so that one write never
/// takes another's temporary file for a leftover.
std::mutex& namingMutex();

}  // namespace tazu::bridges
