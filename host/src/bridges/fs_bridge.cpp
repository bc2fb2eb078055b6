#include "bridges/fs_bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "bridges/scoped_path.hpp"
#include "runtime/invoke_key.hpp"
#include "runtime/resources.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
using runtime::CommandCall;
using runtime::InvokeResponse;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::string systemError(int error) { return std::generic_category().message(error); }

[[noreturn]] void failOpen(const std::string& path, int error) {
  throw BridgeError("failed to open file at path: " + path + " with error: " + systemError(error));
}

[[noreturn]] void failWrite(const std::string& path, int error) {
  throw BridgeError("failed to write bytes to file at path: " + path + " with error: " + systemError(error));
}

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

/// Reads the whole file; throws with the path as given.
std::vector<std::uint8_t> readAll(const std::string& path, const std::string& shown) {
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

bool flag(const Json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string randomSuffix() {
  std::array<std::uint8_t, 6> bytes{};
  runtime::systemRandomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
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

/// Replaces the file at `path` by `bytes` as one step: the bytes go to an unnamed file in
/// the same folder, which is flushed to disk, then linked in under a temporary name and
/// renamed over the target at once. A failure at any point leaves the old file as it was;
/// a kill at any point leaves nothing but, in the instant between naming and renaming, a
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
    temp = folder / (temporaryPrefix(target) + randomSuffix());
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
    temp = folder / (temporaryPrefix(target) + randomSuffix());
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

/// A line reader the page holds by id; its file is closed as soon as its end is reached.
struct LineReader final : runtime::Resource {
  std::mutex mutex;
  std::ifstream lines;
};

/// An open file the page holds by id.
struct OpenFile final : runtime::Resource {
  std::mutex mutex;
  Fd file;
};

class FsBridge final : public runtime::Bridge {
 public:
  FsBridge() : Bridge("fs") {
    add("read_file", [this](const CommandCall& call) {
      const std::string path = call.string("path");
      return InvokeResponse::raw(readAll(checked(path), path));
    });
    add("read_text_file", [this](const CommandCall& call) {
      const std::string path = call.string("path");
      const auto bytes = readAll(checked(path), path);
      return InvokeResponse::text(std::string(bytes.begin(), bytes.end()));
    });
    add("read_text_file_lines", [this](const CommandCall& call) { return readLines(call); });
    add("read_text_file_lines_next", [this](const CommandCall& call) { return nextLine(call); });
    add("write_file", [this](const CommandCall& call) { return writeFile(call); });
    add("exists", [this](const CommandCall& call) {
      std::error_code ec;
      return runtime::jsonReply(Json(fs::exists(checked(call.string("path")), ec)));
    });
    add("mkdir", [this](const CommandCall& call) { return makeDir(call); });
    add("read_dir", [this](const CommandCall& call) { return readDir(call); });
    add("open", [this](const CommandCall& call) { return openFile(call); });
    add("write", [this](const CommandCall& call) { return writeOpen(call); });
  }

  void setup(const runtime::BridgeServices& services) override {
    scope_ = &services.pathScope;
    resources_ = &services.resources;
  }

 private:
  std::string checked(const std::string& path) const { return checkScope(*scope_, path); }

  runtime::InvokeResponse writeFile(const CommandCall& call) {
    const auto& request = call.request();
    if (!request.rawBody) throw BridgeError("unexpected invoke body");
    const auto header = call.header("path");
    if (!header || header->empty()) throw BridgeError("missing file path");
    const std::string path = percentDecode(*header);
    if (!isValidUtf8(path)) throw BridgeError("path is not a valid UTF-8");
    Json options = Json::object();
    if (const auto text = call.header("options")) {
      auto parsed = Json::parse(*text, nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) options = std::move(parsed);
    }
    const std::string target = checked(path);
    const bool create = flag(options, "create", true);
    if (flag(options, "append", false)) {
      appendToFile(target, path, request.body, create);
    } else {
      replaceFile(target, path, request.body, create, flag(options, "createNew", false));
    }
    return runtime::jsonReply(Json(nullptr));
  }

  runtime::InvokeResponse makeDir(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    const bool recursive = flag(call.object("options"), "recursive", false);
    std::error_code ec;
    if (recursive) {
      fs::create_directories(target, ec);
    } else if (!fs::create_directory(target, ec) && !ec) {
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) throw BridgeError("failed to create directory at path: " + path + " with error: " + ec.message());
    return runtime::jsonReply(Json(nullptr));
  }

  runtime::InvokeResponse readDir(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    std::error_code ec;
    Json entries = Json::array();
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeError;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(typeError)},
                         {"isFile", it->is_regular_file(typeError)},
                         {"isSymlink", it->is_symlink(typeError)}});
    }
    if (ec) throw BridgeError("failed to read directory at path: " + path + " with error: " + ec.message());
    return runtime::jsonReply(entries);
  }

  runtime::InvokeResponse readLines(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    auto reader = std::make_shared<LineReader>();
    errno = 0;
    reader->lines.open(target, std::ios::binary);
    if (!reader->lines) failOpen(path, errno != 0 ? errno : ENOENT);
    return runtime::jsonReply(Json(resources_->add(call.request(), std::move(reader))));
  }

  runtime::InvokeResponse nextLine(const CommandCall& call) {
    const auto id = resourceId(call);
    auto reader = resources_->find<LineReader>(call.request(), id);
    std::lock_guard lock(reader->mutex);
    std::string line;
    if (!reader->lines.is_open() || !std::getline(reader->lines, line)) {
      reader->lines.close();
      try {
        resources_->close(call.request(), id);
      } catch (const BridgeError&) {
        // Released meanwhile (closed by the page, or the page went away): nothing left to do.
      }
      return runtime::jsonReply(Json(nullptr));
    }
    // The file is closed at its end already; the reader itself goes with the null that follows.
    if (reader->lines.peek() == std::char_traits<char>::eof()) reader->lines.close();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return runtime::jsonReply(Json(line));
  }

  runtime::InvokeResponse openFile(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    const Json options = call.object("options");
    const bool append = flag(options, "append", false);
    const bool write = flag(options, "write", false) || append;
    const bool read = flag(options, "read", !write);
    int flags = O_CLOEXEC;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (write && flag(options, "truncate", false)) flags |= O_TRUNC;
    if (write && flag(options, "createNew", false)) {
      flags |= O_CREAT | O_EXCL;
    } else if (write && flag(options, "create", false)) {
      flags |= O_CREAT;
    }
    auto opened = std::make_shared<OpenFile>();
    opened->file = Fd(::open(target.c_str(), flags, 0666));
    if (!opened->file) failOpen(path, errno);
    return runtime::jsonReply(Json(resources_->add(call.request(), std::move(opened))));
  }

  runtime::InvokeResponse writeOpen(const CommandCall& call) {
    const auto& request = call.request();
    if (!request.rawBody) throw BridgeError("unexpected invoke body");
    const auto header = call.header("rid");
    std::uint32_t id = 0;
    if (!header || !parseId(*header, id)) throw BridgeError("missing resource id");
    auto opened = resources_->find<OpenFile>(request, id);
    std::lock_guard lock(opened->mutex);
    if (int error = writeAll(opened->file.get(), request.body.data(), request.body.size())) {
      throw BridgeError("failed to write bytes to file with error: " + systemError(error));
    }
    return runtime::jsonReply(Json(request.body.size()));
  }

  static bool parseId(const std::string& text, std::uint32_t& id) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    id = static_cast<std::uint32_t>(value);
    return true;
  }

  static std::uint32_t resourceId(const CommandCall& call) {
    const Json* rid = call.optional("rid");
    if (rid == nullptr || !rid->is_number_unsigned() || rid->get<std::uint64_t>() > UINT32_MAX) {
      throw BridgeError("invalid args for command " + std::string(call.command()) + ": rid must be a resource id");
    }
    return rid->get<std::uint32_t>();
  }

  context::GlobalPathScope* scope_ = nullptr;
  runtime::ResourceTable* resources_ = nullptr;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) ||
                          (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::shared_ptr<runtime::Bridge> makeFsBridge() { return std::make_shared<FsBridge>(); }

}  // namespace tazu::bridges
