#include "bridges/fs_bridge.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "bridges/file_system.hpp"
#include "bridges/scoped_path.hpp"
#include "runtime/invoke_key.hpp"
#include "runtime/resources.hpp"

namespace tazu::bridges {

namespace {

using runtime::BridgeError;
using runtime::CommandCall;
using runtime::InvokeResponse;
using Json = nlohmann::json;

using files::FileError;

/// The largest file read_file and read_text_file answer with. The page keeps the whole
/// file in memory and hands its PDF library a copy, which the library's worker holds
/// again, and the reply passes through the host and the web view's loader on its way: at
/// about four copies, 256 MiB keeps the web process well inside 2 GiB and the host
/// inside 1 GiB.
constexpr std::uint64_t kMaxReadBytes = std::uint64_t{256} << 20;

std::string systemError(const std::error_code& error) { return error.message(); }

[[noreturn]] void failOpen(const std::string& path, const std::error_code& error) {
  throw BridgeError("failed to open file at path: " + path + " with error: " + systemError(error));
}

[[noreturn]] void failWrite(const std::string& path, const std::error_code& error) {
  throw BridgeError("failed to write bytes to file at path: " + path + " with error: " + systemError(error));
}

[[noreturn]] void failRead(const std::string& path, const std::error_code& error) {
  throw BridgeError("failed to read file at path: " + path + " with error: " + systemError(error));
}

/// The bridge's text for a failed file operation on `shown`.
[[noreturn]] void failFile(const std::string& shown, const FileError& error) {
  switch (error.step()) {
    case FileError::Step::Open:
      failOpen(shown, error.code());
    case FileError::Step::Read:
      failRead(shown, error.code());
    case FileError::Step::Write:
      if (!error.keptAt().empty()) {
        throw BridgeError("failed to write bytes to file at path: " + shown + " with error: " +
                          systemError(error.code()) + "; the written file is kept at: " + error.keptAt());
      }
      failWrite(shown, error.code());
  }
  failOpen(shown, error.code());
}

[[noreturn]] void failNotRegular(const std::string& shown) { throw BridgeError("not a regular file: " + shown); }

[[noreturn]] void failTooLarge(const std::string& shown, std::uint64_t size) {
  throw BridgeError("file too large: " + shown + " holds " + std::to_string(size >> 20) + " MiB; files up to " +
                    std::to_string(kMaxReadBytes >> 20) + " MiB can be read");
}

/// Reads the whole of a regular file of at most kMaxReadBytes; throws with the path as
/// given. Anything else (a FIFO, a device, a folder) is refused before a byte is read, and
/// opening never waits on it.
std::vector<std::uint8_t> readAll(const std::string& path, const std::string& shown) {
  // Looked at before opening, so that no device is opened at all; and again once open,
  // since the path may have been swapped in between.
  const files::Facts before = files::factsOf(path);
  if (before.exists && !before.regular) failNotRegular(shown);
  try {
    const files::Handle file = files::openToRead(path);
    const files::Facts facts = files::factsOf(file);
    if (!facts.regular) failNotRegular(shown);
    if (facts.size > kMaxReadBytes) failTooLarge(shown, facts.size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(facts.size));
    std::size_t filled = 0;
    for (;;) {
      // A file that grows while it is read is read up to one byte past the limit.
      if (filled == bytes.size()) {
        if (bytes.size() > kMaxReadBytes) failTooLarge(shown, bytes.size());
        bytes.resize(std::min<std::size_t>(std::max<std::size_t>(bytes.size() * 2, 64 * 1024), kMaxReadBytes + 1));
      }
      const std::size_t n = files::readSome(file, bytes.data() + filled, bytes.size() - filled);
      if (n == 0) break;
      filled += n;
    }
    bytes.resize(filled);
    return bytes;
  } catch (const FileError& error) {
    failFile(shown, error);
  }
}

bool flag(const Json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

/// A write replaces or extends only a regular file: a FIFO or a device node in its place
/// is refused, never replaced by a file of its name. (A folder fails on its own.)
void checkWritable(const std::string& path, const std::string& shown) {
  const files::Facts facts = files::factsOf(path);
  if (facts.exists && !facts.regular && !facts.directory) failNotRegular(shown);
}

void replaceFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                 bool create, bool createNew) {
  checkWritable(path, shown);
  try {
    files::replaceWhole(path, bytes, create, createNew);
  } catch (const FileError& error) {
    failFile(shown, error);
  }
}

void appendToFile(const std::string& path, const std::string& shown, const std::vector<std::uint8_t>& bytes,
                  bool create) {
  checkWritable(path, shown);
  try {
    files::Handle file = files::openToAppend(path, create);
    if (!files::factsOf(file).regular) failNotRegular(shown);
    if (auto error = files::writeAll(file, bytes.data(), bytes.size())) failWrite(shown, error);
    if (auto error = file.close()) failWrite(shown, error);
  } catch (const FileError& error) {
    failFile(shown, error);
  }
}

/// A line reader the page holds by id; its file is closed as soon as its end is reached.
struct LineReader final : runtime::Resource {
  std::mutex mutex;
  files::Handle file;
  std::string buffered;

