#pragma once
// Glob patterns over window and web-view labels: "*" any run of characters,
// "?" one character, "[...]" one character of a set ("[!...]" or "[^...]" negates,
// "a-z" is a range), "\" takes the next character literally. A pattern matches
// the whole label, case-sensitively. Patterns are compiled once, when the context
// is built; matching parses nothing.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tazu::context {

class GlobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GlobPattern {
 public:
  /// Throws GlobError when the pattern is malformed (an unclosed "[", a trailing "\").
  static GlobPattern compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

  friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.text_ == b.text_; }

 private:
  struct Token {
    enum class Kind { Literal, AnyOne, AnyRun, Set };
    Kind kind;
    std::string literal;                           // Literal: the run of characters
    std::vector<std::pair<char, char>> ranges;     // Set: inclusive byte ranges
    bool negated = false;                          // Set: "[!...]"
  };

  bool matchFrom(std::size_t token, std::string_view text) const;
  static bool inSet(const Token& set, char c);

  std::string text_;
  std::vector<Token> tokens_;
  bool literalOnly_ = true;
};

}  // namespace tazu::context
