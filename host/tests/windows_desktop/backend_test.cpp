// The Windows backend under Wine: the window "main"'s settings, the title bar's theme, the
// start-up script's origin guard, the process's DPI awareness (with and without the newer
// DPI functions) and the loader, the shell driven through a WebView2 runtime of the tests'
// own (fake_runtime.hpp: closed while the web view is made, a web view that cannot be made
// or is made again, every request answered, closing during a page load and during a dialog
// request, failed processes), the dialog presenter answered through the dialogs' own windows
// as a person would, and a context that fails to build. Wine has no WebView2 runtime: the
// real web view is not made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/run.hpp"
#include "fake_runtime.hpp"
#include "app/start.hpp"
#include "context/app_context.hpp"
#include "context/embedded_assets.hpp"
#include "platform/win/dialogs.hpp"
#include "platform/win/main_thread.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/win/desktop_shell.hpp"
#include "platform/win/dpi.hpp"
#include "platform/win/main_window.hpp"
#include "platform/win/missing_runtime.hpp"
#include "runtime/utf16.hpp"
#include "window_probe.hpp"

namespace tazu::desktop {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using tazu::testing::childrenOf;
using tazu::testing::Exchange;
using tazu::testing::FakeRuntime;
using tazu::testing::FakeView;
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
  // The condition is tested before the clock, so something already done succeeds even with no time
  // left.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Wakes for a message or after 20 ms, because `done` may become true through another thread
    // that sends this one no message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    // Empties the queue before waiting again: messages that were already there at an earlier look
    // do not end the next wait.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

TEST(WebOrigins, TheStartUpScriptRunsOnTheAppOriginOnly) {
  // The line break before the closing brace keeps a script that ends in a // comment from
  // swallowing the brace.
  EXPECT_EQ(onAppOriginOnly("boot();"), "if (window.location.origin === \"http://tazu.localhost\") {\nboot();\n}");
}

TEST(MainWindow, HasTheProgramsClassTitleSizeMinimumAndIcon) {
  // The options come from the program's embedded context, not from the test, so the sizes below
  // check the shipped settings together with the window.
  const context::AppContext app = context::buildAppContext(embeddedAssets());
  const runtime::WindowOptions options = windowOptionsOf(app);
  bool destroyed = false;
  MainWindowEvents events;
  events.destroyed = [&] { destroyed = true; };
  // The events are moved in and refer to `destroyed`, which is declared earlier and so outlives
  // the window.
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
  // Sends by hand the question Windows asks while an edge is dragged, and reads the limits the
  // window fills in.
  SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  // An empty client area grown by the frame leaves the frame's own size. The limits are for the
  // whole window, so the frame is taken off before comparing with 880 by 560.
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
  // GetIconInfo makes copies of both bitmaps that belong to the caller, hence the two DeleteObject
  // calls below.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  // SendMessageW returns only after the window has handled the close, so the callback has run by
  // the next line.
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
  // For WM_ACTIVATE the low word of wParam says how the window is activated, and a nonzero high
  // word says it is minimised. A minimised window has no page to type into, so that row must not
  // move the focus.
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
    // Cleared for each row, so one message cannot pass on the strength of an earlier one.
    focused = 0;
    SendMessageW(window.handle(), c.message, c.wParam, 0);
    // Activation may also set the focus, which moves it once more.
    EXPECT_EQ(focused > 0, c.moves) << c.message << " " << c.wParam;
  }
}

TEST(MainWindow, TheTitleBarFollowsTheSystemsLightOrDarkSetting) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  HKEY personalize = nullptr;
  // Opens the key or creates it, as a new user profile may not have it yet.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &personalize, nullptr),
            ERROR_SUCCESS);
  const struct {
    std::optional<DWORD> appsUseLightTheme;
    bool dark;
  } cases[] = {{0, true}, {1, false}, {std::nullopt, false}};
  // The value 0 means dark and 1 means light; a missing value counts as light. The answer has to
  // change from row to row, so the setting must be read afresh on each call. In a failure message
  // 99 stands for the missing value.
  for (const auto& c : cases) {
    if (c.appsUseLightTheme) {
      RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&*c.appsUseLightTheme), sizeof(DWORD));
    } else {
      RegDeleteValueW(personalize, L"AppsUseLightTheme");
    }
    EXPECT_EQ(systemUsesDarkTheme(), c.dark) << (c.appsUseLightTheme ? *c.appsUseLightTheme : 99);
  }
  // Leaves the value missing for whatever runs next under this user.
  RegDeleteValueW(personalize, L"AppsUseLightTheme");
  RegCloseKey(personalize);
}

