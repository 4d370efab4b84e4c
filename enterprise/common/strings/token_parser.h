// The token analyser: splits a UTF-16 text at any of a set of token strings
// and reports the pieces to an analyser object (a product version split at
// "." into its numeric parts, for instance).
#pragma once

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/common/error.h"

namespace Core {

class TokenAnalyzer {
 public:
  virtual ~TokenAnalyzer() = default;
  virtual void Begin() = 0;
  // A token that was found.
  virtual void OnToken(const std::u16string& token) = 0;
  // The text between two tokens, or before the first or after the last.
  virtual void OnText(const std::u16string& text) = 0;
  virtual void End() = 0;
};

// Collects the texts between tokens into a vector.
class ExpressionWriter : public TokenAnalyzer {
 public:
  explicit ExpressionWriter(std::back_insert_iterator<std::vector<std::u16string>> out) : out_(out) {}
  void Begin() override {}
  void OnToken(const std::u16string&) override {}
  void OnText(const std::u16string& text) override { *out_++ = text; }
  void End() override {}

 private:
  std::back_insert_iterator<std::vector<std::u16string>> out_;
};

struct TokenAnalyzerOptions {
  // Ordered by code units: a string that is a prefix of another sorts first.
  std::set<std::u16string> tokens;
  // Empty when there is none. An escapement before a token makes the token
  // part of the text; the escapement itself stays in the text.
  std::u16string escapement;
};

// Examines a text position by position; of two tokens where one is a prefix
// of the other, the longer wins.
class TokenParser {
 public:
  // Throws Common::Error 0xE60002 for an empty token set and 0xE60001 for a
  // set that holds the empty string.
  TokenParser(const std::u16string& text, const std::set<std::u16string>& tokens, TokenAnalyzer& sink);
  // Reports what the next position holds; false when the text is used up.
  bool Next();

 private:
  std::u16string text_;
  std::set<std::u16string> tokens_;
  TokenAnalyzer& sink_;
  size_t position_ = 0;
  size_t start_ = 0;
  bool done_ = false;
};

// Analyses `text` and reports it to `target`; throws the parser's errors.
void RunTokenAnalyzer(const std::u16string& text, const TokenAnalyzerOptions& options,
                      TokenAnalyzer& target);

}  // namespace Core

namespace Common {
inline constexpr ErrorCode kEmptyTokenNotAllowed = 0xE60001;
inline constexpr ErrorCode kNoTokensGiven = 0xE60002;
}  // namespace Common
