/*
 * Implements the test helpers with POSIX calls; rooted paths are already absolute here and pass
 * through unchanged.
 */
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "testing/test_system.hpp"

namespace tazu::testing {

void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

std::filesystem::path makeTemporaryFolder(const std::string& prefix) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
  // which then holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string absoluteOnThisSystem(const std::string& rooted) { return rooted; }

ConfigHome configHomeUnder(const std::filesystem::path& home) {
  return {"XDG_CONFIG_HOME", (home / "config").string(), home / "config"};
}

}  // namespace tazu::testing