TEST(StartUp, APerMonitorAwareProcessIsNoRefusalAndAnythingElseIsReported) {
  // The awareness that was reached decides whether there is a refusal; the error only goes into
  // its text. The second row shows it: an error with per-monitor awareness reached is no refusal.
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
    // Turns "no refusal" into a plain word, so both outcomes compare as text.
    EXPECT_EQ(refusal.value_or("none"), c.refusal != nullptr ? c.refusal : "none") << c.reached;
  }
  // This process settled its awareness first, as the program does (main, below).
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()), DPI_AWARENESS_PER_MONITOR_AWARE);
}

/// DPI functions of a system that lacks some: each records what it was asked.
struct OlderSystem {
  // These fields are static because DpiFunctions holds plain function pointers, which cannot
  // capture anything. They are shared state, so a test sets them before each call.
  static inline PROCESS_DPI_AWARENESS asked = PROCESS_DPI_UNAWARE;
  static inline HRESULT setResult = S_OK;
  static inline PROCESS_DPI_AWARENESS reached = PROCESS_PER_MONITOR_DPI_AWARE;

  // Sets three functions and leaves the other members at their defaults, which is how a system
  // without the newer calls looks to the code that uses the table.
  static DpiFunctions windows81() {
    DpiFunctions dpi;
    dpi.setProcessAwareness = +[](PROCESS_DPI_AWARENESS awareness) -> HRESULT {
      asked = awareness;
      return setResult;
    };
    dpi.processAwareness = +[](HANDLE, PROCESS_DPI_AWARENESS* awareness) -> HRESULT {
      *awareness = reached;
      return S_OK;
    };
    // 144 is one and a half times the usual 96, so a DPI that came from the monitor can be told
    // from the default.
    dpi.dpiForMonitor = +[](HMONITOR, MONITOR_DPI_TYPE, UINT* x, UINT* y) -> HRESULT {
      *x = *y = 144;
      return S_OK;
    };
    return dpi;
  }
};

TEST(StartUp, WithoutTheNewerDpiFunctionsTheOlderOnesStandIn) {
  // The awareness: Windows 8.1's call, asked for per-monitor awareness.
  const struct {
    HRESULT setResult;
    PROCESS_DPI_AWARENESS reached;
    const char* refusal;
  } cases[] = {
      {S_OK, PROCESS_PER_MONITOR_DPI_AWARE, nullptr},
      {E_ACCESSDENIED, PROCESS_PER_MONITOR_DPI_AWARE, nullptr},  // set before, to what was asked
      {E_ACCESSDENIED, PROCESS_SYSTEM_DPI_AWARE,
       "the system refused per-monitor DPI awareness (error 5): the window is system DPI aware and may be scaled "
       "as a bitmap"},
  };
  for (const auto& c : cases) {
    // Reset to something the code should not ask for, so the check of `asked` below proves that
    // this round made the call.
    OlderSystem::asked = PROCESS_DPI_UNAWARE;
    OlderSystem::setResult = c.setResult;
    OlderSystem::reached = c.reached;
    // The older call reports an HRESULT, yet the message carries the plain Windows code:
    // E_ACCESSDENIED is 0x80070005, and its low 16 bits are 5.
    EXPECT_EQ(becomeDpiAware(OlderSystem::windows81()).value_or("none"), c.refusal != nullptr ? c.refusal : "none")
        << c.setResult;
    EXPECT_EQ(OlderSystem::asked, PROCESS_PER_MONITOR_DPI_AWARE);
  }
  // None at all: said, not fatal.
  EXPECT_THAT(becomeDpiAware(DpiFunctions{}).value_or("none"), HasSubstr("refused per-monitor DPI awareness (error 120)"));
  EXPECT_EQ(becomeDpiAware(systemDpiFunctions()), std::nullopt) << "this process is per-monitor aware already";

  // A window's DPI: its own, else its monitor's, else the system's.
  const HWND window = CreateWindowExW(0, L"STATIC", L"dpi", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                      nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The three tables take the lookup down one step at a time, so each fallback is reached because
  // the better source is absent.
  EXPECT_EQ(windowDpi(systemDpiFunctions(), window), GetDpiForWindow(window));
  EXPECT_EQ(windowDpi(OlderSystem::windows81(), window), 144u);
  EXPECT_EQ(windowDpi(DpiFunctions{}, window), static_cast<UINT>(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX)));
  EXPECT_EQ(windowDpi(DpiFunctions{}, nullptr), 96u);
  DestroyWindow(window);

  // The frame around a client area: the same with either function at the system's DPI,
  // and scaled with the DPI without the newer one.
  const DWORD style = WS_OVERLAPPEDWINDOW;
  // Without the newer function the frame is known at the system's DPI, so the two results can only
  // be compared there.
  const UINT dpi = static_cast<UINT>(GetDeviceCaps(GetDC(nullptr), LOGPIXELSX));
  RECT newer{0, 0, 800, 600};
  RECT older{0, 0, 800, 600};
  adjustWindowRectForDpi(systemDpiFunctions(), newer, style, dpi);
  adjustWindowRectForDpi(DpiFunctions{}, older, style, dpi);
  EXPECT_EQ(older.right - older.left, newer.right - newer.left);
  EXPECT_EQ(older.bottom - older.top, newer.bottom - newer.top);
  RECT twice{0, 0, 800, 600};
  adjustWindowRectForDpi(DpiFunctions{}, twice, style, dpi * 2);
  // Taking off the client height of 600 leaves the frame alone, and only the frame doubles with
  // the DPI: 40 pixels in all would become 80.
  EXPECT_EQ(twice.bottom - twice.top - 600, MulDiv(older.bottom - older.top - 600, 2, 1));
}

