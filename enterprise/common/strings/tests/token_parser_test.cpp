/*
 * Checks how text is split at tokens, how an escapement keeps a token inside a text, and in which
 * order the target is called. Texts collects only the texts, through an ExpressionWriter, while
 * Recorder logs all four calls for the cases where tokens, begin and end matter. The last tests
 * use a TokenParser directly, to see the errors of its constructor and the effect of single steps.
 */
#include "enterprise/common/strings/token_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every call as a line: "T:x" for a token, "X:x" for a text.
class Recorder : public Core::TokenAnalyzer {
 public:
  void Begin() override { log.push_back(u"begin"); }
  void OnToken(const std::u16string& t) override { log.push_back(u"T:" + t); }
  void OnText(const std::u16string& t) override { log.push_back(u"X:" + t); }
  void End() override { log.push_back(u"end"); }
  std::vector<std::u16string> log;
};

std::vector<std::u16string> Texts(const std::u16string& text, std::set<std::u16string> tokens,
                                  std::u16string escapement = u"") {
  std::vector<std::u16string> out;
  Core::ExpressionWriter writer(std::back_inserter(out));
  Core::RunTokenAnalyzer(text, {std::move(tokens), std::move(escapement)}, writer);
  return out;
}

using V = std::vector<std::u16string>;

TEST(TokenAnalyzer, SplitsAtTokens) {
  EXPECT_EQ(Texts(u"6.10", {u"."}), (V{u"6", u"10"}));
  EXPECT_EQ(Texts(u"6.", {u"."}), (V{u"6", u""}));
  EXPECT_EQ(Texts(u".5", {u"."}), (V{u"", u"5"}));
  // With no unit to step over, Next returns false at once and not even an empty text is reported.
  EXPECT_EQ(Texts(u"", {u"."}), V{});
  EXPECT_EQ(Texts(u"abc", {u"."}), V{u"abc"});
  // Two adjacent tokens give three texts, as the pieces before, between and after them all count.
  EXPECT_EQ(Texts(u",,", {u","}), (V{u"", u"", u""}));
  EXPECT_EQ(Texts(u"", {}), V{u""}) << "no tokens: the whole text, even empty";
  EXPECT_EQ(Texts(u"a.b", {}), V{u"a.b"});
}

TEST(TokenAnalyzer, LongerTokenWins) {
  Recorder r;
  Core::RunTokenAnalyzer(u"xaby", {{u"a", u"ab"}, u""}, r);
  // At the first 'a' both tokens match. The longer one must be reported, or the 'b' would end up
  // in the next text.
  EXPECT_EQ(r.log, (V{u"begin", u"X:x", u"T:ab", u"X:y", u"end"}));
}

TEST(TokenAnalyzer, Escapement) {
  EXPECT_EQ(Texts(u"a\\,b,c", {u","}, u"\\"), (V{u"a\\,b", u"c"}));
  // The second escapement is itself escaped by the first, so the comma behind them splits again.
  EXPECT_EQ(Texts(u"a\\\\,b", {u","}, u"\\"), (V{u"a\\\\", u"b"}));
  EXPECT_EQ(Texts(u"a,", {u","}, u"\\"), (V{u"a", u""}));
  EXPECT_EQ(Texts(u"", {u","}, u"\\"), V{});
  EXPECT_EQ(Texts(u"plain", {u","}, u"\\"), V{u"plain"});
  Recorder r;
  Core::RunTokenAnalyzer(u"a\\,b,c", {{u","}, u"\\"}, r);
  EXPECT_EQ(r.log, (V{u"begin", u"X:a\\,b", u"T:,", u"X:c", u"end"}));
}

Common::ErrorCode ParserError(std::set<std::u16string> tokens, std::string* function) {
  Recorder r;
  try {
    Core::TokenParser parser(u"text", tokens, r);
  } catch (const Common::Error& e) {
    *function = e.Record()->function;
    EXPECT_STREQ(e.Record()->file, "enterprise/common/strings/token_parser");
    EXPECT_EQ(e.Record()->tag_high, 0x2879DADEu);
    // The constructor checks the tokens before anything is reported to the sink.
    EXPECT_TRUE(r.log.empty());
    return e.Code();
  }
  // Returned when nothing was thrown; it differs from the expected codes, so the caller's
  // comparison fails.
  return 0;
}

TEST(TokenParser, RefusesEmptySetsAndEmptyTokens) {
  std::string function;
  EXPECT_EQ(ParserError({}, &function), 0xE60002u);
  EXPECT_EQ(function, "EnsureThereIsAnyToken");
  // One empty token is enough for the refusal, even beside a usable one.
  EXPECT_EQ(ParserError({u"", u"."}, &function), 0xE60001u);
  EXPECT_EQ(function, "EnsureThereIsNoEmptyToken");
  // Through the analyser the target has seen Begin but no End.
  Recorder r;
  EXPECT_THROW(Core::RunTokenAnalyzer(u"x", {{u""}, u""}, r), Common::Error);
  EXPECT_EQ(r.log, V{u"begin"});
}

TEST(TokenParser, NextReportsStepByStep) {
  Recorder r;
  Core::TokenParser parser(u"a.b", {u"."}, r);
  // No token starts at 'a', so the piece stays open and nothing is reported yet.
  EXPECT_TRUE(parser.Next());  // 'a'
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(parser.Next());  // '.'
  EXPECT_EQ(r.log, (V{u"X:a", u"T:."}));
  EXPECT_TRUE(parser.Next());  // 'b', the last piece
  EXPECT_EQ(r.log.back(), u"X:b");
  // The step that reported the last piece still returned true; only the call after it tells the
  // caller to stop.
  EXPECT_FALSE(parser.Next());
}

}  // namespace
