/*
 * Turns a glob pattern into a flat list of tokens once, then tests labels against that list. The
 * pattern syntax is read, and bad patterns rejected, in compile alone. matches compares directly
 * when there is no wildcard; otherwise matchFrom consumes the text token by token and calls itself
 * at a star.
 */
#include "context/glob.hpp"

namespace tazu::context {

GlobPattern GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  // Neighbouring literal characters share one token, so a pattern without wildcards has at most
  // one token, which matches() relies on.
  auto literal = [&glob]() -> std::string& {
    if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::Literal) {
      glob.tokens_.push_back(Token{Token::Kind::Literal, {}, {}, false});
    }
    return glob.tokens_.back().literal;
  };

  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 == pattern.size()) throw GlobError("glob pattern ends with an escape: " + glob.text_);
      literal() += pattern[++i];
    } else if (c == '?') {
      glob.tokens_.push_back(Token{Token::Kind::AnyOne, {}, {}, false});
      glob.literalOnly_ = false;
    } else if (c == '*') {
      // A run of stars is one star.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::AnyRun) {
        glob.tokens_.push_back(Token{Token::Kind::AnyRun, {}, {}, false});
      }
      glob.literalOnly_ = false;
    } else if (c == '[') {
      Token set{Token::Kind::Set, {}, {}, false};
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        set.negated = true;
        ++j;
      }
      bool closed = false;
      // A "]" in first place is a member, not the end: "[]a]" holds "]" and "a", and "[]" is
      // unclosed.
      bool first = true;
      while (j < pattern.size()) {
        char lo = pattern[j];
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (lo == '\\') {
          if (++j == pattern.size()) break;
          lo = pattern[j];
        }
        char hi = lo;
        // A "-" just before the closing "]" is an ordinary member, so "[a-]" holds "a" and "-".
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          hi = pattern[j + 2];
          j += 2;
          if (hi == '\\') {
            if (++j == pattern.size()) break;
            hi = pattern[j];
          }
          // Compared unsigned, as in inSet, so bytes above 0x7F sort after ASCII even where char
          // is signed.
          if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
            throw GlobError("glob pattern has a reversed range: " + glob.text_);
          }
        }
        set.ranges.emplace_back(lo, hi);
        ++j;
      }
      if (!closed) throw GlobError("glob pattern has an unclosed '[': " + glob.text_);
      glob.tokens_.push_back(std::move(set));
      glob.literalOnly_ = false;
      // i rests on the "]"; the loop's own increment steps past it.
      i = j;
    } else {
      literal() += c;
    }
  }
  return glob;
}

bool GlobPattern::inSet(const Token& set, char c) {
  const auto u = static_cast<unsigned char>(c);
  bool found = false;
  for (const auto& [lo, hi] : set.ranges) {
    if (u >= static_cast<unsigned char>(lo) && u <= static_cast<unsigned char>(hi)) {
      found = true;
      break;
    }
  }
  // Negation flips the result: for "[!a-c]" and "b", found and negated are both true, giving
  // false.
  return found != set.negated;
}

bool GlobPattern::matches(std::string_view text) const {
  if (literalOnly_) {
    return tokens_.empty() ? text.empty() : text == tokens_.front().literal;
  }
  return matchFrom(0, text);
}

bool GlobPattern::matchFrom(std::size_t token, std::string_view text) const {
  for (; token < tokens_.size(); ++token) {
    const Token& t = tokens_[token];
    switch (t.kind) {
      case Token::Kind::Literal:
        if (!text.starts_with(t.literal)) return false;
        text.remove_prefix(t.literal.size());
        break;
      case Token::Kind::AnyOne:
        if (text.empty()) return false;
        text.remove_prefix(1);
        break;
      case Token::Kind::Set:
        if (text.empty() || !inSet(t, text.front())) return false;
        text.remove_prefix(1);
        break;
      case Token::Kind::AnyRun:
        if (token + 1 == tokens_.size()) return true;
        // Tries the shortest run first. For "*-log" on "a-b-log", skips 0 to 2 fail and skip 3
        // leaves "-log", which matches to the end.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
          if (matchFrom(token + 1, text.substr(skip))) return true;
        }
        return false;
    }
  }
  // Leftover text is a mismatch, which anchors the pattern at the end.
  return text.empty();
}

}  // namespace tazu::context
