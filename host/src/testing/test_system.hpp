#pragma once
// What the tests do differently on each system (test_system_posix.cpp, test_system_win.cpp).

#include <filesystem>
#include <optional>
#include <string>

namespace tazu::testing {

/// Sets (or, with none, unsets) an environment variable of this process.
void setEnvironment(const std::string& name, const std::optional<std::string>& value);

/// Makes a new folder with a unique name starting with `prefix` in the temporary folder.
std::filesystem::path makeTemporaryFolder(const std::string& prefix);

/// A rooted path made absolute on this system: "/out/x" as it is, on Windows "C:/out/x".
std::string absoluteOnThisSystem(const std::string& rooted);

/// How a test moves the user's configuration folder under `home`: the environment
/// variable the system's folder lookup follows, its value, and the folder that
/// "com.tazu.app" then lies in.
struct ConfigHome {
  std::string variable;
  std::string value;
  std::filesystem::path base;
};
ConfigHome configHomeUnder(const std::filesystem::path& home);

}  // namespace tazu::testing
