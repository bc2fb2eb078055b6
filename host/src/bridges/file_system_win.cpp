// The file-system bridge's file operations on Windows: every path goes to the system
// as UTF-16, errors are told with the same texts as on Linux.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "bridges/file_system.hpp"
#include "bridges/windows_path.hpp"
#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// A handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  /// Closes now; the errno of a failure, 0 when none.
  int close() {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) ? 0 : win::errnoOf(GetLastError());
  }
  void reset() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

int lastErrno() { return win::errnoOf(GetLastError()); }

/// The UTF-16 form of a path the scope admitted (valid UTF-8 by then).
std::wstring wide(const std::string& path) { return win::widen(path); }

/// Writes every byte; the errno of the failure, 0 on success.
int writeAll(HANDLE handle, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return lastErrno();
    data += written;
    size -= written;
  }
  return 0;
}

/// Marks an open file to be deleted when its last handle closes (also when the process
/// is killed), or takes the mark back.
bool deleteOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

class WindowsFile final : public OpenedFile {
 public:
  explicit WindowsFile(Handle handle) : handle_(std::move(handle)) {}
  void write(const std::vector<std::uint8_t>& bytes) override {
    if (int error = writeAll(handle_.get(), bytes.data(), bytes.size())) {
      throw BridgeError("failed to write bytes to file with error: " + systemError(error));
    }
  }

 private:
  Handle handle_;
};

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::string& path, const std::string& shown) {
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw BridgeError("failed to read file at path: " + shown + " with error: " + systemError(EISDIR));
  }
  Handle file(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) failOpen(shown, lastErrno());
  std::vector<std::uint8_t> bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      throw BridgeError("failed to read file at path: " + shown + " with error: " + systemError(lastErrno()));
    }
    if (read == 0) break;
    bytes.insert(bytes.end(), buffer.data(), buffer.data() + read);
  }
  return bytes;
}

/// The bytes go to a temporary file in the same folder, marked to be deleted on close
/// while it is written, so that a kill then leaves nothing; it is flushed, unmarked and
/// moved over the target in one step (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
/// MOVEFILE_WRITE_THROUGH). A kill in the instant between unmarking and moving leaves
/// the temporary file, which the next write to the same target removes.
void replaceFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                 bool create, bool createNew) {
  std::wstring target = wide(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  // Writing through a link replaces the file it points to, not the link.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (auto reached = win::finalPath(target)) {
      target = *reached;
      attributes = GetFileAttributesW(target.c_str());
    }
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && createNew) failOpen(shown, EEXIST);
  if (!exists && !create) failOpen(shown, ENOENT);
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) failOpen(shown, EISDIR);

  const fs::path targetPath(target);
  std::unique_lock<std::mutex> naming(namingMutex());
  removeLeftovers(targetPath);
  const fs::path temp = temporaryFileFor(targetPath);
  Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) failOpen(shown, lastErrno());
  naming.unlock();
  const bool marked = deleteOnClose(file.get(), true);
  auto discard = [&](int error) {
    file.reset();  // a marked file goes with its handle
    if (!marked) DeleteFileW(temp.c_str());
    failWrite(shown, error);
  };
  if (int error = writeAll(file.get(), bytes.data(), bytes.size())) discard(error);
  if (!FlushFileBuffers(file.get())) discard(lastErrno());

  naming.lock();
  if (marked && !deleteOnClose(file.get(), false)) discard(lastErrno());
  if (int error = file.close()) {
    DeleteFileW(temp.c_str());
    failWrite(shown, error);
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (createNew ? 0 : MOVEFILE_REPLACE_EXISTING);
  if (!MoveFileExW(temp.c_str(), target.c_str(), flags)) {
    const int error = lastErrno();
    DeleteFileW(temp.c_str());
    // With createNew, another file has appeared there meanwhile.
    if (createNew) failOpen(shown, error);
    failWrite(shown, error);
  }
}

void appendToFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                  bool create) {
  const std::wstring name = wide(path);
  Handle file(CreateFileW(name.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) failOpen(shown, lastErrno());
  if (int error = writeAll(file.get(), bytes.data(), bytes.size())) failWrite(shown, error);
  if (int error = file.close()) failWrite(shown, error);
}

std::unique_ptr<OpenedFile> OpenedFile::open(const std::string& path, const std::string& shown,
                                             const OpenOptions& options) {
  DWORD access = 0;
  if (options.read) access |= GENERIC_READ;
  // Appending: writes go to the end, whatever the position.
  if (options.append) {
    access |= FILE_APPEND_DATA;
  } else if (options.write) {
    access |= GENERIC_WRITE;
  }
  DWORD disposition = OPEN_EXISTING;
  if (options.write && options.createNew) {
    disposition = CREATE_NEW;
  } else if (options.write && options.create) {
    disposition = options.truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (options.write && options.truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    failOpen(shown, options.write ? EISDIR : EACCES);
  }
  Handle file(CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) failOpen(shown, lastErrno());
  return std::make_unique<WindowsFile>(std::move(file));
}

}  // namespace tazu::bridges
