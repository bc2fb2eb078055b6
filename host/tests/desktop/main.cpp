// Runs the backend's tests with home, data and configuration folders of their own, so GTK
// and WebKit never write into the real user's folders.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char pattern[] = "/tmp/tazu-desktop-tests-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) return 2;
  const std::filesystem::path home(root);
  for (const char* sub : {"home", "data", "config", "cache"}) std::filesystem::create_directories(home / sub);
  setenv("HOME", (home / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("GTK_USE_PORTAL", "0", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "these tests need a display: run them under xvfb-run\n");
    return 2;
  }
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
