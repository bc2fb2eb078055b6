// Reads back the compiled Windows resources (.res from windres) and checks the
// version block, the icon group and the manifest the executable carries.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kGroupIcon = 14;
constexpr std::uint16_t kVersion = 16;
constexpr std::uint16_t kManifest = 24;
constexpr std::uint16_t kEnglishUnitedStates = 1033;

// A file that cannot be opened yields an empty vector instead of an error, so callers detect a
// missing file by emptiness or by a failed comparison.
Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian: the bytes BD 04 read as 0x04BD. The at() calls throw std::out_of_range when the
// offset runs past the buffer, so a truncated block ends the test with an exception instead of a
// stray read.
std::uint16_t u16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
// Low word first. The cast comes before the shift because a 16-bit value promotes to signed int,
// where shifting a large high word by 16 would not fit.
std::uint32_t u32(const Bytes& b, std::size_t at) { return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16; }
// Rounds up to a multiple of four and leaves aligned offsets alone: 5 becomes 8, 8 stays 8.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

/// A UTF-16 text of ASCII characters, null-terminated; advances `at` past the terminator.
std::string asciiUtf16(const Bytes& b, std::size_t& at) {
  std::string text;
  // The loop stops with the offset on the zero unit, which is why two more bytes are added
  // afterwards. Text without a terminator runs into the range check in u16.
  for (std::uint16_t c; (c = u16(b, at)) != 0; at += 2) text.push_back(static_cast<char>(c));
  at += 2;
  return text;
}

// Holds its own copy of the data, so it stays valid after the file buffer it was read from is
// gone.
struct Resource {
  std::uint16_t type;
  std::uint16_t id;
  std::uint16_t language;
  Bytes data;
};

/// Every resource of a .res file (its leading empty entry left out). Types and names must be numeric.
std::vector<Resource> readRes(const Bytes& file) {
  std::vector<Resource> resources;
  std::size_t at = 0;
  // 32 bytes is the smallest header: 8 for the two sizes, 4 each for a numeric type and name, and
  // 16 of fixed fields. Fewer remaining bytes cannot hold another entry.
  while (at + 32 <= file.size()) {
    const auto dataSize = u32(file, at);
    const auto headerSize = u32(file, at + 4);
    std::size_t field = at + 8;
    // Each call consumes one four-byte field, the 0xFFFF marker and then the number, and moves the
    // shared offset on. The type must therefore be read before the name.
    auto ordinal = [&]() -> std::uint16_t {
      EXPECT_EQ(u16(file, field), 0xFFFF) << "resource type or name is not numeric";
      const auto value = u16(file, field + 2);
      field += 4;
      return value;
    };
    const auto type = ordinal();
    const auto id = ordinal();
    field = align4(field);
    // The language follows a 4-byte data version and 2 bytes of memory flags. In a 32-byte header
    // it lies at offset 16 + 6 = 22.
    const auto language = u16(file, field + 6);
    const auto dataAt = at + headerSize;
    if (!(dataSize == 0 && type == 0 && id == 0)) {
      resources.push_back({type, id, language, Bytes(file.begin() + static_cast<std::ptrdiff_t>(dataAt),
                                                     file.begin() + static_cast<std::ptrdiff_t>(dataAt + dataSize))});
    }
    // Entries start on four-byte boundaries, but dataSize leaves the padding out. With data at 64
    // and 5 bytes long, the next entry starts at 72, not 69.
    at = align4(dataAt + dataSize);
  }
  return resources;
}

/// One node of a version block: key, value (text or bytes) and children.
struct VersionNode {
  std::string key;
  bool text = false;
  Bytes value;
  std::vector<VersionNode> children;

  // Returns the first match or null. The pointer refers into this node's children, so it is usable
  // only while the node lives and its children are unchanged.
  const VersionNode* child(const std::string& name) const {
    for (const auto& c : children) {
      if (c.key == name) return &c;
    }
    return nullptr;
  }
  std::string textValue() const {
    std::string out;
    // Ends at the terminator or at the end of the value, whichever comes first, so a value stored
    // without a terminator is still read whole.
    for (std::size_t i = 0; i + 1 < value.size() && u16(value, i) != 0; i += 2) {
      out.push_back(static_cast<char>(u16(value, i)));
    }
    return out;
  }
};

