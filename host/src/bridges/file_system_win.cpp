// The file-system bridge's file operations on Windows. Every path reaches the system as
// UTF-16; failures carry the errno value of the Windows error, so that the bridge's
// texts are Linux's ("No such file or directory", "Permission denied", ...).

#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <utility>

#include "bridges/file_system.hpp"
#include "bridges/windows_path.hpp"

namespace tazu::bridges::files {

namespace {

namespace fs = std::filesystem;
using Step = FileError::Step;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code systemCode(int error) { return {error, std::generic_category()}; }
std::error_code lastError() { return systemCode(win::errnoOf(GetLastError())); }

[[noreturn]] void fail(Step step, int error) { throw FileError(step, systemCode(error)); }
[[noreturn]] void failLast(Step step) { throw FileError(step, lastError()); }

HANDLE handleOf(const Handle& file) { return reinterpret_cast<HANDLE>(file.native()); }
std::intptr_t nativeOf(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle);
}

/// The UTF-16 path; text that is no UTF-8 names no file.
std::wstring wide(const std::string& path, Step step) {
  try {
    return win::widen(path);
  } catch (const std::invalid_argument&) {
    fail(step, ENOENT);
  }
}

Handle openHandle(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL,
              DWORD share = kShareAll) {
  return Handle(nativeOf(CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr)));
}

Facts factsOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    // A pipe, a console or a device: something, but no file.
    return {true, false, false, 0};
  }
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return {true, !directory && !link, directory, directory ? 0 : size};
}

/// The name a write gives its temporary file: "." + the target's name + ".tazu-" + 12
/// hexadecimal digits, as on Linux.
std::wstring temporaryPrefix(const fs::path& target) { return L"." + target.filename().wstring() + L".tazu-"; }

/// Removes the temporary files that earlier writes to this target left behind when the
/// process was killed between moving one out of deletion and over the target.
void removeLeftovers(const fs::path& target) {
  const std::wstring prefix = temporaryPrefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    if (name.size() != prefix.size() + 12 || !name.starts_with(prefix)) continue;
    if (name.find_first_not_of(L"0123456789abcdef", prefix.size()) != std::wstring::npos) continue;
    DeleteFileW(it->path().c_str());
  }
}

std::mutex& namingMutex() {
  static std::mutex mutex;
  return mutex;
}

/// Marks an open file to be deleted when its last handle closes, also when the process
/// is killed, or takes the mark back.
bool deleteOnClose(const Handle& file, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handleOf(file), FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

Handle::~Handle() {
  if (native_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kNone)));
}

Handle::Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (native_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

std::error_code Handle::close() {
  if (native_ == kNone) return {};
  return CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kNone))) ? std::error_code{} : lastError();
}

Facts factsOf(const std::string& path) {
  std::wstring name;
  try {
    name = win::widen(path);
  } catch (const std::invalid_argument&) {
    return {};
  }
  if (!win::present(name)) return {};
  // Every link followed; a folder needs FILE_FLAG_BACKUP_SEMANTICS to be opened at all.
  const Handle file = openHandle(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) {
    // Something is there that cannot even be asked what it is (a device, a dangling
    // link): no file to read or replace. (Asking for attributes alone is never refused
    // for sharing.)
    return {true, false, false, 0};
  }
  return factsOfHandle(handleOf(file));
}

Facts factsOf(const Handle& file) { return factsOfHandle(handleOf(file)); }

bool present(const std::string& path) {
  try {
    return win::present(win::widen(path));
  } catch (const std::invalid_argument&) {
    return false;
  }
}

Handle openToRead(const std::string& path) {
  // The last name is opened itself, not what a link in it points to; a link is refused.
  Handle file = openHandle(wide(path, Step::Open), GENERIC_READ, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file) failLast(Step::Open);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(handleOf(file), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    fail(Step::Open, ELOOP);
  }
  return file;
}

std::size_t readSome(const Handle& file, std::uint8_t* data, std::size_t size) {
  DWORD read = 0;
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  if (!ReadFile(handleOf(file), data, chunk, &read, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    failLast(Step::Read);
  }
  return read;
}

std::error_code writeAll(const Handle& file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(file), data, chunk, &written, nullptr)) return lastError();
    data += written;
    size -= written;
  }
  return {};
}

Handle openToAppend(const std::string& path, bool create) {
  Handle file = openHandle(wide(path, Step::Open), FILE_APPEND_DATA, create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (!file) failLast(Step::Open);
  return file;
}

Handle openWith(const std::string& path, const OpenOptions& options) {
  DWORD access = 0;
  if (options.read) access |= GENERIC_READ;
  // Appending: every write goes to the end, wherever the position is.
  if (options.append) {
    access |= FILE_APPEND_DATA;
  } else if (options.write) {
    access |= GENERIC_WRITE;
  }
  if (options.write && options.truncate) access |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (options.write && options.createNew) {
    disposition = CREATE_NEW;
  } else if (options.write && options.create) {
    disposition = options.truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (options.write && options.truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  const std::wstring name = wide(path, Step::Open);
  if (win::isFolder(name)) fail(Step::Open, options.write ? EISDIR : EACCES);
  Handle file = openHandle(name, access, disposition);
  if (!file) failLast(Step::Open);
  return file;
}

/// The bytes go to a temporary file in the same folder, marked to be deleted when it is
/// closed while it is written, so that a kill then leaves nothing. It is flushed, the mark
/// taken back, and moved over the target in one step (MoveFileExW with
/// MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH). A kill in the instant between
/// taking the mark back and moving leaves the temporary file, which the next write to the
/// same target removes.
void replaceWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool create, bool createNew) {
  std::wstring target = wide(path, Step::Open);
  DWORD attributes = GetFileAttributesW(target.c_str());
  // Writing through a link replaces the file it points to, not the link.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (auto reached = win::finalPath(target)) {
      target = *reached;
      attributes = GetFileAttributesW(target.c_str());
    }
  }
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && createNew) fail(Step::Open, EEXIST);
  if (!exists && !create) fail(Step::Open, ENOENT);
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) fail(Step::Open, EISDIR);

  const fs::path targetPath(target);
  std::unique_lock<std::mutex> naming(namingMutex());
  removeLeftovers(targetPath);
  const fs::path temp = targetPath.parent_path() / (temporaryPrefix(targetPath) + win::widen(randomSuffix()));
  // Shared with nobody: another write's clean-up cannot delete it while it is open.
  Handle file = openHandle(temp.wstring(), GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
  if (!file) failLast(Step::Open);
  naming.unlock();
  const bool marked = deleteOnClose(file, true);
  auto discard = [&](std::error_code error) {
    file = Handle();  // a marked file goes with its handle
    if (!marked) DeleteFileW(temp.c_str());
    throw FileError(Step::Write, error);
  };
  if (auto error = writeAll(file, bytes.data(), bytes.size())) discard(error);
  if (!FlushFileBuffers(handleOf(file))) discard(lastError());

  naming.lock();
  if (marked && !deleteOnClose(file, false)) discard(lastError());
  if (auto error = file.close()) {
    DeleteFileW(temp.c_str());
    throw FileError(Step::Write, error);
  }
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (createNew ? 0 : MOVEFILE_REPLACE_EXISTING);
  if (!MoveFileExW(temp.c_str(), target.c_str(), flags)) {
    const std::error_code error = lastError();
    DeleteFileW(temp.c_str());
    // With createNew: another file has appeared there meanwhile.
    throw FileError(createNew ? Step::Open : Step::Write, error);
  }
}

}  // namespace tazu::bridges::files
