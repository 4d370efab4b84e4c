/*
 * Splits a text at a set of tokens and reports the texts and tokens in order to a target.
 * RunTokenAnalyzer chooses a state, wraps it in a StatefulAnalyzer and calls Begin, then lets a
 * TokenParser walk through the text, and calls End last. Each report goes from the parser to the
 * StatefulAnalyzer and on to the state. The raw state passes it to the target at once; the state
 * for an escapement holds text back until an unescaped token or the end completes it.
 */
#include "enterprise/common/strings/token_parser.h"

#include <memory>

#include "enterprise/common/strings/strings_errors.h"

namespace Core {

namespace {

constexpr Common::ErrorModule kModule{0x2879DADE, 0xD4DE370D, "enterprise/common/strings/token_parser"};

void EnsureThereIsAnyToken(const std::set<std::u16string>& tokens) {
  if (tokens.empty()) {
    throw Common::Error(kModule.Site("EnsureThereIsAnyToken", 35), Common::kNoTokensGiven,
                        Common::StringsMessage(Common::StringsMessageId::kNoTokens));
  }
}

void EnsureThereIsNoEmptyToken(const std::set<std::u16string>& tokens) {
  // An empty token would match everywhere without moving the position, and Next would return true
  // forever.
  if (tokens.count(std::u16string())) {
    throw Common::Error(kModule.Site("EnsureThereIsNoEmptyToken", 29), Common::kEmptyTokenNotAllowed,
                        Common::StringsMessage(Common::StringsMessageId::kEmptyToken));
  }
}

// Passes each call on to a target that it refers to but does not own, so the target must outlive
// it. The virtual base lets a state class combine this with TokenAnalyzerState and still have a
// single TokenAnalyzer.
class TokenAnalyzerDelegate : public virtual TokenAnalyzer {
 public:
  explicit TokenAnalyzerDelegate(TokenAnalyzer& target) : target_(target) {}
  void Begin() override { target_.Begin(); }
  void OnToken(const std::u16string& token) override { target_.OnToken(token); }
  void OnText(const std::u16string& text) override { target_.OnText(text); }
  void End() override { target_.End(); }

 protected:
  TokenAnalyzer& target_;
};

class TokenAnalyzerState : public virtual TokenAnalyzer {
 public:
  // The tokens that the parser must look for, which can be more than the caller asked for.
  virtual std::set<std::u16string> GetTokens() const = 0;
};

class AnalyzerRawState : public TokenAnalyzerState, public TokenAnalyzerDelegate {
 public:
  AnalyzerRawState(const std::set<std::u16string>& tokens, TokenAnalyzer& target)
      : TokenAnalyzerDelegate(target), tokens_(tokens) {}
  void Begin() override { TokenAnalyzerDelegate::Begin(); }
  void OnToken(const std::u16string& token) override { TokenAnalyzerDelegate::OnToken(token); }
  void OnText(const std::u16string& text) override { TokenAnalyzerDelegate::OnText(text); }
  void End() override { TokenAnalyzerDelegate::End(); }
  std::set<std::u16string> GetTokens() const override { return tokens_; }

 private:
  std::set<std::u16string> tokens_;
};

// Joins texts across escaped tokens before they reach the target.
class EscapementAwareState : public TokenAnalyzerState, public TokenAnalyzerDelegate {
 public:
  EscapementAwareState(const std::set<std::u16string>& tokens, const std::u16string& escapement,
                       TokenAnalyzer& target)
      : TokenAnalyzerDelegate(target), tokens_(tokens), escapement_(escapement) {}
  void Begin() override { target_.Begin(); }
  void OnText(const std::u16string& text) override {
    // The parser reports an empty text between two adjacent tokens. It must not end the escape: in
    // "\," one arrives between the escapement and the comma.
    if (text.empty()) return;
    pending_ += text;
    // An escapement acts only on a token directly behind it; before ordinary text it is kept as
    // plain text.
    escaped_ = false;
  }
  void OnToken(const std::u16string& token) override {
    last_token_ = token;
    if (token == escapement_) {
      pending_ += token;
      // Toggling makes a second escapement cancel the first: after "\\" the next token splits,
      // after "\\\" it doesn't.
      escaped_ = !escaped_;
    } else if (escaped_) {
      pending_ += token;
      escaped_ = false;
    } else {
      // Reported even when empty, so that adjacent tokens still give the empty piece between them.
      target_.OnText(pending_);
      pending_.clear();
      target_.OnToken(token);
    }
  }
  void End() override {
    // After a token at the end, as in "a,", the empty last piece is still due. An input without
    // text or tokens reports nothing.
    if (!pending_.empty() || !last_token_.empty()) target_.OnText(pending_);
    target_.End();
  }
  std::set<std::u16string> GetTokens() const override {
    std::set<std::u16string> all = tokens_;
    // As a token of its own the escapement reaches OnToken separately; otherwise it would be
    // hidden inside a text.
    all.insert(escapement_);
    return all;
  }

