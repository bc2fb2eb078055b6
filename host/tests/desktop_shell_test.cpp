// The desktop shell's shared logic (runtime/desktop_shell.hpp) and the run procedure that
// drives it, with a shell whose window system is a queue: calls held until their reply and
// dropped with their page, calls over the message channel, events only to the app origin,
// links, and how start-up ends. Headless, and under Wine the same way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/run.hpp"
#include "app/start.hpp"
#include "runtime/desktop_shell.hpp"
#include "runtime/view_restarts.hpp"
#include "testing/queued_main_thread.hpp"
#include "testing/scripted_dialogs.hpp"
#include "testing/test_system.hpp"

namespace tazu::runtime {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kApp = "app://local";
constexpr const char* kPage = "app://local/index.html";

/// What a held call was answered with; `dropped` when it went unanswered.
struct Outcome {
  // Empty until the call is answered, so a test can tell a call still held (no status, not
  // dropped) from one that was let go.
  std::optional<int> status;
  HttpHeaders headers;
  std::string body;
  bool dropped = false;
};

// The shell owns this object and destroys it when it is done with the call, while the outcome is
// shared with the test and can still be read afterwards.
class RecordingCall final : public HeldCall {
 public:
  explicit RecordingCall(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
  // Destruction without an earlier answer is what counts as dropped; a call that was answered and
  // then destroyed does not.
  ~RecordingCall() override {
    if (!outcome_->status) outcome_->dropped = true;
  }
  void answer(int status, const std::string&, const HttpHeaders& headers, std::vector<std::uint8_t> body) override {
    outcome_->status = status;
    outcome_->headers = headers;
    outcome_->body.assign(body.begin(), body.end());
  }

 private:
  std::shared_ptr<Outcome> outcome_;
};

/// A shell whose window is a record of what it was asked to do; its loop runs the queue.
class FakeShell final : public DesktopShell {
 public:
  FakeShell() : DesktopShell({kApp, "bridge://local/"}) {}

  MainThread& windowThread() override { return thread; }
  DialogPresenter& systemDialogs() override { return presenter; }
  // The scenario runs first, on the loop's own thread, then the queue runs until closeWindow() has
  // set the flag. The limit of 20 seconds keeps a test from hanging if nothing closes the window.
  // windowGone() comes last, after the final queued task has run.
  void runLoop() override {
    if (scenario) scenario(*this);
    thread.runUntil([this] { return closed; }, 20s);
    windowGone();
  }
  // Only sets a flag; the loop above notices it and ends.
  void closeWindow() override { closed = true; }

  // The shared logic, as a backend calls it.
  using DesktopShell::allowsNavigation;
  using DesktopShell::openLink;
  using DesktopShell::pageCommitted;
  using DesktopShell::pageStarting;
  using DesktopShell::receiveBridgeRequest;
  using DesktopShell::receiveWebMessage;
  using DesktopShell::webProcessEnded;

  // Plays the part of a web view delivering a request. The shell takes ownership of the held call,
  // and the returned outcome is filled in now or later, or marked as dropped.
  std::shared_ptr<Outcome> call(BridgeHttpRequest request) {
    auto outcome = std::make_shared<Outcome>();
    receiveBridgeRequest(std::move(request), std::make_unique<RecordingCall>(outcome));
    return outcome;
  }

  QueuedMainThread thread;
  ScriptedDialogPresenter presenter;
  // When set, makeWindow throws a WindowError with this text, before it records any load.
  std::optional<std::string> failToOpen;
  // Marks the window as closed while it is still being made, that is, before runLoop() starts.
  bool closeWhileOpening = false;
  std::function<void(FakeShell&)> scenario;
  bool closed = false;
  // The page the shell believes it is showing. Tests assign it directly to act as if the page had
  // moved elsewhere.
  std::string url;
  std::vector<std::string> loads, scripts, messages, browser;