  /// Reads more into the buffer; false at the end, where the file is closed. A file that
  /// fails to read ends there too.
  bool fill() {
    if (!file) return false;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::size_t n = 0;
    try {
      n = files::readSome(file, chunk.data(), chunk.size());
    } catch (const FileError&) {
      n = 0;
    }
    if (n == 0) {
      file = files::Handle();
      return false;
    }
    buffered.append(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }

  /// The next line without its end ("\n"); none after the last.
  std::optional<std::string> next() {
    std::size_t end = buffered.find('\n');
    while (end == std::string::npos) {
      const std::size_t searched = buffered.size();
      if (!fill()) break;
      end = buffered.find('\n', searched);
    }
    if (end == std::string::npos && buffered.empty()) return std::nullopt;
    std::string line = buffered.substr(0, end);
    buffered.erase(0, end == std::string::npos ? buffered.size() : end + 1);
    // The file is closed at its end already; the reader itself goes with the none that follows.
    if (buffered.empty()) fill();
    return line;
  }
};

/// An open file the page holds by id.
struct OpenFile final : runtime::Resource {
  std::mutex mutex;
  files::Handle file;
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
      return runtime::jsonReply(Json(files::exists(checked(call.string("path")))));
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
    const std::error_code ec = files::makeFolder(target, recursive);
    if (ec) throw BridgeError("failed to create directory at path: " + path + " with error: " + ec.message());
    return runtime::jsonReply(Json(nullptr));
  }

  runtime::InvokeResponse readDir(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    std::error_code ec;
    Json entries = Json::array();
    for (const auto& entry : files::listFolder(target, ec)) {
      entries.push_back(
          {{"name", entry.name}, {"isDirectory", entry.directory}, {"isFile", entry.file}, {"isSymlink", entry.link}});
    }
    if (ec) throw BridgeError("failed to read directory at path: " + path + " with error: " + ec.message());
    return runtime::jsonReply(entries);
  }

  runtime::InvokeResponse readLines(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    auto reader = std::make_shared<LineReader>();
    try {
      reader->file = files::openToRead(target);
    } catch (const FileError& error) {
      failFile(path, error);
    }
    return runtime::jsonReply(Json(resources_->add(call.request(), std::move(reader))));
  }

  runtime::InvokeResponse nextLine(const CommandCall& call) {
    const auto id = resourceId(call);
    auto reader = resources_->find<LineReader>(call.request(), id);
    std::lock_guard lock(reader->mutex);
    auto next = reader->next();
    if (!next) {
      try {
        resources_->close(call.request(), id);
      } catch (const BridgeError&) {
        // Released meanwhile (closed by the page, or the page went away): nothing left to do.
      }
      return runtime::jsonReply(Json(nullptr));
    }
    std::string line = std::move(*next);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return runtime::jsonReply(Json(line));
  }

  runtime::InvokeResponse openFile(const CommandCall& call) {
    const std::string path = call.string("path");
    const std::string target = checked(path);
    const Json options = call.object("options");
    files::OpenOptions how;
    how.append = flag(options, "append", false);
    how.write = flag(options, "write", false) || how.append;
    how.read = flag(options, "read", !how.write);
    how.truncate = flag(options, "truncate", false);
    how.createNew = flag(options, "createNew", false);
    how.create = flag(options, "create", false);
    auto opened = std::make_shared<OpenFile>();
    try {
      opened->file = files::openWith(target, how);
    } catch (const FileError& error) {
      failFile(path, error);
    }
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
    if (auto error = files::writeAll(opened->file, request.body.data(), request.body.size())) {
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