 private:
  std::set<std::u16string> tokens_;
  std::u16string escapement_;
  // Text since the last unescaped token, with escapements and escaped tokens left in.
  std::u16string pending_;
  // True behind an escapement that is not itself escaped, until the next token or non-empty text.
  bool escaped_ = false;
  // Empty until the first token of any kind arrives; End uses it only to tell whether there was
  // one.
  std::u16string last_token_;
};

// Owns the state and sends each call there, not to the target; the state has its own reference to
// the target.
class StatefulAnalyzer : public TokenAnalyzerDelegate {
 public:
  StatefulAnalyzer(TokenAnalyzer& target, std::unique_ptr<TokenAnalyzerState> state)
      : TokenAnalyzerDelegate(target), state_(std::move(state)) {}
  void Begin() override { state_->Begin(); }
  void OnToken(const std::u16string& token) override { state_->OnToken(token); }
  void OnText(const std::u16string& text) override { state_->OnText(text); }
  void End() override { state_->End(); }
  TokenAnalyzerState& State() { return *state_; }

 private:
  std::unique_ptr<TokenAnalyzerState> state_;
};

}  // namespace

TokenParser::TokenParser(const std::u16string& text, const std::set<std::u16string>& tokens,
                         TokenAnalyzer& sink)
    : text_(text), tokens_(tokens), sink_(sink) {
  EnsureThereIsAnyToken(tokens_);
  EnsureThereIsNoEmptyToken(tokens_);
}

// Takes one step, over a token that starts at position_ or else over a single unit. The units from
// start_ to position_ are the piece still open. The step that reaches the end reports the last
// piece and still returns true: "a.b" takes three steps, and the fourth call returns false.
bool TokenParser::Next() {
  if (done_ || position_ >= text_.size()) return false;
  bool matched = false;
  // In reverse order of the set a longer token comes before its own prefix, "ab" before "a", so
  // the first match is the longest.
  for (auto it = tokens_.rbegin(); it != tokens_.rend(); ++it) {
    if (text_.compare(position_, it->size(), *it) == 0 && text_.size() - position_ >= it->size()) {
      sink_.OnText(text_.substr(start_, position_ - start_));
      sink_.OnToken(*it);
      position_ += it->size();
      start_ = position_;
      matched = true;
      break;
    }
  }
  if (!matched) ++position_;
  if (position_ < text_.size()) return true;
  // When a token ends the text, start_ equals the size; substr accepts that and gives the empty
  // last piece.
  sink_.OnText(text_.substr(start_));
  done_ = true;
  return true;
}

void RunTokenAnalyzer(const std::u16string& text, const TokenAnalyzerOptions& options,
                      TokenAnalyzer& target) {
  std::unique_ptr<TokenAnalyzerState> state;
  if (!options.escapement.empty())
    state = std::make_unique<EscapementAwareState>(options.tokens, options.escapement, target);
  else
    state = std::make_unique<AnalyzerRawState>(options.tokens, target);
  StatefulAnalyzer analyzer(target, std::move(state));
  // Begin runs before the parser checks the tokens, so a refused set leaves the target without an
  // End.
  analyzer.Begin();
  const std::set<std::u16string> tokens = analyzer.State().GetTokens();
  // Possible only in the raw state, as the other one adds its escapement. The parser would refuse
  // an empty set, so the text goes out whole.
  if (tokens.empty()) {
    analyzer.OnText(text);
  } else {
    TokenParser parser(text, tokens, analyzer);
    // The body is empty because Next does the reporting itself.
    while (parser.Next()) {
    }
  }
  analyzer.End();
}

}  // namespace Core