 protected:
  void makeWindow(const WindowOptions&, const std::string& pageUrl) override {
    if (failToOpen) throw WindowError(*failToOpen);
    loads.push_back(pageUrl);
    url = pageUrl;
    if (closeWhileOpening) closed = true;
  }
  // Loads go into the same list as the first page from makeWindow, so one reload shows up as two
  // entries.
  void loadUrl(const std::string& target) override {
    loads.push_back(target);
    url = target;
  }
  void runScript(const std::string& script) override { scripts.push_back(script); }
  std::string currentUrl() const override { return url; }
  void postWebMessage(const std::string& json) override { messages.push_back(json); }
  void openInBrowser(const std::string& target) override { browser.push_back(target); }
};

// emplace leaves an existing entry alone, so headers passed by a test win over these defaults: a
// test that gives its own content type still gets the app origin.
BridgeHttpRequest post(const std::string& body, std::map<std::string, std::string> headers = {}) {
  headers.emplace("origin", kApp);
  headers.emplace("content-type", "application/json");
  return BridgeHttpRequest{"POST", "/plugin%3Aapp%7Cversion", std::move(headers), {body.begin(), body.end()}};
}

/// A shell with its window open, whose handler keeps each call's reply for the test.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open(WebViewOptions web = {}) {
    // A handler given by the caller is kept. The default one stores request and reply at the same
    // index in two lists, so reply(n) answers received[n].
    if (!web.handleCall) {
      web.handleCall = [this](InvokeRequest request, ReplyFn reply) {
        received.push_back(std::move(request));
        replies.push_back(std::move(reply));
      };
    }
    // These two hooks are replaced even if the caller set them, because the counters depend on
    // them.
    web.onPageGone = [this] { ++pagesGone; };
    web.onWebProcessEnded = [this] { ++processEnds; };
    shell.openWindow(WindowOptions{}, std::move(web));
  }

  /// Answers call `index` from another thread, as the host does, and runs the queue.
  void reply(std::size_t index, InvokeResponse response) {
    // Joining makes sure the reply has been given before the queue runs. The condition that stays
    // false then keeps the queue running for the full 50 ms, enough for what the reply posted to
    // the window thread. The index must belong to a call already received: at() would otherwise
    // throw inside the thread and end the program.
    std::thread([&, index, response] { replies.at(index)(response); }).join();
    shell.thread.runUntil([] { return false; }, 50ms);
  }

  // Declared first and so destroyed last: the stored replies go while the shell they came from
  // still exists.
  FakeShell shell;
  std::vector<InvokeRequest> received;
  std::vector<ReplyFn> replies;
  int pagesGone = 0;
  int processEnds = 0;
};

TEST_F(ShellTest, ACallIsHeldUntilItsReplyWhichMayComeFromAnyThread) {
  const auto outcome = shell.call(post("{}"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].command, "plugin:app|version");
  EXPECT_EQ(received[0].origin.kind, context::Origin::Kind::Local);
  // With no status yet, the call is held, not answered with a default.
  EXPECT_FALSE(outcome->status);

  reply(0, InvokeResponse::text("0.1.2"));
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(outcome->body, "0.1.2");
  EXPECT_THAT(outcome->headers, ::testing::Contains(std::pair<std::string, std::string>(
                                    "Access-Control-Allow-Origin", kApp)));
  EXPECT_THAT(outcome->headers, ::testing::Contains(std::pair<std::string, std::string>(
                                    "Content-Type", "text/plain; charset=utf-8")));
}

TEST_F(ShellTest, APreflightAndACallWithoutItsBodyAreAnsweredAtOnce) {
  // Apart from the preflight, every row has a body that does not fit its headers: empty with no
  // declared length, or of a length other than the declared one. "3 " and "-3" are refused because
  // the length must consist of digits only. The last row shows that a declared length binds JSON
  // calls too: "{}" is 2 bytes, not 3.
  const struct {
    BridgeHttpRequest request;
    int status;
  } cases[] = {
      {BridgeHttpRequest{"OPTIONS", "/plugin%3Aapp%7Cversion", {}, {}}, 204},
      {post(""), kBodyMissingStatus},
      {post("", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "3"}}), kBodyMissingStatus},
      // A body cut short on the way, or longer than declared: no write of what arrived.
      {post("abc", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "1000000"}}), kBodyMissingStatus},
      {post("abc", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "2"}}), kBodyMissingStatus},
      {post("abc", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "0"}}), kBodyMissingStatus},
      {post("abc", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "3 "}}), kBodyMissingStatus},
      {post("abc", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "-3"}}), kBodyMissingStatus},
      {post("{}", {{"tazu-body-length", "3"}}), kBodyMissingStatus},
  };
  for (const auto& c : cases) {
    const auto outcome = shell.call(c.request);
    EXPECT_EQ(outcome->status, c.status) << c.request.method;
  }
  EXPECT_TRUE(received.empty()) << "the host never saw them";
  // A raw write of no bytes is a call with an empty body; a body of its declared length passes.
  shell.call(post("", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "0"}}));
  shell.call(post("abc", {{"content-type", "application/octet-stream"}, {"tazu-body-length", "3"}}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].body.size(), 3u);
}

