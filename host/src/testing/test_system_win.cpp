#include <windows.h>

#include <array>
#include <filesystem>
#include <stdexcept>

#include "runtime/invoke_key.hpp"
#include "testing/test_system.hpp"

namespace tazu::testing {

namespace {

std::wstring wide(const std::string& text) { return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring(); }

}  // namespace

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideValue = value ? wide(*value) : std::wstring();
  SetEnvironmentVariableW(wide(name).c_str(), value ? wideValue.c_str() : nullptr);
}

std::filesystem::path makeTemporaryFolder(const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 6> bytes{};
    runtime::systemRandomBytes(bytes);
    std::string name = prefix;
    for (auto b : bytes) name += "0123456789abcdef"[b % 16];
    const auto folder = std::filesystem::temp_directory_path() / name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("no temporary folder could be made");
}

// The roaming application-data folder is a known folder whose registered path is
// "%USERPROFILE%\AppData\Roaming": the shell expands it with the process's variables.
ConfigHome configHomeUnder(const std::filesystem::path& home) {
  const std::u8string text = home.u8string();
  return {"USERPROFILE", std::string(text.begin(), text.end()), home / "AppData" / "Roaming"};
}

}  // namespace tazu::testing