TEST(StartUp, TheLoaderBesideTheProgramIsLoadedWhenAsked) {
  // A WebViewLoader made without functions must report itself as not usable, and a search for the
  // runtime through it must come back empty instead of calling a null pointer.
  EXPECT_TRUE(systemWebViewLoader().usable());
  EXPECT_FALSE(WebViewLoader{}.usable());
  // Wine has no runtime: the loader finds none, which is what the missing-runtime dialog needs.
  EXPECT_TRUE(installedWebViewRuntime(systemWebViewLoader()).empty());
  EXPECT_TRUE(installedWebViewRuntime(WebViewLoader{}).empty());
}

/// A loader whose runtime is installed and whose environment never comes, or fails at once.
struct ScriptedLoader {
  // Holds a COM reference taken in createEnvironment. The fixture releases it, so a handler kept
  // here stays valid after the shell has given up waiting.
  static inline ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* waiting = nullptr;
  static inline HRESULT startResult = S_OK;

  static WebViewLoader make() {
    WebViewLoader loader;
    loader.availableVersion = +[](PCWSTR, LPWSTR* version) -> HRESULT {
      // The caller frees the version with the COM allocator, so it has to come from
      // CoTaskMemAlloc. sizeof counts bytes with the terminator: ten wide characters, 20 bytes on
      // Windows.
      const wchar_t text[] = L"120.0.0.0";
      *version = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(text)));
      std::memcpy(*version, text, sizeof(text));
      return S_OK;
    };
    loader.createEnvironment = +[](PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
      // A failure here means the creation never started, and the handler is not kept. S_OK only
      // means that it started; the result would come later through the handler.
      if (FAILED(startResult)) return startResult;
      // The handler is used after this call returns, so it needs a reference of its own.
      done->AddRef();
      waiting = done;
      return S_OK;
    };
    return loader;
  }
};

class ShellStartTest : public ::testing::Test {
 protected:
  // The loader's state is static and outlives a test, so it is put back before each one.
  void SetUp() override {
    ScriptedLoader::waiting = nullptr;
    ScriptedLoader::startResult = S_OK;
    web_.dataFolder = std::filesystem::path(::testing::TempDir()) / "shell-start";
    options_.title = "Tazu";
    options_.width = 400;
    options_.height = 300;
  }
  void TearDown() override {
    // The pointer is cleared before the release, so no later code finds a handler that was already
    // let go.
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
    // Runs inside openWindow, which handles this thread's messages while it waits for the
    // environment. The window therefore exists already, although openWindow has not returned.
    ASSERT_NE(shell.window(), nullptr);
    SendMessageW(shell.window(), WM_CLOSE, 0, 0);
  });
  EXPECT_NO_THROW(shell.openWindow(options_, std::move(web_)));
  EXPECT_EQ(shell.window(), nullptr);
  // Shows that the creation had started, so the close really came in the middle of it.
  ASSERT_NE(ScriptedLoader::waiting, nullptr);
  shell.run();  // returns at once: nothing is left to wait for
  // The environment that comes after all is let go without touching the closed window.
  EXPECT_EQ(ScriptedLoader::waiting->Invoke(E_FAIL, nullptr), S_OK);
  // A quit message left in the queue would end the message loop of a later test, as all tests
  // share this thread. PM_NOREMOVE looks without taking it out.
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "no quit message is left behind";
}