TEST_F(ShellTest, ANewPageDropsTheOldPagesCallsAndTheHostHearsOfItFromTheSecondLoadOn) {
  // The first commit has no page before it, so the host is not told that one has gone.
  shell.pageCommitted();  // the first page
  EXPECT_EQ(pagesGone, 0);
  const auto before = shell.call(post("{}"));
  // Calls are dropped twice in a page change: those held when the new page starts to load, and
  // those the old page still made before the commit. Dropping only at the start would leave the
  // second kind waiting for a page that no longer exists.
  shell.pageStarting();
  EXPECT_TRUE(before->dropped);
  const auto during = shell.call(post("{}"));  // the old page may still call until the commit
  shell.pageCommitted();
  EXPECT_TRUE(during->dropped);
  EXPECT_EQ(pagesGone, 1);

  reply(0, InvokeResponse::text("late"));  // a late reply goes nowhere
  const auto after = shell.call(post("{}"));
  // Index 2, because the two dropped calls still hold places 0 and 1 in the list of replies.
  reply(2, InvokeResponse::text("0.1.2"));
  EXPECT_EQ(after->status, 200);

  shell.webProcessEnded();
  EXPECT_EQ(processEnds, 1);
}

TEST_F(ShellTest, AHandlerThatThrowsAnswersWithAnError) {
  // A shell of its own, since the fixture's window is already open and its handler can no longer
  // be changed.
  FakeShell other;
  WebViewOptions web;
  web.handleCall = [](InvokeRequest, ReplyFn) { throw std::runtime_error("out of memory"); };
  other.openWindow(WindowOptions{}, std::move(web));
  const auto outcome = other.call(post("{}"));
  // The exception does not leave the shell: the page gets status 400 with the exception's text as
  // the body.
  EXPECT_EQ(outcome->status, 400);
  EXPECT_EQ(outcome->body, "out of memory");
}

TEST_F(ShellTest, CallsOverTheMessageChannelTakeTheSamePathWithTheOriginOfTheirPage) {
  // The header names here are in mixed case, unlike in post(); the invoke key is found all the
  // same. The id has no meaning to the host and only ties the reply to its call.
  const Json call = {{"tazu", "call"},
                     {"id", 7},
                     {"path", "plugin%3Aapp%7Cversion"},
                     {"headers", {{"Content-Type", "application/json"}, {"Origin", kApp}, {"Tazu-Invoke-Key", "k"}}},
                     {"body", "{\"a\":1}"}};
  shell.receiveWebMessage(call.dump(), kPage);
  // The same message as before, still claiming the app origin in its header, but sent from another
  // page. Only the address given as the second argument differs, so it alone must make the call
  // remote.
  shell.receiveWebMessage(call.dump(), "https://example.com/page");
  shell.receiveWebMessage(R"({"tazu":"something else"})", kPage);
  shell.receiveWebMessage("not json", kPage);
  // Two of the four messages were calls; the other two were ignored without an error.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].origin.kind, context::Origin::Kind::Local);
  EXPECT_EQ(received[0].invokeKey, "k");
  EXPECT_EQ(std::string(received[0].body.begin(), received[0].body.end()), "{\"a\":1}");
  // The page's own word on its origin does not count: the web view's does.
  EXPECT_EQ(received[1].origin.kind, context::Origin::Kind::Remote);
  EXPECT_EQ(received[1].origin.url, "https://example.com/page");

  reply(0, InvokeResponse::json("[1]"));
  ASSERT_EQ(shell.messages.size(), 1u);
  EXPECT_EQ(Json::parse(shell.messages[0]),
            (Json{{"tazu", "reply"}, {"id", 7}, {"status", 200}, {"contentType", "application/json"}, {"body", "[1]"}}));

  // Raw bytes go both ways in Base64; a page that left the app origin gets no reply.
  Json raw = call;
  raw.erase("body");
  // "AQL/" decodes to the bytes 1, 2 and 255. The reply below goes the other way: 0 and 255 become
  // "AP8=", with one sign of padding because two bytes do not fill a group of three.
  raw["bodyBase64"] = "AQL/";
  raw["headers"]["Content-Type"] = "application/octet-stream";
  shell.receiveWebMessage(raw.dump(), kPage);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].body, (std::vector<std::uint8_t>{1, 2, 255}));
  reply(2, InvokeResponse::raw({0, 255}));
  EXPECT_EQ(Json::parse(shell.messages.at(1)).at("bodyBase64"), "AP8=");
  shell.receiveWebMessage(call.dump(), kPage);
  // The page changes after the call was received and before its reply, so the address has to be
  // checked when the reply is sent. The message count stays at 2.
  shell.url = "https://example.com/";
  reply(3, InvokeResponse::text("x"));
  EXPECT_EQ(shell.messages.size(), 2u);
}

