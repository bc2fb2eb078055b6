// The file-system bridge's file operations on Linux.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "bridges/file_system.hpp"
#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
namespace fs = std::filesystem;

/// A file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Closes now and reports the error of close(), 0 when none.
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

/// Writes every byte; the errno of the failure, 0 on success.
int writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

class PosixFile final : public OpenedFile {
 public:
  explicit PosixFile(Fd fd) : fd_(std::move(fd)) {}
  void write(const std::vector<std::uint8_t>& bytes) override {
    if (int error = writeAll(fd_.get(), bytes.data(), bytes.size())) {
      throw BridgeError("failed to write bytes to file with error: " + systemError(error));
    }
  }

 private:
  Fd fd_;
};

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::string& path, const std::string& shown) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) failOpen(shown, errno);
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<std::uint8_t, 64 * 1024> buffer{};
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw BridgeError("failed to read file at path: " + shown + " with error: " + systemError(errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
  }
  return bytes;
}

/// The bytes go to an unnamed file (O_TMPFILE) in the same folder, which is flushed to
/// disk, then linked in under a temporary name and renamed over the target at once. A kill
/// at any point leaves nothing but, in the instant between naming and renaming, a
/// temporary file that the next write to the same target removes.
void replaceFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                 bool create, bool createNew) {
  std::error_code ec;
  fs::path target(path);
  // Writing through a link replaces the file it points to, not the link.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && createNew) failOpen(shown, EEXIST);
  if (!exists && !create) failOpen(shown, ENOENT);
  if (exists && S_ISDIR(old.st_mode)) failOpen(shown, EISDIR);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  Fd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  const bool unnamed = static_cast<bool>(fd);
  std::unique_lock<std::mutex> naming(namingMutex(), std::defer_lock);
  fs::path temp;
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) failOpen(shown, errno);
    // A file system without unnamed files: the temporary file has its name from the start.
    naming.lock();
    removeLeftovers(target);
    temp = temporaryFileFor(target);
    fd = Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) failOpen(shown, errno);
  }
  auto discard = [&](int error) {
    fd.reset();
    if (!temp.empty()) ::unlink(temp.c_str());
    failWrite(shown, error);
  };
  if (exists && ::fchmod(fd.get(), old.st_mode & 07777) != 0) discard(errno);
  if (int error = writeAll(fd.get(), bytes.data(), bytes.size())) discard(error);
  if (::fsync(fd.get()) != 0) discard(errno);

  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (createNew) {
      // Fails when another file has appeared there meanwhile; nothing is left either way.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) failOpen(shown, errno);
      if (int error = fd.close()) failWrite(shown, error);
      Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir) ::fsync(dir.get());
      return;
    }
    naming.lock();
    removeLeftovers(target);
    temp = temporaryFileFor(target);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      temp.clear();
      discard(errno);
    }
  }
  if (int error = fd.close()) discard(error);
  if (createNew) {
    // Fails when another file has appeared there meanwhile.
    if (::link(temp.c_str(), target.c_str()) != 0) {
      int error = errno;
      ::unlink(temp.c_str());
      failOpen(shown, error);
    }
    ::unlink(temp.c_str());
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    discard(errno);
  }
  if (naming.owns_lock()) naming.unlock();
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

void appendToFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                  bool create) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666));
  if (!fd) failOpen(shown, errno);
  if (int error = writeAll(fd.get(), bytes.data(), bytes.size())) failWrite(shown, error);
  if (int error = fd.close()) failWrite(shown, error);
}

std::unique_ptr<OpenedFile> OpenedFile::open(const std::string& path, const std::string& shown,
                                             const OpenOptions& options) {
  int flags = O_CLOEXEC;
  flags |= options.read && options.write ? O_RDWR : options.write ? O_WRONLY : O_RDONLY;
  if (options.append) flags |= O_APPEND;
  if (options.write && options.truncate) flags |= O_TRUNC;
  if (options.write && options.createNew) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.write && options.create) {
    flags |= O_CREAT;
  }
  Fd fd(::open(path.c_str(), flags, 0666));
  if (!fd) failOpen(shown, errno);
  return std::make_unique<PosixFile>(std::move(fd));
}

}  // namespace tazu::bridges