/// Answers the next task dialog titled `title` with its OK button on another thread, as a
/// person would; its texts come back, none when no such dialog was shown.
std::future<std::wstring> answerDialog(const std::wstring& title) {
  // Has to be started before the dialog is shown, because the dialog keeps the calling thread
  // busy. The future must be kept too: one from std::async waits in its destructor, so dropping it
  // would block right there.
  return std::async(std::launch::async, [title] {
    std::wstring texts;
    const HWND dialog = waitForDialog(title, 20s, GetCurrentProcessId());
    if (dialog == nullptr) return texts;
    // The texts are read before the button is pressed, as the child windows vanish with the
    // dialog.
    for (const auto& child : childrenOf(dialog)) texts += child.text + L"\n";
    pressButton(dialog, IDOK);
    waitUntilGone(dialog, 10s);
    return texts;
  });
}

std::string utf8(const std::wstring& text) { return runtime::narrow(text); }

TEST_F(ShellStartTest, AWebViewThatCannotBeMadeIsShownInADialogAndFailsStartUpWithItsCode) {
  // The creation fails at the call itself, so no handler is kept and no environment is waited for.
  ScriptedLoader::startResult = E_ACCESSDENIED;
  Win32Shell shell(loader_);
  auto person = answerDialog(L"Error");
  try {
    // The dialog is shown inside this call, and the exception follows once it has been answered.
    // Start-up can thus fail with the same text that the user has read.
    shell.openWindow(options_, std::move(web_));
    FAIL() << "expected a window error";
  } catch (const WindowError& error) {
    EXPECT_STREQ(error.what(), "the web view cannot be created (0x80070005)");
  }
  // Waits for the answering thread, so the dialog is gone before the windows are counted below.
  const std::string shown = utf8(person.get());
  EXPECT_THAT(shown, HasSubstr("Tazu cannot open its window: the web view cannot be created (0x80070005)."));
  EXPECT_THAT(shown, HasSubstr("may not use its data folder"));
  EXPECT_EQ(shell.window(), nullptr);
  EXPECT_TRUE(topLevelWindowsOfClass(L"Tazu").empty());
}

TEST(StartUp, TheStartFailureDialogSaysWhatTheRuntimeDocumentsForItsFailures) {
  const std::wstring folder = L"C:\\Users\\a\\AppData\\Local\\com.tazu.app";
  // The advice depends on the HRESULT alone. The report is passed in as finished text, so its 0x1
  // appears in every row whatever the failure is.
  const struct {
    HRESULT failure;
    const wchar_t* advice;  // none: the report alone
  } cases[] = {
      {E_ACCESSDENIED, L"The web view may not use its data folder C:\\Users\\a\\AppData\\Local\\com.tazu.app."},
      {E_UNEXPECTED, L"The web view may not use its data folder"},
      {HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), L"a file of that name is in the way"},
      {HRESULT_FROM_WIN32(ERROR_INVALID_STATE), L"Another program uses the web view's data folder"},
      {HRESULT_FROM_WIN32(ERROR_DISK_FULL), L"The WebView2 Runtime is in the middle of an update."},
      {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), L"The WebView2 Runtime was uninstalled"},
      {E_FAIL, nullptr},
  };
  for (const auto& c : cases) {
    const std::wstring text = startFailureText("the web view cannot be created (0x1)", c.failure, folder);
    // rfind with position 0 looks only at the beginning, so this means "starts with". Any advice
    // comes after the report and a blank line.
    EXPECT_EQ(text.rfind(L"Tazu cannot open its window: the web view cannot be created (0x1).", 0), 0u);
    if (c.advice != nullptr) {
      EXPECT_NE(text.find(std::wstring(L"\n\n")), std::wstring::npos) << c.failure;
      EXPECT_NE(text.find(c.advice), std::wstring::npos) << c.failure;
    } else {
      // Compared in full: a failure without known advice must add nothing to the report.
      EXPECT_EQ(text, L"Tazu cannot open its window: the web view cannot be created (0x1).");
    }
  }
}

