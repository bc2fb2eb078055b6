#include "bridges/file_system.hpp"

#include <array>
#include <system_error>

#include "runtime/bridge.hpp"
#include "runtime/invoke_key.hpp"

namespace tazu::bridges {

namespace fs = std::filesystem;

namespace {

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

std::string temporaryPrefix(const fs::path& target) { return "." + utf8Of(target.filename()) + ".tazu-"; }

}  // namespace

fs::path pathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::string systemError(int error) { return std::generic_category().message(error); }

void failOpen(const std::string& shown, int error) {
  throw runtime::BridgeError("failed to open file at path: " + shown + " with error: " + systemError(error));
}

void failWrite(const std::string& shown, int error) {
  throw runtime::BridgeError("failed to write bytes to file at path: " + shown + " with error: " + systemError(error));
}

fs::path temporaryFileFor(const fs::path& target) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  return folder / pathFromUtf8(temporaryPrefix(target) + randomSuffix());
}

void removeLeftovers(const fs::path& target) {
  const std::string prefix = temporaryPrefix(target);
  std::error_code ec;
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = utf8Of(it->path().filename());
    if (name.size() != prefix.size() + 12 || !name.starts_with(prefix)) continue;
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
    std::error_code removeError;
    if (!fs::is_directory(it->symlink_status(removeError))) fs::remove(it->path(), removeError);
  }
}

std::mutex& namingMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace tazu::bridges
