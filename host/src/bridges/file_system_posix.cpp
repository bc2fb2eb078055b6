// The file-system bridge's file operations on Linux and other POSIX systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <utility>

#include "bridges/file_system.hpp"

namespace tazu::bridges::files {

namespace {

namespace fs = std::filesystem;

std::error_code systemCode(int error) { return {error, std::generic_category()}; }

[[noreturn]] void fail(FileError::Step step, int error) { throw FileError(step, systemCode(error)); }

int fdOf(const Handle& file) { return static_cast<int>(file.native()); }

Facts factsOfStat(const struct stat& info) {
  return {true, S_ISREG(info.st_mode), S_ISDIR(info.st_mode),
          info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
}

/// Opens without waiting: a FIFO without its other end, or a device, answers at once.
/// The descriptor keeps O_NONBLOCK, which changes nothing for a regular file.
Handle openNonBlocking(const std::string& path, int flags, FileError::Step step) {
  Handle file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file) fail(step, errno);
  return file;
}

/// The name a write gives its temporary file for the moment between flushing it and
/// renaming it over the target: "." + the target's name + ".tazu-" + 12 hexadecimal digits.
std::string temporaryPrefix(const fs::path& target) { return "." + target.filename().string() + ".tazu-"; }

/// Removes the temporary files that earlier writes to this target left behind when the
/// process was killed between naming one and renaming it.
void removeLeftovers(const fs::path& target) {
  const std::string prefix = temporaryPrefix(target);
  std::error_code ec;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 12 || !name.starts_with(prefix)) continue;
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
    ::unlink(it->path().c_str());
  }
}

/// Guards the steps in which a write's temporary file has a name, so that one write never
/// takes another's temporary file for a leftover.
std::mutex& namingMutex() {
  static std::mutex mutex;
  return mutex;
}

void syncFolder(const fs::path& folder) {
  Handle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

Handle openToRead(const std::string& path) {
  return openNonBlocking(path, O_RDONLY | O_NOFOLLOW, FileError::Step::Open);
}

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
  return openNonBlocking(path, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), FileError::Step::Open);
}

Handle openWith(const std::string& path, const OpenOptions& options) {
  int flags = O_CLOEXEC;
  flags |= options.read && options.write ? O_RDWR : options.write ? O_WRONLY : O_RDONLY;
  if (options.append) flags |= O_APPEND;
  if (options.write && options.truncate) flags |= O_TRUNC;
  if (options.write && options.createNew) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.write && options.create) {
    flags |= O_CREAT;
  }
  Handle file(::open(path.c_str(), flags, 0666));
  if (!file) fail(FileError::Step::Open, errno);
  return file;
}

/// The bytes go to an unnamed file in the same folder, which is flushed to disk, then
/// linked in under a temporary name and renamed over the target at once. A kill at any
/// point leaves nothing but, in the instant between naming and renaming, a temporary file
/// that the next write to the same target removes.
void replaceWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, bool create, bool createNew) {
  using Step = FileError::Step;
  std::error_code ec;
  fs::path target(path);
  // Writing through a link replaces the file it points to, not the link.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && createNew) fail(Step::Open, EEXIST);
  if (!exists && !create) fail(Step::Open, ENOENT);
  if (exists && S_ISDIR(old.st_mode)) fail(Step::Open, EISDIR);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  Handle fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  const bool unnamed = static_cast<bool>(fd);
  std::unique_lock<std::mutex> naming(namingMutex(), std::defer_lock);
  fs::path temp;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(Step::Open, errno);
    // A file system without unnamed files: the temporary file has its name from the start.
    naming.lock();
    removeLeftovers(target);
    temp = folder / (temporaryPrefix(target) + randomSuffix());
    fd = Handle(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) fail(Step::Open, errno);
  }
  auto discard = [&](std::error_code error) {
    fd = Handle();
    if (!temp.empty()) ::unlink(temp.c_str());
    throw FileError(Step::Write, error);
  };
  if (exists && ::fchmod(fdOf(fd), old.st_mode & 07777) != 0) discard(systemCode(errno));
  if (auto error = writeAll(fd, bytes.data(), bytes.size())) discard(error);
  if (::fsync(fdOf(fd)) != 0) discard(systemCode(errno));

  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fdOf(fd));
    if (createNew) {
      // Fails when another file has appeared there meanwhile; nothing is left either way.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) fail(Step::Open, errno);
      if (auto error = fd.close()) throw FileError(Step::Write, error);
      syncFolder(folder);
      return;
    }
    naming.lock();
    removeLeftovers(target);
    temp = folder / (temporaryPrefix(target) + randomSuffix());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      temp.clear();
      discard(systemCode(errno));
    }
  }
  if (auto error = fd.close()) discard(error);
  if (createNew) {
    // Fails when another file has appeared there meanwhile.
    if (::link(temp.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      fail(Step::Open, error);
    }
    ::unlink(temp.c_str());
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    discard(systemCode(errno));
  }
  if (naming.owns_lock()) naming.unlock();
  syncFolder(folder);
}

}  // namespace tazu::bridges::files