/// The shell made through the tests' own runtime (fake_runtime.hpp).
class FakeRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake runtime keeps its state in statics, so it is cleared before and after every test.
    FakeRuntime::reset();
    web_.dataFolder = std::filesystem::path(::testing::TempDir()) / "fake-runtime";
    // Stands in for the embedded files: only /index.html exists, and any other path gives nothing,
    // which the shell answers with 404. The delay is read at each call, so a test can imitate slow
    // reads by setting it before the shell opens.
    web_.serveAsset = [this](std::string_view path) -> std::optional<runtime::ServedFile> {
      if (serveDelay_ > 0ms) std::this_thread::sleep_for(serveDelay_);
      if (path != "/index.html") return std::nullopt;
      return runtime::ServedFile{{'<', 'p', '>'}, "text/html"};
    };
    options_.title = "Tazu";
    options_.width = 400;
    options_.height = 300;
  }
  void TearDown() override { FakeRuntime::reset(); }

  // Separate from openShell so that a test can prepare itself between making the shell and opening
  // the window. The fake runtime must know the shell's main thread before openWindow asks it for
  // anything.
  std::unique_ptr<Win32Shell> makeShell() {
    auto shell = std::make_unique<Win32Shell>(loader_);
    FakeRuntime::thread = &shell->mainThread();
    return shell;
  }
  std::unique_ptr<Win32Shell> openShell() {
    auto shell = makeShell();
    // web_ is not moved away here, so the fixture keeps its settings for tests that open more than
    // one shell.
    shell->openWindow(options_, web_);
    return shell;
  }
  // Usable only after a controller has been made, that is, once openWindow has succeeded.
  static FakeView* view() { return FakeRuntime::lastController()->view(); }

  const WebViewLoader loader_ = FakeRuntime::loader();
  runtime::WindowOptions options_;
  WebViewOptions web_;
  std::chrono::milliseconds serveDelay_{0};
};

TEST_F(FakeRuntimeTest, ClosingTheWindowWhileItsControllerIsMadeIsANormalClose) {
  // The runtime ends the controller's creation with E_ABORT as the window is destroyed.
  FakeRuntime::closeWhenControllerAsked = true;
  auto shell = makeShell();
  // The window goes away while the controller is being made. The E_ABORT that follows must be
  // taken as the result of the close, with no exception, no dialog and no second attempt.
  EXPECT_NO_THROW(shell->openWindow(options_, web_));
  EXPECT_EQ(shell->window(), nullptr);
  EXPECT_EQ(FakeRuntime::controllersAsked, 1);
  EXPECT_EQ(FakeRuntime::environmentsMade, 1) << "a window that is gone is not made again";
  shell->run();  // returns at once
  // A wait of 0 ms only looks for a dialog that is already there.
  EXPECT_EQ(waitForDialog(L"Error", 0ms, GetCurrentProcessId()), nullptr);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "no quit message is left behind";
}

