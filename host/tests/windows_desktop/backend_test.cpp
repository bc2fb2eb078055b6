// The Windows backend under Wine: the window "main"'s settings, the title bar's theme, the
// start-up script's origin guard, the process's DPI awareness and the loader, the shell's
// start-up with a loader of the tests' own (closed while the web view is made, a web view
// that cannot be made), the dialog presenter answered through the dialogs' own windows as a
// person would, and a context that fails to build. Wine has no WebView2 runtime: the web
// view itself is not made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/run.hpp"
#include "app/start.hpp"
#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "platform/win/dialogs.hpp"
#include "platform/win/main_thread.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/win/desktop_shell.hpp"
#include "platform/win/main_window.hpp"
#include "platform/win/missing_runtime.hpp"
#include "window_probe.hpp"

namespace tazu::desktop {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tazu::testing::childrenOf;
using tazu::testing::pressButton;
using tazu::testing::pressKey;
using tazu::testing::topLevelWindowsOfClass;
using tazu::testing::typeFileName;
using tazu::testing::waitForDialog;
using tazu::testing::waitUntilGone;
using tazu::testing::windowClass;
using tazu::testing::windowText;

/// Dispatches this thread's messages until `done` or the time runs out.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

TEST(WebOrigins, TheStartUpScriptRunsOnTheAppOriginOnly) {
  EXPECT_EQ(onAppOriginOnly("boot();"), "if (window.location.origin === \"http://tazu.localhost\") {\nboot();\n}");
}

TEST(MainWindow, HasTheProgramsClassTitleSizeMinimumAndIcon) {
  const context::AppContext app = context::buildAppContext(embeddedAssets());
  const runtime::WindowOptions options = windowOptionsOf(app);
  bool destroyed = false;
  MainWindowEvents events;
  events.destroyed = [&] { destroyed = true; };
  MainWindow window(options, std::move(events));
  const HWND handle = window.handle();
  ASSERT_NE(handle, nullptr);

  EXPECT_EQ(windowClass(handle), L"Tazu");
  EXPECT_EQ(windowText(handle), L"Tazu");
  EXPECT_TRUE(IsWindowVisible(handle));
  const LONG style = GetWindowLongW(handle, GWL_STYLE);
  EXPECT_TRUE(style & WS_THICKFRAME) << "resizable";
  EXPECT_TRUE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);

  // Logical pixels at the window's DPI: 1280 x 840 at 96 DPI, scaled with the DPI.
  const UINT dpi = GetDpiForWindow(handle);
  RECT client{};
  GetClientRect(handle, &client);
  EXPECT_EQ(client.right - client.left, MulDiv(1280, static_cast<int>(dpi), 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(840, static_cast<int>(dpi), 96));

  // Dragging an edge stops at a client area of 880 x 560.
  MINMAXINFO limits{};
  SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(style), FALSE, 0, dpi);
  EXPECT_EQ(limits.ptMinTrackSize.x - (frame.right - frame.left), MulDiv(880, static_cast<int>(dpi), 96));
  EXPECT_EQ(limits.ptMinTrackSize.y - (frame.bottom - frame.top), MulDiv(560, static_cast<int>(dpi), 96));

  // The icon is the program's own (icon group 32512 of the resources), at the system's sizes.
  const auto icon = reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICON));
  const auto small = reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICONSM));
  ASSERT_NE(icon, nullptr);
  ASSERT_NE(small, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  SendMessageW(handle, WM_CLOSE, 0, 0);
  EXPECT_TRUE(destroyed) << "the close button ends the window";
  EXPECT_EQ(window.handle(), nullptr);
}

TEST(MainWindow, TheKeyboardGoesToThePageWhenTheWindowIsActivatedOrFocused) {
  runtime::WindowOptions options;
  options.title = "Tazu";
  options.visible = false;
  int focused = 0;
  MainWindowEvents events;
  events.focused = [&] { ++focused; };
  MainWindow window(options, std::move(events));
  const struct {
    UINT message;
    WPARAM wParam;
    bool moves;
  } cases[] = {
      {WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), true},
      {WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), true},
      {WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), false},  // activated while minimised
      {WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), false},
      {WM_SETFOCUS, 0, true},
  };
  for (const auto& c : cases) {
    focused = 0;
    SendMessageW(window.handle(), c.message, c.wParam, 0);
    // Activation may also set the focus, which moves it once more.
    EXPECT_EQ(focused > 0, c.moves) << c.message << " " << c.wParam;
  }
}

