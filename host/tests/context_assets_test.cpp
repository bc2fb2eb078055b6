// The compiled-in front-end files: brotli decoding, the app origin's serving rules,
// and the real table built from dist/.

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "context/assets.hpp"
#include "context/digest.hpp"
#include "context/embedded_assets.hpp"

namespace tazu::context {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes compress(const Bytes& content) {
  Bytes out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = out.size();
  // The size goes in as the room in the buffer and comes back as the number of bytes written,
  // which the resize below cuts it to.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(), content.data(),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

/// A small table over files held by the fixture (the table borrows their bytes).
class FixtureTable {
 public:
  explicit FixtureTable(const std::map<std::string, Bytes>& files, const std::map<std::string, Bytes>& raw = {}) {
    for (const auto& [key, content] : files) stored_[key] = compress(content);
    // Raw bytes are stored as they are, which lets a test plant a stream that does not decode.
    // They would replace a compressed file of the same key.
    for (const auto& [key, bytes] : raw) stored_[key] = bytes;
    std::vector<EmbeddedAsset> entries;
    // The entries refer to the keys and bytes inside the map, so the map must be complete by now
    // and must not change afterwards. It hands them over sorted by key.
    for (const auto& [key, bytes] : stored_) entries.push_back({key, bytes});
    table_ = EmbeddedAssetTable(std::move(entries), {"'sha256-x'"});
  }
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  std::map<std::string, Bytes> stored_;
  EmbeddedAssetTable table_;
};

const std::string kPage = "<!doctype html>\n<html lang=\"en\"><body><div id=\"root\"></div></body></html>\n";

// Several contents disagree with their names on purpose, so the tests can tell typing by content
// from typing by extension: "/notes.txt" opens with a tag after white space, and "/icon.svg" holds
// a div. The two latin1 files carry a lone 0xE9 byte, which is not valid UTF-8.
const std::map<std::string, Bytes>& fixtureFiles() {
  static const std::map<std::string, Bytes> files = {
      {"/index.html", bytesOf(kPage)},
      {"/assets/app.js", bytesOf("console.log('app');")},
      {"/assets/worker.mjs", bytesOf("self.onmessage = () => {};")},
      {"/assets/style.css", bytesOf("body { margin: 0 }")},
      {"/docs/index.html", bytesOf("<div>docs</div>")},
      {"/a b.js", bytesOf("let spaced = 1;")},
      {"/data.json", bytesOf("{\"a\": 1}")},
      {"/notes.txt", bytesOf("\n\t <B>bold</B> text")},
      {"/icon.svg", bytesOf("<div >not really svg</div>")},
      {"/raw", bytesOf("plain bytes")},
      {"/file.weird", bytesOf("plain bytes")},
      {"/latin1.html", bytesOf("<p>caf\xe9 \xf0\x9f\x98\x80</p>")},
      {"/latin1.js", bytesOf("// caf\xe9")},
  };
  return files;
}

// Static, because the table borrows bytes that the fixture holds, and the tests share both.
const FixtureTable& fixture() {
  // "/broken.js" holds a stream that does not decode: it counts as absent.
  static const FixtureTable table(fixtureFiles(), {{"/broken.js", Bytes{0x1b, 0xff, 0xff, 0x00, 0x42, 0x42}}});
  return table;
}

// A request, the key of the file that must answer it, and the type it must be sent with.
struct ServeCase {
  std::string request;
  std::string key;
  std::string contentType;
};

TEST(ServeAsset, FollowsThePathRulesAndFallbacks) {
  const ServeCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},            // ".html" appended
      {"/docs", "/docs/index.html", "text/html"},        // "/index.html" appended
      {"/docs/", "/docs/index.html", "text/html"},       // one trailing "/" dropped
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/", "/assets/app.js", "text/javascript"},
      // The type follows the key that found the file, whatever the request's text ends in.
      {"/assets/app.js//", "/assets/app.js", "text/javascript"},
      {"/assets/app.js%2F", "/assets/app.js", "text/javascript"},
      {"/assets/app.js%2f/", "/assets/app.js", "text/javascript"},
      {"/assets/app.js/.", "/assets/app.js", "text/javascript"},
      {"/assets%2Fstyle.css//", "/assets/style.css", "text/css"},
      {"/data.json%2F%2F", "/data.json", "application/json"},
      {"/missing.svg", "/index.html", "text/html"},      // the page, not typed as an image
      {"/assets/worker.mjs", "/assets/worker.mjs", "text/javascript"},
      {"/assets/style.css", "/assets/style.css", "text/css"},
      {"/assets//app.js", "/assets/app.js", "text/javascript"},  // empty and "." components drop out
      {"/./assets/app.js", "/assets/app.js", "text/javascript"},
      {"/a%20b.js", "/a b.js", "text/javascript"},       // percent-decoded
      {"/assets/%61pp.js", "/assets/app.js", "text/javascript"},
      // Everything that names no file gets the page, typed by its content.
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/assets/", "/index.html", "text/html"},
      {"/Assets/app.js", "/index.html", "text/html"},
      {"/assets/APP.js", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/broken.js", "/index.html", "text/html"},        // a stream that does not decode counts as absent
      {"/%zz.js", "/index.html", "text/html"},
      // Content types: recognised HTML wins, except for ".svg"; otherwise the extension decides.
      {"/data.json", "/data.json", "application/json"},
      {"/notes.txt", "/notes.txt", "text/html"},
      {"/icon.svg", "/icon.svg", "image/svg+xml"},
      {"/raw", "/raw", "application/octet-stream"},
      {"/file.weird", "/file.weird", "text/html"},
  };
  // Requests that name no file are successes too: they must return the page. "/latin1.html" can't
  // be a row here, because its served bytes differ from the stored ones; it has a test of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    const auto served = serveAsset(fixture().table(), c.request);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->contentType, c.contentType);
    EXPECT_EQ(served->bytes, fixtureFiles().at(c.key));
  }
}