// Reads one node and, by recursion, everything below it. Alignment is counted from the start of
// the buffer, so the buffer must begin with the root block.
VersionNode readVersionNode(const Bytes& b, std::size_t at) {
  VersionNode node;
  const std::size_t end = at + u16(b, at);
  const std::size_t valueLength = u16(b, at + 2);
  node.text = u16(b, at + 4) == 1;
  std::size_t cursor = at + 6;
  node.key = asciiUtf16(b, cursor);
  cursor = align4(cursor);
  // Text lengths count UTF-16 units, binary lengths count bytes. "0.1.2" with its terminator is 6
  // units and so 12 bytes.
  const std::size_t valueBytes = node.text ? valueLength * 2 : valueLength;
  node.value.assign(b.begin() + static_cast<std::ptrdiff_t>(cursor),
                    b.begin() + static_cast<std::ptrdiff_t>(cursor + valueBytes));
  cursor = align4(cursor + valueBytes);
  // Whatever is left before the node's end is children. Aligning can carry the cursor past the end
  // of a leaf, for example to 32 when it ends at 30, so the test is "less than" and not "not
  // equal".
  while (cursor < end) {
    node.children.push_back(readVersionNode(b, cursor));
    cursor = align4(cursor + u16(b, cursor));
  }
  return node;
}

class WindowsResources : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on resources_
  // having been filled from a readable file.
  void SetUp() override {
    const std::string path = TAZU_WINDOWS_RES;
    ASSERT_FALSE(path.empty()) << "the resources were not compiled: install binutils-mingw-w64-x86-64 "
                                  "(x86_64-w64-mingw32-windres) and reconfigure";
    const auto file = readFile(path);
    ASSERT_FALSE(file.empty()) << "cannot read " << path;
    resources_ = readRes(file);
  }

  // Ignores the language and returns the first match, or null. The pointer stays valid for the
  // whole test because resources_ is not changed after SetUp.
  const Resource* find(std::uint16_t type, std::uint16_t id) const {
    for (const auto& r : resources_) {
      if (r.type == type && r.id == id) return &r;
    }
    return nullptr;
  }

  std::vector<Resource> resources_;
};

TEST_F(WindowsResources, HoldsVersionIconGroupSixIconsAndManifestInEnglish) {
  std::set<std::pair<std::uint16_t, std::uint16_t>> present;
  for (const auto& r : resources_) {
    present.emplace(r.type, r.id);
    EXPECT_EQ(r.language, kEnglishUnitedStates) << "type " << r.type << " id " << r.id;
  }
  const std::set<std::pair<std::uint16_t, std::uint16_t>> expected = {
      {kIcon, 1}, {kIcon, 2}, {kIcon, 3}, {kIcon, 4}, {kIcon, 5}, {kIcon, 6},
      {kGroupIcon, 32512}, {kVersion, 1}, {kManifest, 1}};
  EXPECT_EQ(present, expected);
  // The set above folds repeated type and id pairs into one, so a duplicate resource shows up only
  // in this count.
  EXPECT_EQ(resources_.size(), expected.size());
}