TEST(MainWindow, TheTitleBarFollowsTheSystemsLightOrDarkSetting) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  HKEY personalize = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &personalize, nullptr),
            ERROR_SUCCESS);
  const struct {
    std::optional<DWORD> appsUseLightTheme;
    bool dark;
  } cases[] = {{0, true}, {1, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    if (c.appsUseLightTheme) {
      RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&*c.appsUseLightTheme), sizeof(DWORD));
    } else {
      RegDeleteValueW(personalize, L"AppsUseLightTheme");
    }
    EXPECT_EQ(systemUsesDarkTheme(), c.dark) << (c.appsUseLightTheme ? *c.appsUseLightTheme : 99);
  }
  RegDeleteValueW(personalize, L"AppsUseLightTheme");
  RegCloseKey(personalize);
}

TEST(StartUp, APerMonitorAwareProcessIsNoRefusalAndAnythingElseIsReported) {
  const struct {
    DPI_AWARENESS reached;
    unsigned long error;
    const char* refusal;
  } cases[] = {
      {DPI_AWARENESS_PER_MONITOR_AWARE, 0, nullptr},
      // Set before (by the manifest, say): the call fails, and what was set is fine.
      {DPI_AWARENESS_PER_MONITOR_AWARE, ERROR_ACCESS_DENIED, nullptr},
      {DPI_AWARENESS_SYSTEM_AWARE, ERROR_ACCESS_DENIED,
       "the system refused per-monitor DPI awareness (error 5): the window is system DPI aware and may be scaled "
       "as a bitmap"},
      {DPI_AWARENESS_UNAWARE, ERROR_INVALID_PARAMETER,
       "the system refused per-monitor DPI awareness (error 87): the window is not DPI aware and may be scaled as "
       "a bitmap"},
  };
  for (const auto& c : cases) {
    const auto refusal = dpiRefusal(c.reached, c.error);
    EXPECT_EQ(refusal.value_or("none"), c.refusal != nullptr ? c.refusal : "none") << c.reached;
  }
  // This process settled its awareness first, as the program does (main, below).
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
}

TEST(StartUp, TheLoaderBesideTheProgramIsLoadedWhenAsked) {
  EXPECT_TRUE(systemWebViewLoader().usable());
  EXPECT_FALSE(WebViewLoader{}.usable());
  // Wine has no runtime: the loader finds none, which is what the missing-runtime dialog needs.
  EXPECT_TRUE(installedWebViewRuntime(systemWebViewLoader()).empty());
  EXPECT_TRUE(installedWebViewRuntime(WebViewLoader{}).empty());
}

/// A loader whose runtime is installed and whose environment never comes, or fails at once.
struct ScriptedLoader {
  static inline ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* waiting = nullptr;
  static inline HRESULT startResult = S_OK;

  static WebViewLoader make() {
    WebViewLoader loader;
    loader.availableVersion = +[](PCWSTR, LPWSTR* version) -> HRESULT {
      const wchar_t text[] = L"120.0.0.0";
      *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(text)));
      std::memcpy(*version, text, sizeof(text));
      return S_OK;
    };
    loader.createEnvironment = +[](PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
      if (FAILED(startResult)) return startResult;
      done->AddRef();
      waiting = done;
      return S_OK;
    };
    return loader;
  }
};

class ShellStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedLoader::waiting = nullptr;
    ScriptedLoader::startResult = S_OK;
    web_.dataFolder = std::filesystem::path(::testing::TempDir()) / "shell-start";
    options_.title = "Tazu";
    options_.width = 400;
    options_.height = 300;
  }
  void TearDown() override {
    if (ScriptedLoader::waiting) std::exchange(ScriptedLoader::waiting, nullptr)->Release();
  }

  const WebViewLoader loader_ = ScriptedLoader::make();
  runtime::WindowOptions options_;
  WebViewOptions web_;
};

