// The test build of the desktop program: the same run procedure, with WebDriver
// automation allowed, dialogs answered from a queue file and links recorded instead of
// opened. WebKitWebDriver starts it; the end-to-end tests name its folder in
// TAZU_E2E_DIR (this build only; the release program reads no variable of its own).
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "testing/file_dialogs.hpp"
#include "app/run.hpp"
#include "app/start.hpp"
#include "platform/desktop_shell.hpp"

namespace {

void automationMain() {
  const char* folder = std::getenv("TAZU_E2E_DIR");
  if (folder == nullptr || folder[0] == '\0') throw tazu::FatalError("TAZU_E2E_DIR is not set");
  const std::filesystem::path exchange(folder);
  std::filesystem::create_directories(exchange);

  tazu::RunOptions options;
  options.allowAutomation = true;
  options.echoConsole = true;
  options.dialogs = [exchange](tazu::runtime::DesktopShell&) {
    return std::make_shared<tazu::automation::FileQueueDialogPresenter>(exchange);
  };
  options.openExternal = [exchange](const std::string& url) {
    tazu::automation::appendJsonLine(exchange / "opened-links.jsonl", nlohmann::json(url).dump());
  };
  tazu::runApplicationWith(options, tazu::desktop::makeDesktopShell);
}

}  // namespace

int main(int argc, char** argv) { return tazu::startProgram(automationMain, argc, argv); }