TEST_F(WindowsResources, VersionBlockNamesTazu012) {
  const auto* resource = find(kVersion, 1);
  ASSERT_NE(resource, nullptr);
  const auto root = readVersionNode(resource->data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");

  const Bytes& fixed = root.value;
  // Fatal, because the fields below are read at offsets up to 48 and the last one ends at byte 52.
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(u32(fixed, 0), 0xFEEF04BDu);  // signature
  // Each field packs two numbers, the high 16 bits first: 0x00000001 is 0 and 1, 0x00020000 is 2
  // and 0, together 0.1.2.0.
  EXPECT_EQ(u32(fixed, 8), 0x00000001u);  // file version 0.1 .
  EXPECT_EQ(u32(fixed, 12), 0x00020000u);  // . 2.0
  EXPECT_EQ(u32(fixed, 16), 0x00000001u);  // product version
  EXPECT_EQ(u32(fixed, 20), 0x00020000u);
  EXPECT_EQ(u32(fixed, 24), 0x3Fu);       // flag mask
  EXPECT_EQ(u32(fixed, 28), 0u);          // flags
  EXPECT_EQ(u32(fixed, 32), 0x40004u);    // Windows NT, 32-bit Windows interface
  EXPECT_EQ(u32(fixed, 36), 1u);          // application
  EXPECT_EQ(u32(fixed, 40), 0u);          // subtype
  EXPECT_EQ(u32(fixed, 44), 0u);          // no date
  EXPECT_EQ(u32(fixed, 48), 0u);

  const auto* strings = root.child("StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const auto& table = strings->children.front();
  // Four hex digits of language and four of code page. They must agree with the Translation pair
  // 0x0000, 0x04B0 checked at the end of this test.
  EXPECT_EQ(table.key, "000004b0");
  std::map<std::string, std::string> values;
  for (const auto& entry : table.children) {
    EXPECT_TRUE(entry.text) << entry.key;
    values[entry.key] = entry.textValue();
  }
  const std::map<std::string, std::string> expected = {{"CompanyName", "tazu"},
                                                       {"FileDescription", "Tazu"},
                                                       {"FileVersion", "0.1.2"},
                                                       {"ProductName", "Tazu"},
                                                       {"ProductVersion", "0.1.2"}};
  EXPECT_EQ(values, expected);
  // A key that occurs twice would overwrite itself in the map, so the raw number of entries is
  // compared too.
  EXPECT_EQ(table.children.size(), expected.size());

  const auto* vars = root.child("VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const auto* translation = vars->child("Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(u16(translation->value, 0), 0x0000);
  EXPECT_EQ(u16(translation->value, 2), 0x04B0);
}

TEST_F(WindowsResources, IconGroupListsSixPngImagesIn32_16_24_48_64_256Order) {
  const auto* group = find(kGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  const Bytes& g = group->data;
  ASSERT_GE(g.size(), 6u);
  EXPECT_EQ(u16(g, 0), 0);  // reserved
  EXPECT_EQ(u16(g, 2), 1);  // icons
  ASSERT_EQ(u16(g, 4), 6);
  // A 6-byte header and six 14-byte entries make 90 bytes. This bounds every read from the group
  // in the loop below.
  ASSERT_EQ(g.size(), 6u + 6u * 14u);

  const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t at = 6 + i * 14;
    // One byte cannot hold 256, so the icon format writes that side as 0.
    const std::uint8_t side = sizes[i] == 256 ? 0 : static_cast<std::uint8_t>(sizes[i]);
    EXPECT_EQ(g[at], side);      // width
    EXPECT_EQ(g[at + 1], side);  // height
    EXPECT_EQ(g[at + 2], 0);     // colours
    EXPECT_EQ(u16(g, at + 4), 1);   // planes
    EXPECT_EQ(u16(g, at + 6), 32);  // bits per pixel
    const auto bytes = u32(g, at + 8);
    const auto id = u16(g, at + 12);
    // The ids run from 1 in the order of the group, so the entry at index 2, the 24-pixel image,
    // is icon 3.
    EXPECT_EQ(id, i + 1);

    const auto* icon = find(kIcon, id);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data.size(), bytes);
    // A PNG of the listed size, 8-bit RGBA (colour type 6) ...
    const Bytes& png = icon->data;
    // The 8-byte signature and the 25-byte IHDR chunk, which hold all the offsets read below.
    ASSERT_GE(png.size(), 33u);
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    // PNG stores its numbers with the high byte first, unlike the resource format, so u32 would
    // give the wrong value here.
    auto be32 = [&png](std::size_t p) {
      return static_cast<std::uint32_t>(png[p]) << 24 | static_cast<std::uint32_t>(png[p + 1]) << 16 |
             static_cast<std::uint32_t>(png[p + 2]) << 8 | png[p + 3];
    };
    EXPECT_EQ(be32(16), sizes[i]);
    EXPECT_EQ(be32(20), sizes[i]);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    // ... and the same image as the icon set's PNG of that size.
    const auto name = std::to_string(sizes[i]) + "x" + std::to_string(sizes[i]) + ".png";
    // Compares byte for byte, so a re-encoded image fails even if it looks the same. A missing PNG
    // reads as empty and fails too.
    EXPECT_EQ(png, readFile(std::filesystem::path(TAZU_ICONS_DIR) / name)) << name;
  }
}

TEST_F(WindowsResources, ManifestSelectsCommonControls6AndNothingElse) {
  const auto* manifest = find(kManifest, 1);
  ASSERT_NE(manifest, nullptr);
  const std::string xml(manifest->data.begin(), manifest->data.end());

  std::multiset<std::string> elements;
  // Requires a letter right after the bracket, so closing tags, comments and the XML declaration
  // are not counted. The multiset then also exposes an element that occurs twice.
  const std::regex element("<([A-Za-z][A-Za-z0-9:]*)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator(); ++it) {
    elements.insert((*it)[1].str());
  }
  const std::multiset<std::string> expected = {"assembly", "dependency", "dependentAssembly", "assemblyIdentity"};
  EXPECT_EQ(elements, expected);

  for (const char* attribute :
       {R"(type="win32")", R"(name="Microsoft.Windows.Common-Controls")", R"(version="6.0.0.0")",
        R"(processorArchitecture="*")", R"(publicKeyToken="6595b64144ccf1df")", R"(language="*")"}) {
    // A plain text search: spelling, spacing and double quotes must match exactly, while the
    // element holding the attribute is not checked.
    EXPECT_NE(xml.find(attribute), std::string::npos) << attribute;
  }
}

}  // namespace