TEST_F(FakeRuntimeTest, AFailedControllerIsMadeAgainFromANewEnvironmentWhereTheRuntimeSaysSo) {
  // Each attempt takes the next result, and an attempt beyond the list succeeds. Two failures
  // therefore open the window from the third environment, while three failures use up the attempts
  // and are reported. The last row stops after one, since a new environment would meet the same
  // conflict.
  const struct {
    std::deque<HRESULT> results;
    int environments;
    const char* error;  // none: the window opens
    const char* advice;
  } cases[] = {
      {{E_FAIL, E_UNEXPECTED}, 3, nullptr, nullptr},
      {{E_FAIL, E_FAIL, E_FAIL}, 3, "the web view cannot be created (0x80004005)", ""},
      // The data folder in use with other settings: not retried.
      {{HRESULT_FROM_WIN32(ERROR_INVALID_STATE)}, 1, "the web view cannot be created (0x8007139F)",
       "Another program uses the web view's data folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.environments);
    FakeRuntime::reset();
    FakeRuntime::controllerResults = c.results;
    auto shell = makeShell();
    std::future<std::wstring> person;
    // Started only where a dialog is expected; in the other case the thread would search in vain
    // for 20 seconds.
    if (c.error != nullptr) person = answerDialog(L"Error");
    std::string failure;
    try {
      shell->openWindow(options_, web_);
    } catch (const WindowError& error) {
      failure = error.what();
    }
    EXPECT_EQ(FakeRuntime::environmentsMade, c.environments);
    // Equal counts show that each attempt begins with a new environment instead of asking the old
    // one again.
    EXPECT_EQ(FakeRuntime::controllersAsked, c.environments);
    if (c.error == nullptr) {
      EXPECT_EQ(failure, "");
      ASSERT_NE(shell->window(), nullptr);
      ASSERT_NE(FakeRuntime::lastController(), nullptr);
      EXPECT_EQ(view()->navigated, std::vector<std::wstring>{L"http://tazu.localhost/index.html"});
      // Closes the window that did open, so its controller is shut before the next row resets the
      // runtime.
      shell->close();
      shell->run();
      EXPECT_TRUE(FakeRuntime::lastController()->closed);
    } else {
      EXPECT_EQ(failure, c.error);
      EXPECT_THAT(utf8(person.get()), HasSubstr(c.advice));
      EXPECT_EQ(shell->window(), nullptr);
    }
  }
}

TEST_F(FakeRuntimeTest, EveryRequestOfTheTwoOriginsIsAnsweredAndDroppedCallsGetAnErrorReply) {
  auto shell = openShell();
  ASSERT_NE(shell->window(), nullptr);
  // Each request returns an Exchange that fills in as the shell answers: a status, a body and the
  // number of completions.
  const auto page = view()->request(L"http://tazu.localhost/index.html");
  const auto missing = view()->request(L"http://tazu.localhost/missing.js");
  // The page and the calls have different origins, so a browser may ask with OPTIONS before it
  // posts. That question gets its 204 from the shell, without a call being held for it.
  const auto preflight = view()->request(L"http://tazu-ipc.localhost/plugin%3Afs%7Cread_file", L"OPTIONS");
  const auto undeferrable = view()->request(L"http://tazu.localhost/index.html", L"GET", {}, false);
  // A call the host holds until its reply, which never comes here.
  const auto call = view()->request(L"http://tazu-ipc.localhost/plugin%3Afs%7Cread_file", L"POST", "{}");
  // File answers come back through this thread's messages, so waiting has to handle them.
  ASSERT_TRUE(pumpUntil([&] { return page->completions == 1 && missing->completions == 1; }, 10s));
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<p>");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(undeferrable->status, 503) << "answered at once when it cannot wait";
  // No status and no completion together mean that the call is still held, which the closing below
  // depends on.
  EXPECT_FALSE(call->status.has_value());
  EXPECT_EQ(call->completions, 0);

  // The window closes with the call still held: it is answered, then completed.
  shell->close();
  shell->run();
  // A held call must not leave the page waiting for ever, so it ends as an error with a body that
  // says it was dropped.
  EXPECT_EQ(call->status, 400);
  EXPECT_THAT(call->body, HasSubstr("dropped"));
  EXPECT_EQ(call->completions, 1);
  // The order matters: completing a deferral lets the request go on, and a response set after that
  // would come too late.
  EXPECT_TRUE(call->respondedBeforeCompletion);
  for (const auto& asked : {page, missing}) {
    EXPECT_EQ(asked->completions, 1);
    EXPECT_TRUE(asked->respondedBeforeCompletion);
  }
}

TEST_F(FakeRuntimeTest, ClosingDuringAPageLoadWaitsForTheFilesBeingReadAndAnswersThem) {
  // Set before the shell opens. Each read then takes 300 ms, so the close below arrives while
  // files are still being read.
  serveDelay_ = 300ms;
  auto shell = openShell();
  std::vector<std::shared_ptr<Exchange>> loads;
  // Two of these files do not exist. They are read just as slowly and must be answered too, so the
  // checks ask for any status, not for 200.
  for (const wchar_t* path : {L"/index.html", L"/assets/app.js", L"/assets/app.css"}) {
    loads.push_back(view()->request(std::wstring(L"http://tazu.localhost") + path));
  }
  shell->close();
  shell->run();
  // Every read has ended and its request is answered before the shell is gone.
  for (const auto& load : loads) {
    EXPECT_EQ(load->completions, 1);
    EXPECT_TRUE(load->status.has_value());
    EXPECT_TRUE(load->respondedBeforeCompletion);
  }
  // The exchanges are shared and outlive the shell, so an answer given during its destruction
  // would show up as a second completion.
  shell.reset();
  for (const auto& load : loads) EXPECT_EQ(load->completions, 1) << "nothing is answered twice";
}

TEST_F(FakeRuntimeTest, ADialogRequestedAsTheWindowClosesIsAnsweredCancelled) {
  auto shell = openShell();
  const auto call = view()->request(L"http://tazu-ipc.localhost/plugin%3Adialog%7Copen", L"POST", "{}");
  // A bridge thread asks for a dialog just as the loop has ended: the held call is being
  // dropped, the dialogs are not closed yet.
  auto asked = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
  auto answered = asked->get_future();
  std::thread worker;
  // Runs inside run(), at the moment the held call is completed with its error. Starting the
  // worker here puts its request between the end of the loop and the closing of the dialogs.
  call->onComplete = [&] {
    worker = std::thread([&shell, asked] {
      runtime::OpenDialogRequest request;
      request.title = "Open";
      asked->set_value(shell->dialogs().open(request));
    });
    // Sleeping on the main thread also keeps it from going on to close the dialogs before the
    // request has arrived.
    std::this_thread::sleep_for(200ms);  // the request is queued for the main thread
  };
  shell->close();
  shell->run();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the dialog request was left waiting";
  EXPECT_EQ(answered.get(), std::nullopt);
  // The worker uses the shell, so it has to end before the shell is destroyed.
  worker.join();
  EXPECT_EQ(waitForDialog(L"Open", 0ms, GetCurrentProcessId()), nullptr);
}

TEST(ProcessFailures, TheBrowserLosesTheViewThePagesProcessEndsThePageHelpersAreLeftAlone) {
  // An unresponsive page counts as ended, so a page that hangs can be restarted like one that
  // crashed. Losing the browser process takes the whole view along, which a page restart cannot
  // repair.
  const struct {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    ProcessFailure action;
  } cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessFailure::ViewLost},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessFailure::PageEnded},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, ProcessFailure::PageEnded},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessFailure::Ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, ProcessFailure::Ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, ProcessFailure::Ignore},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, ProcessFailure::Ignore},
  };
  for (const auto& c : cases) EXPECT_EQ(processFailureOf(c.kind), c.action) << c.kind;
}