TEST(BridgeMessage, OnlyAWellFormedCallIsRead) {
  const char* malformed[] = {
      R"({"tazu":"call","path":"p","headers":{}})",                          // no id
      R"({"tazu":"call","id":-1,"path":"p","headers":{}})",                  // not a count
      R"({"tazu":"call","id":1,"path":7,"headers":{}})",                     // path not text
      R"({"tazu":"call","id":1,"path":"p","headers":[]})",                   // headers not an object
      R"({"tazu":"call","id":1,"path":"p","headers":{"a":1}})",              // a header not text
      R"({"tazu":"call","id":1,"path":"p","headers":{},"body":{}})",         // body not text
      R"({"tazu":"call","id":1,"path":"p","headers":{},"bodyBase64":"A"})",  // Base64 cut short
      R"({"tazu":"call","id":1,"path":"p","headers":{},"bodyBase64":"A=B="})",
      R"({"tazu":"reply","id":1,"path":"p","headers":{}})",
      R"([1,2])",
  };
  for (const char* message : malformed) EXPECT_FALSE(readBridgeMessage(message, kPage)) << message;
  // An empty Base64 text is valid and means an empty body, unlike the cut-short ones above.
  const auto empty = readBridgeMessage(R"({"tazu":"call","id":1,"path":"p","headers":{},"bodyBase64":""})", kPage);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->request.body.empty());
  // The path gets a leading slash, which gives it the same form as the path of an HTTP request, so
  // both channels can share the code that follows.
  EXPECT_EQ(empty->request.path, "/p");
  EXPECT_EQ(empty->request.headers.at("origin"), kApp);
}

TEST_F(ShellTest, EventsReachOnlyAPageOfTheAppOrigin) {
  // Emitting from another thread shows that the script goes through the queue and runs on the
  // window's thread.
  std::thread([&] { shell.events().emit("tazu://drop", R"({"paths":["/a.pdf"]})"); }).join();
  shell.thread.runUntil([] { return false; }, 50ms);
  ASSERT_EQ(shell.scripts.size(), 1u);
  EXPECT_THAT(shell.scripts[0], HasSubstr("\"tazu://drop\""));

  // On a page outside the app origin the event is discarded, so the count of scripts stays at one.
  shell.url = "about:blank";
  shell.events().emit("tazu://drop", "{}");
  shell.thread.runUntil([] { return false; }, 50ms);
  EXPECT_EQ(shell.scripts.size(), 1u);
}

TEST_F(ShellTest, WebLinksGoToTheBrowserOrTheOpenerAndNothingElseLeaves) {
  shell.openLink("https://example.com/a");
  shell.openLink("file:///etc/passwd");
  shell.openLink("javascript:alert(1)");
  EXPECT_THAT(shell.browser, ElementsAre("https://example.com/a"));
  EXPECT_TRUE(shell.allowsNavigation(kPage));
  EXPECT_FALSE(shell.allowsNavigation("https://example.com/"));

  // With openExternal set, links go to that callback instead of openInBrowser, never to both.
  // Plain http counts as a web link as well.
  FakeShell other;
  std::vector<std::string> opened;
  WebViewOptions web;
  web.openExternal = [&](const std::string& url) { opened.push_back(url); };
  other.openWindow(WindowOptions{}, std::move(web));
  other.openLink("http://example.com/");
  EXPECT_THAT(opened, ElementsAre("http://example.com/"));
  EXPECT_TRUE(other.browser.empty());
}

TEST_F(ShellTest, TheWindowOpensOnceAndReloadsItsAppPage) {
  // SetUp has already opened the window. The second attempt throws before it gets to makeWindow,
  // since the list below holds only the first load and the reload.
  EXPECT_THROW(shell.openWindow(WindowOptions{}, WebViewOptions{}), WindowError);
  shell.reloadPage();
  EXPECT_THAT(shell.loads, ElementsAre(kPage, kPage));
}