TEST_F(ShellStartTest, ClosingTheWindowWhileItsWebViewIsMadeIsANormalClose) {
  Win32Shell shell(loader_);
  // The user closes the window while the runtime is still making the environment.
  shell.mainThread().post([&] {
    ASSERT_NE(shell.window(), nullptr);
    SendMessageW(shell.window(), WM_CLOSE, 0, 0);
  });
  EXPECT_NO_THROW(shell.openWindow(options_, std::move(web_)));
  EXPECT_EQ(shell.window(), nullptr);
  ASSERT_NE(ScriptedLoader::waiting, nullptr);
  shell.run();  // returns at once: nothing is left to wait for
  // The environment that comes after all is let go without touching the closed window.
  EXPECT_EQ(ScriptedLoader::waiting->Invoke(E_FAIL, nullptr), S_OK);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "no quit message is left behind";
}

TEST_F(ShellStartTest, AWebViewThatCannotBeMadeFailsStartUpWithItsCode) {
  ScriptedLoader::startResult = E_ACCESSDENIED;
  Win32Shell shell(loader_);
  try {
    shell.openWindow(options_, std::move(web_));
    FAIL() << "expected a window error";
  } catch (const WindowError& error) {
    EXPECT_STREQ(error.what(), "the web view cannot be created (0x80070005)");
  }
  EXPECT_EQ(shell.window(), nullptr);
  EXPECT_TRUE(topLevelWindowsOfClass(L"Tazu").empty());
}

/// The presenter asked from a worker thread as the bridges ask it; this thread is the window
/// thread, and another thread answers the dialog through its window.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("dialogs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "paper.pdf") << "%PDF-1.7";
    std::ofstream(folder_ / "photo.png") << "png";
    owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
    presenter_.setParent(owner_);
  }
  void TearDown() override {
    presenter_.closeAll();
    DestroyWindow(owner_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  template <typename Result>
  Result answered(std::future<Result>& future) {
    if (!pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 30s)) {
      ADD_FAILURE() << "the dialog did not answer";
      presenter_.closeAll();
      pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s);
    }
    return future.get();
  }

  /// Answers the next dialog titled `title` on another thread.
  template <typename Answer>
  std::future<void> answer(const std::wstring& title, Answer answering) {
    return std::async(std::launch::async, [title, answering] {
      const HWND dialog = waitForDialog(title, 20s, GetCurrentProcessId());
      ASSERT_NE(dialog, nullptr) << "no dialog was shown";
      answering(dialog);
      EXPECT_TRUE(waitUntilGone(dialog, 10s));
    });
  }

  std::filesystem::path folder_;
  Win32MainThread mainThread_;
  Win32DialogPresenter presenter_{mainThread_};
  HWND owner_ = nullptr;
};

TEST_F(DialogTest, OpenShowsAModalChooserAndAnswersTheChosenFile) {
  runtime::OpenDialogRequest request;
  request.title = "Open a document";
  request.filters = {{"Documents", {"pdf", "png"}}};
  request.defaultPath = folder_.string();
  const std::wstring chosen = (folder_ / "paper.pdf").wstring();
  auto person = answer(L"Open a document", [&](HWND dialog) {
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner_) << "modal to the window";
    EXPECT_FALSE(IsWindowEnabled(owner_));
    EXPECT_TRUE(typeFileName(dialog, chosen));
    pressButton(dialog, IDOK);
  });
  auto asked = std::async(std::launch::async, [&] { return presenter_.open(request); });
  const auto paths = answered(asked);
  person.get();
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, std::vector<std::string>{(folder_ / "paper.pdf").string()});
}

TEST_F(DialogTest, CancelledDialogsAnswerNothing) {
  runtime::OpenDialogRequest open;
  open.title = "Open";
  auto person = answer(L"Open", [](HWND dialog) { pressButton(dialog, IDCANCEL); });
  auto asked = std::async(std::launch::async, [&] { return presenter_.open(open); });
  EXPECT_EQ(answered(asked), std::nullopt);
  person.get();

  runtime::SaveDialogRequest save;
  save.title = "Save";
  person = answer(L"Save", [](HWND dialog) { pressButton(dialog, IDCANCEL); });
  auto saved = std::async(std::launch::async, [&] { return presenter_.save(save); });
  EXPECT_EQ(answered(saved), std::nullopt);
  person.get();
}