TEST_F(FakeRuntimeTest, AnEndedOrHangingPageIsRestartedAndALostBrowserEndsTheProgramAfterSayingSo) {
  int pagesEnded = 0;
  // Set before openShell, which hands web_ to the shell.
  web_.onWebProcessEnded = [&] { ++pagesEnded; };
  auto shell = openShell();
  view()->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  // A helper process that ends is not passed on, so it cannot use up one of the page's restarts.
  EXPECT_EQ(pagesEnded, 0);
  view()->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  view()->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(pagesEnded, 2);

  // Held when the browser process fails, to show that this way of ending answers open calls as
  // closing the window does.
  const auto call = view()->request(L"http://tazu-ipc.localhost/plugin%3Asql%7Cexecute", L"POST", "{}");
  // Waits in advance, because the message is shown on this thread and blocks it until it has been
  // answered.
  auto person = answerDialog(L"Tazu");
  view()->processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  shell->run();  // ends once the user has read the message
  EXPECT_THAT(utf8(person.get()), HasSubstr("cannot be restarted, so Tazu closes. Your marks are saved"));
  EXPECT_EQ(shell->window(), nullptr);
  EXPECT_EQ(call->status, 400);
  EXPECT_EQ(call->completions, 1);
}

/// The presenter asked from a worker thread as the bridges ask it; this thread is the window
/// thread, and another thread answers the dialog through its window.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has a folder named after itself. Removing it first clears what an interrupted run
    // may have left.
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("dialogs-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "paper.pdf") << "%PDF-1.7";
    std::ofstream(folder_ / "photo.png") << "png";
    owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr,
                             nullptr, nullptr, nullptr);
    // The presenter needs the owner before the first request: the tests check that dialogs belong
    // to this window and disable it.
    presenter_.setParent(owner_);
  }
  void TearDown() override {
    // Dialogs are closed while their owner still exists; after that the owner can be destroyed.
    presenter_.closeAll();
    DestroyWindow(owner_);
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::filesystem::remove_all(folder_, ignored);
  }

  template <typename Result>
  Result answered(std::future<Result>& future) {
    // The dialogs run on this thread, so it has to handle messages while it waits. A plain get()
    // would block the very thread that must show the dialog, and the worker would never be
    // answered.
    if (!pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 30s)) {
      ADD_FAILURE() << "the dialog did not answer";
      // After a timeout the open dialog is cancelled to free the asking thread; otherwise get()
      // below could wait for ever.
      presenter_.closeAll();
      pumpUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s);
    }
    return future.get();
  }

  /// Answers the next dialog titled `title` on another thread.
  template <typename Answer>
  std::future<void> answer(const std::wstring& title, Answer answering) {
    // The callers' lambdas refer to locals of the test, so the returned future has to be waited
    // for before the test ends.
    return std::async(std::launch::async, [title, answering] {
      const HWND dialog = waitForDialog(title, 20s, GetCurrentProcessId());
      ASSERT_NE(dialog, nullptr) << "no dialog was shown";
      answering(dialog);
      EXPECT_TRUE(waitUntilGone(dialog, 10s));
    });
  }

  std::filesystem::path folder_;
  // Declared before the presenter, which is built with it and so must be destroyed first.
  Win32MainThread mainThread_;
  Win32DialogPresenter presenter_{mainThread_};
  HWND owner_ = nullptr;
};

