// The desktop shell with a real window and web view: the app origin, the bridge origin,
// the start-up script, navigation, links, events and the data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "gtk_test_support.hpp"
#include "platform/gtk/desktop_shell.hpp"

namespace tazu::desktop {
namespace {

using namespace std::chrono_literals;
using testing::pumpFor;
using testing::pumpUntil;
using testing::runScript;
using ::testing::ElementsAre;

// The title is what open() checks to tell this page from an error page. Each link is a block 40
// pixels high, so with the browser's usual 8-pixel body margin the first covers y 8 to 48 and the
// second 48 to 88. The click test aims at y 20 and y 60, so a change of height or order here moves
// its targets.
const char* const kPage = R"(<!doctype html><html><head><title>test page</title></head><body>
<a id="web" href="https://example.com/notes?a=1" target="_blank" style="display:block;height:40px">web</a>
<a id="file" href="file:///etc/passwd" target="_blank" style="display:block;height:40px">file</a>
</body></html>)";

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

class ShellTest : public ::testing::Test {
 protected:
  // The folder name joins the fixture's address and the test's name, so tests do not share data.
  // An address can come up again in a later run, which is why leftovers are removed first. The
  // shell is made here, but no window exists until a test calls open() or openWindow().
  void SetUp() override {
    folder_ = std::filesystem::path(::testing::TempDir()) /
              ("shell-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    shell_ = std::make_unique<GtkShell>();
  }
  // The order matters: the shell goes first, because its web view keeps data in the folder and its
  // callbacks point into this fixture. The main loop then gets 20 ms to work off what the
  // destruction left behind, and only then is the folder deleted.
  void TearDown() override {
    shell_.reset();
    pumpFor(20ms);
    std::filesystem::remove_all(folder_);
  }

  // The asset and link callbacks capture the fixture, so the options must not outlive it; TearDown
  // keeps to that by resetting the shell while the fixture is still whole. Without a handler the
  // bridge callback stays empty, which suits tests that make no bridge calls.
  WebViewOptions webOptions(CallHandler handler = {}) {
    WebViewOptions web;
    web.dataFolder = folder_ / "com.tazu.app";
    web.serveAsset = [this](std::string_view path) -> std::optional<ServedFile> {
      {
        // The path is noted before the lookup, so requests that find nothing, such as /missing.js,
        // are on record too. The test that reads the list takes the same lock.
        std::lock_guard lock(mutex_);
        served_.emplace_back(path);
      }
      if (path == "/" || path == "/index.html") return ServedFile{bytesOf(kPage), "text/html"};
      if (path == "/assets/app.js") return ServedFile{bytesOf("export const x = 1;\n"), "text/javascript"};
      return std::nullopt;
    };
    web.handleCall = std::move(handler);
    // The key 'k1' is the one that kCallHelper sends with each call. The origin is read when the
    // script runs, so the stored value shows in which origin that happened.
    web.initScript = "window.__boot = { key: 'k1', origin: location.origin };";
    web.openExternal = [this](const std::string& url) { opened_.push_back(url); };
    return web;
  }

  // Returns once the page has fully loaded. Progress alone would also reach 1.0 for some other
  // page, so the title is compared as well. A failed ASSERT here leaves only this helper, not the
  // test that called it.
  void open(WebViewOptions web) {
    WindowOptions window;
    window.title = "Tazu";
    window.width = 1280;
    window.height = 840;
    window.minWidth = 880;
    window.minHeight = 560;
    shell_->openWindow(window, std::move(web));
    view_ = shell_->webView();
    ASSERT_NE(view_, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return webkit_web_view_get_estimated_load_progress(view_) >= 1.0; }));
    ASSERT_EQ(runScript(view_, "return document.title"), "\"test page\"");
  }

  // The result comes back as JSON text, which is why expected strings carry their own quotes: a
  // title arrives as "\"test page\"", a number as "36".
  std::string script(const std::string& body) { return runScript(view_, body); }