TEST(ServeAsset, HtmlIsServedAsUtf8WithInvalidBytesReplaced) {
  const auto html = serveAsset(fixture().table(), "/latin1.html");
  ASSERT_TRUE(html);
  // The lone 0xE9 becomes the replacement character, EF BF BD in UTF-8, while the space after it
  // and the valid four-byte character stay as they were.
  EXPECT_EQ(html->bytes, bytesOf("<p>caf\xef\xbf\xbd \xf0\x9f\x98\x80</p>"));
  // Other files go out byte for byte.
  const auto script = serveAsset(fixture().table(), "/latin1.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->bytes, bytesOf("// caf\xe9"));
}

TEST(ServeAsset, FailsOnlyWhenThePageItselfIsMissing) {
  // Without a page, a file that exists is still served, but the fallback has nothing to return.
  const FixtureTable noPage({{"/assets/app.js", bytesOf("x")}}, {});
  EXPECT_TRUE(serveAsset(noPage.table(), "/assets/app.js"));
  EXPECT_FALSE(serveAsset(noPage.table(), "/"));
  EXPECT_FALSE(serveAsset(noPage.table(), "/assets/missing.js"));
  // Three stored bytes that are no brotli stream: a page that can't be decoded fails in the same
  // way as a missing one.
  const FixtureTable brokenPage({}, {{"/index.html", Bytes{1, 2, 3}}});
  EXPECT_FALSE(serveAsset(brokenPage.table(), "/"));
}

TEST(ContentType, RecognisesHtmlOpeningsElseUsesTheExtensionTable) {
  // The path is the same for these rows, so "application/json" means that the content was not
  // taken for HTML. White space before the tag and letter case are ignored, but the tag name must
  // end with a space or ">": "<html" and "<ab>" don't count.
  const std::pair<std::string, std::string> byContent[] = {
      {"<!DOCTYPE html>", "text/html"}, {"\t\n\f\r <HTML>", "text/html"}, {"<a href=x>", "text/html"},
      {"<p>", "text/html"},             {"<br>", "text/html"},            {"<!-- c -->", "text/html"},
      {"<body >", "text/html"},         {"<ab>", "application/json"},     {"<html", "application/json"},
      {"<?xml ?>", "application/json"}, {"x<html>", "application/json"}, {"", "application/json"},
  };
  for (const auto& [content, type] : byContent) {
    EXPECT_EQ(contentTypeFor("/x.json", bytesOf(content)), type) << content;
  }
  // The content has no tag, so the extension decides. A path without one gives the octet-stream
  // type, and the dot in "/dir.d/a" belongs to the folder. Extensions outside the table fall to
  // "text/html", among them ".JS", since case matters.
  const std::pair<std::string, std::string> byExtension[] = {
      {"/a.js", "text/javascript"},     {"/a.mjs", "text/javascript"},        {"/a.css", "text/css"},
      {"/a.less", "text/css"},          {"/a.sass", "text/css"},              {"/a.styl", "text/css"},
      {"/a.html", "text/html"},         {"/a.json", "application/json"},      {"/a.jsonld", "application/ld+json"},
      {"/a.csv", "text/csv"},           {"/a.ico", "image/vnd.microsoft.icon"}, {"/a.mp4", "video/mp4"},
      {"/a.rtf", "application/rtf"},    {"/a.svg", "image/svg+xml"},          {"/a.txt", "text/plain"},
      {"/a.bin", "application/octet-stream"}, {"/a", "application/octet-stream"},
      {"/dir.d/a", "application/octet-stream"}, {"/a.png", "text/html"},    {"/a.JS", "text/html"},
  };
  for (const auto& [path, type] : byExtension) {
    EXPECT_EQ(contentTypeFor(path, bytesOf("plain")), type) << path;
  }
  // An ".svg" path keeps its type even when the content opens like HTML.
  EXPECT_EQ(contentTypeFor("/a.svg", bytesOf("<html>")), "image/svg+xml");
}

TEST(DecodeBrotli, RejectsTruncatedCorruptAndTrailingBytes) {
  // Larger than several 4,096-byte buffers, and not too compressible.
  Bytes content;
  // A fixed seed gives the same content on each run, and the unsigned arithmetic wraps by
  // definition. Sixteen different letters carry about four bits a byte, so the stream comes out
  // near half the size of the content.
  std::uint32_t seed = 7;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245u + 12345u;
    content.push_back(static_cast<std::uint8_t>('a' + (seed >> 16) % 16));
  }
  const Bytes stream = compress(content);
  // Makes sure that decoding can't finish within a few buffers, which the cases below rely on.
  ASSERT_GT(stream.size(), 3u * 4096u);
  EXPECT_EQ(decodeBrotli(stream), content);

  // All the content may be out by the last byte, but the stream has not ended, so the result must
  // be refused.
  EXPECT_FALSE(decodeBrotli(Bytes(stream.begin(), stream.end() - 1)));
  EXPECT_FALSE(decodeBrotli(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2))));
  Bytes trailing = stream;
  // A complete stream with one byte behind it is refused as well, even if that byte is zero.
  trailing.push_back(0);
  EXPECT_FALSE(decodeBrotli(trailing));
  Bytes flipped = stream;
  flipped[flipped.size() / 2] ^= 0x5a;
  const auto damaged = decodeBrotli(flipped);
  // Brotli carries no checksum, so a changed byte may still decode. The test accepts a failure or
  // different content, but not the original.
  EXPECT_TRUE(!damaged || *damaged != content);
  EXPECT_FALSE(decodeBrotli(Bytes{}));
  // No bytes at all are not a stream, but the stream of an empty file is one: it must give an
  // empty result and not a failure.
  EXPECT_EQ(decodeBrotli(compress({})), Bytes{});
}

