/*
 * Answers requests to the app origin from a table of brotli streams held in memory. serveAsset
 * turns a request path into candidate keys, takes the first one whose entry can be found and
 * decoded, repairs the text of .html files and derives the content type from that key and the
 * bytes. Lookups are binary searches, so they depend on the order the table's constructor
 * establishes. Nothing decoded is cached: each request runs its own decoder and owns the resulting
 * bytes.
 */
#include "context/assets.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <brotli/decode.h>

namespace tazu::context {
namespace {

constexpr std::size_t kBufferSize = 4096;

// Lets unique_ptr destroy the decoder on every return path of decodeBrotli, the failing ones
// included.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Yields 0 to 15, or -1 for a character that is no hex digit, which percentDecode takes as a sign
// to leave the "%" alone.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied literally. "%2F" gives 2
    // * 16 + 15 = 47, a "/". Decoded output is not scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

/// "/" followed by the path's components joined by "/": empty and "." components drop out.
std::string assetKey(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // Example: "a//./b" yields "/a/b". A ".." is not resolved but kept as an ordinary component, so
  // it has to match a table key literally like any other name.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(start, end - start);
    if (!component.empty() && component != ".") key.append("/").append(component);
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

/// Replaces each ill-formed UTF-8 sequence by U+FFFD (one per maximal subpart).
std::vector<std::uint8_t> utf8Lossy(std::vector<std::uint8_t> bytes) {
  auto validAt = [&bytes](std::size_t i) -> std::size_t {  // length of the valid sequence at i, 0 if none
    const std::uint8_t b = bytes[i];
    if (b < 0x80) return 1;
    std::size_t length = 0;
    // Bounds for the second byte only. The narrower ones below shut out overlong forms (E0, F0),
    // surrogates (ED) and code points above U+10FFFF (F4); later bytes take the full 80 to BF
    // range.
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    // Must precede the reads of the following bytes, which would otherwise run past the end on a
    // truncated sequence.
    if (i + length > bytes.size()) return 0;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return 0;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return 0;
    }
    return length;
  };

  std::size_t i = 0;
  while (i < bytes.size() && validAt(i) > 0) i += validAt(i);
  if (i == bytes.size()) return bytes;  // the usual case: nothing to replace

  std::vector<std::uint8_t> out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
  static constexpr std::array<std::uint8_t, 3> kReplacement{0xEF, 0xBF, 0xBD};
  while (i < bytes.size()) {
    if (const auto length = validAt(i); length > 0) {
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                 bytes.begin() + static_cast<std::ptrdiff_t>(i + length));
      i += length;
      continue;
    }
    // Skip the maximal prefix of a well-formed sequence (at least one byte).
    std::size_t skip = 1;
    const std::uint8_t b = bytes[i];
    // Same lead-byte classes and second-byte bounds as validAt, and the two must stay in step. For
    // E2 82 41, 82 is accepted and 41 stops the loop, so two bytes become one U+FFFD and "A"
    // survives. For ED A0 80, A0 exceeds 9F, so each of the three bytes gets its own replacement.
    std::size_t expected = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 1;
    std::uint8_t lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
    std::uint8_t hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
    while (skip < expected && i + skip < bytes.size() && bytes[i + skip] >= lo && bytes[i + skip] <= hi) {
      ++skip;
      lo = 0x80;
      hi = 0xBF;
    }
    out.insert(out.end(), kReplacement.begin(), kReplacement.end());
    i += skip;
  }
  return out;
}

bool isHtmlWhitespace(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

/// The content is HTML when, after leading white space, it begins (letter case
/// ignored) with one of these openings followed by a space or ">".
bool looksLikeHtml(std::span<const std::uint8_t> content) {
  static constexpr std::string_view kOpenings[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                                   "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                                   "<B",             "<BODY", "<BR",    "<P",     "<!--"};
  std::size_t start = 0;
  while (start < content.size() && isHtmlWhitespace(content[start])) ++start;
  const auto rest = content.subspan(start);
  for (auto opening : kOpenings) {
    // A byte must follow the opening, so content that is just "<html" does not count.
    if (rest.size() <= opening.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < opening.size() && same; ++i) {
      auto c = rest[i];
      // Only the content is upper-cased, so entries in kOpenings have to be written in capitals.
      if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
      same = c == static_cast<std::uint8_t>(opening[i]);
    }
    const auto next = rest[opening.size()];
    // The delimiter keeps short openings from matching longer names: "<body>" fails "<B" because
    // "o" follows, then matches "<BODY".
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

/// The extension of the path's last component; none when it has no dot after its first character.
std::optional<std::string_view> extensionOf(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Extensions compare case-sensitively. One that is not listed, or is empty as in "name.", falls
// through to "text/html"; a name without an extension is served as binary.
std::string_view typeByExtension(std::string_view path) {
  const auto extension = extensionOf(path);
  if (!extension || *extension == "bin") return "application/octet-stream";
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"js", "text/javascript"},      {"mjs", "text/javascript"},
      {"css", "text/css"},            {"less", "text/css"},
      {"sass", "text/css"},           {"styl", "text/css"},
      {"html", "text/html"},          {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"csv", "text/csv"},
      {"ico", "image/vnd.microsoft.icon"}, {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},     {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (*extension == ext) return type;
  }
  return "text/html";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBrotli(std::span<const std::uint8_t> stream) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kBufferSize> input{};
  std::array<std::uint8_t, kBufferSize> output{};
  std::size_t consumed = 0;  // bytes of the stream copied into the input buffer
  std::size_t availableIn = 0;
  const std::uint8_t* nextIn = input.data();

  for (;;) {
    // Refill only once the decoder has used up the buffer, since copying earlier would overwrite
    // unread bytes. A stream of 10,000 bytes arrives as 4,096, 4,096 and 1,808.
    if (availableIn == 0 && consumed < stream.size()) {
      const auto chunk = std::min(kBufferSize, stream.size() - consumed);
      std::memcpy(input.data(), stream.data() + consumed, chunk);
      consumed += chunk;
      availableIn = chunk;
      nextIn = input.data();
    }
    std::size_t availableOut = output.size();
    std::uint8_t* nextOut = output.data();
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut,
                                                      nullptr);
    // Runs before the result is examined, because the call that reports success may also have
    // produced the last bytes.
    out.insert(out.end(), output.data(), nextOut);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream make it something other than one brotli stream.
        if (availableIn != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // An empty stream ends here too, on the first round.
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> scriptHashes)
    : entries_(std::move(entries)), scriptHashes_(std::move(scriptHashes)) {
  // get's binary search requires this order. The script hashes keep the order they were given in.
  std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [](const EmbeddedAsset& entry, std::string_view k) { return entry.key < k; });
  // lower_bound stops at the first key not less than the one sought, which may be a different key.
  if (found == entries_.end() || found->key != key) return std::nullopt;
  return decodeBrotli(found->stored);
}

std::vector<std::string> EmbeddedAssetTable::digests(std::string_view /*pageKey*/) const {
  // No page has inline scripts, so every page gets just the script digests.
  return scriptHashes_;
}

std::string contentTypeFor(std::string_view key, std::span<const std::uint8_t> content) {
  // SVG is exempt from sniffing because it may open with a comment, and "<!-- " would count as
  // HTML.
  if (!key.ends_with(".svg") && looksLikeHtml(content)) return "text/html";
  return std::string(typeByExtension(key));
}

std::optional<ServedAsset> serveAsset(const EmbeddedAssetTable& assets, std::string_view requestPath) {
  std::string_view raw = requestPath;
  // "/" becomes empty here and is then answered with the index page.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percentDecode(raw);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and finally "/index.html". The order
  // is the precedence: an exact file wins over a page derived from its name.
  const std::string candidates[] = {assetKey(path), assetKey(path + ".html"), assetKey(path + "/index.html"),
                                    assetKey("index.html")};
  for (const auto& key : candidates) {
    auto bytes = assets.get(key);
    // A stream that fails to decode is passed over just like an absent key.
    if (!bytes) continue;
    if (key.ends_with(".html")) *bytes = utf8Lossy(std::move(*bytes));
    // The type comes from the key that found the file, not from the request's text: the
    // two differ when the request carries extra slashes or an encoded "/" at its end.
    auto type = contentTypeFor(key, *bytes);
    return ServedAsset{key, std::move(*bytes), std::move(type)};
  }
  return std::nullopt;
}

}  // namespace tazu::context