  std::filesystem::path folder_;
  std::unique_ptr<GtkShell> shell_;
  WebKitWebView* view_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> served_;
  std::vector<std::string> opened_;
};

TEST_F(ShellTest, WindowShowsTheAppPageInASecureContext) {
  open(webOptions());
  GtkWindow* window = shell_->window();
  EXPECT_STREQ(gtk_window_get_title(window), "Tazu");
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 840);
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_window_get_decorated(window));

  EXPECT_EQ(script("return location.href"), "\"tazu://localhost/index.html\"");
  // A custom scheme does not count as secure by itself, and the page needs it to:
  // crypto.randomUUID exists only in a secure context. Its text is 36 characters long, 32 hex
  // digits and 4 hyphens.
  EXPECT_EQ(script("return isSecureContext"), "true");
  EXPECT_EQ(script("return crypto.randomUUID().length"), "36");
  // The start-up script ran before the page, in the app origin.
  EXPECT_EQ(script("return window.__boot"), R"({"key":"k1","origin":"tazu://localhost"})");
  const auto body = webkit_web_view_get_uri(view_);
  EXPECT_STREQ(body, "tazu://localhost/index.html");
}

TEST_F(ShellTest, WindowCannotShrinkBelowItsMinimum) {
  open(webOptions());
  GtkWindow* window = shell_->window();
  // Both sides are below the minimum of 880 by 560 that open() sets, so the window has to settle
  // on exactly that size.
  gtk_window_resize(window, 300, 200);
  pumpFor(200ms);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 880);
  EXPECT_EQ(height, 560);
  // Growing must still work, or a window fixed at its minimum would pass. The condition writes
  // width and height in one call, so the height checked afterwards belongs to the moment when the
  // width reached 2000.
  gtk_window_resize(window, 2000, 1100);
  ASSERT_TRUE(pumpUntil([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 2000;
  }, 3000ms));
  EXPECT_EQ(height, 1100);
}

TEST_F(ShellTest, AppOriginIsServedByTheAssetServer) {
  open(webOptions());
  EXPECT_EQ(script(R"(const r = await fetch('/assets/app.js');
                      return [r.status, r.headers.get('Content-Type'), await r.text()];)"),
            R"([200,"text/javascript","export const x = 1;\n"])");
  // When serveAsset returns nullopt the load itself fails: fetch rejects and the catch branch
  // runs, instead of a response with an error status coming back.
  EXPECT_EQ(script("try { await fetch('/missing.js'); return 'loaded'; } catch (e) { return 'failed'; }"),
            "\"failed\"");
  std::lock_guard lock(mutex_);
  // A superset is enough, because the web view may ask for further paths of its own accord.
  EXPECT_THAT(served_, ::testing::IsSupersetOf({"/index.html", "/assets/app.js", "/missing.js"}));
}

// Held through a shared pointer, because the shell keeps the handler until TearDown, when the
// locals of the test body are already gone.
struct Recorded {
  std::mutex mutex;
  std::vector<runtime::InvokeRequest> calls;
};

// Defines window.call, which returns status, content type and data in one array.
// encodeURIComponent turns 'plugin:sql|select' into plugin%3Asql%7Cselect, so the command fits in
// one path segment. The caller's headers are spread last and so can replace the defaults. Raw
// bytes become an array of numbers, since the result has to pass through JSON.
const char* const kCallHelper = R"(
  window.call = async (command, body, headers) => {
    const r = await fetch('tazu-ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST', body,
      headers: { 'Tazu-Invoke-Key': 'k1', 'Tazu-Callback': '7', 'Tazu-Error': '8', ...headers } });
    const type = r.headers.get('Content-Type');
    const data = type === 'application/octet-stream' ? Array.from(new Uint8Array(await r.arrayBuffer()))
                                                     : await r.text();
    return [r.status, type, data];
  };)";