// --- The run procedure with this shell.

/// The user's folders under a temporary home, where the web view's data folder is found.
class RunProcedure : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::makeTemporaryFolder("run-procedure-");
    config_ = testing::configHomeUnder(home_);
    // Windows finds a known folder only where it exists.
    std::filesystem::create_directories(home_ / "AppData" / "Local");
    std::filesystem::create_directories(home_ / "AppData" / "Roaming");
    // Stays empty if the variable was not set, so TearDown can tell that from a variable set to an
    // empty text.
    if (const char* value = std::getenv(config_.variable.c_str())) previous_ = value;
    testing::setEnvironment(config_.variable, config_.value);
  }
  void TearDown() override {
    // The variable belongs to the whole process, so it has to be put back or later tests would
    // look in a deleted folder.
    testing::setEnvironment(config_.variable, previous_);
    // With an error code, remove_all does not throw, so a file still in use cannot fail a test
    // that has passed.
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 private:
  std::filesystem::path home_;
  testing::ConfigHome config_;
  std::optional<std::string> previous_;
};

// Returns the text of the FatalError, or an empty string if the run ended without one. Other
// exceptions pass through and fail the test.
std::string setupFailure(const std::function<std::unique_ptr<DesktopShell>()>& makeShell) {
  try {
    runApplicationWith(RunOptions{}, makeShell);
  } catch (const FatalError& error) {
    return error.what();
  }
  return "";
}

TEST_F(RunProcedure, StartUpFailuresCarryTheirPrefix) {
  // The prefix depends on how far start-up got: a shell that cannot be made gives the first text,
  // and a window that cannot be opened gives the second.
  EXPECT_EQ(setupFailure([]() -> std::unique_ptr<DesktopShell> { throw std::runtime_error("could not open the display"); }),
            "error while running the application: could not open the display");
  EXPECT_EQ(setupFailure([] {
              auto shell = std::make_unique<FakeShell>();
              shell->failToOpen = "the WebView2 runtime is not installed";
              return shell;
            }),
            "Failed to setup app: the WebView2 runtime is not installed");
}

TEST_F(RunProcedure, AWindowClosedWhileItOpensEndsTheRunNormally) {
  FakeShell* made = nullptr;
  EXPECT_NO_THROW(runApplicationWith(RunOptions{}, [&] {
    auto shell = std::make_unique<FakeShell>();
    // The close flag is already set when runLoop() starts, so its wait ends at once and the run
    // returns normally.
    shell->closeWhileOpening = true;
    made = shell.get();
    return shell;
  }));
  // Only compared with null, never followed: the shell was handed over to the run, which has
  // ended.
  ASSERT_NE(made, nullptr);
}

TEST_F(RunProcedure, AnEndedViewIsReloadedOnceAndTheUserToldEachTime) {
  // Copies are kept out here because the shell belongs to the run and cannot be asked once that
  // has returned.
  std::vector<ScriptedDialogPresenter::Request> told;
  std::vector<std::string> loads;
  runApplicationWith(RunOptions{}, [&] {
    auto shell = std::make_unique<FakeShell>();
    shell->scenario = [&](FakeShell& self) {
      self.webProcessEnded();  // restarted
      self.webProcessEnded();  // again at once: given up
      // The user is told from worker threads: look in now and then.
      for (int turn = 0; turn < 400 && self.presenter.requests().size() < 2; ++turn) {
        self.thread.runUntil([] { return false; }, 25ms);
      }
      told = self.presenter.requests();
      loads = self.loads;
      // Without this the loop would go on until its 20-second limit.
      self.close();
    };
    return shell;
  });
  // The two messages are shown from worker threads, in either order.
  std::vector<std::string> messages;
  // std::get throws if a request is not a message dialog, which fails the test as well.
  for (const auto& request : told) messages.push_back(std::get<MessageDialogRequest>(request).message);
  EXPECT_THAT(messages, ::testing::UnorderedElementsAre(ViewRestarts::restartedMessage().message,
                                                        ViewRestarts::gaveUpMessage().message));
  // The first entry is the page loaded on opening, the second the reload after the first failure.
  // The second failure adds none, so a page that keeps failing is not reloaded in an endless loop.
  EXPECT_THAT(loads, ElementsAre("app://local/index.html", "app://local/index.html")) << "one reload";
}

}  // namespace
}  // namespace tazu::runtime