TEST_F(DialogTest, SaveProposesTheNameInItsFolderAndCompletesTheExtension) {
  runtime::SaveDialogRequest request;
  request.title = "Export";
  request.defaultPath = (folder_ / "paper-annotated.pdf").string();
  request.filters = {{"PDF", {"pdf"}}};
  auto person = answer(L"Export", [&](HWND dialog) {
    bool proposed = false;
    for (const auto& child : childrenOf(dialog)) proposed |= child.className == L"Edit" && child.text == L"paper-annotated.pdf";
    EXPECT_TRUE(proposed) << "the proposed name is in the name box";
    EXPECT_TRUE(typeFileName(dialog, L"copy"));
    pressButton(dialog, IDOK);
  });
  auto asked = std::async(std::launch::async, [&] { return presenter_.save(request); });
  const auto path = answered(asked);
  person.get();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (folder_ / "copy.pdf").string());
}

TEST_F(DialogTest, MessagesAreTaskDialogsAnsweredByTheirButtons) {
  // How the person answers: a button, Escape, or the title bar's close button.
  enum Answer { Ok, Cancel, Escape, Close };
  const struct {
    const char* cancelLabel;
    Answer press;
    bool confirmed;
  } cases[] = {
      {"", Ok, true},        // a plain message
      {"", Close, true},     // closing a plain message counts as having read it
      {"Keep", Ok, true},    // a question confirmed
      {"Keep", Cancel, false},
      {"Keep", Escape, false},
      {"Keep", Close, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cancelLabel) + " " + std::to_string(static_cast<int>(c.press)));
    runtime::MessageDialogRequest request;
    request.title = "Discard the marks?";
    request.message = "The marks of this file are not saved.";
    request.kind = "warning";
    request.okLabel = "Discard";
    request.cancelLabel = c.cancelLabel;
    auto person = answer(L"Discard the marks?", [&](HWND dialog) {
      EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner_) << "modal to the window";
      std::vector<std::wstring> texts;
      for (const auto& child : childrenOf(dialog)) texts.push_back(child.text);
      EXPECT_THAT(texts, ::testing::Contains(L"The marks of this file are not saved."));
      EXPECT_THAT(texts, ::testing::Contains(L"Discard"));
      if (*c.cancelLabel != '\0') {
        EXPECT_THAT(texts, ::testing::Contains(L"Keep"));
      }
      switch (c.press) {
        case Ok:
          return pressButton(dialog, IDOK);
        case Cancel:
          return pressButton(dialog, IDCANCEL);
        case Escape:
          return pressKey(dialog, VK_ESCAPE);
        case Close:
          return tazu::testing::pressCloseButton(dialog);
      }
    });
    auto asked = std::async(std::launch::async, [&] { return presenter_.message(request); });
    EXPECT_EQ(answered(asked), c.confirmed);
    person.get();
  }
}

TEST_F(DialogTest, ClosingAllCancelsTheOpenDialogAndEveryLaterOne) {
  runtime::OpenDialogRequest request;
  request.title = "Left open";
  // The window goes away while the dialog is open: the window thread closes every dialog.
  auto person = answer(L"Left open", [&](HWND) { mainThread_.post([&] { presenter_.closeAll(); }); });
  auto asked = std::async(std::launch::async, [&] { return presenter_.open(request); });
  EXPECT_EQ(answered(asked), std::nullopt);
  person.get();
  EXPECT_FALSE(presenter_.message({"Later", "text", "info", "", ""}));
}

TEST(StartUp, AContextThatFailsToBuildEndsWith101AndTheContextFailureLineWithoutADialog) {
  ::testing::internal::CaptureStderr();
  const int status = startProgram(
      +[] {
        buildContextOnThread({}, [](context::EmbeddedAssetTable) -> context::AppContext {
          throw context::ContextError("the version does not parse");
        });
      },
      0, nullptr);
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_THAT(reported, HasSubstr("thread 'tazu-context' failed: the version does not parse\n"));
  EXPECT_THAT(reported, HasSubstr("the generated application context failed during its creation"));
  EXPECT_EQ(waitForDialog(L"Error", 0ms, GetCurrentProcessId()), nullptr);
  EXPECT_TRUE(tazu::testing::topLevelWindowsOfClass(L"Tazu").empty());
}

}  // namespace
}  // namespace tazu::desktop

int main(int argc, char** argv) {
  // The program's own order: the process is settled first, then COM and the tests' windows.
  tazu::desktop::prepareProcess();
  ::testing::InitGoogleTest(&argc, argv);
  OleInitialize(nullptr);
  return RUN_ALL_TESTS();
}