TEST_F(ShellTest, BridgeCallsReachTheHandlerAndRepliesReachThePage) {
  auto recorded = std::make_shared<Recorded>();
  // Each command gets a different kind of reply. The select branch leaves status and kind at their
  // defaults, which the page sees as 200 and application/json. The command is compared before the
  // call is moved into the record, and the lock is released before reply runs, so replying never
  // happens under it.
  open(webOptions([recorded](runtime::InvokeRequest call, runtime::ReplyFn reply) {
    runtime::InvokeResponse response;
    if (call.command == "plugin:fs|write_file") {
      response.kind = runtime::InvokeResponse::BodyKind::Raw;
      // A zero byte, a byte above 127 and two line-end characters: values that would be lost or
      // changed if the body were handled as text anywhere on the way.
      response.body = {0, 255, 10, 13};
    } else if (call.command == "plugin:sql|select") {
      response.body = bytesOf(R"([{"id":1}])");
    } else {
      response.status = runtime::InvokeResponse::Status::Error;
      response.kind = runtime::InvokeResponse::BodyKind::Text;
      response.body = bytesOf("Command plugin:x|y not allowed by ACL");
    }
    {
      std::lock_guard lock(recorded->mutex);
      recorded->calls.push_back(std::move(call));
    }
    reply(std::move(response));
  }));
  script(kCallHelper);

  EXPECT_EQ(script(R"(return await call('plugin:sql|select', '{"db":"sqlite:tazu.db"}',
                                        { 'Content-Type': 'application/json' });)"),
            R"([200,"application/json","[{\"id\":1}]"])");
  // The body holds each byte value once, 0 to 255, so the check further down can compare every
  // byte with its index.
  EXPECT_EQ(script(R"(const bytes = new Uint8Array(256).map((_, i) => i);
                      return await call('plugin:fs|write_file', bytes,
                        { 'Content-Type': 'application/octet-stream', path: encodeURIComponent('/tmp/ä b.pdf') });)"),
            R"([200,"application/octet-stream",[0,255,10,13]])");
  // An error response arrives as status 400 with its text as the body; the fetch itself still
  // succeeds.
  EXPECT_EQ(script(R"(return await call('plugin:x|y', '{}', { 'Content-Type': 'application/json' });)"),
            R"([400,"text/plain; charset=utf-8","Command plugin:x|y not allowed by ACL"])");

  std::lock_guard lock(recorded->mutex);
  // The size is asserted first, since the indexing below would be invalid with fewer calls.
  ASSERT_EQ(recorded->calls.size(), 3u);
  const auto& select = recorded->calls[0];
  EXPECT_EQ(select.command, "plugin:sql|select");
  EXPECT_EQ(select.invokeKey, "k1");
  EXPECT_EQ(select.callbackId, "7");
  EXPECT_EQ(select.errorId, "8");
  EXPECT_FALSE(select.rawBody);
  EXPECT_EQ(std::string(select.body.begin(), select.body.end()), R"({"db":"sqlite:tazu.db"})");
  EXPECT_EQ(select.origin.kind, context::Origin::Kind::Local);
  EXPECT_EQ(select.windowLabel, "main");

  const auto& write = recorded->calls[1];
  EXPECT_TRUE(write.rawBody);
  ASSERT_EQ(write.body.size(), 256u);
  for (std::size_t i = 0; i < write.body.size(); ++i) ASSERT_EQ(write.body[i], i);
  // Only the command in the URL path is percent-decoded. Header values reach the handler as sent,
  // so the slash is still %2F and 'ä' is its two UTF-8 bytes, %C3%A4.
  EXPECT_EQ(write.headers.at("path"), "%2Ftmp%2F%C3%A4%20b.pdf");
}

