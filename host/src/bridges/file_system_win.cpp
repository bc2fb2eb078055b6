// The file-system bridge's file operations on Windows. Every path reaches the system as
// UTF-16, a long one in its "\\?\" form (systemForm); failures carry the errno value of
// the Windows error, so that the bridge's texts are Linux's ("No such file or directory",
// "Permission denied", ...).
//
// Only name-surrogate reparse points (symbolic links, junctions) are links here; any other
// reparse point, such as a cloud file placeholder, is read and written as the file it is,
// and is never opened with FILE_FLAG_OPEN_REPARSE_POINT except to look at its tag. An
// open file is checked to be where its path says (its final path), and a write holds its
// folder open, checked the same way, so that a folder on the path swapped for a link or
// junction after the path scope checked the path cannot lead elsewhere.

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bridges/file_system.hpp"
#include "bridges/file_system_rules.hpp"
#include "bridges/windows_path.hpp"

namespace tazu::bridges::files {

namespace {

using Step = FileError::Step;

static_assert(windows::kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(windows::kAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(windows::kReparseTagSymlink == IO_REPARSE_TAG_SYMLINK);
static_assert(windows::kReparseTagMountPoint == IO_REPARSE_TAG_MOUNT_POINT);
static_assert(windows::kReparseTagCloud == IO_REPARSE_TAG_CLOUD);
static_assert(windows::kReparseTagDedup == IO_REPARSE_TAG_DEDUP);
static_assert(IsReparseTagNameSurrogate(windows::kReparseTagSymlink) &&
              IsReparseTagNameSurrogate(windows::kReparseTagMountPoint) &&
              !IsReparseTagNameSurrogate(windows::kReparseTagCloud) &&
              windows::kReparseTagNameSurrogate == IsReparseTagNameSurrogate(0xFFFFFFFFu));
static_assert(windows::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(windows::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(windows::kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(windows::kErrorLockViolation == ERROR_LOCK_VIOLATION);
static_assert(windows::kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
static_assert(windows::kErrorUnableToRemoveReplaced == ERROR_UNABLE_TO_REMOVE_REPLACED);
static_assert(windows::kErrorUnableToMoveReplacement == ERROR_UNABLE_TO_MOVE_REPLACEMENT);
static_assert(windows::kErrorUnableToMoveReplacement2 == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::error_code systemCode(int error) { return {error, std::generic_category()}; }
std::error_code codeOf(DWORD error) { return systemCode(win::errnoOf(error)); }
std::error_code lastError() { return codeOf(GetLastError()); }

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

/// The path in its plain absolute form, normalized as the system normalizes it; what is no
/// absolute path names no file (the bridge's paths are absolute).
std::wstring plainPath(const std::wstring& path, Step step) {
  auto plain = win::plainAbsolute(verbatimForm(path));
  if (!plain) fail(step, ENOENT);
  return *plain;
}

Handle openHandle(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL,
                  DWORD share = kShareAll) {
  return Handle(
      nativeOf(CreateFileW(systemForm(path).c_str(), access, share, nullptr, disposition, flags, nullptr)));
}

DWORD attributesOf(const std::wstring& path) { return GetFileAttributesW(systemForm(path).c_str()); }

/// An open file's attributes and reparse tag; none when the system cannot tell.
std::optional<FILE_ATTRIBUTE_TAG_INFO> tagOf(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
  return tag;
}

bool isLink(HANDLE handle) {
  const auto tag = tagOf(handle);
  return tag && isLinkByTag(tag->FileAttributes, tag->ReparseTag);
}

Facts factsOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    // A pipe, a console or a device: something, but no file.
    return {true, false, false, 0};
  }
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = isLink(handle);
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return {true, !directory && !link, directory, directory ? 0 : size};
}

/// Refuses a link in the path's last name: it is looked at without following a reparse
/// point there. Nothing there, or nothing that can be asked, is left to the open that follows.
void refuseLinkAt(const std::wstring& path, Step step) {
  const Handle look =
      openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (look && isLink(handleOf(look))) fail(step, ELOOP);
}

/// Refuses an open file or folder that is not at `plain`: a folder on the path was swapped
/// for a link or junction after the path was checked (ELOOP). Where the system tells no
/// final path (a volume without a drive letter, a share whose folders above cannot be read,
/// a volume the mount manager does not know), the file must be the one that the path itself
/// reaches, walked name by name with no link on the way.
void checkPlace(const Handle& file, const std::wstring& plain, Step step) {
  const auto reached = win::finalPathOf(handleOf(file));
  if (!reached) {
    const auto own = win::identityOf(handleOf(file));
    if (!own) failLast(step);
    if (win::identityAlongPath(plain) != own) fail(step, ELOOP);
    return;
  }
  auto trimmed = [](std::wstring path) {
    if (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
  };
  if (!win::sameName(trimmed(*reached), trimmed(plain))) fail(step, ELOOP);
}

/// The folder and the last name of a plain path.
std::pair<std::wstring, std::wstring> splitLast(const std::wstring& plain) {
  const std::size_t at = plain.rfind(L'\\');
  std::wstring folder = plain.substr(0, at);
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // a drive's root
  return {folder, plain.substr(at + 1)};
}

/// The folder of a file about to be written, held open for the write (win::openHeldFolder)
/// and checked to be where its path says. It can be neither renamed nor removed meanwhile,
/// nor (a file inside it being open) can a folder above it.
Handle holdFolder(const std::wstring& folder, Step step) {
  Handle held(nativeOf(win::openHeldFolder(folder)));
  if (!held) failLast(step);
  checkPlace(held, folder, step);
  return held;
}

/// Removes the temporary files that earlier writes to this target left behind when the
/// process was killed between moving one out of deletion and over the target.
void removeLeftovers(const std::wstring& folder, const std::wstring& prefix) {
  const std::wstring pattern = (folder.ends_with(L'\\') ? folder : folder + L'\\') + prefix + L"*";
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(systemForm(pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> leftovers;
  do {
    if (isTemporaryName(found.cFileName, prefix)) leftovers.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const auto& name : leftovers) {
    DeleteFileW(systemForm((folder.ends_with(L'\\') ? folder : folder + L'\\') + name).c_str());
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

/// Tries `step` until it succeeds or fails in a way replaceRetryDelay does not try again;
/// the last error, 0 on success.
template <class Attempt>
DWORD retrying(Attempt step) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (step()) return 0;
    const DWORD error = GetLastError();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const auto delay = replaceRetryDelay(error, waited);
    if (!delay) return error;
    std::this_thread::sleep_for(*delay);
  }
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

bool exists(const std::string& path) {
  std::wstring name;
  try {
    name = win::widen(path);
  } catch (const std::invalid_argument&) {
    return false;
  }
  // Every link followed, as the open does.
  if (openHandle(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  // Something that cannot be asked what it is (a device) is there; a dangling link is nothing.
  if (!win::present(name)) return false;
  const Handle look =
      openHandle(name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  return !(look && isLink(handleOf(look)));
}

std::error_code makeFolder(const std::string& path, bool recursive) {
  std::wstring plain;
  try {
    plain = plainPath(win::widen(path), Step::Open);
  } catch (const std::invalid_argument&) {
    return systemCode(ENOENT);
  } catch (const FileError& error) {
    return error.code();
  }
  auto make = [](const std::wstring& folder) -> DWORD {
    return CreateDirectoryW(systemForm(folder).c_str(), nullptr) ? 0 : GetLastError();
  };
  if (!recursive) {
    const DWORD error = make(plain);
    return error == 0 ? std::error_code{} : codeOf(error);
  }
  // The folders below the root (a drive's or a share's), the deepest first; those missing
  // are made from the deepest folder already there down.
  std::size_t start = 3;
  if (plain.starts_with(L"\\\\")) {
    const std::size_t shareEnd = plain.find(L'\\', plain.find(L'\\', 2) + 1);
    start = shareEnd == std::wstring::npos ? plain.size() : shareEnd + 1;
  }
  std::vector<std::wstring> missing;
  for (std::wstring folder = plain;;) {
    if (win::present(folder)) {
      if (!win::isFolder(folder)) return systemCode(EEXIST);
      break;
    }
    missing.push_back(folder);
    const std::size_t at = folder.rfind(L'\\');
    if (at == std::wstring::npos || at < start) break;
    folder.resize(at);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const DWORD error = make(*it);
    if (error != 0 && !(error == ERROR_ALREADY_EXISTS && win::isFolder(*it))) return codeOf(error);
  }
  return {};
}

std::vector<FolderEntry> listFolder(const std::string& path, std::error_code& error) {
  error.clear();
  std::wstring plain;
  try {
    plain = plainPath(win::widen(path), Step::Open);
  } catch (const std::invalid_argument&) {
    error = systemCode(ENOENT);
    return {};
  } catch (const FileError& failure) {
    error = failure.code();
    return {};
  }
  if (!plain.ends_with(L'\\')) plain += L'\\';
  std::vector<FolderEntry> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(systemForm(plain + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // No entry at all matches only in a drive's root without "." and "..".
    if (GetLastError() != ERROR_FILE_NOT_FOUND) error = lastError();
    return entries;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    try {
      entry.name = win::narrow(name);
    } catch (const std::invalid_argument&) {
      continue;  // a name that is no UTF-16 has no UTF-8 to give the page
    }
    // The tag of a reparse point is in dwReserved0.
    entry.link = isLinkByTag(found.dwFileAttributes, found.dwReserved0);
    if (entry.link) {
      const Handle target = openHandle(plain + name, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
      if (target) {
        const Facts facts = factsOfHandle(handleOf(target));
        entry.directory = facts.directory;
        entry.file = facts.regular;
      }
    } else {
      entry.directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.file = !entry.directory;
    }
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) error = lastError();
  FindClose(search);
  return entries;
}

Handle openToRead(const std::string& path) {
  const std::wstring name = wide(path, Step::Open);
  const std::wstring plain = plainPath(name, Step::Open);
  // A link in the last name is refused; a cloud placeholder is opened as the file, so
  // that its provider gives its content.
  refuseLinkAt(plain, Step::Open);
  Handle file = openHandle(plain, GENERIC_READ, OPEN_EXISTING);
  if (!file) failLast(Step::Open);
  checkPlace(file, plain, Step::Open);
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
  const std::wstring plain = plainPath(wide(path, Step::Open), Step::Open);
  const Handle folder = holdFolder(splitLast(plain).first, Step::Open);
  refuseLinkAt(plain, Step::Open);
  Handle file = openHandle(plain, FILE_APPEND_DATA, create ? OPEN_ALWAYS : OPEN_EXISTING);
  if (!file) failLast(Step::Open);
  checkPlace(file, plain, Step::Open);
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
  const std::wstring plain = plainPath(wide(path, Step::Open), Step::Open);
  if (win::isFolder(plain)) fail(Step::Open, options.write ? EISDIR : EACCES);
  Handle folder;
  if (options.write) folder = holdFolder(splitLast(plain).first, Step::Open);
  refuseLinkAt(plain, Step::Open);
  Handle file = openHandle(plain, access, disposition);
  if (!file) failLast(Step::Open);
  checkPlace(file, plain, Step::Open);
  return file;
}

/// The bytes go to a temporary file in the target's folder, marked to be deleted when it
/// is closed while it is written, so that a kill then leaves nothing. It is flushed, the
/// mark taken back, and it takes the target's place in one step: ReplaceFileW over an
/// existing target, which keeps the target's security and attributes, MoveFileExW (write
/// through) where there is none. A kill in the instant between taking the mark back and
/// the replace leaves the temporary file, which the next write to the same target removes
/// once it has replaced the target.
/// A replace refused for a moment (a scanner, indexer or sync client holding a file) is
/// tried again for a short while (replaceRetryDelay); one that failed after taking the
/// target from its name never loses the new file (afterReplaceFailed). The folder is held
/// open throughout (holdFolder) and the temporary file made inside it, and a link in the
/// target's own name is refused, neither followed nor replaced.
void replaceWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool create, bool createNew) {
  const std::wstring target = plainPath(wide(path, Step::Open), Step::Open);
  const auto [folderPath, name] = splitLast(target);
  const Handle folder = holdFolder(folderPath, Step::Open);
  refuseLinkAt(target, Step::Open);
  const DWORD attributes = attributesOf(target);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && createNew) fail(Step::Open, EEXIST);
  if (!exists && !create) fail(Step::Open, ENOENT);
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) fail(Step::Open, EISDIR);

  const std::wstring prefix = temporaryPrefix(name);
  std::unique_lock<std::mutex> naming(namingMutex());
  const std::wstring tempName = prefix + win::widen(randomSuffix());
  const std::wstring temp = (folderPath.ends_with(L'\\') ? folderPath : folderPath + L'\\') + tempName;
  // Made inside the held folder itself, whatever its path leads to. Shared with nobody:
  // another write's clean-up cannot delete it while it is open.
  Handle file(nativeOf(win::openInFolder(handleOf(folder), tempName, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                                         FILE_NON_DIRECTORY_FILE)));
  if (!file) failLast(Step::Open);
  naming.unlock();
  const bool marked = deleteOnClose(file, true);
  const std::wstring tempForm = systemForm(temp);
  auto discard = [&](std::error_code error) {
    file = Handle();  // a marked file goes with its handle
    if (!marked) DeleteFileW(tempForm.c_str());
    throw FileError(Step::Write, error);
  };
  if (auto error = writeAll(file, bytes.data(), bytes.size())) discard(error);
  if (!FlushFileBuffers(handleOf(file))) discard(lastError());

  naming.lock();
  if (marked && !deleteOnClose(file, false)) discard(lastError());
  if (auto error = file.close()) {
    DeleteFileW(tempForm.c_str());
    throw FileError(Step::Write, error);
  }
  const std::wstring targetForm = systemForm(target);
  auto move = [&](DWORD flags) {
    return retrying([&] { return MoveFileExW(tempForm.c_str(), targetForm.c_str(), flags) != 0; });
  };
  DWORD error = 0;
  bool keep = false;
  if (createNew) {
    // Fails when another file has appeared there meanwhile.
    error = move(MOVEFILE_WRITE_THROUGH);
  } else if (exists) {
    error = retrying([&] {
      return ReplaceFileW(targetForm.c_str(), tempForm.c_str(), nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
    });
    // The target went from its name meanwhile, or the replace failed after taking it away:
    // the new file, whole under its temporary name, is moved into its place, and kept
    // there should that fail too once the replace took the old one away.
    const ReplaceFailure failure = afterReplaceFailed(error);
    if (error != 0 && failure.moveIntoPlace) {
      keep = failure.keepTemporary;
      error = move(MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING);
    }
  } else {
    error = move(MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING);
  }
  if (error != 0) {
    if (keep) throw FileError(Step::Write, codeOf(error), win::narrow(temp));
    DeleteFileW(tempForm.c_str());
    throw FileError(createNew ? Step::Open : Step::Write, codeOf(error));
  }
  // What earlier writes to this target left behind goes only now that a whole new file
  // stands in its place: one may be the copy a failed write named.
  removeLeftovers(folderPath, prefix);
}

}  // namespace tazu::bridges::files
