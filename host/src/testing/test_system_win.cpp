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

std::string absoluteOnThisSystem(const std::string& rooted) { return "C:" + rooted; }

// The application-data folders are known folders. In the tests' Wine prefix their
// registered paths (User Shell Folders) are "%TAZU_TEST_HOME%\AppData\Roaming" and
// "...\Local" (scripts/wine-prefix.sh), which the shell expands with the process's
// variables: each test process has folders of its own.
ConfigHome configHomeUnder(const std::filesystem::path& home) {
  const std::u8string text = home.u8string();
  return {"TAZU_TEST_HOME", std::string(text.begin(), text.end()), home / "AppData" / "Roaming"};
}

}  // namespace tazu::testing