TEST_F(ShellTest, RepliesMayComeFromAnyThreadAndCallsMayGoUnanswered) {
  std::vector<std::thread> workers;
  open(webOptions([&workers](runtime::InvokeRequest call, runtime::ReplyFn reply) {
    // Returning without using reply leaves the page's fetch pending; it neither resolves nor
    // rejects.
    if (call.invokeKey != "k1") return;  // never answered
    // The reply function moves into the worker, so it is called after the handler has returned and
    // from a thread other than the one that took the call.
    workers.emplace_back([reply = std::move(reply)] {
      std::this_thread::sleep_for(20ms);
      runtime::InvokeResponse response;
      response.body = bytesOf("\"late\"");
      reply(std::move(response));
    });
  }));
  script(kCallHelper);
  EXPECT_EQ(script("return await call('plugin:app|version', '{}', {})"), R"([200,"application/json","\"late\""])");
  // The race ends with 'no answer' only if the fetch is still pending after 700 ms. An answer
  // would give 'answered', and a rejected fetch would make the script itself fail.
  EXPECT_EQ(script(R"(const call = fetch('tazu-ipc://localhost/plugin%3Aapp%7Cversion', {
                        method: 'POST', headers: { 'Tazu-Invoke-Key': 'wrong' }, body: '{}' }).then(() => 'answered');
                      const wait = new Promise(done => setTimeout(() => done('no answer'), 700));
                      return await Promise.race([call, wait]);)"),
            "\"no answer\"");
  // Destroying a thread that is still joinable ends the program, so the workers are joined before
  // the vector goes out of scope.
  for (auto& worker : workers) worker.join();
}

TEST_F(ShellTest, PageCannotLeaveTheAppOrigin) {
  open(webOptions());
  // The third address shares the app's scheme but not its host, so comparing schemes alone would
  // let it through.
  for (const char* target : {"https://example.com/", "file:///etc/passwd", "tazu://evil/index.html"}) {
    script(std::string("location.href = '") + target + "'; return 1;");
    // A fixed wait, because the expected result is that nothing changes and there is no event to
    // wait for.
    pumpFor(300ms);
    EXPECT_EQ(script("return location.href"), "\"tazu://localhost/index.html\"") << target;
  }
}

// Sends a left click as three GTK events, with x and y relative to the view's own window. The
// motion comes first so that the page knows what lies under the pointer before the button goes
// down. The loop runs for 50 ms after each event to let the web process take it in.
void clickAt(WebKitWebView* view, double x, double y) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // Freeing the event releases its window, so the event needs a reference of its own; without it
    // the view's window would lose one on each event.
    event->any.window = GDK_WINDOW(g_object_ref(target));
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.x = x;
      event->motion.y = y;
      event->motion.time = GDK_CURRENT_TIME;
    } else {
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      // The state of a button event describes the moment just before it, so the first button
      // counts as held on release but not on press.
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    gtk_main_do_event(event);
    gdk_event_free(event);
    pumpFor(50ms);
  }
}

TEST_F(ShellTest, NewWindowLinksOpenInTheBrowserOnlyForWebAddresses) {
  open(webOptions());
  clickAt(view_, 20, 20);    // the https link
  clickAt(view_, 20, 60);    // the file: link
  pumpFor(300ms);
  // The exact match covers both clicks: the https address is handed over once, and the file:
  // address not at all.
  EXPECT_THAT(opened_, ElementsAre("https://example.com/notes?a=1"));
  EXPECT_EQ(script("return location.href"), "\"tazu://localhost/index.html\"");
  // Script without a user's click opens nothing.
  script("window.open('https://example.com/popup', '_blank'); return 1;");
  pumpFor(300ms);
  EXPECT_EQ(opened_.size(), 1u);
}

