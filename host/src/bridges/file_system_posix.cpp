// The file-system bridge's file operations on Linux and other POSIX systems.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "bridges/file_system.hpp"
#include "bridges/file_system_rules.hpp"

namespace tazu::bridges::files {

namespace {

std::error_code systemCode(int error) { return {error, std::generic_category()}; }

[[noreturn]] void fail(FileError::Step step, int error) { throw FileError(step, systemCode(error)); }

int fdOf(const Handle& file) { return static_cast<int>(file.native()); }

Facts factsOfStat(const struct stat& info) {
  return {true, S_ISREG(info.st_mode), S_ISDIR(info.st_mode),
          info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
}

/// The folder that holds `path`'s last name, opened from the root (or the current folder)
/// one name at a time without following a link at any step, and that last name. Every
/// later step acts in this folder, so that a folder on the path swapped for a link after
/// the path scope checked the path cannot lead elsewhere: the link is refused (ELOOP).
struct Place {
  Handle folder;
  std::string name;
};

Place placeOf(const std::string& path, FileError::Step step) {
  Handle at(::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) fail(step, errno);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (names.empty()) return {std::move(at), "."};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Handle next(::openat(fdOf(at), names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      int error = errno;
      struct stat info {};
      if (error == ENOTDIR && ::fstatat(fdOf(at), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        error = ELOOP;
      }
      fail(step, error);
    }
    at = std::move(next);
  }
  return {std::move(at), std::move(names.back())};
}

/// Opens `path` through its folders (placeOf), with no link in its last name either. With
/// O_NONBLOCK in `flags` it does not wait: a FIFO without its other end, or a device,
/// answers at once; the descriptor keeps the flag, which changes nothing for a regular file.
Handle openPlaced(const std::string& path, int flags, FileError::Step step) {
  const Place place = placeOf(path, step);
  Handle file(::openat(fdOf(place.folder), place.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) fail(step, errno);
  return file;
}

/// A folder opened for reading its entries or syncing it, from its O_PATH descriptor.
Handle readableFolder(const Handle& folder) {
  return Handle(::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

/// Removes the temporary files that earlier writes to this target left behind when the
/// process was killed between naming one and renaming it.
void removeLeftovers(const Handle& folder, const std::string& prefix) {
  Handle listed = readableFolder(folder);
  if (!listed) return;
  DIR* entries = ::fdopendir(fdOf(listed));
  if (entries == nullptr) return;
  (void)listed.release();  // the DIR owns the descriptor now
  while (const dirent* entry = ::readdir(entries)) {
    if (isTemporaryName(entry->d_name, prefix)) ::unlinkat(fdOf(folder), entry->d_name, 0);
  }
  ::closedir(entries);
}

/// Guards the steps in which a write's temporary file has a name, so that one write never
/// takes another's temporary file for a leftover.
std::mutex& namingMutex() {
  static std::mutex mutex;
  return mutex;
}

void syncFolder(const Handle& folder) {
  Handle dir = readableFolder(folder);
  if (dir) ::fsync(fdOf(dir));
}

}  // namespace

Handle::~Handle() {
  if (native_ != kNone) ::close(static_cast<int>(std::exchange(native_, kNone)));
}

Handle::Handle(Handle&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (native_ != kNone) ::close(static_cast<int>(native_));
    native_ = std::exchange(other.native_, kNone);
  }
  return *this;
}

std::error_code Handle::close() {
  if (native_ == kNone) return {};
  const int rc = ::close(static_cast<int>(std::exchange(native_, kNone)));
  return rc == 0 ? std::error_code{} : systemCode(errno);
}

Facts factsOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return factsOfStat(info);
}

Facts factsOf(const Handle& file) {
  struct stat info {};
  if (::fstat(fdOf(file), &info) != 0) fail(FileError::Step::Read, errno);
  return factsOfStat(info);
}

bool present(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(pathOf(path), ec);
}

std::error_code makeFolder(const std::string& path, bool recursive) {
  std::error_code ec;
  if (recursive) {
    std::filesystem::create_directories(pathOf(path), ec);
  } else if (!std::filesystem::create_directory(pathOf(path), ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  return ec;
}

std::vector<FolderEntry> listFolder(const std::string& path, std::error_code& error) {
  std::vector<FolderEntry> entries;
  error.clear();
  for (std::filesystem::directory_iterator it(pathOf(path), error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    entries.push_back({utf8Of(it->path().filename()), it->is_directory(typeError), it->is_regular_file(typeError),
                       it->is_symlink(typeError)});
  }
  return entries;
}

Handle openToRead(const std::string& path) { return openPlaced(path, O_RDONLY | O_NONBLOCK, FileError::Step::Open); }

std::size_t readSome(const Handle& file, std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fdOf(file), data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail(FileError::Step::Read, errno);
  }
}

std::error_code writeAll(const Handle& file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fdOf(file), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return systemCode(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Handle openToAppend(const std::string& path, bool create) {
  return openPlaced(path, O_WRONLY | O_APPEND | O_NONBLOCK | (create ? O_CREAT : 0), FileError::Step::Open);
}

Handle openWith(const std::string& path, const OpenOptions& options) {
  int flags = 0;
  flags |= options.read && options.write ? O_RDWR : options.write ? O_WRONLY : O_RDONLY;
  if (options.append) flags |= O_APPEND;
  if (options.write && options.truncate) flags |= O_TRUNC;
  if (options.write && options.createNew) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.write && options.create) {
    flags |= O_CREAT;
  }
  return openPlaced(path, flags, FileError::Step::Open);
}

/// The bytes go to an unnamed file in the target's folder, which is flushed to disk, then
/// linked in under a temporary name and renamed over the target at once. A kill at any
/// point leaves nothing but, in the instant between naming and renaming, a temporary file
/// that the next write to the same target removes. Every step acts in the folder opened
/// through its path without links (placeOf); a link in the target's own name is refused,
/// neither followed nor replaced.
void replaceWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool create, bool createNew) {
  using Step = FileError::Step;
  const Place place = placeOf(path, Step::Open);
  const int folder = fdOf(place.folder);
  const char* name = place.name.c_str();
  struct stat old {};
  const bool exists = ::fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(old.st_mode)) fail(Step::Open, ELOOP);
  if (exists && createNew) fail(Step::Open, EEXIST);
  if (!exists && !create) fail(Step::Open, ENOENT);
  if (exists && S_ISDIR(old.st_mode)) fail(Step::Open, EISDIR);
  const std::string prefix = temporaryPrefix(place.name);

  Handle fd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  const bool unnamed = static_cast<bool>(fd);
  std::unique_lock<std::mutex> naming(namingMutex(), std::defer_lock);
  std::string temp;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(Step::Open, errno);
    // A file system without unnamed files: the temporary file has its name from the start.
    naming.lock();
    removeLeftovers(place.folder, prefix);
    temp = prefix + randomSuffix();
    fd = Handle(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) fail(Step::Open, errno);
  }
  auto discard = [&](std::error_code error) {
    fd = Handle();
    if (!temp.empty()) ::unlinkat(folder, temp.c_str(), 0);
    throw FileError(Step::Write, error);
  };
  if (exists && ::fchmod(fdOf(fd), old.st_mode & 07777) != 0) discard(systemCode(errno));
  if (auto error = writeAll(fd, bytes.data(), bytes.size())) discard(error);
  if (::fsync(fdOf(fd)) != 0) discard(systemCode(errno));

  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fdOf(fd));
    if (createNew) {
      // Fails when another file has appeared there meanwhile; nothing is left either way.
      if (::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) != 0) fail(Step::Open, errno);
      if (auto error = fd.close()) throw FileError(Step::Write, error);
      syncFolder(place.folder);
      return;
    }
    naming.lock();
    removeLeftovers(place.folder, prefix);
    temp = prefix + randomSuffix();
    if (::linkat(AT_FDCWD, self.c_str(), folder, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      temp.clear();
      discard(systemCode(errno));
    }
  }
  if (auto error = fd.close()) discard(error);
  if (createNew) {
    // Fails when another file has appeared there meanwhile.
    if (::linkat(folder, temp.c_str(), folder, name, 0) != 0) {
      const int error = errno;
      ::unlinkat(folder, temp.c_str(), 0);
      fail(Step::Open, error);
    }
    ::unlinkat(folder, temp.c_str(), 0);
  } else if (::renameat(folder, temp.c_str(), folder, name) != 0) {
    discard(systemCode(errno));
  }
  if (naming.owns_lock()) naming.unlock();
  syncFolder(place.folder);
}

}  // namespace tazu::bridges::files
