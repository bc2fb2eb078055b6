#pragma once
// The front end's files, compiled in as brotli streams, and the rules by which the
// app origin answers a request from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tazu::context {

/// One compiled-in file: its key ("/assets/index-Gog3AVgo.js") and its brotli stream.
/// Both point at data that lives as long as the program; nothing is copied.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  /// `scriptHashes`: the content-security-policy digests of the script files,
  /// "'sha256-<base64>'", in key order.
  EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string> scriptHashes);

  /// Called once when the host's event loop starts; there is nothing to prepare.
  void setup() const {}

  /// The file's bytes, decompressed afresh for this call; none when the key is
  /// absent or its stream does not decode. Keys match exactly, case included.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  /// Every entry with its stored (compressed) bytes, in key order.
  std::span<const EmbeddedAsset> list() const { return entries_; }

  /// The script digests followed by the page's own inline-script digests (there are none).
  std::vector<std::string> digests(std::string_view pageKey) const;

 private:
  std::vector<EmbeddedAsset> entries_;  // sorted by key
  std::vector<std::string> scriptHashes_;
};

/// Decompresses one complete brotli stream through 4,096-byte buffers. None when the
/// stream is truncated, corrupt or followed by extra bytes.
std::optional<std::vector<std::uint8_t>> decodeBrotli(std::span<const std::uint8_t> stream);

/// A response of the app origin.
struct ServedAsset {
  std::string key;  // the table key that answered ("/index.html" for every fallback to the page)
  std::vector<std::uint8_t> bytes;
  std::string contentType;
};

/// Answers a request of the app origin. `requestPath` is the URL's path (no query or
/// fragment), still percent-encoded, as "/assets/index-Gog3AVgo.js". A path that
/// names no file is answered with the page; none only when even "index.html" cannot
/// be had.
std::optional<ServedAsset> serveAsset(const EmbeddedAssetTable& assets, std::string_view requestPath);

/// The content type of a served file: recognised from its first bytes where that is
/// possible (HTML), else by the extension of `key`, the table key that answered.
std::string contentTypeFor(std::string_view key, std::span<const std::uint8_t> content);

}  // namespace tazu::context