TEST_F(ShellTest, ControlWheelReachesThePageWithoutZooming) {
  open(webOptions());
  script(
      "window.wheels = []; window.moved = false; window.painted = false; "
      "addEventListener('wheel', e => wheels.push(e.ctrlKey), { passive: true }); "
      "addEventListener('mousemove', () => { moved = true; }); "
      "requestAnimationFrame(() => requestAnimationFrame(() => { painted = true; })); return 1;");
  // The window learns of the page's wheel listener with the page's next paint; a wheel that
  // comes sooner is not sent to the page.
  ASSERT_TRUE(pumpUntil([&] { return script("return painted") == "true"; }, 5000ms));
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // The pointer is over the page once the page has seen it move there (on a busy machine
  // the web process may not take events yet right after the load).
  auto moveOverPage = [&] {
    // One attempt of the retry below: it moves the pointer, lets the loop run, then asks the page
    // whether its mousemove listener has fired.
    GdkEvent* motion = gdk_event_new(GDK_MOTION_NOTIFY);
    motion->motion.window = GDK_WINDOW(g_object_ref(target));
    gdk_event_set_device(motion, gdk_seat_get_pointer(seat));
    motion->motion.x = 200;
    motion->motion.y = 200;
    gtk_main_do_event(motion);
    gdk_event_free(motion);
    pumpFor(50ms);
    return script("return moved") == "true";
  };
  ASSERT_TRUE(pumpUntil(moveOverPage, 5000ms));
  // Two steps up and one down, so a zoom that did happen would not cancel itself out before the
  // level is read.
  for (const GdkScrollDirection direction : {GDK_SCROLL_UP, GDK_SCROLL_UP, GDK_SCROLL_DOWN}) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(target));
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    event->scroll.x = 200;
    event->scroll.y = 200;
    event->scroll.direction = direction;
    event->scroll.state = GDK_CONTROL_MASK;
    event->scroll.time = GDK_CURRENT_TIME;
    gtk_main_do_event(event);
    gdk_event_free(event);
    pumpFor(50ms);
  }
  ASSERT_TRUE(pumpUntil([&] { return script("return wheels.length") == "3"; }, 3000ms)) << script("return wheels");
  EXPECT_EQ(script("return wheels"), "[true,true,true]");
  EXPECT_EQ(webkit_web_view_get_zoom_level(view_), 1.0);
  // Zooming the page would change innerWidth, and a pinch zoom would change the viewport scale, so
  // both are checked besides the web view's own zoom level.
  EXPECT_EQ(script("return [innerWidth, visualViewport.scale]"), "[1280,1]");
}

TEST_F(ShellTest, EventsReachTheAppPage) {
  open(webOptions());
  script("window.seen = []; addEventListener('tazu://drag-drop', e => seen.push(e.detail)); return 1;");
  shell_->events().emit("tazu://drag-drop", R"({"paths":["/tmp/a.pdf"],"position":{"x":1,"y":2}})");
  // The event reaches the page through the main loop, not within emit(), so the test waits for the
  // listener to have seen it.
  ASSERT_TRUE(pumpUntil([&] { return script("return seen.length") == "1"; }, 3000ms));
  EXPECT_EQ(script("return [seen[0].paths, seen[0].position.x, seen[0].position.y]"), R"([["/tmp/a.pdf"],1,2])");
}

TEST_F(ShellTest, PageDataIsKeptInTheDataFolder) {
  open(webOptions());
  script("localStorage.setItem('tazu.theme', 'dark'); return 1;");
  EXPECT_EQ(script("return localStorage.getItem('tazu.theme')"), "\"dark\"");
  // The store is written to disk some time after setItem returns, hence the wait of up to 5
  // seconds.
  ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(folder_ / "com.tazu.app" / "localstorage"); }, 5000ms));
}

TEST_F(ShellTest, UnusableDataFolderIsAWindowError) {
  // SetUp removed the folder, so it is made again here. A plain file then takes the name of the
  // data folder, which therefore cannot be created. The stream is a temporary and closes the file
  // at the end of its statement.
  std::filesystem::create_directories(folder_);
  { std::ofstream(folder_ / "com.tazu.app") << "a file, not a folder"; }
  WindowOptions window;
  window.title = "Tazu";
  EXPECT_THROW(shell_->openWindow(window, webOptions()), WindowError);
  EXPECT_EQ(shell_->window(), nullptr);
}

TEST_F(ShellTest, ClosingTheWindowEndsRun) {
  open(webOptions());
  // The close is queued before run() starts and carried out by the loop inside it, so this covers
  // a window that goes away while run() is active.
  GlibMainThread::postToLoop([this] { shell_->close(); });
  shell_->run();  // returns once the window is gone
  EXPECT_EQ(shell_->window(), nullptr);
  EXPECT_EQ(shell_->webView(), nullptr);
}

}  // namespace
}  // namespace tazu::desktop