TEST(EmbeddedAssetTable, GetsAreFreshAndEqualAndKeysExact) {
  const auto& table = fixture().table();
  const auto first = table.get("/assets/app.js");
  const auto second = table.get("/assets/app.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Both results are alive here, so different addresses prove that each call made its own buffer.
  EXPECT_NE(first->data(), second->data());
  // A key needs its leading slash and the exact case. The forgiving path rules belong to
  // serveAsset, not to the table.
  EXPECT_FALSE(table.get("assets/app.js"));
  EXPECT_FALSE(table.get("/assets/App.js"));
  EXPECT_FALSE(table.get("/broken.js"));
  EXPECT_EQ(table.digests("/index.html"), std::vector<std::string>{"'sha256-x'"});
  // The digests don't depend on the key: an unknown one gets the same list.
  EXPECT_EQ(table.digests("/nowhere"), std::vector<std::string>{"'sha256-x'"});
}

TEST(Digest, Sha256AndBase64MatchKnownValues) {
  // Writes the high half of each byte first, so 0xBA becomes "ba".
  auto hex = [](const std::array<std::uint8_t, 32>& digest) {
    std::string out;
    for (auto b : digest) {
      out += "0123456789abcdef"[b >> 4];
      out += "0123456789abcdef"[b & 15];
    }
    return out;
  };
  EXPECT_EQ(hex(sha256(bytesOf(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(bytesOf("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding and length in one 64-byte block, so a second
  // block is needed.
  EXPECT_EQ(hex(sha256(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(sha256(Bytes(1000, 'a'))), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
  // The next four lines go through the remainders: one byte over gives two "=", two bytes give
  // one, and three give none.
  EXPECT_EQ(base64(bytesOf("")), "");
  EXPECT_EQ(base64(bytesOf("f")), "Zg==");
  EXPECT_EQ(base64(bytesOf("fo")), "Zm8=");
  EXPECT_EQ(base64(bytesOf("foo")), "Zm9v");
  // The bits split into 62, 63 and 60, which are "+", "/" and "8". This pins the standard
  // alphabet, not the one for URLs.
  EXPECT_EQ(base64(Bytes{0xfb, 0xff}), "+/8=");
  // Long inputs are encoded in pieces; the pieces must join into one unbroken text.
  EXPECT_EQ(base64(Bytes(3 * (1u << 20) + 2, 0xff)), std::string(4 * (1u << 20), '/') + "//8=");
  // The base64 is taken from the 32 raw bytes of the digest, not from its hex text, and the single
  // quotes are part of the result.
  EXPECT_EQ(scriptHash(bytesOf("abc")), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// ---- the real table, built from dist/ ----

Bytes readFile(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are on Windows, where a text read would change the
  // bytes to be compared.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, Bytes> distFiles() {
  std::map<std::string, Bytes> files;
  const std::filesystem::path dist = TAZU_DIST_DIR;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      // Builds the table's form of a key: assets/app.js below the dist folder becomes
      // "/assets/app.js", with forward slashes on each system.
      files["/" + entry.path().lexically_relative(dist).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

TEST(BuiltFrontEnd, TableHoldsEveryDistFileCompressedAndServesItExactly) {
  const auto table = tazu::embeddedAssets();
  const auto files = distFiles();
  // The page is looked up with at() further down, which would throw without it.
  ASSERT_TRUE(files.contains("/index.html"));

  std::vector<std::string> keys;
  for (const auto& entry : table.list()) {
    keys.emplace_back(entry.key);
    // The stored form must be strictly smaller, so an empty file in dist would fail here. A key
    // that dist doesn't have makes at() throw.
    EXPECT_LT(entry.stored.size(), files.at(std::string(entry.key)).size()) << entry.key;
  }
  std::vector<std::string> expectedKeys;
  for (const auto& [key, content] : files) expectedKeys.push_back(key);
  // Equal lists mean that no file is missing or extra, and that the table is sorted by key as the
  // map is.
  EXPECT_EQ(keys, expectedKeys);

  std::vector<std::string> scriptHashes;
  for (const auto& [key, content] : files) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.get(key), content);
    const auto served = serveAsset(table, key);
    ASSERT_TRUE(served);
    // Serving replaces invalid UTF-8 in HTML, so this also requires the built HTML files to be
    // valid.
    EXPECT_EQ(served->bytes, content);
    if (key.ends_with(".js") || key.ends_with(".mjs")) {
      EXPECT_EQ(served->contentType, "text/javascript");
      scriptHashes.push_back(scriptHash(content));
      // 32 bytes make 44 base64 characters; with "sha256-" and the two quotes that is 53.
      EXPECT_EQ(scriptHashes.back().size(), 53u);
    } else if (key.ends_with(".css")) {
      EXPECT_EQ(served->contentType, "text/css");
    } else if (key.ends_with(".html")) {
      EXPECT_EQ(served->contentType, "text/html");
    }
  }
  // The digests cover the scripts only, .js and .mjs, in key order, the order in which the loop
  // collected them.
  EXPECT_EQ(table.digests("/index.html"), scriptHashes);

  const auto page = serveAsset(table, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->bytes, files.at("/index.html"));
  EXPECT_EQ(page->contentType, "text/html");
  const auto missing = serveAsset(table, "/assets/missing-file.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->bytes, files.at("/index.html"));
  EXPECT_EQ(missing->contentType, "text/html");
}

}  // namespace
}  // namespace tazu::context
