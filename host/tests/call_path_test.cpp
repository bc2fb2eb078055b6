/*
 * Drives calls through a host and checks which stage answers them: the key check, the permission
 * check, the command lookup or the argument checks. Most tests build a HostFixture and use its
 * helpers, which send a request and wait for the reply; the builder test puts a host together by
 * hand. Replies are delivered through the main-thread queue, so a test that calls handle()
 * directly has to run that queue itself before it looks at the result.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "host_fixture.hpp"
#include "runtime/invoke_key.hpp"

namespace tazu::testing {
namespace {

using runtime::InvokeResponse;

TEST(InvokeKey, Z85MatchesTheReferenceVector) {
  // Z85 turns each four bytes into five characters, so these eight bytes give ten.
  const std::vector<std::uint8_t> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(runtime::z85Encode(bytes), "HelloWorld");
}

TEST(InvokeKey, IsTwentyZ85CharactersAndNewAtEachStart) {
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    runtime::HostBuilder builder;
    const std::string& key = builder.invokeKey();
    // Twenty characters stand for 16 bytes, at five characters for four bytes.
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    keys.insert(key);
  }
  // A set drops duplicates, so eight entries mean that no two builders shared a key.
  EXPECT_EQ(keys.size(), 8u);
}

TEST(CallPath, AWrongKeyGetsNoAnswerAtAll) {
  HostFixture f;
  // An empty key, an unrelated one, and the right key with one character added: a match on the
  // beginning alone must not be enough.
  for (const std::string& key : std::vector<std::string>{"", "0000000000000000000x", f.host->invokeKey() + "x"}) {
    // Silence can only be seen by waiting, so the wait is kept short.
    auto response = f.send(f.request("plugin:app|version", {.key = key}), std::chrono::milliseconds(200));
    EXPECT_FALSE(response.has_value()) << "key " << key;
  }
  // The same call with the right key is answered.
  EXPECT_EQ(f.ok("plugin:app|version"), "0.1.2");
}

TEST(CallPath, RefusalsAndNotFoundTextsAgainstTheProgramsTable) {
  HostFixture f;
  const auto remote = context::Origin::remote("https://example.com/");
  struct Case {
    std::string command;
    CallOptions options;
    std::string error;
  };
  // The error text shows which stage refused. Permission comes first and names the whole key; the
  // lookup comes after it and names only the part behind the bar. Names are compared whole and
  // with case: "plugin:fs|read" is refused although "plugin:fs|read_file" is granted, and the
  // window "Main" is not "main".
  const std::vector<Case> cases = {
      // Not granted: the whole key.
      {"plugin:fs|remove", {}, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:fs|read", {}, "Command plugin:fs|read not allowed by ACL"},
      {"plugin:window|set_title", {}, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:dialog|confirm", {}, "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:log|log", {}, "Command plugin:log|log not allowed by ACL"},
      {"plugin:fs", {}, "Command plugin:fs not allowed by ACL"},
      {"plugin:fs|read_file", {.window = "Main"}, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:fs|read_file", {.window = "other"}, "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:fs|read_file", {.origin = remote}, "Command plugin:fs|read_file not allowed by ACL"},
      // Granted, but no service or command of that name: the command name alone.
      {"plugin:tray|new", {}, "Command new not found"},
      {"plugin:tray|set_tooltip", {}, "Command set_tooltip not found"},
      {"plugin:fs|scope-app-recursive", {}, "Command scope-app-recursive not found"},
      {"plugin:fs|scope-app-index", {}, "Command scope-app-index not found"},
      {"plugin:window|title", {}, "Command title not found"},
      {"plugin:event|listen", {}, "Command listen not found"},
      {"plugin:app|bundle_type", {}, "Command bundle_type not found"},
      // Unprefixed keys are the program's own: unchecked for local pages, never found.
      {"greet", {}, "Command greet not found"},
      {"greet", {.origin = remote}, "Command greet not allowed by ACL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorText(f.call(c.command, Json::object(), c.options)), c.error) << c.command;
  }
  // The front end's own keys are admitted for the window "main" at the app origin.
  EXPECT_EQ(f.ok("plugin:sql|load", {{"db", "sqlite:tazu.db"}}), "sqlite:tazu.db");
  EXPECT_EQ(f.ok("plugin:app|version"), "0.1.2");
}

TEST(CallPath, CommandsRunOffTheMainThreadAndReplyOnIt) {
  HostFixture f;
  // The test's own thread plays the main thread, because it is the one that runs the queue below.
  const auto mainId = std::this_thread::get_id();
  std::thread::id replyThread;
  bool replied = false;
  // A message dialog blocks its worker; the call path must not wait for it.
  auto r = f.request("plugin:dialog|message");
  const std::string body = R"({"message":"hello"})";
  r.body.assign(body.begin(), body.end());
  f.host->handle(std::move(r), [&](InvokeResponse response) {
    replyThread = std::this_thread::get_id();
    replied = isOk(response);
  });
  // Nothing has run the queue yet, so a reply seen here would have come straight from handle() or
  // from a worker.
  EXPECT_FALSE(replied) << "the reply must come later, through the main thread";
  // Running the queue delivers the reply on this thread. The ten seconds are only an upper limit,
  // as the loop ends once the reply is in.
  ASSERT_TRUE(f.mainThread->runUntil([&] { return replied; }, std::chrono::seconds(10)));
  EXPECT_EQ(replyThread, mainId);
}

TEST(CallPath, BadPayloadsGetClearErrors) {
  HostFixture f;
  // Puts raw text in the body, because malformed JSON can't be expressed as a Json value.
  auto send = [&](const std::string& command, const std::string& body) {
    auto r = f.request(command);
    r.body.assign(body.begin(), body.end());
    return errorText(f.send(std::move(r)));
  };
  EXPECT_EQ(send("plugin:sql|load", "{\"db\": "), "invalid args for command load: the payload is not valid JSON");
  EXPECT_EQ(send("plugin:sql|load", "[1,2]"), "invalid args for command load: expected a JSON object");
  EXPECT_EQ(send("plugin:sql|load", "{}"), "invalid args for command load: missing required key db");
  EXPECT_EQ(send("plugin:sql|load", R"({"db": 7})"), "invalid args for command load: db must be a string");
  EXPECT_EQ(send("plugin:fs|read_file", "{}"), "invalid args for command read_file: missing required key path");
  // The unloaded database is reported ahead of the null query, so the order of these checks is
  // part of what is tested.
  EXPECT_EQ(send("plugin:sql|select", R"({"db": "sqlite:t.db", "query": null})"),
            "database sqlite:t.db not loaded");
  // Loaded so that the next call gets past the "not loaded" error and reaches the check of values.
  f.ok("plugin:sql|load", {{"db", "sqlite:t.db"}});
  EXPECT_EQ(send("plugin:sql|select", R"({"db": "sqlite:t.db", "query": "SELECT 1", "values": {}})"),
            "invalid args for command select: values must be a list");
  EXPECT_EQ(send("plugin:dialog|open", R"({"options": {"filters": "pdf"}})"),
            "invalid args for command open: filters must be a list of {name, extensions}");
  // The host is still answering.
  EXPECT_EQ(f.ok("plugin:app|name"), "Tazu");
}

TEST(CallPath, DeeplyNestedBodiesAreRefusedBeforeParsing) {
  HostFixture f;
  f.ok("plugin:sql|load", {{"db", "sqlite:t.db"}});
  // Folds the outcomes into one Json value for the table: a parsed body on success, the error text
  // as a JSON string, or a marker when no answer came.
  auto send = [&](const std::string& command, const std::string& body) {
    auto r = f.request(command);
    r.body.assign(body.begin(), body.end());
    auto response = f.send(std::move(r));
    if (!response) return Json("<no answer>");
    return isOk(*response) ? bodyJson(*response) : Json(bodyText(*response));
  };
  // Repeats the opening text, adds the inner text, then repeats the closing text: two levels of
  // "[" and "]" give "[[]]". An empty closing text leaves the levels open.
  auto nested = [](std::size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  const std::string tooDeep = "invalid args for command select: the payload nests deeper than 64 levels";
  struct Case {
    std::string command;
    std::string body;
    Json reply;
  };
  // The two lengths can be counted. Of the 63 lists at the limit, the outermost is the parameter
  // list itself, so the bound value is 62 nested lists, or 124 brackets. In the last case the
  // string holds 1,000 times "[{" and one escaped quote, which is 2,001 characters once decoded.
  const std::vector<Case> cases = {
      // 100,000 levels: copying or printing such a value overflows the stack.
      {"plugin:sql|select",
       R"({"db":"sqlite:t.db","query":"SELECT $1 AS v","values":)" + nested(100000, "[", "", "]") + "}", tooDeep},
      {"plugin:dialog|open", R"({"options":)" + nested(100000, R"({"a":)", "1", "}") + "}",
       "invalid args for command open: the payload nests deeper than 64 levels"},
      // Unclosed, and behind a string that looks like brackets.
      {"plugin:sql|select", R"({"q":"]]]]",)" + nested(100000, "[", "", ""), tooDeep},
      // At the limit: the outer object and 63 lists bind as JSON text.
      {"plugin:sql|select",
       R"({"db":"sqlite:t.db","query":"SELECT length($1) AS n","values":)" + nested(63, "[", "", "]") + "}",
       Json::parse(R"([{"n":124}])")},
      // Brackets inside strings are text, however many.
      {"plugin:sql|select",
       R"({"db":"sqlite:t.db","query":"SELECT length($1) AS n","values":[")" + nested(1000, "[{", "\\\"", "") +
           R"("]})",
       Json::parse(R"([{"n":2001}])")},
  };
  for (const auto& c : cases) {
    // Only the start of the body is printed on failure, as the longest one has some 600,000
    // characters.
    EXPECT_EQ(send(c.command, c.body), c.reply) << c.body.substr(0, 80);
  }
  EXPECT_EQ(f.ok("plugin:app|name"), "Tazu");
}

TEST(CallPath, CoreServicesAnswerTheIdentity) {
  HostFixture f;
  EXPECT_EQ(f.ok("plugin:app|name"), "Tazu");
  EXPECT_EQ(f.ok("plugin:app|version"), "0.1.2");
  EXPECT_EQ(f.ok("plugin:app|identifier"), "com.tazu.app");
  EXPECT_EQ(errorText(f.call("plugin:app|bundle_type")), "Command bundle_type not found");

  f.host->announceDroppedFiles({"/tmp/a.pdf"}, 10, 20.5);
  // The event must be recorded by the time the announcement returns, as the queue is not run in
  // between. The assertion also protects the indexing below.
  ASSERT_EQ(f.events->emitted.size(), 1u);
  EXPECT_EQ(f.events->emitted[0].first, runtime::kDropEvent);
  // Compared as parsed JSON, so key order and the spelling of numbers (10 or 10.0) don't matter.
  EXPECT_EQ(Json::parse(f.events->emitted[0].second),
            Json::parse(R"({"paths":["/tmp/a.pdf"],"position":{"x":10,"y":20.5}})"));
  // Announcing a dropped file does not open it to the fs scope.
  EXPECT_FALSE(f.host->pathScope().isAllowed("fs", "/tmp/a.pdf"));
}

// A bridge that makes registration visible: "who" replies with the text it was given, and setup()
// appends its name to a list. The list belongs to the test and must outlive the bridge.
class NamedBridge final : public runtime::Bridge {
 public:
  NamedBridge(std::string name, std::string answer, std::vector<std::string>* setups)
      : Bridge(std::move(name)), setups_(setups) {
    // The answer is captured by value because the handler outlives the constructor's parameter.
    add("who", [answer](const runtime::CommandCall&) { return runtime::jsonReply(Json(answer)); });
  }
  void setup(const runtime::BridgeServices&) override { setups_->push_back(name()); }

 private:
  std::vector<std::string>* setups_;
};

TEST(Builder, KeepsOrderReplacesByNameAndRunsTheHookOnce) {
  std::vector<std::string> setups;
  runtime::HostBuilder builder;
  builder.registerBridge(std::make_shared<NamedBridge>("dialog", "first", &setups));
  builder.registerBridge(std::make_shared<NamedBridge>("fs", "fs", &setups));
  builder.registerBridge(std::make_shared<NamedBridge>("sql", "sql", &setups));
  builder.registerBridge(std::make_shared<NamedBridge>("dialog", "second", &setups));
  // The second "dialog" takes the place of the first but not its position: it goes to the end,
  // behind "sql".
  EXPECT_EQ(builder.bridgeNames(), (std::vector<std::string>{"fs", "sql", "dialog"}));

  int hookRuns = 0;
  builder.setSetupHook([&](runtime::Host&) { ++hookRuns; });
  // Copied before build(), which consumes the builder.
  const std::string key = builder.invokeKey();
  auto main = std::make_shared<runtime::QueuedMainThread>();
  auto host = std::move(builder).build({{"Tazu", "0.1.2", "com.tazu.app"}, HostFixture::grantAll(), false, nullptr, nullptr},
                                       {main, std::make_shared<runtime::ScriptedDialogPresenter>(),
                                        std::make_shared<RecordingEvents>()},
                                       {.bridgeEndpoint = "tazu-bridge://localhost/"});
  EXPECT_EQ(host->invokeKey(), key);
  // Setup follows the registration order and runs once for each bridge that was kept; the replaced
  // one would have added a fourth name.
  EXPECT_EQ(setups, (std::vector<std::string>{"fs", "sql", "dialog"}));

  std::optional<InvokeResponse> reply;
  runtime::InvokeRequest r;
  r.command = "plugin:dialog|who";
  r.invokeKey = key;
  r.windowLabel = "main";
  host->handle(r, [&](InvokeResponse response) { reply = std::move(response); });
  // The result is not needed here, because the assertion below fails if the reply never came.
  main->runUntil([&] { return reply.has_value(); }, std::chrono::seconds(10));
  ASSERT_TRUE(reply);
  // The body is JSON text, so the string arrives with its quotes.
  EXPECT_EQ(bodyText(*reply), "\"second\"");

  host->runSetupHook();
  // The second call must do nothing.
  host->runSetupHook();
  EXPECT_EQ(hookRuns, 1);
}

TEST(Builder, BootstrapCarriesTheKeyEndpointAndDialogScript) {
  HostFixture f;
  const std::string script = f.host->bootstrapScript();
  // Looks for the key as a quoted JSON value, the form in which the page's script reads it.
  EXPECT_NE(script.find("\"invokeKey\":" + Json(f.host->invokeKey()).dump()), std::string::npos);
  EXPECT_NE(script.find("\"endpoint\":\"http://bridge.localhost/\""), std::string::npos);
  EXPECT_NE(script.find("window.__TAZU_BRIDGE__"), std::string::npos);
  EXPECT_NE(script.find("window.alert"), std::string::npos);
  EXPECT_NE(script.find("'plugin:dialog|message'"), std::string::npos);
  EXPECT_NE(script.find("'plugin:dialog|confirm'"), std::string::npos);
}

TEST(Builder, CallsAfterShutdownAreAnsweredWithAnError) {
  HostFixture f;
  f.host->shutdown();
  // Unlike a wrong key, a call after shutdown still gets a reply, so its caller isn't left
  // waiting.
  EXPECT_EQ(errorText(f.call("plugin:app|version")), "the host is shutting down");
}

}  // namespace
}  // namespace tazu::testing