TEST_F(DialogTest, OpenShowsAModalChooserAndAnswersTheChosenFile) {
  runtime::OpenDialogRequest request;
  request.title = "Open a document";
  request.filters = {{"Documents", {"pdf", "png"}}};
  request.defaultPath = folder_.string();
  // The full path is typed into the name box, so the choice does not depend on the folder the
  // dialog shows.
  const std::wstring chosen = (folder_ / "paper.pdf").wstring();
  auto person = answer(L"Open a document", [&](HWND dialog) {
    // Checked while the dialog is open: a modal dialog belongs to the window and keeps it disabled
    // until it is answered.
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), owner_) << "modal to the window";
    EXPECT_FALSE(IsWindowEnabled(owner_));
    EXPECT_TRUE(typeFileName(dialog, chosen));
    pressButton(dialog, IDOK);
  });
  // Asked from another thread, as open() blocks its caller until this thread has shown the dialog
  // and it has been answered.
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
  // The first answering thread is finished before `person` is used again for the save dialog.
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
    // Searches all child windows for an edit box with the proposed name, so the check does not
    // depend on where the dialog places it.
    for (const auto& child : childrenOf(dialog)) proposed |= child.className == L"Edit" && child.text == L"paper-annotated.pdf";
    EXPECT_TRUE(proposed) << "the proposed name is in the name box";
    // Typed without a folder or an extension. The folder comes from the default path and the
    // extension from the filter, so "copy" is returned as copy.pdf in the test's folder.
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
  // The last column is what message() returns: true for confirmed. The same close button gives
  // true on a plain message and false on a question, so the presenter has to tell the two kinds
  // apart.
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
    // Names the row in failures reported on this thread; gtest keeps traces per thread, so those
    // from the answering thread come without it.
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
      // Title, text and labels are passed separately, so the dialog's children are searched for
      // each text on its own.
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
  // The worker gets the same answer as for a cancelled dialog, so callers need no special case for
  // a window that went away.
  EXPECT_EQ(answered(asked), std::nullopt);
  person.get();
  // Asked on the window thread itself, with nobody there to answer: it has to return at once
  // without showing anything.
  EXPECT_FALSE(presenter_.message({"Later", "text", "info", "", ""}));
}

TEST(StartUp, AContextThatFailsToBuildEndsWith101AndTheContextFailureLineWithoutADialog) {
  ::testing::internal::CaptureStderr();
  // Takes the program's body as a plain function, so the failure goes through the same handling as
  // in the real start-up.
  const int status = startProgram(
      +[] {
        // The builder throws on its own thread, named in the report below. The failure has to
        // cross back to the starting thread to become the exit status.
        buildContextOnThread({}, [](context::EmbeddedAssetTable) -> context::AppContext {
          throw context::ContextError("the version does not parse");
        });
      },
      0, nullptr);
  // Ends the capture before the checks, so their own messages reach the real error stream.
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_THAT(reported, HasSubstr("thread 'tazu-context' failed: the version does not parse\n"));
  EXPECT_THAT(reported, HasSubstr("the generated application context failed during its creation"));
  // This failure is reported on the error stream alone, so neither a dialog nor a window of the
  // program may be left.
  EXPECT_EQ(waitForDialog(L"Error", 0ms, GetCurrentProcessId()), nullptr);
  EXPECT_TRUE(tazu::testing::topLevelWindowsOfClass(L"Tazu").empty());
}

}  // namespace
}  // namespace tazu::desktop

int main(int argc, char** argv) {
  // The program's own order: the process is settled first, then COM and the tests' windows.
  tazu::desktop::prepareProcess();
  ::testing::InitGoogleTest(&argc, argv);
  // Makes this thread a single-threaded COM apartment, which the file dialogs need. The tests run
  // on the same thread, so it serves as their window thread.
  OleInitialize(nullptr);
  return RUN_ALL_TESTS();
}
