/*
 * Checks the functions that turn bridge requests, events, dropped files and dialog filters into
 * other forms, without a window or a web view. A request passed to readBridgeRequest comes out
 * either as an InvokeRequest for the host or as a BridgeHttpAnswer to send back at once, and the
 * tests look at which of the two the variant holds. On the way back, replyHead picks the status
 * and content type, and bridgeCorsHeaders names the origin that may read the reply. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/gtk/bridge_wire.hpp"
#include "platform/gtk/dialogs.hpp"

namespace tazu::desktop {
namespace {

TEST(PercentDecode, DecodesAndRejectsMalformedEscapes) {
  EXPECT_EQ(percentDecode("plugin%3Afs%7Cread_file"), "plugin:fs|read_file");
  EXPECT_EQ(percentDecode("caf%C3%A9"), "caf\xC3\xA9");
  EXPECT_EQ(percentDecode("plain"), "plain");
  // A percent sign needs two hex digits after it: here there are none, then one, then two
  // characters that are not hex. The whole text is refused; nothing is passed through undecoded.
  EXPECT_EQ(percentDecode("100%"), std::nullopt);
  EXPECT_EQ(percentDecode("%4"), std::nullopt);
  EXPECT_EQ(percentDecode("%zz"), std::nullopt);
  // %00 is a well-formed escape, but it is refused because it would put a zero byte into the text.
  EXPECT_EQ(percentDecode("a%00b"), std::nullopt);
}

// Header names are written in lower case, the form in which readBridgeRequest looks them up. The
// body is the two bytes of an empty JSON object.
BridgeHttpRequest post(std::map<std::string, std::string> headers, std::string path = "/plugin%3Asql%7Cselect") {
  return BridgeHttpRequest{"POST", std::move(path), std::move(headers), {'{', '}'}};
}

TEST(BridgeRequest, PostBecomesACallOfTheMainWindow) {
  auto read = readBridgeRequest(post({{"tazu-invoke-key", "k"},
                                      {"tazu-callback", "1"},
                                      {"tazu-error", "2"},
                                      {"content-type", "application/json"},
                                      {"origin", "tazu://localhost"}}));
  ASSERT_TRUE(std::holds_alternative<runtime::InvokeRequest>(read));
  const auto& call = std::get<runtime::InvokeRequest>(read);
  // The command is the path without its leading slash, percent-decoded.
  EXPECT_EQ(call.command, "plugin:sql|select");
  EXPECT_EQ(call.invokeKey, "k");
  EXPECT_EQ(call.callbackId, "1");
  EXPECT_EQ(call.errorId, "2");
  EXPECT_FALSE(call.rawBody);
  EXPECT_EQ(call.body, (std::vector<std::uint8_t>{'{', '}'}));
  EXPECT_EQ(call.windowLabel, "main");
  EXPECT_EQ(call.webviewLabel, "main");
  EXPECT_EQ(call.origin.kind, context::Origin::Kind::Local);
  // The headers also travel with the call as a whole, not just the ones that have fields of their
  // own.
  EXPECT_EQ(call.headers.at("content-type"), "application/json");
}

TEST(BridgeRequest, RawBodyIsTakenFromTheContentType) {
  const struct {
    const char* type;
    bool raw;
  } cases[] = {
      {"application/octet-stream", true},
      {"Application/Octet-Stream; charset=binary", true},
      {"application/json", false},
      {"text/plain", false},
  };
  for (const auto& c : cases) {
    auto read = readBridgeRequest(post({{"content-type", c.type}}));
    // std::get throws if the request was answered at once instead of read, so that case fails the
    // test too.
    EXPECT_EQ(std::get<runtime::InvokeRequest>(read).rawBody, c.raw) << c.type;
  }
}

TEST(BridgeRequest, CallerIsRemoteUnlessItsOriginIsTheAppOrigin) {
  const struct {
    std::map<std::string, std::string> headers;
    context::Origin::Kind kind;
    const char* url;
  } cases[] = {
      {{{"origin", "tazu://localhost"}}, context::Origin::Kind::Local, ""},
      {{{"origin", "https://evil.example"}, {"referer", "https://evil.example/page"}},
       context::Origin::Kind::Remote,
       "https://evil.example/page"},
      {{{"origin", "tazu://evil"}}, context::Origin::Kind::Remote, "tazu://evil"},
      {{{"origin", "null"}}, context::Origin::Kind::Remote, "null"},
      {{}, context::Origin::Kind::Remote, ""},
  };
  for (const auto& c : cases) {
    const auto call = std::get<runtime::InvokeRequest>(readBridgeRequest(post(c.headers)));
    EXPECT_EQ(call.origin.kind, c.kind);
    // The url is compared for remote callers only; the empty one in the local row is not checked.
    if (c.kind == context::Origin::Kind::Remote) {
      EXPECT_EQ(call.origin.url, c.url);
    }
  }
}

TEST(BridgeRequest, OtherMethodsAndBadPathsAreAnsweredAtOnce) {
  // OPTIONS gets an empty success, as a browser's preflight needs, and GET is refused as a method.
  // A path with no command and a path that does not decode are both not found.
  const struct {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"OPTIONS", "/plugin%3Afs%7Cread_file", 204},
      {"GET", "/plugin%3Afs%7Cread_file", 405},
      {"POST", "/", 404},
      {"POST", "/bad%zz", 404},
  };
  for (const auto& c : cases) {
    auto read = readBridgeRequest(BridgeHttpRequest{c.method, c.path, {}, {}});
    ASSERT_TRUE(std::holds_alternative<BridgeHttpAnswer>(read)) << c.method << " " << c.path;
    EXPECT_EQ(std::get<BridgeHttpAnswer>(read).status, c.status) << c.method << " " << c.path;
  }
}

// The two fields work separately: the status gives 200 or 400, and the body kind alone gives the
// content type.
TEST(BridgeReply, StatusAndTypeFollowTheResponse) {
  using R = runtime::InvokeResponse;
  const struct {
    R::Status status;
    R::BodyKind kind;
    int http;
    std::string type;
  } cases[] = {
      {R::Status::Ok, R::BodyKind::Json, 200, "application/json"},
      {R::Status::Ok, R::BodyKind::Raw, 200, "application/octet-stream"},
      {R::Status::Ok, R::BodyKind::Text, 200, "text/plain; charset=utf-8"},
      {R::Status::Error, R::BodyKind::Text, 400, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    R response;
    response.status = c.status;
    response.kind = c.kind;
    const auto head = replyHead(response);
    EXPECT_EQ(head.status, c.http);
    EXPECT_EQ(head.contentType, c.type);
  }
}

TEST(BridgeReply, OnlyTheAppOriginMayReadReplies) {
  const auto headers = bridgeCorsHeaders();
  // Searched by name, so the order of the headers is free.
  const auto allow = std::find_if(headers.begin(), headers.end(),
                                  [](const auto& header) { return header.first == "Access-Control-Allow-Origin"; });
  ASSERT_NE(allow, headers.end());
  EXPECT_EQ(allow->second, "tazu://localhost");
}

TEST(Events, ScriptCarriesNameAndPayloadAsJson) {
  // The payload is placed in the script as it is, since JSON text is also a valid JavaScript
  // expression; only the name is written as a quoted string.
  EXPECT_EQ(eventDispatchScript("tazu://drag-drop", R"({"paths":["/a"]})"),
            R"(window.dispatchEvent(new CustomEvent("tazu://drag-drop", { detail: {"paths":["/a"]} }));)");
  // A name cannot break out of its string, and a payload that is not JSON becomes null.
  EXPECT_EQ(eventDispatchScript("x\"));alert(1);//", "not json; alert(2)"),
            R"(window.dispatchEvent(new CustomEvent("x\"));alert(1);//", { detail: null }));)");
}

TEST(Drops, OnlyLocalFilesAreTaken) {
  // The list has one entry per line, ended by CR LF, and lines starting with # are comments. The
  // https entry is skipped, and %20 is decoded to a space in the path.
  EXPECT_EQ(filePathsFromUriList("file:///tmp/a%20b.pdf\r\n# comment\r\nhttps://example.com/x\r\nfile:///tmp/c.png\r\n"),
            (std::vector<std::string>{"/tmp/a b.pdf", "/tmp/c.png"}));
  EXPECT_TRUE(filePathsFromUriList("").empty());
}

// Each letter becomes a set of its two cases, so "pdf" gives [pP][dD][fF], while a digit stays as
// it is. "*" alone means any file and gets no "*." in front. Brackets have a meaning in globs, so
// each goes into a set of its own: "[" becomes [[] and "]" becomes []].
TEST(FileFilters, ExtensionsMatchInAnyCase) {
  EXPECT_EQ(caseInsensitiveExtensionGlob("pdf"), "*.[pP][dD][fF]");
  EXPECT_EQ(caseInsensitiveExtensionGlob("md"), "*.[mM][dD]");
  EXPECT_EQ(caseInsensitiveExtensionGlob("7z"), "*.7[zZ]");
  EXPECT_EQ(caseInsensitiveExtensionGlob("*"), "*");
  EXPECT_EQ(caseInsensitiveExtensionGlob("a[b]"), "*.[aA][[][bB][]]");
}

}  // namespace
}  // namespace tazu::desktop
